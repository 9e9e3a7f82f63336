#pragma once
// The program's names as its files know them, and its own data folder: the journal
// lives there, and the application object (App()) carries the same names.
#include <QString>

// "Olvane"
QString ProgramCompanyName();
// "BrivetPoster"
QString ProgramExeName();
// The user's data folder of the program: GenericDataLocation/Olvane/BrivetPoster.
QString ProgramDataFolder();
