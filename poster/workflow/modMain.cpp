/*
 * Starts the program. StartUp names the application and tells the registry where the
 * proxy-settings class's library lies. It reads the command line, which can end the run with help,
 * a version line or exit code 2. It then loads translations, turns termination signals into an
 * exit, sets the window icon and makes sure only one copy runs. Finally it shows the logon window
 * and runs the event loop. A second copy asks the first to show its window (ShowRunningWindow) and
 * ends with 0. AskDiaryFileName asks for a diary file and keeps its folder in the settings store
 * for the next time.
 */
#include "poster/workflow/modMain.h"

#include "platform/com/ClassRegistry.h"
#include "platform/com/ErrorInfo.h"
#include "platform/process/ProcessTempFolder.h"
#include "platform/process/TerminationSignals.h"
#include "platform/text/SystemTranslations.h"
#include "poster/service/modApp.h"
#include "poster/service/modPostSender.h"
#include "poster/service/modServiceAddress.h"
#include "poster/workflow/frmLogon.h"
#include "request/KWQT0100.h"
#include "support/SingleInstanceGuard.h"
#include "support/dialogs/OpenFileDialog.h"
#include "support/olvsupport0100/olvsupport0100.h"
#include "support/olvsupportfbe0100/olvsupportfbe0100.h"
#include "support/settings/SettingsStore.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QEvent>
#include <QLoggingCategory>
#include <QSocketNotifier>
#include <cstdio>
#include <memory>

// Two copies find each other through this key, so it must be the same in every copy.
const QString AppInstanceKey = QStringLiteral("{7FA5B4AB-EE2D-4BD7-91CF-791FA749DC13}");

namespace {
// Section and key under which AskDiaryFileName keeps the folder of the last diary file chosen.
const QString Section = QStringLiteral("OFN Paths");
const QString Key = QStringLiteral("Last open TXT directory");

// Messages below warning are off by default, so the qCInfo start-up lines appear only when logging
// rules enable this category.
Q_LOGGING_CATEGORY(lcStartUp, "brivet.startup", QtWarningMsg)

constexpr int ExitBadCommandLine = 2;

// Prints "name: message" on standard error and gives exit code 2.
int refuse(const QString& message)
{
    std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()),
                 qPrintable(message));
    return ExitBadCommandLine;
}

// Options of this run; false (with the exit code) when the program is to end.
bool ReadCommandLine(int* exitCode)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Publishes the posts of a diary export file on Brivet."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption address(
        QStringLiteral("service-address"),
        QStringLiteral("Use the Brivet service at <url> (http or https, host and optional "
                       "port) instead of the built-in one."),
        QStringLiteral("url"));
    // The name brivet-post takes too; the earlier name stays for scripts that use it.
    const QCommandLineOption authority(
        {QStringLiteral("ca-certificate"), QStringLiteral("extra-ca-certificate")},
        QStringLiteral("Also trust the certificate authority in the PEM file <file> for the "
                       "service's address."),
        QStringLiteral("file"));
    parser.addOption(address);
    parser.addOption(authority);
    // parse, unlike process, never exits the program itself. Errors, help and version are
    // therefore handled below with this program's own exit codes.
    if (!parser.parse(QCoreApplication::arguments())) {
        *exitCode = refuse(parser.errorText());
        return false;
    }
    if (parser.isSet(help)) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        *exitCode = 0;
        return false;
    }
    if (parser.isSet(version)) {
        std::printf("%s %s\n", qPrintable(QCoreApplication::applicationName()),
                    qPrintable(QCoreApplication::applicationVersion()));
        *exitCode = 0;
        return false;
    }
    // Any positional argument is refused; the message names the first one.
    if (!parser.positionalArguments().isEmpty()) {
        *exitCode = refuse(QStringLiteral("unexpected argument \"%1\"")
                               .arg(parser.positionalArguments().constFirst()));
        return false;
    }
    QString error;
    // The address is checked before the certificate; the first option that fails ends the run with
    // 2.
    if (parser.isSet(address) && !SetServiceBaseAddress(parser.value(address), &error)) {
        *exitCode = refuse(QStringLiteral("--service-address: ") + error);
        return false;
    }
    if (parser.isSet(authority) && !SetExtraCACertificate(parser.value(authority), &error)) {
        // Named as the user wrote it.
        const QString given = parser.optionNames().contains(QStringLiteral("extra-ca-certificate"))
                                  ? QStringLiteral("--extra-ca-certificate")
                                  : QStringLiteral("--ca-certificate");
        *exitCode = refuse(given + QStringLiteral(": ") + error);
        return false;
    }
    return true;
}

// Reports the moment the logon window is first painted (start-up benchmark, tests).
class FirstPaintReporter : public QObject
{
protected:
    // Removes itself at the first paint, so only one line is logged. Returning false lets the
    // paint go ahead.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            qCInfo(lcStartUp, "logon window shown");
            watched->removeEventFilter(this);
        }
        return false;
    }
};

