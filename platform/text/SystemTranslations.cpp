#include "platform/text/SystemTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

bool LoadSystemTranslations()
{
    QCoreApplication* application = QCoreApplication::instance();
    if (!application)
        return false;
    // Owned by the application, so the texts stay for as long as it runs.
    auto* translator = new QTranslator(application);
    if (!translator->load(QLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
        !QCoreApplication::installTranslator(translator)) {
        delete translator;
        return false;
    }
    return true;
}
