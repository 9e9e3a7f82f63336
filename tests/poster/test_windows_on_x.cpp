// The run's windows on a real X display with a window manager (run_on_x.sh): another
// program keeps the keyboard through a whole run, and a wait or a countdown minimised
// by the window manager still ends on time. The run's clock is moved by a timer, so a
// wait of seconds passes in a fraction of one.
#include "platform/ui/MsgBox.h"
#include "poster/run/Clock.h"
#include "poster/service/ErrorReporter.h"
#include "poster/workflow/frmMain.h"
#include "poster/workflow/frmRetryCountdown.h"
#include "poster/workflow/frmWait.h"
#include "tests/TestSupport.h"
#include "tests/poster/CountdownReport.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QListWidget>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {
QString xdotool(const QStringList& arguments)
{
    QProcess process;
    process.start(u("xdotool"), arguments);
    process.waitForFinished(10000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// Keeps a picture of the whole screen when SCREENSHOT_DIR is set.
void screenshot(const QString& name)
{
    const QString folder = qEnvironmentVariable("SCREENSHOT_DIR");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    QGuiApplication::primaryScreen()->grabWindow(0).save(folder + u("/") + name + u(".png"));
}

QStringList desktopLog()
{
    QFile file(qEnvironmentVariable("FAKE_DESKTOP_LOG"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

ErrorReport countdown(double wait)
{
    return countdownReport(wait, 1);
}

// What a modal window of the run looked like when it came up.
struct Seen
{
    QString kind;
    bool active;
    bool ownedByMain;
    QString focusedWindow; // the X window that had the focus meanwhile
};

class WindowsOnX : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(QGuiApplication::platformName(), u("xcb"));
        setCurrentClock(&clock);
        // The run's clock goes 250 ms per 10 ms.
        tick.setInterval(10);
        QObject::connect(&tick, &QTimer::timeout, &tick, [this] { clock.advance(250); });
        form.chkSendAsBackdated->setChecked(false);
        form.cboWaitTime->setCurrentIndex(1); // 3 sec.
        QByteArray diary = "DIARY-EXPORT 1\n";
        for (int n = 1; n <= 3; ++n)
            diary += "POST 2010-03-05 10:00:0" + QByteArray::number(n) + "\nTITLE Post " +
                     QByteArray::number(n) + "\nBODY\nbody\n.\n";
        form.LoadDiaryFile(writeTestFile(u("three.txt"), diary));
        form.UpdateControls();
        form.SendPostFunction = [](const ComPtr<IDiaryPost>&, bool, bool) { return true; };
        form.setGeometry(60, 60, 520, 300);
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    }
    void TearDown() override
    {
        tick.stop();
        setCurrentClock(nullptr);
        form.IsSending = false;
        if (holder.state() != QProcess::NotRunning) {
            holder.kill();
            holder.waitForFinished();
        }
    }

    // Starts "another program" and gives it the focus; its X window id.
    QString startHolder()
    {
        holder.start(QStringLiteral(FOCUS_HOLDER), {});
        QElapsedTimer timer;
        timer.start();
        while (!holderOut.contains(u("ready ")) && timer.elapsed() < 10000) {
            holder.waitForReadyRead(100);
            holderOut += QString::fromUtf8(holder.readAllStandardOutput());
        }
        const QString id = holderOut.section(u("ready "), 1).section(u'\n', 0, 0).trimmed();
        xdotool({u("windowactivate"), u("--sync"), id});
        // The user has been working there for a while.
        QTest::qWait(1500);
        return id;
    }
    QString holderSaid()
    {
        holderOut += QString::fromUtf8(holder.readAllStandardOutput());
        return holderOut;
    }

    // Acts on each modal window of the run as it comes up (polling), and ends the "All
    // done" box; a run that hangs is stopped after limitMs so that the test ends.
    void runWatching(const std::function<void(QWidget*)>& onWindow, int limitMs = 20000)
    {
        QTimer poll;
        poll.setInterval(20);
        QElapsedTimer elapsed;
        elapsed.start();
        QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
            // The run's windows are modal only under the user's focus.
            QWidget* modal = QApplication::activeModalWidget();
            for (QWidget* top : QApplication::topLevelWidgets())
                if (!modal && qobject_cast<QDialog*>(top) && top->isVisible())
                    modal = top;
            if (modal && modal->isVisible() && !modal->property("seen").toBool()) {
                // The run's time stands still while the window is looked at.
                const bool ticking = tick.isActive();
                tick.stop();
                modal->setProperty("seen", true);
                // Shown without being exposed happens too: the screenshot says it.
                (void)QTest::qWaitForWindowExposed(modal, 1000);
                QTest::qWait(400); // the window manager has had its say about the focus
                if (onWindow)
                    onWindow(modal);
                if (ticking)
                    tick.start();
            }
            if (auto* done = qobject_cast<QMessageBox*>(modal); done && done->isVisible()) {
                endBox = done->text();
                endBoxActive = done->isActiveWindow();
                done->button(QMessageBox::Ok)->click();
            }
            if (elapsed.elapsed() > limitMs) {
                hung = true;
                if (auto* wait = dynamic_cast<frmWait*>(modal))
                    wait->cmdStop->click();
                if (auto* box = dynamic_cast<frmRetryCountdown*>(modal))
                    box->cmdCancel->click();
            }
        });
        poll.start();
        tick.start();
        form.cmdSendPosts->click();
        tick.stop();
        poll.stop();
    }

    ManualClock clock{QDateTime(QDate(2026, 12, 13), QTime(3, 0, 0), Qt::UTC)};
    QTimer tick;
    frmMain form;
    QProcess holder;
    QString holderOut;
    QString endBox;
    bool endBoxActive = false;
    bool hung = false;
};
} // namespace

