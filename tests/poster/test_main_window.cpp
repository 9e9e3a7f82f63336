/*
 * Checks the main window and the helpers that feed it: list lines and date texts, loading diary
 * files with their duplicate checks and error boxes, the list's keys, the preview, stored
 * settings, layout on resize, drag and drop, the run report and the title during a run. Diary
 * files are written on the fly by diaryWithTimes or writeTestFile, and every post falls on one
 * fixed day built by at. Message boxes go through the MsgBoxScript fixture, which records each one
 * and answers from a queue. Tests that need a real dialog poll for the active modal widget with a
 * timer instead. Runs use a replaced SendPostFunction.
 */
#include "platform/ui/MsgBox.h"
#include "poster/run/modDateFormat.h"
#include "poster/run/modPostListLine.h"
#include "poster/service/ErrorReporter.h"
#include "poster/service/modApp.h"
#include "poster/workflow/frmMain.h"
#include "poster/workflow/frmPreview.h"
#include "poster/workflow/modAppWindowTitle.h"
#include "poster/workflow/modCheckDiaryPostTimes.h"
#include "poster/workflow/modMain.h"
#include "support/dialogs/OpenFileDialog.h"
#include "support/settings/SettingsStore.h"
#include "tests/TestSupport.h"
#include "tests/sandbox/SandboxServer.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QStyleOption>
#include <QTest>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextFragment>
#include <QTimer>
#include <QUrl>
#include <gtest/gtest.h>

namespace {
// Builds a UTC time on the fixed default day, so list lines and keys do not depend on the
// machine's time zone.
QDateTime at(int h, int m, int s, QDate date = QDate(2010, 3, 5))
{
    return QDateTime(date, QTime(h, m, s), Qt::UTC);
}

// A diary file whose posts have the given times ("hh:mm:ss" on 2010-03-05).
QString diaryWithTimes(const QString& name, const QStringList& times)
{
    // Each time becomes one post: a POST line with the time, a TITLE numbered "Post 1", "Post 2"
    // and so on, a BODY line, the body text and a lone "." closing it. Three times give three
    // posts.
    QByteArray text = "DIARY-EXPORT 1\n";
    int n = 0;
    for (const QString& time : times)
        text += "POST 2010-03-05 " + time.toLatin1() + "\nTITLE Post " + QByteArray::number(++n) +
                "\nBODY\nbody\n.\n";
    return writeTestFile(name, text);
}

// The texts of the list rows in order, so tests can compare whole lines.
QStringList lines(const frmMain& form)
{
    QStringList result;
    for (int i = 0; i < form.lstPosts->count(); ++i)
        result << form.lstPosts->item(i)->text();
    return result;
}

class MainWindow : public ::testing::Test
{
protected:
    MsgBoxScript boxes;
};
} // namespace

TEST(PostListLine, FormatsDateAdultMarkAndTitleOrBody)
{
    // 60 characters, more than the 50 of a body that the line can show.
    const QString longBody = QString(60, QLatin1Char('x'));
    // Each case pairs a post with its list line. The clock has 12 hours with AM or PM, so midnight
    // reads 12:00:00 AM and noon 12:00:00 PM. A "*" marks an adult post where other posts have a
    // blank. Then comes the title or, if there is none, the body.
    const struct
    {
        ComPtr<IDiaryPost> post;
        const char* line;
    } cases[] = {
        {post(QStringLiteral("Spring"), QString(), true, at(19, 7, 3)),
         "05.03.2010  07:07:03 PM * Spring"},
        {post(QStringLiteral("t"), QString(), false, at(0, 0, 0)), "05.03.2010  12:00:00 AM   t"},
        {post(QStringLiteral("t"), QString(), false, at(12, 0, 0)), "05.03.2010  12:00:00 PM   t"},
        {post(QStringLiteral("t"), QString(), false, at(13, 5, 9)), "05.03.2010  01:05:09 PM   t"},
        {post(QStringLiteral("t"), QString(), false, at(11, 59, 59)),
         "05.03.2010  11:59:59 AM   t"},
        {post(QString(), longBody, false, at(1, 2, 3)), "05.03.2010  01:02:03 AM   "},
        {post(QString(), QStringLiteral("short"), false, at(1, 2, 3)),
         "05.03.2010  01:02:03 AM   short"},
    };
    for (const auto& c : cases) {
        QString expected = QString::fromUtf8(c.line);
        // The long body cannot be written into the literal, so its first 50 characters are
        // appended: 60 x's become 50.
        if (c.post->Body() == longBody)
            expected += longBody.left(50);
        EXPECT_EQ(PostListLine(c.post.get()), expected);
    }
}

TEST(DateTexts, KeysTitlesAndGeneralDates)
{
    // The key form writes the time with dashes, so 13:05:09 becomes 13-05-09.
    EXPECT_EQ(TimeKeyText(at(13, 5, 9)), QStringLiteral("2010-03-05 13-05-09"));
    // With no arguments WindowTitle is the program's name alone. A second part is joined with " ::
    // ", and a base given first takes the name's place.
    EXPECT_EQ(WindowTitle(), QStringLiteral("Brivet poster"));
    EXPECT_EQ(WindowTitle(QString(), QStringLiteral("Starting")),
              QStringLiteral("Brivet poster :: Starting"));
    EXPECT_EQ(WindowTitle(QStringLiteral("Base"), QStringLiteral("0")),
              QStringLiteral("Base :: 0"));
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    // The general form leaves out a midnight time and follows the locale: the US gets
    // month/day/two-digit year with a 12-hour clock, Russian gets day.month.year with 24 hours.
    EXPECT_EQ(GeneralDateText(at(0, 0, 0), us), QStringLiteral("3/5/10"));
    EXPECT_EQ(GeneralDateText(at(19, 7, 3), us), QStringLiteral("3/5/10 7:07:03 PM"));
    const QLocale ru(QLocale::Russian, QLocale::Russia);
    EXPECT_EQ(GeneralDateText(at(19, 7, 3), ru), QStringLiteral("05.03.2010 19:07:03"));
}

