/*
 * Drives the upload loop RunUpload through a scripted fake of its steps, then drives the main
 * window's whole send run through frmMain with the sender, the wait window and the message boxes
 * replaced. The fake writes each step it is asked for as a log line. Each loop test compares that
 * log with the expected passes, waits and status lines, then checks the result's end, its counts
 * and what stays queued. The window tests load a three-post diary file in SetUp and record what
 * the window showed at each send through SendPostFunction. Each test sets the send outcome through
 * onSend before clicking Send.
 */
#include "platform/com/RuntimeError.h"
#include "platform/ui/MsgBox.h"
#include "poster/convert/modConverter.h"
#include "poster/run/UploadRun.h"
#include "poster/service/modApp.h"
#include "poster/workflow/frmMain.h"
#include "poster/workflow/frmWait.h"
#include "poster/workflow/modWaitTimeSupport.h"
#include "tests/TestSupport.h"
#include "tests/poster/WaitWindowDriver.h"
#include "tests/poster/WindowSystemInput.h"

#include <QCheckBox>
#include <QComboBox>
#include <QListWidget>
#include <QPaintEvent>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>
#include <thread>

using namespace Qt::StringLiterals;

namespace {
// A queue of numbered posts and a log of every step the run takes.
class ScriptedSteps : public UploadRunSteps
{
public:
    // The queue is moved into the fake, so each test reads the fake's own queue afterwards to see
    // which posts the run removed.
    explicit ScriptedSteps(QList<int> queue) : queue(std::move(queue)) {}

    int PostsLeft() const override { return queue.size(); }
    // A negative runTotal, the default, makes the total the posts still queued. A test sets it to
    // count posts published by an earlier run.
    int RunTotal() const override { return runTotal < 0 ? PostsLeft() : runTotal; }
    void SelectFirstPost() override { log << QStringLiteral("select"); }
    void ShowStatus(const QString& text) override { log << text; }
    void ProcessInput() override
    {
        log << QStringLiteral("yield");
        // The post-decrement stops at the (stopAtYield + 1)th yield: with 1, the first yield takes
        // it to 0 and the second sets stop. The default -1 only goes lower, so it never stops.
        if (stopAtYield-- == 0)
            stop = true;
    }
    bool StopRequested() const override { return stop; }
    // Logs first and may then throw before the halt and failure checks, so a raising post is
    // logged as sent and is never removed. Posts here are numbered from 1, so the default 0 of
    // raiseOn, haltAfter and failOn matches none.
    bool SendFirstPost() override
    {
        log << QStringLiteral("send %1").arg(queue.first());
        if (queue.first() == raiseOn)
            raiseError(ErrCantCreateObject, QStringLiteral("test"));
        // halted only ever goes from false to true, so a halt on one post lasts for the rest of
        // the run.
        halted = halted || queue.first() == haltAfter;
        return queue.first() != failOn;
    }
    // Not logged, so the log shows a left-out post only through the status line the run writes for
    // it.
    bool FirstPostLeftOut() override { return leftOut.contains(queue.first()); }
    bool SendingHalted() const override { return halted; }
    void RemoveFirstPost() override
    {
        log << QStringLiteral("remove %1").arg(queue.first());
        queue.removeFirst();
    }
    bool WaitBeforeNextPost() override
    {
        log << QStringLiteral("wait");
        // Proceeds while the count was above zero before the decrement. With waitsToProceed 1 the
        // first wait proceeds and the second reports a stop. The default 1000 proceeds in every
        // test here.
        return waitsToProceed-- > 0;
    }

    QList<int> queue;
    QStringList log;
    int runTotal = -1;
    int failOn = 0;
    int raiseOn = 0;
    int stopAtYield = -1;
    int waitsToProceed = 1000;
    bool stop = false;
    QList<int> leftOut; // posts the journal finds published when their turn comes
    int haltAfter = 0;  // the post whose confirmation cannot be recorded
    bool halted = false;
};

// The five log lines of one pass that sends and removes a post. n is the post's number in the run
// and total is the run's total, both formatted by UploadingStatus.
QStringList pass(int n, int total, int post)
{
    return {u"select"_s, UploadingStatus(n, total), u"yield"_s, QStringLiteral("send %1").arg(post),
            QStringLiteral("remove %1").arg(post)};
}
} // namespace

