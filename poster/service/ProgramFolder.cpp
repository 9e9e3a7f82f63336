/*
 * Returns the program's fixed company and executable names, and the per-user data folder built
 * from both.
 */
#include "poster/service/ProgramFolder.h"

#include <QStandardPaths>

QString ProgramCompanyName()
{
    return QStringLiteral("Olvane");
}

QString ProgramExeName()
{
    return QStringLiteral("BrivetPoster");
}

QString ProgramDataFolder()
{
    // The folder is only named here: nothing in this function creates it.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QLatin1Char('/') + ProgramCompanyName() + QLatin1Char('/') + ProgramExeName();
}