TEST_F(MainWindow, StartsEmptyWithTheIdleControls)
{
    frmMain form;
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Brivet poster :: 0"));
    // The status text begins with a tab even when it says nothing.
    EXPECT_EQ(form.StatusText(), QStringLiteral("\t"));
    EXPECT_EQ(form.lstPosts->count(), 0);
    EXPECT_FALSE(form.cmdSendPosts->isEnabled());
    EXPECT_FALSE(form.cmdClear->isEnabled());
    EXPECT_FALSE(form.cmdStop->isEnabled());
    EXPECT_TRUE(form.cmdLoadFile->isEnabled());
    EXPECT_TRUE(form.cmdProxy->isEnabled());
    // Eight wait choices, from "No wait" at index 0 to "1 hr." at index 7.
    EXPECT_EQ(form.cboWaitTime->count(), 8);
    EXPECT_EQ(form.cboWaitTime->itemText(0), QStringLiteral("No wait"));
    EXPECT_EQ(form.cboWaitTime->itemText(7), QStringLiteral("1 hr."));
    // The hidden Userpics button leaves its place to Proxy, and the column closes up.
    EXPECT_TRUE(form.cmdUserpics->isHidden());
    EXPECT_EQ(form.cmdProxy->geometry(), QRect(400, 80, 81, 29));
    // 224 - 32 = 192, the same top that the resize test expects for the wait list.
    EXPECT_EQ(form.cboWaitTime->y(), 224 - 32);
    EXPECT_TRUE(form.chkSendWithOriginalTime->isHidden());
    EXPECT_EQ(form.stStatus->y(), 248);
    // The list's designed place, which the resize test grows from.
    EXPECT_EQ(form.lstPosts->geometry(), QRect(8, 8, 385, 229));
    EXPECT_EQ(form.cmdClear->text(), QStringLiteral("Clear"));
    EXPECT_EQ(form.chkSendAsBackdated->toolTip(),
              QStringLiteral(" See ReadMe.TXT file for info on this checkbox "));
    EXPECT_TRUE(boxes.shown().isEmpty());
}

TEST_F(MainWindow, LoadsFilesOneAfterAnother)
{
    frmMain form;
    const QString file = diaryWithTimes(
        QStringLiteral("three.txt"),
        {QStringLiteral("10:00:00"), QStringLiteral("11:00:00"), QStringLiteral("12:00:00")});
    form.LoadDiaryFile(file);
    // The status gives the posts this file added, then the whole queue in brackets.
    EXPECT_EQ(form.StatusText(), QStringLiteral("\tLoaded posts: 3 (3 total)"));
    // A row is picked before the second load to show that the load resets the selection.
    form.lstPosts->setCurrentRow(2);
    form.LoadDiaryFile(diaryWithTimes(
        QStringLiteral("later.txt"),
        {QStringLiteral("13:00:00"), QStringLiteral("14:00:00"), QStringLiteral("15:00:00")}));
    form.UpdateControls();
    EXPECT_EQ(form.StatusText(), QStringLiteral("\tLoaded posts: 3 (6 total)"));
    EXPECT_EQ(form.LoadedPosts.size(), 6);
    // Row 3 is the first post of the second file: 13:00:00 reads 01:00:00 PM, and its title is
    // "Post 1" again because numbering restarts in each file.
    EXPECT_EQ(lines(form).at(3), QStringLiteral("05.03.2010  01:00:00 PM   Post 1"));
    EXPECT_EQ(form.lstPosts->currentRow(), 0); // the first line of the whole list
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Brivet poster :: 6"));
    EXPECT_TRUE(form.cmdSendPosts->isEnabled());
    EXPECT_TRUE(boxes.shown().isEmpty());

    const QString empty = writeTestFile(QStringLiteral("none.txt"), "DIARY-EXPORT 1\n");
    // A file with only the header adds nothing, and the total stays at 6.
    form.LoadDiaryFile(empty);
    EXPECT_EQ(form.StatusText(), QStringLiteral("\tLoaded posts: 0 (6 total)"));
}

TEST_F(MainWindow, AFileLoadedAgainQueuesOnlyWhatIsNotQueuedYet)
{
    frmMain form;
    const QStringList times = {QStringLiteral("10:00:00"), QStringLiteral("11:00:00")};
    form.LoadDiaryFile(diaryWithTimes(QStringLiteral("two.txt"), times));
    // The same file a second time: both posts are queued already, so none is added and one
    // information box says so.
    form.LoadDiaryFile(diaryWithTimes(QStringLiteral("two.txt"), times));
    EXPECT_EQ(form.LoadedPosts.size(), 2);
    // The number skipped follows the totals in the status.
    EXPECT_EQ(form.StatusText(), QStringLiteral("\tLoaded posts: 0 (2 total), 2 already queued"));
    ASSERT_EQ(boxes.shown().size(), 1);
    EXPECT_EQ(boxes.shown()[0].style, vbInformation);
    EXPECT_EQ(boxes.shown()[0].prompt,
              QStringLiteral("2 of the 2 posts in this file are in the queue already; they were "
                             "not queued again."));

    // A file with one of them and a new post; two identical posts of one file both stay.
    boxes.clear();
    const QString mixed =
        writeTestFile(QStringLiteral("mixed.txt"),
                      "DIARY-EXPORT 1\nPOST 2010-03-05 11:00:00\nTITLE Post 2\nBODY\nbody\n.\n"
                      "POST 2010-03-05 12:00:00\nTITLE New\nBODY\nbody\n.\n"
                      "POST 2010-03-05 12:00:00\nTITLE New\nBODY\nbody\n.\n");
    boxes.answer({vbOK}); // the duplicate-time warning: go on loading
    // 2 added to the 2 queued gives 4. The one skipped is Post 2 at 11:00:00.
    form.LoadDiaryFile(mixed);
    EXPECT_EQ(form.LoadedPosts.size(), 4);
    EXPECT_EQ(form.StatusText(), QStringLiteral("\tLoaded posts: 2 (4 total), 1 already queued"));
}