TEST(UploadRunLoop, PublishesTheQueueInOrderAndWaitsOnlyBetweenPosts)
{
    ScriptedSteps noWait({7, 8, 9});
    UploadRunResult result = RunUpload(noWait, 1);
    EXPECT_EQ(noWait.log, pass(1, 3, 7) + pass(2, 3, 8) + pass(3, 3, 9));
    EXPECT_EQ(result.end, UploadRunEnd::AllDone);
    EXPECT_EQ(result.published, 3);
    EXPECT_EQ(result.total, 3);

    ScriptedSteps waiting({7, 8, 9});
    // A wait row other than 1 adds a yield, the waiting status and the wait between posts. Row 1
    // sends the posts back to back.
    result = RunUpload(waiting, 2);
    const QStringList wait = {u"yield"_s, WaitingStatus, u"wait"_s};
    EXPECT_EQ(waiting.log, pass(1, 3, 7) + wait + pass(2, 3, 8) + wait + pass(3, 3, 9));
    EXPECT_EQ(result.end, UploadRunEnd::AllDone);

    ScriptedSteps single({5});
    RunUpload(single, 8);
    EXPECT_EQ(single.log, pass(1, 1, 5)); // no wait after the last post
}

TEST(UploadRunLoop, PostsLeftOutAreCountedApartWithNoWaitAndAHaltEndsTheRun)
{
    ScriptedSteps steps({1, 2, 3});
    steps.leftOut = {2};
    UploadRunResult result = RunUpload(steps, 2);
    const QStringList wait = {u"yield"_s, WaitingStatus, u"wait"_s};
    // Post 2 is still sent and removed, but its left-out status replaces the wait, so post 3
    // follows at once and is the only other post counted as published.
    EXPECT_EQ(steps.log, pass(1, 3, 1) + wait + pass(2, 3, 2) + QStringList{LeftOutStatus(2, 3)} +
                             pass(3, 3, 3));
    EXPECT_EQ(result.end, UploadRunEnd::AllDone);
    EXPECT_EQ(result.published, 2);
    EXPECT_EQ(result.leftOut, 1);

    // The post whose confirmation the journal could not take leaves the queue; nothing
    // more is sent.
    ScriptedSteps halted({1, 2, 3});
    halted.haltAfter = 2;
    // The halt is taken after post 2's pass. StoppedStatus ends the log in place of the wait, and
    // published still counts post 2.
    result = RunUpload(halted, 2);
    EXPECT_EQ(result.end, UploadRunEnd::Halted);
    EXPECT_EQ(halted.queue, QList<int>({3}));
    EXPECT_EQ(result.published, 2);
    EXPECT_EQ(halted.log.last(), StoppedStatus);
}

TEST(UploadRunLoop, AFailedPostStaysFirstAndTheNextRunCountsAgainFromIt)
{
    ScriptedSteps steps({1, 2, 3});
    steps.failOn = 2;
    // The failed send neither removes the post nor counts it: published stays 1 and post 2 stays
    // first.
    UploadRunResult result = RunUpload(steps, 1);
    EXPECT_EQ(result.end, UploadRunEnd::UploadFailed);
    EXPECT_EQ(result.published, 1);
    EXPECT_EQ(steps.queue, QList<int>({2, 3}));
    // mid(5) skips the first post's full pass. The failure ends the second pass at its send, with
    // StoppedStatus where the remove would be.
    EXPECT_EQ(steps.log.mid(5), QStringList({u"select"_s, UploadingStatus(2, 3), u"yield"_s,
                                             u"send 2"_s, StoppedStatus}));

    steps.failOn = 0;
    steps.log.clear();
    // A new run counts its total from what is left, so post 2 is now 1 of 2.
    result = RunUpload(steps, 1);
    EXPECT_EQ(steps.log, pass(1, 2, 2) + pass(2, 2, 3));
    EXPECT_EQ(result.end, UploadRunEnd::AllDone);
    EXPECT_EQ(result.total, 2);
}

TEST(UploadRunLoop, AHolderThatCountsEarlierPostsNumbersFromThem)
{
    ScriptedSteps steps({3, 4});
    steps.runTotal = 4; // two posts of the file were published by an earlier run
    RunUpload(steps, 1);
    // The number shown is the total less the posts left plus one: 4 - 2 + 1 = 3 for the first post
    // of this run.
    EXPECT_EQ(steps.log, pass(3, 4, 3) + pass(4, 4, 4));
}

