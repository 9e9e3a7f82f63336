#include "support/dialogs/OpenFileDialog.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QScreen>
#include <QTreeView>

namespace {
std::optional<QString>& nextFileName()
{
    static std::optional<QString> next;
    return next;
}

// The size, type and date columns show their texts whole once the folder is read: in
// another language than English they are longer than the widths Qt's dialog starts with
// ("Текстовый документ" in a column made for "mp3Folder"). The dialog grows to keep the
// name column as it was, within the screen. A desktop's own dialog has no such view.
void fitColumnsWhenRead(QFileDialog& dialog)
{
    auto* view = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    auto* model = dialog.findChild<QFileSystemModel*>();
    if (!view || !model)
        return;
    const auto fit = [&dialog, view] {
        const QHeaderView* header = view->header();
        const QAbstractItemView* items = view; // whose size hints are public
        for (int column = 1; column < header->count(); ++column) {
            if (header->isSectionHidden(column))
                continue;
            const int needed =
                std::max(items->sizeHintForColumn(column), header->sectionSizeHint(column));
            if (needed > header->sectionSize(column))
                view->setColumnWidth(column, needed);
        }
        const int beyond = header->length() - view->viewport()->width();
        if (beyond <= 0)
            return;
        const QScreen* screen = dialog.screen();
        const int room = screen ? screen->availableGeometry().width() * 9 / 10 : dialog.width();
        const int width = std::min(dialog.width() + beyond, std::max(room, dialog.width()));
        const int still = beyond - (width - dialog.width());
        dialog.resize(width, dialog.height());
        // On a small screen the names give up what is missing: a long name is cut
        // anyway, and it is whole in the file name box once chosen.
        if (still > 0) {
            const int least = view->fontMetrics().averageCharWidth() * 16;
            view->setColumnWidth(0, std::max(least, header->sectionSize(0) - still));
        }
    };
    // Queued: the view takes the folder's rows in after the model reports it read.
    QObject::connect(model, &QFileSystemModel::directoryLoaded, view, fit, Qt::QueuedConnection);
}

// suggested: the name the dialog offers; extension: what it adds to a name given
// without one, before it asks about replacing a file, so the question names the file
// that is written.
QString askFileName(QWidget* owner, const QString& folder, const QString& filter,
                    QFileDialog::AcceptMode mode, const QString& suggested = {},
                    const QString& extension = {})
{
    QFileDialog dialog(owner, QString(), folder, filter);
    dialog.setAcceptMode(mode);
    dialog.setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile
                                                       : QFileDialog::AnyFile);
    dialog.setDefaultSuffix(extension);
    if (!suggested.isEmpty())
        dialog.selectFile(suggested);
    fitColumnsWhenRead(dialog);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.selectedFiles().value(0);
}
} // namespace

void OpenFileDialog::setNextFileName(std::optional<QString> fileName)
{
    nextFileName() = std::move(fileName);
}

QString OpenFileDialog::qtFilter(const QString& filter)
{
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList entries;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns;
        for (const QString& pattern : parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            if (pattern == QStringLiteral("*.*")) {
                patterns << QStringLiteral("*");
                continue;
            }
            patterns << pattern;
            for (const QString& other : {pattern.toLower(), pattern.toUpper()})
                if (!patterns.contains(other))
                    patterns << other;
        }
        entries << QStringLiteral("%1 (%2)").arg(parts[i], patterns.join(QLatin1Char(' ')));
    }
    return entries.join(QStringLiteral(";;"));
}

bool OpenFileDialog::ShowOpen()
{
    if (nextFileName()) {
        FileName = *std::exchange(nextFileName(), std::nullopt);
        return !FileName.isEmpty();
    }
    FileName = askFileName(Owner, InitDir, qtFilter(Filter), QFileDialog::AcceptOpen);
    return !FileName.isEmpty();
}

bool OpenFileDialog::ShowSave()
{
    if (nextFileName()) {
        FileName = *std::exchange(nextFileName(), std::nullopt);
        // As the dialog completes a name typed without an extension.
        if (!FileName.isEmpty() && !DefaultExt.isEmpty() && QFileInfo(FileName).suffix().isEmpty())
            FileName += QLatin1Char('.') + DefaultExt;
        return !FileName.isEmpty();
    }
    FileName = askFileName(Owner, InitDir, qtFilter(Filter), QFileDialog::AcceptSave, FileName,
                           DefaultExt);
    return !FileName.isEmpty();
}