TEST_F(MainWindow, ABadFileShowsWhyAndChangesNothing)
{
    frmMain form;
    form.LoadDiaryFile(diaryWithTimes(QStringLiteral("one.txt"), {QStringLiteral("10:00:00")}));
    const QString bad = writeTestFile(QStringLiteral("bad.txt"),
                                      "DIARY-EXPORT 1\nPOST 2010-01-01 10:00:00\nBODY\ncut short");
    form.LoadDiaryFile(bad);
    ASSERT_EQ(boxes.shown().size(), 1);
    EXPECT_EQ(boxes.shown()[0].style, vbCritical);
    EXPECT_EQ(boxes.shown()[0].title, QStringLiteral("Olvane - Brivet poster"));
    // The prompt names the file first, then the reason, then the line where reading broke. The
    // rest of the reason is left open.
    EXPECT_TRUE(boxes.shown()[0].prompt.startsWith(
        bad + QStringLiteral("\r\n\r\nCan't open diary file.\r\n\r\nline 4: ")));
    // The earlier post is kept and nothing of the bad file is queued.
    EXPECT_EQ(form.LoadedPosts.size(), 1);
    EXPECT_EQ(form.StatusText(), QStringLiteral("\tLoaded posts: 1 (1 total)"));
}

TEST_F(MainWindow, DuplicateTimesWarnAndCancelKeepsTheList)
{
    frmMain form;
    // Queued earlier, of the same time as a post below but another post.
    form.LoadDiaryFile(
        writeTestFile(QStringLiteral("first.txt"),
                      "DIARY-EXPORT 1\nPOST 2010-03-05 09:00:00\nTITLE Earlier\nBODY\nbody\n.\n"));
    // Posts #2, #3 and #5 share 10:00:00, and #4 differs from them by one second. Post #1 shares
    // 09:00:00 only with the post queued already.
    const QString dupes = diaryWithTimes(QStringLiteral("dupes.txt"),
                                         {QStringLiteral("09:00:00"), QStringLiteral("10:00:00"),
                                          QStringLiteral("10:00:00"), QStringLiteral("10:00:01"),
                                          QStringLiteral("10:00:00")});
    // Cancel answers the warning and stops the load.
    boxes.answer({vbCancel});
    form.LoadDiaryFile(dupes);
    ASSERT_EQ(boxes.shown().size(), 1);
    const ShownBox& box = boxes.shown()[0];
    EXPECT_EQ(box.style, 49);
    const QString crlf = QStringLiteral("\r\n");
    // Only the repeats after the first post of each time are listed, each with its general date:
    // #3 and #5, but not #2. Lines are separated by CRLF.
    const QString expected =
        QStringLiteral(
            "В файле дневника найдены посты с одинакомым временем. При выгрузке таких постов "
            "возможны коллизии, и в конечном итоге из всех постов с одинаковым временем в "
            "журнале окажется только один.") +
        crlf + crlf + QStringLiteral("Посты-дубли: ") + crlf + crlf +
        QStringLiteral("\u2022 #3 - ") + GeneralDateText(at(10, 0, 0)) + crlf +
        QStringLiteral("\u2022 #5 - ") + GeneralDateText(at(10, 0, 0)) + crlf + crlf +
        QStringLiteral(
            "Рекомендуется отменить загрузку, открыть файл дневника и вручную поправить даты.") +
        crlf + crlf + QStringLiteral("Продолжить загрузку?");
    EXPECT_EQ(box.prompt, expected);
    EXPECT_EQ(form.LoadedPosts.size(), 1); // the earlier post at 09:00:00 is not compared
    EXPECT_EQ(form.StatusText(), QStringLiteral("\tLoaded posts: 1 (1 total)"));

    // OK loads all five, the duplicates and the post equal in time to the queued one included: 1 +
    // 5 = 6.
    boxes.answer({vbOK});
    form.LoadDiaryFile(dupes);
    EXPECT_EQ(form.LoadedPosts.size(), 6);
}

// None of these sets has two posts at the same second of the same day, so the check passes without
// a box. The last pair differs only in the day.
TEST(CheckDiaryPostTimes, SinglePostsAndDistinctSecondsNeedNoQuestion)
{
    MsgBoxScript boxes;
    EXPECT_TRUE(CheckDiaryPostTimes(newDiaryPostList({}).get()));
    EXPECT_TRUE(CheckDiaryPostTimes(newDiaryPostList({post({}, {}, false, at(1, 0, 0))}).get()));
    EXPECT_TRUE(CheckDiaryPostTimes(
        newDiaryPostList({post({}, {}, false, at(1, 0, 0)), post({}, {}, false, at(1, 0, 1))})
            .get()));
    EXPECT_TRUE(
        CheckDiaryPostTimes(newDiaryPostList({post({}, {}, false, at(1, 0, 0)),
                                              post({}, {}, false, at(1, 0, 0, QDate(2010, 3, 6)))})
                                .get()));
    EXPECT_TRUE(boxes.shown().isEmpty());
}

TEST_F(MainWindow, TheSampleDiarysWarningShowsWholeAndWrappedInTheRealBox)
{
    // Clearing the hook lets the real QMessageBox show, with its real layout.
    setMsgBoxHook({}); // the real box
    frmMain form;
    form.show();
    QString shown, title;
    bool wrapped = false, details = true, onScreen = false;
    QTimer timer;
    // Polls every millisecond. The load blocks in the box's event loop, and the timer still fires
    // there.
    timer.setInterval(1);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        timer.stop();
        // The object name is the one QMessageBox gives its text label.
        const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        shown = label->text();
        wrapped = label->wordWrap();
        title = box->windowTitle();
        // A detail text area would mean part of the text was moved out of sight.
        details = box->findChild<QPlainTextEdit*>() != nullptr;
        // The whole frame must lie inside the available screen area, so a long list of duplicates
        // cannot push the buttons off the screen.
        onScreen = box->screen()->availableGeometry().contains(box->frameGeometry());
        box->button(QMessageBox::Ok)->click();
    });
    timer.start();
    form.LoadDiaryFile(sourceFolder() + QStringLiteral("/examples/sample-diary.txt"));

    // The label shows each CRLF pair of the prompt as a plain line feed.
    EXPECT_TRUE(shown.startsWith(QStringLiteral("В файле дневника найдены посты с одинакомым "
                                                "временем. При выгрузке таких постов возможны "
                                                "коллизии, и в конечном итоге из всех постов с "
                                                "одинаковым временем в журнале окажется только "
                                                "один.\n\nПосты-дубли: \n")))
        << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("Продолжить загрузку?")));
    EXPECT_TRUE(wrapped);
    EXPECT_FALSE(details);
    EXPECT_TRUE(onScreen);
    EXPECT_EQ(title, QStringLiteral("Olvane - Brivet poster"));
    EXPECT_GT(form.LoadedPosts.size(), 0); // OK went on loading
}

