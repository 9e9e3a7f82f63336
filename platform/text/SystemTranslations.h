#pragma once
// Qt's own texts (standard buttons, the file dialog, the text fields' menus) in the
// user's language, as the system's own controls speak it. The program's texts are not
// translated: they stay as written.
#include "platform/PlatformExport.h"

// Installs Qt's translation for the application's locale from the system's translation
// folder; false, with nothing changed, when the system has none for it (a C locale, or
// the translations not installed) or there is no application object yet.
PLATFORM_EXPORT bool LoadSystemTranslations();
