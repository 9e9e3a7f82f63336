/*
 * Checks the wait window frmWait and its supporting tables against a hand-moved clock. The fixture
 * makes a ManualClock the current clock and opens a window for one row of the wait-time table,
 * after moving that clock some milliseconds into a second. The window takes its start time and its
 * length from the clock and WaitChoice when it is built. Each later clock advance drives its
 * countdown caption, its bar and its end. Other tests cover the wait-time tables, the end time of
 * each row and the progress bar's style bits.
 */
#include "platform/com/RuntimeError.h"
#include "poster/run/Clock.h"
#include "poster/workflow/frmWait.h"
#include "poster/workflow/modProgressBarSupport.h"
#include "poster/workflow/modWaitTimeSupport.h"
#include "tests/TestSupport.h"

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStyleOption>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {
// A fixed UTC start keeps end times and second boundaries the same on every machine.
const QDateTime Start(QDate(2011, 2, 3), QTime(10, 0, 0), Qt::UTC);

// Rows count from 1, as WaitChoice and WaitEndTime take them. The tables and the combo box count
// from 0, so row r is entry r - 1.
enum Row {
    NoWait = 1,
    ThreeSeconds,
    ThirtySeconds,
    OneMinute,
    EightMinutes,
    SixteenMinutes,
    ThirtyTwoMinutes,
    OneHour
};

// A wait window on a hand-moved clock that starts msIntoSecond after a whole second.
class WaitWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Rebuilds the tables, which a test may have changed, as the zero-length test does.
        InitWaitTimes();
        setCurrentClock(&clock);
    }
    void TearDown() override
    {
        // Restores the real clock and the default choice so that later tests do not run on this
        // fixture's clock.
        setCurrentClock(nullptr);
        InitWaitTimes();
        WaitChoice = 1;
    }
    std::unique_ptr<frmWait> open(int row, int msIntoSecond = 0)
    {
        clock.advance(msIntoSecond);
        // The choice is set before construction because the window reads it when built.
        WaitChoice = row;
        return std::make_unique<frmWait>();
    }
    QString caption(const frmWait& wait) const { return wait.fraTimeRemaining->title(); }

    ManualClock clock{Start};
    MsgBoxScript boxes;
};
} // namespace

TEST(WaitTimeTable, ListsTheEightChoicesWithTheirLengths)
{
    QComboBox box;
    FillWaitTimeList(&box);
    // The second box is a child of the first, so it is deleted with it.
    FillWaitTimeList(new QComboBox(&box)); // a second window does not double the table
    const QStringList captions = {u"No wait"_s, u"3 sec."_s,  u"30 sec."_s, u"1 min."_s,
                                  u"8 min."_s,  u"16 min."_s, u"32 min."_s, u"1 hr."_s};
    ASSERT_EQ(box.count(), captions.size());
    for (int i = 0; i < box.count(); ++i)
        EXPECT_EQ(box.itemText(i), captions.at(i));
    EXPECT_EQ(WaitTimeCaptions, captions);
    EXPECT_EQ(WaitTimeIntervals,
              QStringList({u""_s, u"s"_s, u"s"_s, u"n"_s, u"n"_s, u"n"_s, u"n"_s, u"h"_s}));
    EXPECT_EQ(WaitTimeAmounts,
              QStringList({u""_s, u"3"_s, u"30"_s, u"1"_s, u"8"_s, u"16"_s, u"32"_s, u"1"_s}));

    // Expected lengths for rows 2 to 8, from each amount and interval letter; for example 8 with
    // "n" gives 480 seconds.
    const qint64 seconds[] = {3, 30, 60, 480, 960, 1920, 3600};
    for (int row = ThreeSeconds; row <= OneHour; ++row)
        EXPECT_EQ(Start.secsTo(WaitEndTime(Start, row)), seconds[row - ThreeSeconds]) << row;
    // "No wait" has no length, and rows outside the table are argument errors.
    for (int row : {0, 1, 9}) {
        try {
            WaitEndTime(Start, row);
            // Reaching this line means the row raised no error.
            ADD_FAILURE() << row;
        } catch (const RuntimeError& error) {
            EXPECT_EQ(error.number(), ErrInvalidProcedureCall);
        }
    }
}

TEST(ProgressBarSupport, StyleBitsAreSetAndClearedAlone)
{
    QProgressBar bar;
    // Traced: 0x30 plus the smooth bit gives 0x31, clearing smooth returns 0x30, and clearing 0x10
    // then leaves 0x20.
    SetWindowStyleBits(&bar, 0x30, true);
    SetProgressBarSmooth(&bar, true);
    EXPECT_EQ(bar.property("windowStyle").toInt(), 0x31);
    EXPECT_TRUE(bar.styleSheet().isEmpty()); // one solid bar
    SetProgressBarSmooth(&bar, false);
    EXPECT_EQ(bar.property("windowStyle").toInt(), 0x30);
    EXPECT_FALSE(bar.styleSheet().isEmpty()); // separate blocks
    SetWindowStyleBits(&bar, 0x10, false);
    EXPECT_EQ(bar.property("windowStyle").toInt(), 0x20);
    SetWindowStyleBits(nullptr, 1, true); // nothing to change, no crash
}