TEST_F(MainWindow, ButtonsAndTheWaitListFitTheirTexts)
{
    frmMain form;
    form.show();
    // Shown and exposed first, so the check measures real fonts and sizes.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    EXPECT_EQ(captionsThatDoNotFit(&form).join(u'\n').toStdString(), "");
}

TEST_F(MainWindow, DeleteRemovesTheSelectedPostAndSelectsTheNext)
{
    frmMain form;
    form.LoadDiaryFile(diaryWithTimes(QStringLiteral("four.txt"),
                                      {QStringLiteral("01:00:00"), QStringLiteral("02:00:00"),
                                       QStringLiteral("03:00:00"), QStringLiteral("04:00:00")}));
    form.lstPosts->setCurrentRow(2);
    // Row 2 is reported as post #3, because the status counts from one.
    QTest::keyClick(form.lstPosts, Qt::Key_Delete);
    EXPECT_EQ(form.StatusText(), QStringLiteral("\tPost #3 was removed"));
    EXPECT_EQ(form.LoadedPosts.size(), 3);
    EXPECT_EQ(form.LoadedPosts.at(2)->Title(), QStringLiteral("Post 4"));
    // The post that followed moves up into row 2 and is selected.
    EXPECT_EQ(form.lstPosts->currentRow(), 2); // the post that followed
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Brivet poster :: 3"));

    QTest::keyClick(form.lstPosts, Qt::Key_Delete); // the last line
    EXPECT_EQ(form.lstPosts->currentRow(), 1);      // the new last line
    EXPECT_TRUE(form.lstPosts->currentItem()->isSelected());
    EXPECT_EQ(lines(form).size(), 2);

    QTest::keyClick(form.lstPosts, Qt::Key_Delete, Qt::ShiftModifier); // not a plain Delete
    EXPECT_EQ(form.LoadedPosts.size(), 2);

    // Two more removals empty the list, and Send and Clear turn off.
    QTest::keyClick(form.lstPosts, Qt::Key_Delete);
    QTest::keyClick(form.lstPosts, Qt::Key_Delete);
    EXPECT_EQ(form.LoadedPosts.size(), 0);
    EXPECT_TRUE(form.lstPosts->selectedItems().isEmpty());
    EXPECT_FALSE(form.cmdSendPosts->isEnabled());
    EXPECT_FALSE(form.cmdClear->isEnabled());
    QTest::keyClick(form.lstPosts, Qt::Key_Delete); // nothing selected: nothing happens
    // The status still tells of the last real removal.
    EXPECT_EQ(form.StatusText(), QStringLiteral("\tPost #1 was removed"));
}

TEST_F(MainWindow, PreviewShowsTheHeaderAndTheRawBody)
{
    frmMain form;
    // Posts and rows are set directly, without a file, so the preview takes the post from
    // LoadedPosts by row.
    form.LoadedPosts = {
        post(QStringLiteral("Spring"), QStringLiteral("[b]Hi[/b]"), true, at(19, 7, 3)),
        post(QString(), QStringLiteral("plain"), false, at(8, 0, 0))};
    form.lstPosts->addItems({QStringLiteral("a"), QStringLiteral("b")});
    form.lstPosts_DblClick(); // no selection: nothing
    EXPECT_TRUE(boxes.shown().isEmpty());
    form.lstPosts->setCurrentRow(0);
    form.lstPosts_DblClick();
    form.lstPosts->setCurrentRow(1);
    form.lstPosts_DblClick();
    ASSERT_EQ(boxes.shown().size(), 2);
    // The header holds the title, "18+" for an adult post and the general date. It is followed by
    // two CRLFs and the body exactly as stored, tags included.
    EXPECT_EQ(boxes.shown()[0].prompt, QStringLiteral("===[ Spring | 18+ | ") +
                                           GeneralDateText(at(19, 7, 3)) +
                                           QStringLiteral(" ]===\r\n\r\n[b]Hi[/b]"));
    EXPECT_EQ(boxes.shown()[0].style, vbInformation);
    // Shown with no title of its own, the box carries the program's.
    EXPECT_EQ(boxes.shown()[0].title, QStringLiteral("Olvane - Brivet poster"));
    // A post with no title and no adult mark keeps only the date in its header.
    EXPECT_EQ(boxes.shown()[1].prompt, QStringLiteral("===[ ") + GeneralDateText(at(8, 0, 0)) +
                                           QStringLiteral(" ]===\r\n\r\nplain"));
}

TEST_F(MainWindow, ClearEmptiesTheQueue)
{
    frmMain form;
    form.LoadDiaryFile(diaryWithTimes(QStringLiteral("two.txt"),
                                      {QStringLiteral("01:00:00"), QStringLiteral("02:00:00")}));
    form.UpdateControls();
    // A mouse click on Clear empties both the queue and the list, and the title goes back to zero.
    QTest::mouseClick(form.cmdClear, Qt::LeftButton);
    EXPECT_EQ(form.LoadedPosts.size(), 0);
    EXPECT_EQ(form.lstPosts->count(), 0);
    EXPECT_EQ(form.StatusText(), QStringLiteral("\tList was cleared"));
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Brivet poster :: 0"));
}

TEST_F(MainWindow, SettingsSurviveARestartAndEscapeClosesWhileIdle)
{
    {
        frmMain form;
        form.show();
        // The position, the wait choice and both checkboxes are the settings expected back.
        form.move(33, 44);
        form.cboWaitTime->setCurrentIndex(5);
        form.chkSendWithOriginalTime->setChecked(false);
        form.chkSendAsBackdated->setChecked(true);
        // Escape while idle closes the window, and closing saves the settings.
        QTest::keyClick(form.lstPosts, Qt::Key_Escape);
        EXPECT_FALSE(form.isVisible());
    }
    // A new window reads the settings back when it is constructed.
    frmMain later;
    EXPECT_EQ(later.cboWaitTime->currentIndex(), 5);
    EXPECT_FALSE(later.chkSendWithOriginalTime->isChecked());
    EXPECT_TRUE(later.chkSendAsBackdated->isChecked());
    EXPECT_EQ(later.pos(), QPoint(33, 44));
}

