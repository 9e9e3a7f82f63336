/*
 * Builds a window title from base, or from the application's title minus its prefix, adding " :: "
 * and suffix when one is given.
 */
#include "poster/workflow/modAppWindowTitle.h"

#include "poster/service/modApp.h"

QString WindowTitle(const QString& base, const QString& suffix)
{
    QString title = base;
    if (title.isEmpty())
        title = QString(App().Title).remove(QStringLiteral("Olvane - "));
    return suffix.isEmpty() ? title : title + QStringLiteral(" :: ") + suffix;
}