TEST_F(WaitWindow, OpensFullWithTheWholeWaitInItsCaption)
{
    const struct
    {
        int row;
        const char* text;
    } cases[] = {
        {ThreeSeconds, " Post will be sent in 3 sec "},
        {EightMinutes, " Post will be sent in 8 min 00 sec "},
        {OneHour, " Post will be sent in 1 hr 00 min 00 sec "},
    };
    for (const auto& c : cases) {
        const auto wait = open(c.row);
        EXPECT_EQ(wait->windowTitle(), QStringLiteral("Brivet poster :: Waiting"));
        EXPECT_EQ(caption(*wait), QString::fromLatin1(c.text));
        // A new window shows a full bar on a 0 to 100 range and is still waiting, with no answer
        // yet.
        EXPECT_EQ(wait->pbTimeRemaining->value(), 100);
        EXPECT_EQ(wait->pbTimeRemaining->minimum(), 0);
        EXPECT_EQ(wait->pbTimeRemaining->maximum(), 100);
        EXPECT_TRUE(wait->pbTimeRemaining->property("windowStyle").toInt() & PBS_SMOOTH);
        EXPECT_FALSE(wait->DoProceed);
        EXPECT_TRUE(wait->IsWaiting());
        EXPECT_EQ(wait->StartTime, clock.now());
        EXPECT_EQ(wait->cmdDontWait->text(), QStringLiteral("Don't wait"));
        EXPECT_EQ(wait->cmdStop->text(), QStringLiteral("Stop"));
    }
}

TEST_F(WaitWindow, TheLongestCountdownAndTheButtonsFit)
{
    const auto wait = open(OneHour);
    wait->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(wait.get()));
    // Joining the captions that do not fit makes a failure name them.
    EXPECT_EQ(captionsThatDoNotFit(wait.get()).join(u'\n').toStdString(), "");
}

TEST_F(WaitWindow, TheFirstButtonHasTheFocusAndShowsItsMark)
{
    const auto wait = open(ThreeSeconds);
    wait->show();
    wait->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(wait.get()));
    EXPECT_EQ(QApplication::focusWidget(), wait->cmdDontWait);
    QStyleOptionButton option;
    option.initFrom(wait->cmdDontWait);
    EXPECT_TRUE(option.state & QStyle::State_HasFocus);
    EXPECT_TRUE(option.state & QStyle::State_KeyboardFocusChange); // the mark is drawn
}

TEST_F(WaitWindow, ThreeSecondsEndAtTheFirstTickPastTheEndToTheSecond)
{
    // The times are kept to the second, so where in its second the wait starts decides
    // which tick ends it: the first one at which now, to the second, is past the end.
    const struct
    {
        int startMs;
        int endsAfterMs;
    } cases[] = {{0, 4000}, {400, 4000}, {600, 3500}, {999, 3500}};
    // Worked case: opened 600 ms into a second, the start is second 0 and the end is second 3. Now
    // passes the end at second 4, 3400 ms later, and the window ends at 3500 ms. Opened at 400 ms,
    // second 4 is 3600 ms away, so it ends at 4000.
    for (const auto& c : cases) {
        const auto wait = open(ThreeSeconds, c.startMs);
        wait->show();
        // Half a second before the end, the caption already reads 0 sec and the bar is empty.
        clock.advance(c.endsAfterMs - 500);
        EXPECT_TRUE(wait->IsWaiting()) << c.startMs;
        EXPECT_FALSE(wait->DoProceed);
        EXPECT_EQ(caption(*wait), QStringLiteral(" Post will be sent in 0 sec "));
        EXPECT_EQ(wait->pbTimeRemaining->value(), 0);
        clock.advance(500);
        EXPECT_FALSE(wait->IsWaiting()) << c.startMs;
        EXPECT_TRUE(wait->DoProceed);
        EXPECT_TRUE(wait->isHidden());
        // For example 600 + 3500 = 4100, so 900 ms more puts the next case back on a whole second.
        clock.advance(1000 - (c.startMs + c.endsAfterMs) % 1000); // back on a whole second
    }
}