TEST_F(WindowsOnX, UnderTheUsersFocusTheWindowsTakeItAsBefore)
{
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    QTest::qWait(500); // the window system has settled on it
    ASSERT_EQ(QApplication::activeWindow(), &form);
    // Modal and shown as ever; the wait windows take the keyboard.
    QList<bool> active, quiet;
    runWatching([&](QWidget* window) {
        active << window->isActiveWindow();
        quiet << (window->testAttribute(Qt::WA_ShowWithoutActivating) || !window->isModal());
    });
    EXPECT_FALSE(hung);
    ASSERT_EQ(active.size(), 3);
    EXPECT_TRUE(active[0] && active[1]);
    EXPECT_FALSE(quiet[0] || quiet[1]);
}

TEST_F(WindowsOnX, AnotherProgramKeepsTheKeyboardThroughAWholeRun)
{
    const QString other = startHolder();
    ASSERT_FALSE(other.isEmpty());
    ASSERT_EQ(xdotool({u("getactivewindow")}), other);
    QList<Seen> seen;
    int sends = 0;
    // The second post meets a failure retried by itself after a countdown.
    form.SendPostFunction = [&](const ComPtr<IDiaryPost>&, bool, bool) {
        if (++sends == 2)
            ShowRetryCountdownWindow(countdown(3));
        return true;
    };
    runWatching([&](QWidget* window) {
        const QString kind = dynamic_cast<frmWait*>(window)             ? u("wait")
                             : dynamic_cast<frmRetryCountdown*>(window) ? u("countdown")
                                                                        : u("box");
        screenshot(u("unfocused-") + kind + QString::number(seen.size()));
        seen.append({kind, window->isActiveWindow(), window->parentWidget() == &form,
                     xdotool({u("getactivewindow")})});
        // Keys meant for the other program go there, and answer nothing here.
        xdotool({u("key"), u("Escape")});
        xdotool({u("key"), u("space")});
        xdotool({u("key"), u("Return")});
    });
    EXPECT_FALSE(hung);
    EXPECT_EQ(form.lstPosts->count(), 0);
    EXPECT_TRUE(endBox.startsWith(u("All done! ^_^v"))) << endBox.toStdString();
    EXPECT_FALSE(endBoxActive);
    ASSERT_EQ(seen.size(), 4); // wait, countdown, wait, "All done"
    for (const Seen& s : seen) {
        EXPECT_FALSE(s.active) << s.kind.toStdString();
        EXPECT_EQ(s.focusedWindow, other) << s.kind.toStdString();
    }
    EXPECT_TRUE(seen[1].ownedByMain);
    for (int i = 0; i < 20 && holderSaid().count(u("key Esc")) < 4; ++i)
        holder.waitForReadyRead(100);
    EXPECT_EQ(holderSaid().count(u("key Esc")), 4) << holderOut.toStdString();
    EXPECT_EQ(xdotool({u("getactivewindow")}), other);
    QTest::qWait(500);
    EXPECT_TRUE(desktopLog().contains(u("notify Brivet poster|Brivet poster: all done|Published "
                                        "3 of 3 posts; 0 left in the queue.")))
        << desktopLog().join(u'\n').toStdString();
}

