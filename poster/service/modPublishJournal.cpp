/*
 * Keeps one publish journal for the process and opens it at the chosen path or the default.
 * Journal() creates it on first use and registers a post routine that closes it when the
 * application ends. SetJournalPath releases the claim and closes the journal before switching, so
 * the next OpenJournal opens the new file. OpenJournal checks the name, prepares the default
 * folder and then opens.
 */
#include "poster/service/modPublishJournal.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>

namespace {
QString& journalPathSetting()
{
    static QString path;
    return path;
}
} // namespace

PublishJournal& Journal()
{
    // Closed with the application, while Qt SQL still stands; never destroyed.
    static PublishJournal* const journal = [] {
        auto* created = new PublishJournal;
        qAddPostRoutine([] { Journal().close(); });
        return created;
    }();
    return *journal;
}

QString JournalPath()
{
    const QString& chosen = journalPathSetting();
    // An empty setting, as at start, falls back to the default path.
    return chosen.isEmpty() ? PublishJournal::defaultPath() : chosen;
}

void SetJournalPath(const QString& path)
{
    ReleaseJournalClaim();
    Journal().close();
    journalPathSetting() = path;
}

bool OpenJournal(QString* error, bool readOnly)
{
    if (Journal().isOpen())
        return true;
    const QString path = JournalPath();
    if (const QString problem = JournalNameProblem(path); !problem.isEmpty()) {
        if (error)
            *error =
                QStringLiteral("The publish journal %1 cannot be used: %2.").arg(path, problem);
        return false;
    }
    if (path == PublishJournal::defaultPath()) {
        // The program's own folder: only the user may look into it.
        const QString folder = QFileInfo(path).absolutePath();
        // The folder is created and limited to the owner only for a writable open.
        if (!readOnly && QDir().mkpath(folder))
            ::chmod(QFile::encodeName(folder).constData(), 0700);
    }
    QString cause;
    if (Journal().open(path, &cause, readOnly))
        return true;
    if (error)
        *error = QStringLiteral("The publish journal %1 cannot be opened: %2.").arg(path, cause);
    return false;
}