TEST_F(WaitWindow, TheBarShowsTheShareStillToComeRoundedHalfToEven)
{
    // Eight minutes are 480 s. At 12 s the share still to come is 468 / 480 = 97.5 %, which rounds
    // to the even 98.
    const auto wait = open(EightMinutes);
    const struct
    {
        int afterSeconds;
        int bar;
        const char* text;
    } steps[] = {
        {1, 100, "7 min 59 sec"}, // 0.2 % gone
        {12, 98, "7 min 48 sec"}, // 2.5 % gone: to the even 2
        {36, 92, "7 min 24 sec"}, // 7.5 %: to the even 8
        {60, 88, "7 min 00 sec"}, // 12.5 %: 12
        {240, 50, "4 min 00 sec"}, {479, 0, "1 sec"}, {480, 0, "0 sec"},
    };
    qint64 at = 0;
    for (const auto& s : steps) {
        clock.advance((s.afterSeconds - at) * 1000);
        at = s.afterSeconds;
        EXPECT_EQ(wait->pbTimeRemaining->value(), s.bar) << s.afterSeconds;
        EXPECT_EQ(caption(*wait),
                  QStringLiteral(" Post will be sent in %1 ").arg(QString::fromLatin1(s.text)));
    }
    // At the end second itself the window still waits; one second more passes it.
    EXPECT_TRUE(wait->IsWaiting()); // at the end itself, not yet past it
    clock.advance(1000);
    EXPECT_TRUE(wait->DoProceed);
}

TEST_F(WaitWindow, AZeroLengthWaitShowsAFullBarAndEndsASecondLater)
{
    // Row 2 is entry 1 of the amounts table. Its zero length keeps the bar full, and the wait ends
    // at the next whole second past the start.
    WaitTimeAmounts[ThreeSeconds - 1] = QStringLiteral("0");
    const auto wait = open(ThreeSeconds);
    EXPECT_EQ(wait->pbTimeRemaining->value(), 100);
    EXPECT_EQ(caption(*wait), QStringLiteral(" Post will be sent in 0 sec "));
    clock.advance(500);
    EXPECT_TRUE(wait->IsWaiting());
    clock.advance(500);
    EXPECT_FALSE(wait->IsWaiting());
    EXPECT_TRUE(wait->DoProceed);
}

TEST_F(WaitWindow, EveryWayOutButTimeAndDontWaitStops)
{
    const struct
    {
        const char* name;
        std::function<void(frmWait&)> leave;
        bool proceed;
    } ways[] = {
        {"Don't wait", [](frmWait& w) { w.cmdDontWait->click(); }, true},
        {"Stop", [](frmWait& w) { w.cmdStop->click(); }, false},
        {"close box", [](frmWait& w) { w.close(); }, false},
        {"Escape", [](frmWait& w) { QTest::keyClick(&w, Qt::Key_Escape); }, false},
        {"Enter", [](frmWait& w) { QTest::keyClick(&w, Qt::Key_Return); }, false},
    };
    for (const auto& way : ways) {
        const auto wait = open(ThirtySeconds);
        // The timer fires only once exec has started the modal loop, so each way out acts on a
        // running wait.
        QTimer::singleShot(0, wait.get(), [&] {
            clock.advance(10'000);
            way.leave(*wait);
            // Enter ends nothing by itself; the wait goes on until Stop.
            if (wait->isVisible())
                wait->cmdStop->click();
        });
        wait->exec();
        EXPECT_EQ(wait->DoProceed, way.proceed) << way.name;
        EXPECT_FALSE(wait->IsWaiting()) << way.name;
        // A minute more would pass the end, yet the answer already given must stand.
        clock.advance(60'000); // no tick changes the answer afterwards
        EXPECT_EQ(wait->DoProceed, way.proceed) << way.name;
    }
}

TEST_F(WaitWindow, ShownModallyItReturnsWhenTheTimeIsOver)
{
    const auto wait = open(OneMinute);
    // 61 s passes the one-minute end to the second, so the tick that sees it closes the window and
    // exec returns.
    QTimer::singleShot(0, wait.get(), [&] { clock.advance(61'000); });
    wait->exec();
    EXPECT_TRUE(wait->DoProceed);
    EXPECT_EQ(wait->pbTimeRemaining->value(), 0);
    EXPECT_TRUE(boxes.shown().isEmpty());
}

TEST_F(WaitWindow, MinimisedOrOnAnotherWorkspaceTheWaitRunsToItsEndOnTime)
{
    // The window system hides a window that is minimised or on another workspace; that
    // answers nothing, and the clock goes on.
    const auto wait = open(ThirtySeconds);
    QTimer::singleShot(0, wait.get(), [&] {
        wait->setWindowState(Qt::WindowMinimized);
        clock.advance(10'000);
        wait->setWindowState(Qt::WindowNoState);
        EXPECT_EQ(caption(*wait), QStringLiteral(" Post will be sent in 20 sec "));
        EXPECT_TRUE(wait->IsWaiting());
        wait->setWindowState(Qt::WindowMinimized);
        clock.advance(21'000);
        // A wait that stood still would never end: Stop, so that the test ends.
        if (wait->isVisible())
            wait->cmdStop->click();
    });
    wait->exec();
    // 10 s and then 21 s more pass the 30 s end, so the wait ended on the clock, not by Stop, with
    // the bar at 0.
    EXPECT_TRUE(wait->DoProceed);
    EXPECT_EQ(wait->pbTimeRemaining->value(), 0);
}