TEST(UploadRunLoop, AStopIsSeenAtTheYieldBeforeTheNextUpload)
{
    ScriptedSteps steps({1, 2, 3});
    steps.stopAtYield = 1; // asked during the first upload, seen at the second yield
    const UploadRunResult result = RunUpload(steps, 1);
    EXPECT_EQ(result.end, UploadRunEnd::Stopped);
    // The stop is seen after the second upload's status is shown but before its send, so posts 2
    // and 3 stay queued.
    EXPECT_EQ(steps.log, pass(1, 3, 1) + QStringList({u"select"_s, UploadingStatus(2, 3),
                                                      u"yield"_s, StoppedStatus}));
    EXPECT_EQ(steps.queue, QList<int>({2, 3}));
}

TEST(UploadRunLoop, AStopAskedDuringAnUploadIsSeenBeforeTheWait)
{
    ScriptedSteps steps({1, 2, 3});
    steps.stopAtYield = 1; // the yield right after the first upload
    // With wait row 3, a yield comes between post 1's remove and the wait. stopAtYield 1 makes
    // that yield the one that stops, so the wait is never called.
    const UploadRunResult result = RunUpload(steps, 3);
    EXPECT_EQ(result.end, UploadRunEnd::Stopped);
    EXPECT_EQ(steps.log, pass(1, 3, 1) + QStringList({u"yield"_s, StoppedStatus}));
    EXPECT_EQ(steps.queue, QList<int>({2, 3}));
}

TEST(UploadRunLoop, StopInTheWaitKeepsTheRestAfterThePublishedPost)
{
    ScriptedSteps steps({1, 2, 3});
    steps.waitsToProceed = 1;
    // The first wait proceeds and the second returns false. Post 2 is published and removed before
    // the stop, and only post 3 is left.
    const UploadRunResult result = RunUpload(steps, 3);
    EXPECT_EQ(result.end, UploadRunEnd::Stopped);
    EXPECT_EQ(result.published, 2);
    EXPECT_EQ(steps.queue, QList<int>({3}));
    EXPECT_EQ(steps.log.last(2), QStringList({u"wait"_s, StoppedStatus}));
}

TEST(UploadRunLoop, AnErrorPassesToTheCallerWithTheQueueUntouched)
{
    ScriptedSteps steps({1, 2});
    steps.raiseOn = 2;
    // Post 1 was removed before the throw. Post 2 raises inside its send, before any remove, so it
    // stays first.
    EXPECT_THROW(RunUpload(steps, 1), RuntimeError);
    EXPECT_EQ(steps.queue, QList<int>({2}));
}

