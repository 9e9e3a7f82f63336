// Desktop notifications and the sleep inhibitor: silent without a bus, and on a private
// bus (a real dbus-daemon) seen by a stand-in for the notification service and logind.
#include "platform/desktop/DesktopServices.h"
#include "platform/ui/MsgBox.h"
#include "poster/run/UploadRun.h"
#include "poster/service/ErrorReporter.h"
#include "poster/workflow/RunCompanion.h"
#include "tests/TestSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QWidget>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/prctl.h>

namespace {
// Reads lines from process until one starts with prefix; the lines up to it.
QStringList readUntil(QProcess& process, const QString& prefix, int timeoutMs = 10000)
{
    QStringList lines;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        while (process.canReadLine()) {
            lines << QString::fromUtf8(process.readLine()).trimmed();
            if (lines.last().startsWith(prefix))
                return lines;
        }
        process.waitForReadyRead(100);
        QCoreApplication::processEvents();
    }
    return lines;
}

// A test that crashes leaves no bus behind.
void dieWithTheTest()
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
}

// One private bus for the whole suite, as a session has one: the bus library keeps its
// connection for the life of the process.
class PrivateBus : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        daemon = new QProcess;
        daemon->setChildProcessModifier(dieWithTheTest);
        daemon->start(u("dbus-daemon"), {u("--session"), u("--nofork"), u("--print-address")});
        if (!daemon->waitForStarted() || !daemon->waitForReadyRead(10000))
            return;
        address = QString::fromUtf8(daemon->readLine()).trimmed();
        qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", address.toUtf8());
        fake = new QProcess;
        fake->setChildProcessModifier(dieWithTheTest);
        fake->start(u(FAKE_DESKTOP_BUS), {});
        ready = readUntil(*fake, u("ready")).value(0) == u("ready");
    }
    static void TearDownTestSuite()
    {
        for (QProcess* process : {fake, daemon}) {
            if (!process)
                continue;
            process->kill();
            process->waitForFinished();
            delete process;
        }
        fake = daemon = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(ready) << address.toStdString(); }

    static inline QProcess* daemon = nullptr;
    static inline QProcess* fake = nullptr;
    static inline QString address;
    static inline bool ready = false;
};
} // namespace

// The bus library reads the bus addresses once per process, so the case without a bus
// runs in a process of its own: this binary again, with only NoBus.
TEST(NoBus, NothingHappensAndNothingWaits)
{
    if (qEnvironmentVariableIsEmpty("BRIVET_TEST_NO_BUS")) {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u("BRIVET_TEST_NO_BUS"), u("1"));
        environment.insert(u("DBUS_SESSION_BUS_ADDRESS"), u("unix:path=/nonexistent/session-bus"));
        environment.insert(u("DBUS_SYSTEM_BUS_ADDRESS"), u("unix:path=/nonexistent/system-bus"));
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), {u("--gtest_filter=NoBus.*")});
        ASSERT_TRUE(child.waitForFinished(60000));
        EXPECT_EQ(child.exitCode(), 0) << child.readAll().toStdString();
        return;
    }
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(notifyDesktop(u("Brivet poster"), u("summary"), u("body")));
    {
        SleepInhibitor inhibitor(u("Brivet poster"), u("why"));
        EXPECT_FALSE(inhibitor.isHeld());
    }
    MsgBoxScript boxes;
    {
        RunCompanion companion(nullptr, [] { return 1; });
        companion.finished(UploadRunEnd::Stopped);
    }
    EXPECT_LT(timer.elapsed(), 2000);
}

TEST_F(PrivateBus, TheInhibitorIsHeldUntilReleased)
{
    {
        SleepInhibitor inhibitor(u("Brivet poster"), u("a run"));
        EXPECT_TRUE(inhibitor.isHeld());
        EXPECT_EQ(readUntil(*fake, u("inhibit")).value(0),
                  u("inhibit sleep|Brivet poster|a run|block"));
        // Held: the service sees no release while the run lasts.
        EXPECT_EQ(readUntil(*fake, u("released"), 300), QStringList());
    }
    EXPECT_EQ(readUntil(*fake, u("released")).value(0), u("released"));
    EXPECT_TRUE(notifyDesktop(u("Brivet poster"), u("summary"), u("body")));
    EXPECT_EQ(readUntil(*fake, u("notify")).value(0), u("notify Brivet poster|summary|body"));
}