TEST_F(WindowsOnX, AWaitOrACountdownMinimisedEndsOnTimeWithNoInput)
{
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    int sends = 0;
    QStringList titles;
    form.SendPostFunction = [&](const ComPtr<IDiaryPost>&, bool, bool) {
        if (++sends == 2)
            ShowRetryCountdownWindow(countdown(3));
        titles << form.windowTitle();
        return true;
    };
    int minimised = 0;
    runWatching([&](QWidget* window) {
        if (qobject_cast<QMessageBox*>(window))
            return;
        // The window manager minimises the window (and the main window with it).
        xdotool({u("windowminimize"), u("--sync"), QString::number(window->winId())});
        QTest::qWait(300);
        screenshot(u("minimised-") + QString::number(minimised));
        if (window->isMinimized() || form.isMinimized())
            ++minimised;
    });
    EXPECT_FALSE(hung);
    EXPECT_GE(minimised, 2);
    EXPECT_EQ(form.lstPosts->count(), 0);
    EXPECT_TRUE(endBox.startsWith(u("All done! ^_^v"))) << endBox.toStdString();
    // Minimised, the title told how far the run was.
    EXPECT_TRUE(titles.contains(u("Brivet poster :: 3 of 3"))) << titles.join(u", ").toStdString();
    QTest::qWait(500);
    EXPECT_TRUE(desktopLog().join(u'\n').contains(u("Brivet poster: all done")))
        << desktopLog().join(u'\n').toStdString();
}

// How a refused post's box and the marks of a run look (the screenshots are looked at).
TEST_F(WindowsOnX, TheLeaveOutChoiceAndTheMarksOfARun)
{
    form.MarkPost(0, u("left out"), u("HTTP 422 Unprocessable Entity"));
    form.MarkPost(1, u("not sent"), u("The server did not answer in time."));
    QTest::qWait(300);
    screenshot(u("marks"));
    EXPECT_EQ(form.PostMark(0), u("left out"));
    QString caption;
    QTimer::singleShot(500, &form, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        screenshot(u("leave-out-box"));
        caption = box->buttons().size() == 3 ? box->buttons().at(1)->text() : QString();
        box->escapeButton()->click();
    });
    const int answer = msgBoxChoice(
        form.lstPosts->item(0)->text() +
            u("\n\nCan't send post.\n\nThe server answered: HTTP 422 Unprocessable "
              "Entity.\nbody: is too long"),
        vbCritical, QString(), {u("Retry"), ErrorReporter::LeaveOutCaption, u("Cancel")}, 3);
    EXPECT_EQ(answer, 3);
    EXPECT_FALSE(caption.isEmpty());
}
