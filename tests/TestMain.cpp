// main() of every test binary: a QApplication on the offscreen platform, and the
// user's folders redirected into a temporary folder so that no test touches real
// settings or keys. Built with BRIVET_TEST_GUILESS, a QCoreApplication instead, for the
// tests of what must work without a GUI: a window, a widget or a GUI call there stops
// the test at once.
#include "platform/regexp/RegExp.h"
#include "support/diary/DiaryFileReader.h"
#include "support/settings/SettingsStore.h"

#ifdef BRIVET_TEST_GUILESS
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#else
#include <QApplication>
using TestApplication = QApplication;
#endif
#include <QTemporaryDir>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", home.path().toLocal8Bit());
    // Requests in tests go where the test sends them, whatever proxy the machine has.
    for (const char* name : {"http_proxy", "https_proxy", "ftp_proxy", "no_proxy", "HTTP_PROXY",
                             "HTTPS_PROXY", "FTP_PROXY", "NO_PROXY", "all_proxy", "ALL_PROXY"})
        qunsetenv(name);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TestApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("BrivetPosterTests"));
    registerSettingsStoreClass();
    registerDiaryFileReaderClass();
    registerRegExpClass();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