// A run of the main window: the inhibitor for its length, word when it waits for the
// user and when it ends, only while none of the program's windows is active.
TEST_F(PrivateBus, ARunHoldsTheInhibitorAndSaysHowItEnded)
{
    MsgBoxScript boxes;
    int left = 3;
    QWidget window;
    {
        // The user looks at the program: its own boxes say enough.
        window.show();
        QApplication::setActiveWindow(&window);
        RunCompanion companion(&window, [&] { return left; });
        left = 0;
        companion.finished(UploadRunEnd::AllDone);
    }
    EXPECT_EQ(readUntil(*fake, u("released")).filter(u("notify")), QStringList());
    window.hide();
    QApplication::setActiveWindow(nullptr);

    left = 3;
    {
        RunCompanion companion(&window, [&] { return left; });
        EXPECT_TRUE(
            readUntil(*fake, u("inhibit")).value(0).startsWith(u("inhibit sleep|Brivet poster|")));
        left = 2;
        ErrorReporter::instance().ShowMessage(u("Can't send post."), vbRetryCancel | vbCritical);
        EXPECT_EQ(readUntil(*fake, u("notify")).value(0),
                  u("notify Brivet poster|Brivet poster is waiting for you|A post could not be "
                    "sent; the run waits for your answer. Published 1 of 3 posts; 2 left in the "
                    "queue."));
        left = 0;
        companion.finished(UploadRunEnd::AllDone);
        // The closed inhibitor and the notification reach the stand-in by different ways,
        // in either order.
        QStringList lines = readUntil(*fake, u("notify"));
        const QString notification = lines.value(lines.size() - 1);
        if (!lines.contains(u("released")))
            lines = readUntil(*fake, u("released"));
        EXPECT_TRUE(lines.contains(u("released")));
        EXPECT_EQ(notification,
                  u("notify Brivet poster|Brivet poster: all done|Published 3 of 3 posts; 0 "
                    "left in the queue."));
    }
    EXPECT_EQ(boxes.shown().size(), 1);
}

// What a diary holds reaches a notification as text: a server that renders markup in
// bodies (as the stand-in says it does) gets it escaped, cut short between characters.
TEST_F(PrivateBus, ANotificationCarriesTextNotMarkup)
{
    MsgBoxScript boxes;
    QWidget window;
    RunCompanion companion(&window, [] { return 1; });
    const QString title =
        u("<a href=\"http://evil.example/\">x</a> <img src=\"file:///etc/passwd\"> "
          "<b>bold</b> & more");
    ErrorReporter::instance().setSubject(u("05.03.2010  12:00:00 PM   ") + title);
    ErrorReporter::instance().ShowMessage(u("Can't send post."), vbRetryCancel | vbCritical);
    ErrorReporter::instance().setSubject({});
    const QString line = readUntil(*fake, u("notify")).constLast();
    EXPECT_TRUE(line.endsWith(u("\\n05.03.2010 12:00:00 PM &lt;a href=&quot;http://evil.example/"
                                "&quot;&gt;x&lt;/a&gt; &lt;img src=&quot;file:///etc/passwd&quot;"
                                "&gt; &lt;b&gt;bold&lt;/b&gt; &amp; more")))
        << line.toStdString();

    // An untitled post's line (the start of its body, cut in a tag) and a title of
    // 100 KB: cut short with an ellipsis, no tag left open, no pair of a surrogate split.
    ErrorReporter::instance().setSubject(u("05.03.2010  12:00:00 PM   [b]x[/b] <a href=\"ht"));
    ErrorReporter::instance().ShowMessage(u("Can't send post."), vbRetryCancel | vbCritical);
    EXPECT_TRUE(readUntil(*fake, u("notify"))
                    .constLast()
                    .endsWith(u("\\n05.03.2010 12:00:00 PM [b]x[/b] &lt;a href=&quot;ht")));
    ErrorReporter::instance().setSubject(QString(u("\U0001F600<")).repeated(50000));
    ErrorReporter::instance().ShowMessage(u("Can't send post."), vbRetryCancel | vbCritical);
    ErrorReporter::instance().setSubject({});
    const QString body = readUntil(*fake, u("notify")).constLast().section(QLatin1Char('|'), 2);
    EXPECT_TRUE(body.endsWith(u("\U0001F600&lt;\u2026"))) << body.right(40).toStdString();
    EXPECT_FALSE(body.contains(QLatin1Char('<')));
    EXPECT_LE(body.size(), 1200);
    EXPECT_EQ(shortenedText(u("ab\U0001F600cd"), 4), u("ab\u2026"));
    EXPECT_EQ(shortenedText(u("abe\u0301cd"), 4), u("ab\u2026")); // e and its accent
    EXPECT_EQ(shortenedText(u("abc"), 3), u("abc"));
}
