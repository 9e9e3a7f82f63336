/*
 * Connects an upload run to the desktop. It loads the retry settings and gives the shared
 * ErrorReporter the retry-countdown window and a callback that tells the user a post awaits an
 * answer. It also keeps the machine from sleeping while the run goes on. finished and failed drop
 * that hold and send a closing notice with the counts. Every notice passes through notify, which
 * stays quiet while the user is looking at the program.
 */
#include "poster/workflow/RunCompanion.h"

#include "platform/com/ClassRegistry.h"
#include "platform/desktop/DesktopServices.h"
#include "poster/run/UploadRun.h"
#include "poster/service/ErrorReporter.h"
#include "poster/service/RetryPolicy.h"
#include "poster/service/modApp.h"
#include "poster/workflow/frmRetryCountdown.h"
#include "support/settings/SettingsStore.h"

#include <QApplication>
#include <QWidget>

const QString RetryWaitKey = QStringLiteral("Retry Wait");
const QString AutomaticRetriesKey = QStringLiteral("Automatic Retries");
const QString NotificationAppName = QStringLiteral("Brivet poster");

namespace {
// A post's line in a notification: enough to know it.
constexpr qsizetype PostLineLength = 200;
} // namespace

// Each setting is read as text and kept only when it parses as an integer of at least zero.
// Otherwise the default is used and written back as a 16-bit integer, so a stored "abc" or "-3" is
// replaced.
void LoadRetrySettings()
{
    RetrySettings settings;
    settings.retryWait = DefaultRetryWait;
    settings.automaticRetries = DefaultAutomaticRetries;
    try {
        const auto store = createObject<ISettingsStore>(CLSID_SettingsStore);
        const auto read = [&](const QString& key, int fallback, int least) {
            QVariant value;
            bool ok = false;
            int number = fallback;
            // A failed GetValue leaves ok false, which also writes the default back.
            if (SUCCEEDED(store->GetValue(QString(), key, skText, QString(), App(), true, &value)))
                number = value.toString().trimmed().toInt(&ok);
            if (!ok || number < least) {
                number = fallback;
                store->SaveValue(QString(), key, skInteger,
                                 QVariant::fromValue(static_cast<qint16>(fallback)), App(), true);
            }
            return number;
        };
        settings.retryWait = read(RetryWaitKey, DefaultRetryWait, 0);
        settings.automaticRetries = read(AutomaticRetriesKey, DefaultAutomaticRetries, 0);
    } catch (const std::exception&) {
        // A store that cannot be read keeps the defaults.
    }
    // Set even when the store threw; a throw after the first read keeps that value and the default
    // for the other.
    CurrentRetrySettings() = settings;
}

// m_total is the queue's size when the companion is made, so counts() measures progress from that
// moment.
RunCompanion::RunCompanion(QWidget* mainWindow, std::function<int()> postsLeft)
    : m_window(mainWindow), m_postsLeft(std::move(postsLeft)), m_total(m_postsLeft())
{
    LoadRetrySettings();
    ErrorReporter::instance().setCountdownWindow(ShowRetryCountdownWindow);
    // The callback captures this; the destructor clears it so the reporter cannot call into a
    // destroyed companion.
    ErrorReporter::instance().setAttention([this](const ErrorReport&) {
        // The post is named by its line in the list, which may hold any text of the
        // diary: it goes as text, on one line, cut short.
        const QString line = ErrorReporter::instance().subject().simplified();
        notify(QStringLiteral("Brivet poster is waiting for you"),
               QStringLiteral("A post could not be sent; the run waits for your answer. ") +
                   counts() +
                   (line.isEmpty() ? QString()
                                   : QLatin1Char('\n') + shortenedText(line, PostLineLength)));
    });
    m_inhibitor = std::make_unique<SleepInhibitor>(
        NotificationAppName, QStringLiteral("Publishing posts: a run must not sleep"));
}

RunCompanion::~RunCompanion()
{
    ErrorReporter::instance().setAttention({});
}

// With 10 posts at the start and 3 left: "Published 7 of 10 posts; 3 left in the queue."
QString RunCompanion::counts() const
{
    const int left = m_postsLeft();
    return QStringLiteral("Published %1 of %2 posts; %3 left in the queue.")
        .arg(m_total - left)
        .arg(m_total)
        .arg(left);
}

void RunCompanion::notify(const QString& summary, const QString& body)
{
    // The user who looks at the program sees its own boxes; one who looks elsewhere
    // gets word on the desktop.
    QWidget* active = QApplication::activeWindow();
    // Quiet when a window of the program is active and the main window is not minimized; with no
    // active window, or with the main window minimized, the desktop notice goes out.
    if (active && !(m_window && m_window->isMinimized()))
        return;
    notifyDesktop(NotificationAppName, summary, body);
}

void RunCompanion::finished(UploadRunEnd end)
{
    // The sleep hold is dropped before the notice, whatever way the run ended.
    m_inhibitor.reset();
    switch (end) {
    case UploadRunEnd::AllDone:
        notify(QStringLiteral("Brivet poster: all done"), counts());
        break;
    case UploadRunEnd::UploadFailed:
        notify(QStringLiteral("Brivet poster: the run stopped at a post that was not sent"),
               counts());
        break;
    case UploadRunEnd::Stopped:
        notify(QStringLiteral("Brivet poster: the run was stopped"), counts());
        break;
    case UploadRunEnd::Halted:
        notify(QStringLiteral("Brivet poster: the run stopped: the publish journal could not "
                              "record a post"),
               counts());
        break;
    }
}

void RunCompanion::failed(const QString& error)
{
    // As in finished, the machine may sleep again once the run has failed.
    m_inhibitor.reset();
    notify(QStringLiteral("Brivet poster: the run failed"), error + QLatin1Char('\n') + counts());
}