TEST_F(MainWindow, AWaitIndexOutOfRangeSelectsNoWait)
{
    {
        frmMain form;
        form.cboWaitTime->setCurrentIndex(7);
        // Saves index 7 without closing the window.
        form.SaveSettings();
    }
    frmMain form;
    EXPECT_EQ(form.cboWaitTime->currentIndex(), 7);
    // The list is cut down to one item, so the saved 7 no longer fits.
    form.cboWaitTime->clear();
    form.cboWaitTime->addItems({QStringLiteral("only")});
    form.LoadSettings(); // 7 is now out of range
    EXPECT_EQ(form.cboWaitTime->currentIndex(), 0);
}

TEST_F(MainWindow, DuringARunEscapeAndCloseOnlyAskTheRunToStop)
{
    frmMain form;
    form.show();
    // Marked as sending by hand; no run is started.
    form.IsSending = true;
    // Applies the controls for a run: Stop on, list and Load off.
    form.UpdateControls();
    EXPECT_TRUE(form.cmdStop->isEnabled());
    EXPECT_FALSE(form.lstPosts->isEnabled());
    EXPECT_FALSE(form.cmdLoadFile->isEnabled());
    // During a run Escape only sets the stop request, and the window stays.
    QTest::keyClick(&form, Qt::Key_Escape);
    EXPECT_TRUE(form.StopRequested);
    EXPECT_TRUE(form.isVisible());
    form.StopRequested = false;
    // close() returns false: the close is refused, and again only a stop is asked for.
    EXPECT_FALSE(form.close());
    EXPECT_TRUE(form.StopRequested);
    EXPECT_TRUE(form.isVisible());
    // Set back to idle before the form is destroyed at the end of the test.
    form.IsSending = false;
}

TEST_F(MainWindow, LoadAsksForAFileAndRemembersItsFolder)
{
    frmMain form;
    const QString file = diaryWithTimes(QStringLiteral("chosen.txt"), {QStringLiteral("01:00:00")});
    // An empty name is what the dialog returns when it is cancelled.
    OpenFileDialog::setNextFileName(QString()); // cancelled: nothing happens
    QTest::mouseClick(form.cmdLoadFile, Qt::LeftButton);
    EXPECT_EQ(form.LoadedPosts.size(), 0);
    OpenFileDialog::setNextFileName(file);
    QTest::mouseClick(form.cmdLoadFile, Qt::LeftButton);
    EXPECT_EQ(form.LoadedPosts.size(), 1);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Brivet poster :: 1"));
    // The filter is turned into Qt's form. Each pattern is added in lower case too, ";" becomes a
    // space, and "*.*" becomes "*".
    EXPECT_EQ(OpenFileDialog::qtFilter(QStringLiteral("Text files|*.TXT;*.QNP|All files|*.*")),
              QStringLiteral("Text files (*.TXT *.txt *.QNP *.qnp);;All files (*)"));
}

TEST_F(MainWindow, ShiftF1ShowsTheAboutWindow)
{
    frmMain form;
    // Shift+F1 in the list shows the About box as an information box that names the program.
    QTest::keyClick(form.lstPosts, Qt::Key_F1, Qt::ShiftModifier);
    ASSERT_EQ(boxes.shown().size(), 1);
    EXPECT_EQ(boxes.shown()[0].style, vbInformation);
    EXPECT_TRUE(boxes.shown()[0].title.startsWith(QStringLiteral("About ")));
    EXPECT_TRUE(boxes.shown()[0].prompt.contains(QStringLiteral("Brivet poster")));
}

TEST_F(MainWindow, ASettingsStoreThatCannotSaveDoesNotStopALoad)
{
    frmMain form;
    const QString file =
        diaryWithTimes(QStringLiteral("unsaved.txt"), {QStringLiteral("01:00:00")});
    const QString settings = settingsFileName(App());
    QFile::remove(settings);
    // A folder under the file's name makes every save of the settings fail.
    ASSERT_TRUE(QDir().mkpath(settings)); // a folder where the settings file should be
    OpenFileDialog::setNextFileName(file);
    QTest::mouseClick(form.cmdLoadFile, Qt::LeftButton);
    // The folder is removed before the checks, so later tests can write settings.
    QDir(settings).removeRecursively();
    // The post is loaded anyway, and no box complains about the settings.
    EXPECT_EQ(form.LoadedPosts.size(), 1);
    EXPECT_TRUE(boxes.shown().isEmpty());
}

TEST(PostListLine, AHugeTitleIsCutToWhatTheListCanShow)
{
    // Ten million characters.
    const QString title = QString(10'000'000, QLatin1Char('t'));
    const QString line = PostListLine(post(title, QString(), false, at(1, 2, 3)).get());
    // Cut to 1000 characters, followed by one ellipsis character.
    EXPECT_EQ(line, QStringLiteral("05.03.2010  01:02:03 AM   ") + QString(1000, QLatin1Char('t')) +
                        QStringLiteral("\u2026"));
    // 300 characters are under the limit, so they are kept whole.
    const QString ordinary = QString(300, QLatin1Char('o'));
    EXPECT_TRUE(
        PostListLine(post(ordinary, QString(), false, at(1, 2, 3)).get()).endsWith(ordinary));
}

TEST_F(MainWindow, CarriesTheProgramIcon)
{
    // The icon comes from the program's Qt resources, so those resources have to be linked into
    // the tests.
    ASSERT_TRUE(QFile::exists(QStringLiteral(":/icons/A_MAIN.xpm")));
    frmMain form;
    EXPECT_FALSE(form.windowIcon().isNull());
    // A 32 by 32 pixmap proves the icon holds an image, not just an entry.
    EXPECT_FALSE(form.windowIcon().pixmap(32, 32).isNull());
}