namespace {
// What the main window showed while a post was being sent.
struct SendMoment
{
    QString title;
    QString status;
    QString caption;
    // IsSending as the window held it during the send.
    bool sending;
    bool stopEnabled;
    bool sendEnabled;
    bool listEnabled;
    // The list's current row. The run selects the first post before each send, so the tests expect
    // 0.
    int selectedRow;
    // The two flags the send function was called with, not what the checkboxes showed.
    bool withOriginalTime;
    bool asBackdated;
};

class RunWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Each load's posts differ from those queued before, which a load would leave out.
        const QByteArray load = QByteArray::number(++loads);
        // Three posts a second apart, each with a title and a body that names the load. Each body
        // ends at a line holding a single dot.
        QByteArray text = "DIARY-EXPORT 1\n";
        for (int n = 1; n <= 3; ++n)
            text += "POST 2010-03-05 10:00:0" + QByteArray::number(n) + "\nTITLE Post " +
                    QByteArray::number(n) + "\nBODY\nbody of load " + load + "\n.\n";
        form.show();
        form.chkSendAsBackdated->setChecked(false);
        form.chkSendWithOriginalTime->setChecked(true);
        // Row 0 is "No wait", so by default a run opens no wait window.
        form.cboWaitTime->setCurrentIndex(0);
        form.LoadDiaryFile(writeTestFile(QStringLiteral("three.txt"), text));
        form.UpdateControls();
        // Records the window's state at the moment of each send, then lets onSend decide the
        // result or throw. With no onSend every send succeeds.
        form.SendPostFunction = [this](const ComPtr<IDiaryPost>& post, bool original,
                                       bool backdated) {
            // mid(1) drops the leading tab the status text carries, as the expected "\tStopped..."
            // texts show.
            sent.append({post->Title(), form.StatusText().mid(1), form.windowTitle(),
                         form.IsSending, form.cmdStop->isEnabled(), form.cmdSendPosts->isEnabled(),
                         form.lstPosts->isEnabled(), form.lstPosts->currentRow(), original,
                         backdated});
            if (onSend)
                return onSend(post->Title());
            return true;
        };
    }
    // Clears the sending flag so the window is not left mid-run when the fixture is destroyed
    // after a test that ended inside a send.
    void TearDown() override { form.IsSending = false; }

    QStringList sentTitles() const
    {
        QStringList titles;
        for (const SendMoment& moment : sent)
            titles << moment.title;
        return titles;
    }
    QStringList queuedTitles() const
    {
        QStringList titles;
        for (const auto& post : form.LoadedPosts)
            titles << post->Title();
        return titles;
    }
    // The state a run must leave whatever its end: no send or stop pending, Stop off, and Send on
    // only while posts remain. The list, the queue and the title must all agree on the queued
    // count.
    void expectIdle(int queued)
    {
        EXPECT_FALSE(form.IsSending);
        EXPECT_FALSE(form.StopRequested);
        EXPECT_FALSE(form.cmdStop->isEnabled());
        EXPECT_EQ(form.cmdSendPosts->isEnabled(), queued > 0);
        EXPECT_TRUE(form.cmdLoadFile->isEnabled());
        EXPECT_TRUE(form.lstPosts->isEnabled());
        EXPECT_EQ(form.lstPosts->count(), queued);
        EXPECT_EQ(form.LoadedPosts.size(), queued);
        EXPECT_EQ(form.windowTitle(), QStringLiteral("Brivet poster :: %1").arg(queued));
    }

    int loads = 0;
    MsgBoxScript boxes;
    frmMain form;
    QList<SendMoment> sent;
    // Set by a test to fail a send by returning false, to throw, or to act on the window mid-send.
    // Left empty, every send succeeds.
    std::function<bool(const QString& title)> onSend;
};

const QString AllDone = QStringLiteral("All done! ^_^v");
} // namespace

TEST_F(RunWindow, NoWaitPublishesEveryPostAndSaysAllDone)
{
    WaitWindowDriver waits;
    form.cmdSendPosts->click();

    ASSERT_EQ(sent.size(), 3);
    for (int i = 0; i < 3; ++i) {
        const SendMoment& m = sent.at(i);
        EXPECT_EQ(m.title, QStringLiteral("Post %1").arg(i + 1));
        EXPECT_EQ(m.status, QStringLiteral("Uploading post %1 of 3").arg(i + 1));
        // The title counts the posts still queued, including the one being sent, so it falls from
        // 3 to 1 across the run.
        EXPECT_EQ(m.caption, QStringLiteral("Brivet poster :: %1").arg(3 - i));
        EXPECT_TRUE(m.sending && m.stopEnabled);
        EXPECT_FALSE(m.sendEnabled || m.listEnabled);
        EXPECT_EQ(m.selectedRow, 0);
        EXPECT_TRUE(m.withOriginalTime);
        EXPECT_FALSE(m.asBackdated);
    }
    EXPECT_EQ(waits.waits(), 0);
    expectIdle(0);
    // After an all-done run the status holds only its tab.
    EXPECT_EQ(form.StatusText(), QStringLiteral("\t"));
    ASSERT_EQ(boxes.shown().size(), 1);
    EXPECT_EQ(boxes.shown().at(0).prompt, AllDone);
    EXPECT_EQ(boxes.shown().at(0).style, 64);
    EXPECT_EQ(boxes.shown().at(0).title, App().Title);
}

