// The counting-down Retry/Cancel box of a transient failure, on a clock moved by hand.
#include "platform/ui/MsgBox.h"
#include "poster/run/Clock.h"
#include "poster/service/ErrorReporter.h"
#include "poster/workflow/frmMain.h"
#include "poster/workflow/frmRetryCountdown.h"
#include "tests/TestSupport.h"
#include "tests/poster/CountdownReport.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {
ErrorReport countdown(double wait)
{
    return countdownReport(wait, 2);
}

class RetryCountdown : public ::testing::Test
{
protected:
    void SetUp() override { setCurrentClock(&clock); }
    void TearDown() override { setCurrentClock(nullptr); }
    ManualClock clock{QDateTime(QDate(2026, 12, 13), QTime(11, 0, 0), Qt::UTC)};
};
} // namespace

TEST_F(RetryCountdown, CountsDownAndRetriesByItself)
{
    frmRetryCountdown box(countdown(40));
    box.show();
    EXPECT_EQ(box.lblReason->text(), countdown(40).reason);
    EXPECT_EQ(box.lblCountdown->text(), u("Retrying in 40 s (automatic retry 2 of 8)."));
    clock.advance(10'000);
    EXPECT_EQ(box.lblCountdown->text(), u("Retrying in 30 s (automatic retry 2 of 8)."));
    clock.advance(29'500);
    EXPECT_EQ(box.lblCountdown->text(), u("Retrying in 1 s (automatic retry 2 of 8)."));
    EXPECT_EQ(box.Answer, 0);
    clock.advance(500);
    EXPECT_EQ(box.Answer, vbTimedOut);
    EXPECT_FALSE(box.isVisible());
    EXPECT_TRUE(captionsThatDoNotFit(&box).isEmpty());
}

TEST_F(RetryCountdown, RetryAndCancelWorkAtAnyMomentAndTheClockChangesNothingAfter)
{
    struct Case
    {
        const char* name;
        std::function<void(frmRetryCountdown&)> act;
        int answer;
    };
    const Case cases[] = {
        {"Retry", [](frmRetryCountdown& box) { QTest::mouseClick(box.cmdRetry, Qt::LeftButton); },
         vbRetry},
        {"Cancel", [](frmRetryCountdown& box) { QTest::mouseClick(box.cmdCancel, Qt::LeftButton); },
         vbCancel},
        {"Escape", [](frmRetryCountdown& box) { QTest::keyClick(&box, Qt::Key_Escape); }, vbCancel},
        {"close box", [](frmRetryCountdown& box) { box.close(); }, vbCancel},
    };
    for (const Case& c : cases) {
        frmRetryCountdown box(countdown(600));
        box.show();
        clock.advance(100'000);
        c.act(box);
        EXPECT_EQ(box.Answer, c.answer) << c.name;
        clock.advance(600'000);
        EXPECT_EQ(box.Answer, c.answer) << c.name;
        EXPECT_FALSE(box.isVisible()) << c.name;
    }
}

// Through the error reporter, as the program shows it: a modal box over the window that
// answers by itself when the time runs out; the test hook answers it like any box.
TEST_F(RetryCountdown, TheReporterShowsItModallyOrHandsItToTheHook)
{
    ErrorReporter::instance().setCountdownWindow(ShowRetryCountdownWindow);
    setMsgBoxHook({});
    int seen = 0;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
        if (dynamic_cast<frmRetryCountdown*>(QApplication::activeModalWidget())) {
            ++seen;
            clock.advance(5'000); // the time runs out
        }
    });
    poll.start();
    EXPECT_EQ(ShowRetryCountdownWindow(countdown(5)), vbTimedOut);
    EXPECT_EQ(seen, 1);
    poll.stop();

    MsgBoxScript boxes;
    boxes.answer({vbCancel});
    EXPECT_EQ(ShowRetryCountdownWindow(countdown(5)), vbCancel);
    ASSERT_EQ(boxes.shown().size(), 1);
    EXPECT_EQ(boxes.shown()[0].prompt, countdown(5).text);
    ErrorReporter::instance().setCountdownWindow({});
}

// During a run of the main window, with no window of the program active (as right after
// the wait window closed, or while the user works elsewhere): the box stands over the
// main window, and minimised it still retries when its time is up.
TEST_F(RetryCountdown, DuringARunItStandsOverTheMainWindowAndRetriesMinimised)
{
    frmMain form;
    form.LoadDiaryFile(writeTestFile(QStringLiteral("countdown.txt"),
                                     "DIARY-EXPORT 1\nPOST 2010-03-05 10:00:01\nTITLE One\nBODY\n"
                                     "one\n.\n"));
    form.cboWaitTime->setCurrentIndex(0);
    form.UpdateControls();
    form.setGeometry(40, 40, form.width(), form.height());
    form.show();
    QWidget* owner = nullptr;
    QPoint boxCentre;
    int answer = 0;
    form.SendPostFunction = [&](const ComPtr<IDiaryPost>&, bool, bool) {
        QApplication::setActiveWindow(nullptr);
        QTimer::singleShot(0, &form, [&] {
            auto* box = dynamic_cast<frmRetryCountdown*>(QApplication::activeModalWidget());
            if (!box)
                return;
            owner = box->parentWidget();
            boxCentre = box->frameGeometry().center();
            box->setWindowState(Qt::WindowMinimized);
            clock.advance(30'000);
            if (box->isVisible())
                box->cmdCancel->click();
        });
        answer = ShowRetryCountdownWindow(countdown(20));
        return true;
    };
    // The countdown shows itself (a hook answer of 0); "All done" is answered.
    QStringList shown;
    setMsgBoxHook([&](const QString& prompt, int style, const QString&) {
        shown << prompt;
        return style == (vbRetryCancel | vbCritical) ? 0 : vbOK;
    });
    form.cmdSendPosts->click();
    setMsgBoxHook({});
    EXPECT_EQ(shown.size(), 2);
    EXPECT_EQ(answer, vbTimedOut);
    EXPECT_EQ(owner, &form);
    EXPECT_LT((boxCentre - form.frameGeometry().center()).manhattanLength(), 8);
}