TEST_F(MainWindow, TheWindowGrowsWithTheListTakingTheRoomAndKeepsItsSize)
{
    {
        frmMain form;
        form.show();
        // The designed size, which is also the minimum size.
        const QSize designed(489, 270);
        EXPECT_EQ(form.size(), designed);
        EXPECT_EQ(form.minimumSize(), designed);
        EXPECT_GT(form.maximumWidth(), 10000); // not fixed: the title bar's maximize works
        // Three ways to change the size; the last one goes back to the designed size.
        const struct
        {
            const char* name;
            std::function<void(frmMain&)> grow;
        } ways[] = {
            {"resize", [](frmMain& f) { f.resize(900, 640); }},
            {"maximize", [](frmMain& f) { f.showMaximized(); }},
            {"back",
             [](frmMain& f) {
                 f.showNormal();
                 f.resize(489, 270);
             }},
        };
        for (const auto& way : ways) {
            way.grow(form);
            QCoreApplication::processEvents();
            const QSize size = form.size();
            // A maximised window must at least be wider than designed. Its exact size depends on
            // the screen.
            if (std::string(way.name) == "maximize") {
                EXPECT_GT(size.width(), 489) << way.name;
            }
            // dx and dy are the growth over the designed size. The list takes all of it, and the
            // controls to its right and below move by the same amounts.
            const int dx = size.width() - 489, dy = size.height() - 270;
            EXPECT_EQ(form.lstPosts->geometry(), QRect(8, 8, 385 + dx, 229 + dy)) << way.name;
            // The button column keeps its distance from the right edge, at the top.
            EXPECT_EQ(form.cmdClear->geometry(), QRect(400 + dx, 8, 81, 29)) << way.name;
            EXPECT_EQ(form.cmdProxy->geometry(), QRect(400 + dx, 80, 81, 29)) << way.name;
            EXPECT_EQ(form.cboWaitTime->geometry().topLeft(), QPoint(400 + dx, 192)) << way.name;
            // The status bar runs the full width along the bottom and is 22 pixels high.
            EXPECT_EQ(form.stStatus->geometry(), QRect(0, 248 + dy, 489 + dx, 22)) << way.name;
        }
        form.resize(700, 420);
        // 700 by 420 is the size that must come back in the next window.
        form.SaveSettings();
        // Smaller than designed is refused.
        form.resize(300, 100);
        EXPECT_EQ(form.size(), designed);
    }
    frmMain later;
    later.show();
    EXPECT_EQ(later.size(), QSize(700, 420));
    // 700 - 489 = 211 and 420 - 270 = 150 more for the list.
    EXPECT_EQ(later.lstPosts->geometry(), QRect(8, 8, 385 + 211, 229 + 150));
}

TEST_F(MainWindow, EnterAndSpaceShowThePostAndShiftEnterItsPreview)
{
    frmMain form;
    form.show();
    form.LoadDiaryFile(diaryWithTimes(QStringLiteral("keys.txt"),
                                      {QStringLiteral("01:00:00"), QStringLiteral("02:00:00")}));
    form.UpdateControls();
    form.lstPosts->setCurrentRow(1);
    const QString header = QStringLiteral("===[ Post 2 | ");
    // Each of the three keys shows the current post in a box and leaves the selection where it
    // was.
    for (const int key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
        boxes.clear();
        QTest::keyClick(form.lstPosts, static_cast<Qt::Key>(key));
        ASSERT_EQ(boxes.shown().size(), 1) << key;
        EXPECT_TRUE(boxes.shown()[0].prompt.startsWith(header)) << key;
    }
    EXPECT_EQ(form.lstPosts->currentRow(), 1); // the keys did not move the selection

    boxes.clear();
    // Shift+Return opens the preview window instead of a box.
    QTest::keyClick(form.lstPosts, Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_TRUE(boxes.shown().isEmpty());
    auto* preview = form.findChild<frmPreview*>();
    ASSERT_NE(preview, nullptr);
    EXPECT_TRUE(preview->isVisible());
    // The preview's title ends with the list line, its runs of whitespace collapsed to single
    // spaces.
    EXPECT_EQ(preview->windowTitle(), QStringLiteral("Brivet poster :: Preview :: ") +
                                          form.lstPosts->item(1)->text().simplified());
    EXPECT_TRUE(preview->txtPreview->toPlainText().startsWith(QStringLiteral("Post 2\n")));
    EXPECT_LT(preview->minimumWidth(), preview->width()); // it can be resized
    // Escape closes the preview. After the deferred delete it is gone from the form's children.
    QTest::keyClick(preview->txtPreview, Qt::Key_Escape);
    EXPECT_FALSE(preview->isVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(form.findChild<frmPreview*>(), nullptr);

    // The focused control shows its mark before any Tab was pressed.
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    EXPECT_TRUE(form.lstPosts->hasFocus());
    // The style option's state is what the style reads to decide whether it draws the focus mark.
    QStyleOption option;
    option.initFrom(form.lstPosts);
    EXPECT_TRUE(option.state & QStyle::State_HasFocus);
    EXPECT_TRUE(option.state & QStyle::State_KeyboardFocusChange); // the mark is drawn
}

TEST_F(MainWindow, ThePreviewShowsThePostAsPublishedAndLoadsNothing)
{
    SandboxServer sandbox;
    QString error;
    ASSERT_TRUE(sandbox.start({}, &error)) << error.toStdString();
    // Two picture addresses on the sandbox: one used as an image, one as a CSS background.
    const QString picture = sandbox.baseAddress() + QStringLiteral("/pictures/cat.png");
    const QString styled = sandbox.baseAddress() + QStringLiteral("/pictures/background.png");
    // A body that mixes BBCode, an image, a styled background, a script and a link.
    const QString body = QStringLiteral("[b]Bold[/b] line\r\nnext <img src=\"%1\" width=10>"
                                        "<div style=\"background-image:url(%2)\">styled</div>"
                                        "<script>document.write('ran')</script>"
                                        "[url=%1]a link[/url]")
                             .arg(picture, styled);
    frmPreview preview(post(QStringLiteral("Spring <3"), body, true, at(19, 7, 3)));
    preview.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&preview));
    // Grabbing paints the whole document, so any picture the preview wanted would be requested at
    // this point.
    preview.txtPreview->grab(); // paints the whole document
    QCoreApplication::processEvents();

    const QString text = preview.txtPreview->toPlainText();
    EXPECT_TRUE(text.startsWith(QStringLiteral("Spring <3\n18+\n"))) << text.toStdString();
    // An image shows as its address in brackets, not as a picture.
    EXPECT_TRUE(text.contains(QStringLiteral("[picture: %1]").arg(picture))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("a link")));
    // The script is not run, so "ran" is never written.
    EXPECT_FALSE(text.contains(QStringLiteral("ran")));
    // The body is rendered, not shown as markup: the bold word is bold.
    bool bold = false;
    // Walks every fragment of every block to find the word "Bold" and read its font weight.
    for (QTextBlock block = preview.txtPreview->document()->begin(); block.isValid();
         block = block.next())
        for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment)
            if (fragment.fragment().text() == QStringLiteral("Bold"))
                bold = fragment.fragment().charFormat().fontWeight() >= QFont::Bold;
    EXPECT_TRUE(bold);
    // Even when asked directly, the preview gives no resource for the picture.
    EXPECT_TRUE(
        preview.txtPreview->loadResource(QTextDocument::ImageResource, QUrl(picture)).isNull());
    // A click on the link opens nothing either.
    EXPECT_FALSE(preview.txtPreview->openLinks());
    EXPECT_FALSE(preview.txtPreview->openExternalLinks());

    QTest::qWait(200); // time for a request, had one been sent
    // Nothing under /pictures/ was ever requested from the sandbox.
    EXPECT_FALSE(sandbox.log().contains(QStringLiteral("/pictures/")))
        << sandbox.log().toStdString();
}

