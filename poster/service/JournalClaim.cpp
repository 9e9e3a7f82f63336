#include "poster/service/JournalClaim.h"

#include "platform/process/ResourceLimits.h"
#include "platform/text/FileNameBytes.h"
#include "poster/service/modPublishJournal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// This process's claim on a journal: a whole-file lock (flock) on the journal file itself,
// through its descriptor that is never closed (JournalStore::fileDescriptor). A lock on the file,
// not on a name beside it, is one claim for every name of the file, and no one can delete it.
struct HeldClaim
{
    int fd = -1;
    QString path;
};

HeldClaim& heldClaim()
{
    static HeldClaim claim;
    return claim;
}

// Whether process pid has the file of status open.
bool holdsFileOpen(qint64 pid, const struct stat& status)
{
    const QDir descriptors(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString& name : descriptors.entryList(QDir::Files | QDir::System)) {
        struct stat open
        {
        };
        if (::stat(QFile::encodeName(descriptors.filePath(name)).constData(), &open) == 0 &&
            open.st_dev == status.st_dev && open.st_ino == status.st_ino)
            return true;
    }
    return false;
}

// "brivet-post (process 1234)": the process that holds the whole-file lock on the file of
// status, as the system's table of locks names it and only when that process really has
// the file open (a process id can be reused); empty when there is none such.
QString claimHolder(const struct stat& status)
{
    QFile table(QStringLiteral("/proc/locks"));
    if (!table.open(QIODevice::ReadOnly))
        return {};
    // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; the device may be that of a file
    // system below this one (an overlay), so the inode is compared here and the device by
    // the descriptor's own test.
    const QByteArray inode = ':' + QByteArray::number(static_cast<quint64>(status.st_ino));
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 6 || fields[1] != "FLOCK" || fields[3] != "WRITE" ||
            !fields[5].endsWith(inode))
            continue;
        const qint64 pid = fields[4].toLongLong();
        if (pid <= 0 || pid == ::getpid() || !holdsFileOpen(pid, status))
            continue;
        const QString program =
            QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid))).fileName();
        return QStringLiteral("%1 (process %2)")
            .arg(program.isEmpty() ? QStringLiteral("a program") : program)
            .arg(pid);
    }
    return {};
}

// Takes the lock; on EWOULDBLOCK *holder names the program that holds it, when known. A
// program that died may leave the lock held for a moment by a child of its own that has
// not yet run its program (and so not yet closed the descriptor); a program that lives
// holds it.
bool takeClaim(int fd, const struct stat& status, QString* holder)
{
    for (int attempt = 0; attempt < 150; ++attempt) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno != EWOULDBLOCK)
            return false;
        *holder = claimHolder(status);
        if (!holder->isEmpty())
            break;
        ::usleep(20000);
    }
    errno = EWOULDBLOCK;
    return false;
}

} // namespace

bool ClaimJournal(QString* error)
{
    const QString path = JournalPath();
    HeldClaim& held = heldClaim();
    if (held.fd >= 0 && held.path == path)
        return true;
    ReleaseJournalClaim();
    const auto fail = [&](const QString& cause) {
        if (error)
            *error = QStringLiteral("The publish journal %1 cannot be claimed for this run: %2.")
                         .arg(path, cause);
        return false;
    };
    if (const QString problem = JournalNameProblem(path); !problem.isEmpty())
        return fail(problem);
    const int fd = JournalStore::fileDescriptor(path);
    if (fd < 0)
        return fail(SystemErrorText(errno));
    struct stat status
    {
    };
    if (::fstat(fd, &status) != 0)
        return fail(SystemErrorText(errno));
    QString holder;
    if (!takeClaim(fd, status, &holder)) {
        const int number = errno;
        if (number != EWOULDBLOCK)
            return fail(SystemErrorText(number));
        if (error)
            *error = QStringLiteral("The publish journal %1 is in use: %2 is publishing with it. "
                                    "One program at a time publishes with a journal, so that no "
                                    "post goes out twice. Let it finish, or stop it, and try "
                                    "again.")
                         .arg(path, holder.isEmpty() ? QStringLiteral("another program") : holder);
        return false;
    }
    // Held now: the file has one name, and it is still the one this run opened.
    struct stat named
    {
    };
    QString cause;
    if (::fstat(fd, &status) != 0 || ::stat(encodeFileName(path).constData(), &named) != 0)
        cause = SystemErrorText(errno);
    else if (status.st_nlink > 1)
        cause = JournalStore::severalNames(status.st_nlink);
    else if (named.st_dev != status.st_dev || named.st_ino != status.st_ino)
        cause = QStringLiteral("another file took its name while it was being claimed");
    if (!cause.isEmpty()) {
        ::flock(fd, LOCK_UN);
        return fail(cause);
    }
    held = {fd, path};
    return true;
}

bool JournalClaimed()
{
    return heldClaim().fd >= 0;
}

void ReleaseJournalClaim()
{
    HeldClaim& held = heldClaim();
    if (held.fd < 0)
        return;
    // The next program finds every record of this run in the journal file.
    Journal().flush(nullptr);
    // Unlocked, never closed: closing a descriptor of the file would drop SQLite's locks.
    ::flock(held.fd, LOCK_UN);
    held = {};
}