TEST_F(RunWindow, ANoWaitRunPaintsTheListBetweenPostsThatAreSentAtOnce)
{
    // Posts that wget answers at once, with time passing as a run's does.
    QByteArray text = "DIARY-EXPORT 1\n";
    // Seconds 11 to 50 give forty valid, distinct times in order.
    for (int n = 1; n <= 40; ++n)
        text += "POST 2011-01-01 10:00:" + QByteArray::number(10 + n) + "\nTITLE Many " +
                QByteArray::number(n) + "\nBODY\nbody\n.\n";
    form.LoadDiaryFile(writeTestFile(QStringLiteral("forty.txt"), text));
    form.UpdateControls();
    const int total = static_cast<int>(form.LoadedPosts.size());
    WaitWindowDriver clock;
    // Each send moves the manual clock one paint interval on, so the run finds a paint due after
    // every post though no real time passes.
    onSend = [&](const QString&) {
        clock.clock().advance(form.RunPaintIntervalMs);
        return true;
    };
    // The queue as the list showed it whole, at each paint of the run that covered it.
    struct PaintWatch : QObject
    {
        frmMain* form;
        QList<int> shown;
        bool eventFilter(QObject*, QEvent* event) override
        {
            // Only paints that cover the whole viewport while the run is sending count. Partial
            // repaints, and paints before or after the run, record nothing.
            if (event->type() == QEvent::Paint && form->IsSending &&
                static_cast<QPaintEvent*>(event)->region().contains(
                    form->lstPosts->viewport()->rect()))
                shown << form->lstPosts->count();
            // Returning false lets the paint go on to the list.
            return false;
        }
    } watch;
    watch.form = &form;
    form.lstPosts->viewport()->installEventFilter(&watch);

    form.cmdSendPosts->click();
    form.lstPosts->viewport()->removeEventFilter(&watch);
    expectIdle(0);
    // Every count from 40 down to 1 must have been painted at least once during the run.
    for (int left = total; left > 0; --left)
        EXPECT_TRUE(watch.shown.contains(left)) << left << " posts left were never shown";
}

TEST_F(RunWindow, WaitsBetweenPostsButNotAfterTheLast)
{
    form.cboWaitTime->setCurrentIndex(1); // "3 sec."
    QStringList seen;
    WaitWindowDriver waits;
    // Called each time a wait window opens. The first wait runs out on the clock and the second is
    // ended with Don't wait. Both record a queue size one smaller than before the send, so the
    // sent post is already removed when the wait begins.
    waits.setAction([&](frmWait& wait) {
        seen << form.StatusText().mid(1) << wait.windowTitle()
             << QString::number(form.LoadedPosts.size());
        if (waits.waits() == 1)
            waits.clock().advance(4000); // the time runs out
        else
            wait.cmdDontWait->click();
    });
    form.cmdSendPosts->click();

    // Three posts give two waits, none after the last.
    EXPECT_EQ(waits.waits(), 2);
    EXPECT_EQ(seen, QStringList({u"Waiting before next post..."_s, u"Brivet poster :: Waiting"_s,
                                 u"2"_s, u"Waiting before next post..."_s,
                                 u"Brivet poster :: Waiting"_s, u"1"_s}));
    EXPECT_EQ(sentTitles(), QStringList({u"Post 1"_s, u"Post 2"_s, u"Post 3"_s}));
    expectIdle(0);
    EXPECT_EQ(boxes.shown().size(), 1);
}

TEST_F(RunWindow, StopInTheWaitWindowKeepsTheRestAndSendGoesOnFromThere)
{
    form.cboWaitTime->setCurrentIndex(1);
    // Stop in the first wait ends the run after Post 1, with no message box.
    WaitWindowDriver waits([](frmWait& wait) { wait.cmdStop->click(); });
    form.cmdSendPosts->click();
    EXPECT_EQ(sentTitles(), QStringList({u"Post 1"_s}));
    EXPECT_EQ(queuedTitles(), QStringList({u"Post 2"_s, u"Post 3"_s}));
    EXPECT_EQ(form.StatusText(), QStringLiteral("\tStopped..."));
    expectIdle(2);
    EXPECT_TRUE(boxes.shown().isEmpty());

    form.cboWaitTime->setCurrentIndex(0);
    form.cmdSendPosts->click();
    EXPECT_EQ(sentTitles(), QStringList({u"Post 1"_s, u"Post 2"_s, u"Post 3"_s}));
    // The second run counts its total afresh from the two posts left.
    EXPECT_EQ(sent.at(1).status, QStringLiteral("Uploading post 1 of 2"));
    EXPECT_EQ(sent.at(2).status, QStringLiteral("Uploading post 2 of 2"));
    expectIdle(0);
}