TEST_F(MainWindow, DroppedFilesLoadInTheOrderDroppedAsLoadDoes)
{
    frmMain form;
    form.show();
    const QString first = diaryWithTimes(QStringLiteral("first.txt"), {QStringLiteral("03:00:00")});
    const QString second = diaryWithTimes(QStringLiteral("second.txt"),
                                          {QStringLiteral("01:00:00"), QStringLiteral("01:00:00")});
    // Sends a drag enter and then a drop to the form at the list's centre. It returns whether the
    // drop was accepted, and false at once if the enter was refused.
    const auto drop = [&](const QList<QUrl>& urls) {
        QMimeData data;
        data.setUrls(urls);
        const QPoint where = form.lstPosts->geometry().center();
        QDragEnterEvent enter(where, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&form, &enter);
        if (!enter.isAccepted())
            return false;
        QDropEvent dropped(QPointF(where), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&form, &dropped);
        // Lets anything the drop posted run before the checks.
        QCoreApplication::processEvents();
        return dropped.isAccepted();
    };
    // The second file's equal times bring the duplicate warning, answered OK.
    boxes.answer({vbOK});
    ASSERT_TRUE(drop({QUrl::fromLocalFile(first), QUrl::fromLocalFile(second)}));
    ASSERT_EQ(boxes.shown().size(), 1);
    // One warning, with OK/Cancel and the exclamation style, for the second file's equal times.
    EXPECT_EQ(boxes.shown()[0].style, vbOKCancel | vbExclamation);
    ASSERT_EQ(form.lstPosts->count(), 3);
    // The first dropped file comes first in the list, although its post has the later time.
    EXPECT_TRUE(form.lstPosts->item(0)->text().contains(QStringLiteral("03:00:00")));
    EXPECT_TRUE(form.lstPosts->item(1)->text().contains(QStringLiteral("01:00:00")));
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Brivet poster :: 3"));
    EXPECT_TRUE(form.cmdSendPosts->isEnabled());

    // Not a file, or during a run: refused.
    EXPECT_FALSE(drop({QUrl(QStringLiteral("https://example.org/diary.txt"))}));
    form.IsSending = true;
    // Even a local file is refused while IsSending is set.
    EXPECT_FALSE(drop({QUrl::fromLocalFile(first)}));
    form.IsSending = false;
    EXPECT_EQ(form.lstPosts->count(), 3);
}

TEST_F(MainWindow, TheRunReportIsSavedFromTheListsMenu)
{
    frmMain form;
    form.show();
    form.LoadDiaryFile(diaryWithTimes(
        QStringLiteral("report.txt"),
        {QStringLiteral("01:00:00"), QStringLiteral("02:00:00"), QStringLiteral("03:00:00")}));
    form.UpdateControls();
    // Emitting the signal opens the list's context menu, which sets whether the report item is
    // enabled. The menu is hidden again at once.
    Q_EMIT form.lstPosts->customContextMenuRequested(QPoint(5, 5));
    EXPECT_FALSE(form.mnuSaveRunReport->isEnabled()); // no run yet
    form.mnuPosts->hide();

    // The second post fails with a box that names it, and is given up.
    int sends = 0;
    // Replaces the sending: the first and third calls succeed, and the second shows an error box
    // through the reporter and fails.
    form.SendPostFunction = [&](const ComPtr<IDiaryPost>&, bool, bool) {
        if (++sends == 2) {
            // Cancel answers the error box and gives that post up.
            boxes.answer({vbCancel});
            ErrorReporter::instance().ShowMessage(QStringLiteral("Can't send post.\n\nbroken"),
                                                  vbRetryCancel | vbCritical);
            return false;
        }
        return true;
    };
    form.cmdSendPosts->click();
    ASSERT_EQ(boxes.shown().size(), 1);
    // The reporter puts the failed post's list line before the message. That line is row 0 once
    // the published post has left the list.
    EXPECT_EQ(boxes.shown()[0].prompt,
              form.lstPosts->item(0)->text() + QStringLiteral("\n\nCan't send post.\n\nbroken"));

    Q_EMIT form.lstPosts->customContextMenuRequested(QPoint(5, 5));
    EXPECT_TRUE(form.mnuSaveRunReport->isEnabled());
    form.mnuPosts->hide();
    const QString file = testFolder() + QStringLiteral("/run.csv");
    OpenFileDialog::setNextFileName(file);
    form.mnuSaveRunReport->trigger();
    QFile csv(file);
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    // One CSV row per post, in queue order, with date, title and state. Line breaks in the error
    // are collapsed, so "Can't send post.\n\nbroken" becomes "Can't send post. broken". The third
    // post is "not sent", and the entry id and time columns are empty here.
    EXPECT_EQ(QString::fromUtf8(csv.readAll()),
              QStringLiteral("date,title,state,entry id,time,error\r\n"
                             "2010-03-05 01:00:00,Post 1,published,,,\r\n"
                             "2010-03-05 02:00:00,Post 2,failed,,,Can't send post. broken\r\n"
                             "2010-03-05 03:00:00,Post 3,not sent,,,\r\n"));
}