// A later start of the program brings our window to the front.
void ShowRunningWindow()
{
    // A modal window is preferred because it is the one taking input. Otherwise the first visible
    // top-level window that is actually on screen is chosen.
    QWidget* window = QApplication::activeModalWidget();
    if (!window) {
        for (QWidget* candidate : QApplication::topLevelWidgets()) {
            if (candidate->isVisible() && !candidate->testAttribute(Qt::WA_DontShowOnScreen)) {
                window = candidate;
                break;
            }
        }
    }
    qCInfo(lcStartUp, "a second start asked to show the window \"%s\"",
           window ? qPrintable(window->windowTitle()) : "");
    if (!window)
        return;
    // A minimized window is restored first; raising it alone would leave it minimized.
    if (window->isMinimized())
        window->showNormal();
    window->raise();
    window->activateWindow();
}
} // namespace

void SetApplicationIdentity()
{
    QApplication::setApplicationName(App().EXEName);
    QApplication::setOrganizationName(App().CompanyName);
    QApplication::setApplicationVersion(QStringLiteral(BRIVET_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("brivet-poster"));
}

// Handlers are installed and the folders of killed runs removed even when no wake descriptor
// exists. In that case an empty pointer comes back and signals never reach the event loop.
std::unique_ptr<QSocketNotifier> WatchTerminationSignals()
{
    InstallTerminationHandlers();
    RemoveStaleTempFolders();
    if (TerminationWakeFd() < 0)
        return {};
    auto watcher = std::make_unique<QSocketNotifier>(TerminationWakeFd(), QSocketNotifier::Read);
    QObject::connect(watcher.get(), &QSocketNotifier::activated, watcher.get(),
                     [] { QCoreApplication::exit(128 + TerminationSignal()); });
    return watcher;
}

int StartUp()
{
    SetApplicationIdentity();
    // The library path of the proxy-settings class is set before anything can create that class.
    setDefaultServerLibrary(CLSID_ProxySettings, QCoreApplication::applicationDirPath() +
                                                     QStringLiteral("/libKWQT0100.so"));
    int exitCode = 0;
    if (!ReadCommandLine(&exitCode))
        return exitCode;
    // After the command line, whose help stays as its manual page has it.
    LoadSystemTranslations();

    // Held for the rest of StartUp, so the watcher lives through exec.
    const auto termination = WatchTerminationSignals();

    sxRegisterAppPath();
    RegisterComponentClasses();
    // The program's icon: Qt has no hidden owner window, so it goes to the application,
    // whose windows all carry it.
    bool inIde = false;
    QWidget* owner = nullptr;
    // The icon is set only outside the IDE and only when each of the three calls gives a
    // non-negative status.
    if (sxIsInIDE(&inIde) >= 0 && !inIde && sxGetThunderMainHandle(&owner) >= 0 &&
        suSetWindowResIconAll(owner, QStringLiteral("A_MAIN")) >= 0)
        QApplication::setWindowIcon(owner->windowIcon());

    SingleInstanceGuard guard;
    // A second copy returns 0 here, before any window of its own is made.
    if (!guard.IsFirstInstance(AppInstanceKey)) {
        qCInfo(lcStartUp, "another copy runs; it was asked to show its window");
        return 0;
    }
    // Only the first copy gets here, so only it answers later starts.
    guard.setActivationHandler(ShowRunningWindow);
    // A password the service refused is typed again in the logon window.
    SetRefusedLogonHandler(frmLogon::ReenterCredentials);

    // The reporter lives on StartUp's stack and so outlasts exec. The logon window deletes itself
    // when closed.
    FirstPaintReporter reporter;
    auto* logon = new frmLogon;
    logon->setAttribute(Qt::WA_DeleteOnClose);
    logon->installEventFilter(&reporter);
    logon->show();
    return QApplication::exec();
}

QString AskDiaryFileName()
{
    OpenFileDialog dialog;
    dialog.Filter = QStringLiteral("Text files|*.TXT;*.QNP|All files|*.*");
    dialog.Owner = QApplication::activeWindow();

    // The remembered folder is a convenience: a store that cannot be read or written
    // never keeps the user from loading a file.
    const ComPtr<ISettingsStore> store = createObject<ISettingsStore>(CLSID_SettingsStore);
    QVariant folder;
    // When the value cannot be read, InitDir is left unset and the dialog opens wherever it starts
    // by default.
    if (SUCCEEDED(store->GetValue(Section, Key, skText, QString(), App(), true, &folder)))
        dialog.InitDir = folder.toString();

    if (!dialog.ShowOpen())
        return {};
    QString chosenFolder;
    // The folder of the chosen file, not the file itself, is what gets remembered.
    checkStatus(sxGetFilePath(dialog.FileName, &chosenFolder), "sxGetFilePath");
    // takeErrorInfo clears the error left by the failed save, and the chosen file name is still
    // returned.
    if (FAILED(store->SaveValue(Section, Key, skText, chosenFolder, App(), true)))
        takeErrorInfo(); // not remembered this time; the load goes on
    return dialog.FileName;
}