TEST_F(RunWindow, AFailedUploadStopsTheRunAndKeepsThePostFirst)
{
    onSend = [](const QString& title) { return title != QLatin1String("Post 2"); };
    form.cmdSendPosts->click();
    EXPECT_EQ(sentTitles(), QStringList({u"Post 1"_s, u"Post 2"_s}));
    EXPECT_EQ(queuedTitles(), QStringList({u"Post 2"_s, u"Post 3"_s}));
    EXPECT_EQ(form.StatusText(), QStringLiteral("\tStopped..."));
    // The failed post stays at the top of the list, and its item text ends with the title.
    EXPECT_EQ(form.lstPosts->item(0)->text().right(6), QStringLiteral("Post 2"));
    expectIdle(2);
    EXPECT_TRUE(boxes.shown().isEmpty());

    onSend = {};
    form.cmdSendPosts->click();
    // Post 2 is sent a second time, counted as 1 of 2.
    EXPECT_EQ(sentTitles(), QStringList({u"Post 1"_s, u"Post 2"_s, u"Post 2"_s, u"Post 3"_s}));
    EXPECT_EQ(sent.at(2).status, QStringLiteral("Uploading post 1 of 2"));
    expectIdle(0);
    EXPECT_EQ(boxes.shown().size(), 1);
}

TEST_F(RunWindow, StopEscapeOrCloseDuringAnUploadLetItFinishThenStop)
{
    const struct
    {
        const char* name;
        std::function<void(frmMain&)> ask;
    } ways[] = {
        {"Stop", [](frmMain& f) { f.cmdStop->click(); }},
        {"Escape", [](frmMain& f) { QTest::keyClick(f.cmdStop, Qt::Key_Escape); }},
        {"close", [](frmMain& f) { EXPECT_FALSE(f.close()); }},
    };
    // Each way is tried on a fresh load. A close from the window is refused while sending and
    // taken as a stop request.
    for (const auto& way : ways) {
        // before is read after the load, because the posts earlier ways left queued are still
        // there.
        SetUp(); // three more posts
        const int before = form.LoadedPosts.size();
        sent.clear();
        QString answered;
        // The stop is asked from inside the send, while the run is sending, and the status is read
        // right after to catch the answer.
        onSend = [&](const QString&) {
            way.ask(form);
            answered = form.StatusText();
            return true;
        };
        form.cmdSendPosts->click();
        EXPECT_EQ(answered, QStringLiteral("\tStopping after this post...")) << way.name;
        EXPECT_EQ(sent.size(), 1) << way.name;
        // The post in flight still finishes and is removed; the rest stay.
        EXPECT_EQ(form.LoadedPosts.size(), before - 1) << way.name;
        EXPECT_EQ(form.StatusText(), QStringLiteral("\tStopped...")) << way.name;
        EXPECT_TRUE(form.isVisible()) << way.name;
        expectIdle(before - 1);
    }
    EXPECT_TRUE(boxes.shown().isEmpty());
}

TEST_F(RunWindow, InputQueuedDuringAnUploadStopsTheRunBeforeTheWaitWindow)
{
    // The ways to stop as the window system delivers them: they arrive while the
    // upload holds the thread and are read only after it.
    const struct
    {
        const char* name;
        std::function<QueuedInput(frmMain&)> make;
    } ways[] = {
        {"Stop", [](frmMain& f) { return QueuedInput::click(f.cmdStop); }},
        {"Escape", [](frmMain& f) { return QueuedInput::key(f.cmdStop, Qt::Key_Escape); }},
        {"close", [](frmMain& f) { return QueuedInput::close(&f); }},
    };
    for (const auto& way : ways) {
        SetUp();                              // three more posts
        // A 30-second wait would open a wait window after the first post. The test expects none,
        // so the stop must be seen before that point.
        form.cboWaitTime->setCurrentIndex(2); // "30 sec."
        form.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
        const int before = form.LoadedPosts.size();
        sent.clear();
        // The input is sent from a second thread and joined before the send returns, so it is
        // pending in the window system when the run resumes.
        onSend = [&](const QString&) {
            const QueuedInput input = way.make(form);
            std::thread arrives([&] { input.send(); });
            arrives.join();
            return true;
        };
        // If a wait window opens anyway, Don't wait lets the run go on, and waits() counts it.
        WaitWindowDriver waits([](frmWait& wait) { wait.cmdDontWait->click(); });
        form.cmdSendPosts->click();
        EXPECT_EQ(waits.waits(), 0) << way.name;
        EXPECT_EQ(sent.size(), 1) << way.name;
        EXPECT_EQ(form.StatusText(), QStringLiteral("\tStopped...")) << way.name;
        EXPECT_TRUE(form.isVisible()) << way.name;
        expectIdle(before - 1);
    }
    EXPECT_TRUE(boxes.shown().isEmpty());
}