TEST_F(MainWindow, MinimisedDuringARunTheTitleTellsHowFarItIs)
{
    frmMain form;
    form.show();
    form.LoadDiaryFile(diaryWithTimes(
        QStringLiteral("progress.txt"),
        {QStringLiteral("01:00:00"), QStringLiteral("02:00:00"), QStringLiteral("03:00:00")}));
    form.cboWaitTime->setCurrentIndex(0);
    form.UpdateControls();
    QStringList titles;
    int sends = 0;
    // The title is read during each send, and the window is minimised during the second send.
    form.SendPostFunction = [&](const ComPtr<IDiaryPost>&, bool, bool) {
        if (++sends == 2)
            form.setWindowState(Qt::WindowMinimized);
        titles << form.windowTitle();
        return true;
    };
    form.cmdSendPosts->click();
    // In a normal window the title counts the queue. Minimised, it shows which post of how many is
    // being sent: 2 of 3, then 3 of 3.
    EXPECT_EQ(titles, QStringList({QStringLiteral("Brivet poster :: 3"),
                                   QStringLiteral("Brivet poster :: 2 of 3"),
                                   QStringLiteral("Brivet poster :: 3 of 3")}));
    // After the run, and restored, the title counts the list again.
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Brivet poster :: 0"));
    form.setWindowState(Qt::WindowNoState);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Brivet poster :: 0"));
}

TEST_F(MainWindow, APlacementOffTheScreensComesOnTheNearestAndFits)
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // Three saved placements the primary screen cannot hold: far to the right of it, twice its
    // size, and partly past its bottom right corner.
    const struct
    {
        const char* name;
        QRect saved;
    } cases[] = {
        {"on a screen that is gone", QRect(screen.right() + 3000, 40, 520, 300)},
        {"saved at twice the scale", QRect(60, 50, screen.width() * 2, screen.height() * 2)},
        {"hanging off the bottom right",
         QRect(screen.right() - 120, screen.bottom() - 60, 520, 300)},
    };
    for (const auto& c : cases) {
        {
            frmMain form;
            form.show();
            form.move(c.saved.topLeft());
            form.resize(c.saved.size());
            // Saved directly, without closing the window.
            form.SaveSettings();
        }
        frmMain later;
        later.show();
        QCoreApplication::processEvents();
        // The restored frame must lie inside the primary screen's available area, with the Send
        // button on it and the width not below the minimum.
        EXPECT_TRUE(screen.contains(later.frameGeometry())) << c.name;
        EXPECT_TRUE(screen.contains(later.cmdSendPosts->mapToGlobal(QPoint(0, 0)))) << c.name;
        EXPECT_GE(later.width(), later.minimumWidth()) << c.name;
    }
}

TEST_F(MainWindow, AMaximisedWindowComesBackMaximisedWithItsNormalPlace)
{
    QRect normal;
    {
        frmMain form;
        form.show();
        form.setGeometry(50, 60, 520, 300);
        QCoreApplication::processEvents();
        // The normal place before maximising, which must come back after showNormal.
        normal = QRect(form.pos(), form.size());
        form.showMaximized();
        QCoreApplication::processEvents();
        // Saved while maximised; the normal place has to be restored as well.
        form.SaveSettings();
    }
    frmMain later;
    later.show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(later.isMaximized());
    later.showNormal();
    QCoreApplication::processEvents();
    EXPECT_EQ(QRect(later.pos(), later.size()), normal);
}

TEST_F(MainWindow, TheRunReportsSaveBoxSuggestsADatedNameAndAddsTheExtension)
{
    frmMain form;
    form.show();
    form.LoadDiaryFile(diaryWithTimes(QStringLiteral("name.txt"), {QStringLiteral("01:00:00")}));
    form.UpdateControls();
    // Every send succeeds, so the run leaves posts to report.
    form.SendPostFunction = [](const ComPtr<IDiaryPost>&, bool, bool) { return true; };
    form.cmdSendPosts->click();
    ASSERT_FALSE(form.RunPosts.isEmpty());

    // The real dialog: what it offers, then a name typed without an extension.
    QString offered;
    QDir().mkpath(testFolder());
    QDir::setCurrent(testFolder());
    QTimer poll;
    poll.setInterval(20);
    // Polls every 20 ms for the real file dialog. The text in its name field is what the dialog
    // offered.
    QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        auto* name =
            dialog ? dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")) : nullptr;
        if (!name) {
            if (modal)
                modal->close(); // not the dialog expected: the test fails, and ends
            return;
        }
        poll.stop();
        offered = name->text();
        dialog->setDirectory(testFolder());
        name->setText(QStringLiteral("report1"));
        // Accepts the dialog as its Save button does, with a name typed without an extension.
        static_cast<QDialog*>(dialog)->accept(); // as the Save button does
    });
    poll.start();
    form.SaveRunReport();
    // The offered name carries today's date as year-month-day and the .csv extension.
    EXPECT_EQ(offered, QStringLiteral("brivet-report-%1.csv")
                           .arg(QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"))));
    // .csv is added to the typed name, and no file without the extension is written.
    EXPECT_TRUE(QFile::exists(testFolder() + QStringLiteral("/report1.csv")));
    EXPECT_FALSE(QFile::exists(testFolder() + QStringLiteral("/report1")));

    // A name given through setNextFileName gets the extension in the same way.
    OpenFileDialog::setNextFileName(testFolder() + QStringLiteral("/report2"));
    form.SaveRunReport();
    EXPECT_TRUE(QFile::exists(testFolder() + QStringLiteral("/report2.csv")));
}