TEST_F(RunWindow, TheBackdatedWarningCanCancelTheRunBeforeAnythingChanges)
{
    const QString warning = QStringLiteral(
        "\"Send as backdated\" is enabled. Your friends will not be notified about your new "
        "posts. Use this option only if you really need it.\r\n\r\nContinue with this option?");
    form.chkSendAsBackdated->setChecked(true);
    const QString status = form.StatusText();
    // The script answers Cancel to the warning box.
    boxes.answer({vbCancel});
    form.cmdSendPosts->click();
    ASSERT_EQ(boxes.shown().size(), 1);
    EXPECT_EQ(boxes.shown().at(0).prompt, warning);
    EXPECT_EQ(boxes.shown().at(0).style, 49);
    EXPECT_EQ(boxes.shown().at(0).title, App().Title);
    EXPECT_TRUE(sent.isEmpty());
    // A cancelled run sends nothing and leaves the status as it was.
    EXPECT_EQ(form.StatusText(), status);
    expectIdle(3);

    boxes.clear();
    boxes.answer({vbOK});
    // The flags reach the sender as set: backdated on, original time off.
    form.chkSendWithOriginalTime->setChecked(false);
    form.cmdSendPosts->click();
    ASSERT_EQ(sent.size(), 3);
    EXPECT_TRUE(sent.at(0).asBackdated);
    EXPECT_FALSE(sent.at(0).withOriginalTime);
    // The warning comes first, then the all-done box.
    ASSERT_EQ(boxes.shown().size(), 2);
    EXPECT_EQ(boxes.shown().at(1).prompt, AllDone);
}

TEST_F(RunWindow, ABodyTheConverterRefusesNamesThePostAndLeavesItQueued)
{
    // Nested links whose text would double with every level.
    const QString body =
        QStringLiteral("[URL]").repeated(40) + QStringLiteral("[/URL]").repeated(40);
    // The conversion for Post 2 throws from inside the send, so the run's error report must name
    // that post.
    onSend = [&](const QString& title) -> bool {
        if (title == QLatin1String("Post 2"))
            ConvertPostBody(body, true);
        return true;
    };
    form.cmdSendPosts->click();
    ASSERT_EQ(boxes.shown().size(), 1);
    EXPECT_EQ(boxes.shown().at(0).style, vbCritical);
    const QString& prompt = boxes.shown().at(0).prompt;
    EXPECT_TRUE(prompt.contains(QLatin1String("Post 2"))) << prompt.toStdString();
    EXPECT_TRUE(prompt.contains(QLatin1String("nested too deeply"))) << prompt.toStdString();
    // Post 1 was published, and the refused Post 2 and Post 3 stay queued.
    EXPECT_EQ(queuedTitles(), QStringList({u"Post 2"_s, u"Post 3"_s}));
    expectIdle(2);
}

TEST_F(RunWindow, AnErrorInsideARunIsShownAndLeavesTheWindowUsable)
{
    onSend = [](const QString& title) -> bool {
        if (title == QLatin1String("Post 2"))
            raiseError(ErrCantCreateObject, QStringLiteral("KWQT0100.olvHTTPRequestHT"));
        return true;
    };
    form.cmdSendPosts->click();
    ASSERT_EQ(boxes.shown().size(), 1);
    EXPECT_EQ(boxes.shown().at(0).style, 16);
    EXPECT_TRUE(boxes.shown().at(0).prompt.contains(QLatin1String("KWQT0100.olvHTTPRequestHT")))
        << boxes.shown().at(0).prompt.toStdString();
    EXPECT_EQ(queuedTitles(), QStringList({u"Post 2"_s, u"Post 3"_s}));
    expectIdle(2);
    // close succeeds once the run has ended in an error, so the sending state was cleared.
    EXPECT_TRUE(form.close());
}
