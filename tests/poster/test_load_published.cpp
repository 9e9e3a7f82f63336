// Loading a diary file whose posts the publish journal knows: the main window asks
// whether to leave out what was published before and whether to queue again what was
// left unconfirmed.
#include "platform/com/ClassRegistry.h"
#include "platform/ui/MsgBox.h"
#include "poster/run/modDateFormat.h"
#include "poster/service/modApp.h"
#include "poster/service/modPostSender.h"
#include "poster/service/modPublishJournal.h"
#include "poster/service/modServiceAddress.h"
#include "poster/workflow/frmMain.h"
#include "support/diary/DiaryFileReader.h"
#include "tests/TestSupport.h"

#include <QApplication>
#include <QFile>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest/QTest>
#include <gtest/gtest.h>

namespace {
// A diary of count posts, one a minute from 10:00 on 2010-03-05, titled "Post n".
QString diary(const QString& name, int count)
{
    QByteArray text = "DIARY-EXPORT 1\n";
    // Hour and minute both come from n - 1 and are padded to two digits: post 1 is at 10:00, post
    // 60 at 10:59, post 61 at 11:00 and post 300 at 14:59, so every post has its own minute.
    for (int n = 1; n <= count; ++n)
        text += QStringLiteral("POST 2010-03-05 %1:%2:00\nTITLE Post %3\nBODY\nbody %3\n.\n")
                    .arg(10 + (n - 1) / 60, 2, 10, QLatin1Char('0'))
                    .arg((n - 1) % 60, 2, 10, QLatin1Char('0'))
                    .arg(n)
                    .toLatin1();
    // The path that writeTestFile returns is the one the tests pass on to read, record and
    // LoadDiaryFile.
    return writeTestFile(name, text);
}

// A file the reader cannot load fails the current test, but Posts() is still asked for and
// returned.
ComPtr<IDiaryPostList> read(const QString& path)
{
    const auto reader = createObject<IDiaryFileReader>(CLSID_DiaryFileReader);
    EXPECT_TRUE(reader->LoadFile(path));
    return reader->Posts();
}

class LoadPublished : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The journal is kept inside this fixture's own temporary folder, and gtest makes a new
        // fixture for each test, so no test sees another test's records.
        SetJournalPath(folder.filePath(u("journal.sqlite")));
        // The scopes in the first test pair a service address with an account name, so the account
        // is set before the journal is opened or any post is recorded.
        LogonUserName = u("writer@brivet.example");
        QString error;
        // The test stops here, with the journal's own error text, because every test below reads
        // from or writes to the journal.
        ASSERT_TRUE(OpenJournal(&error)) << error.toStdString();
    }
    // The path is cleared because the temporary folder that holds the journal is deleted along
    // with the fixture.
    void TearDown() override { SetJournalPath({}); }

    // Records the posts (1-based numbers) of the file as published or as sending.
    void record(const QString& path, const QList<int>& numbers, bool published,
                const JournalScope& scope = ServiceJournalScope())
    {
        // The posts are read back from the same file, so each recorded identity is the one
        // LoadDiaryFile works out for that post.
        const auto posts = read(path);
        QString error;
        for (int n : numbers) {
            // Item is 0-based, while the tests number posts from 1.
            const auto post = posts->Item(n - 1);
            const QByteArray id = PublishJournal::identity(post.get());
            // Each post gets its own nonce, for example 1000000000002 for post 2, and
            // markPublished is given the same nonce that markSending recorded.
            const QString nonce = QString::number(1000000000000LL + n);
            // Every post is marked as sending first; when published is false it stays in that
            // state, and that is the unconfirmed case.
            ASSERT_TRUE(Journal().markSending(scope, id, post.get(), nonce, &error));
            if (published) {
                // The publish time is lastPublished minus n seconds, so a lower-numbered post
                // counts as later: post 2 gets 03:04:03 and post 4 gets 03:04:01. The second test
                // checks this in its prompt.
                ASSERT_TRUE(Journal().markPublished(scope, id, nonce, QString::number(n),
                                                    lastPublished.addSecs(-n), &error));
            }
        }
    }
    // Titles of the posts the form kept, in the order it kept them.
    QStringList titles() const
    {
        QStringList found;
        for (const auto& post : form.LoadedPosts)
            found << post->Title();
        return found;
    }

    // Members are destroyed in reverse order, so the form and the box script go before the folder
    // that holds the journal file.
    QTemporaryDir folder;
    // In these tests answer() queues button choices, used in the order the boxes appear, and
    // shown() records each box's style, title and prompt.
    MsgBoxScript boxes;
    frmMain form;
    // A fixed UTC moment from which record works out publish times; the prompt shows it in local
    // time.
    const QDateTime lastPublished = QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC);
};
} // namespace

TEST_F(LoadPublished, AFileTheJournalDoesNotKnowLoadsAsEver)
{
    const QString file = diary(u("plain.txt"), 3);
    // Posts of another account and of another service are not this file's history.
    record(file, {1, 2}, true, {u("https://other.example"), LogonUserName});
    // This post is still sending, but under another account, so this load does not count it as
    // unconfirmed either.
    record(file, {3}, false, {ServiceBaseAddress(), u("someone@brivet.example")});
    form.LoadDiaryFile(file);
    // When nothing in the journal matches the scope, no box is shown at all.
    EXPECT_TRUE(boxes.shown().isEmpty());
    EXPECT_EQ(form.LoadedPosts.size(), 3);
    // The status text starts with a tab, and the "left out" part is missing when nothing was left
    // out.
    EXPECT_EQ(form.StatusText(), u("\tLoaded posts: 3 (3 total)"));
}

TEST_F(LoadPublished, PublishedBeforeAreLeftOutUnlessPublishedAgain)
{
    const QString file = diary(u("five.txt"), 5);
    record(file, {2, 4}, true);
    // Button 1 is the first of the box's two buttons.
    boxes.answer({1}); // "Leave out"
    form.LoadDiaryFile(file);
    ASSERT_EQ(boxes.shown().size(), 1);
    const ShownBox& box = boxes.shown()[0];
    EXPECT_EQ(box.style, vbOKCancel | vbExclamation); // two buttons of their own
    EXPECT_EQ(box.title, App().Title);
    const QString crlf = u("\r\n");
    const auto date = [](int minute) {
        // Post n is at minute n - 1, so date(1) belongs to post 2 and date(3) to post 4.
        return GeneralDateText(QDateTime(QDate(2010, 3, 5), QTime(10, minute), Qt::UTC));
    };
    // The last of them: post 2 was recorded one second later than post 4.
    EXPECT_EQ(box.prompt, u("2 of the 5 posts in this file were published on Brivet before, the "
                            "last of them on ") +
                              GeneralDateText(lastPublished.addSecs(-2).toLocalTime()) + u(".") +
                              crlf + crlf + u("Published before: ") + crlf + crlf +
                              u("\u2022 #2 - ") + date(1) + u(" - Post 2") + crlf +
                              u("\u2022 #4 - ") + date(3) + u(" - Post 4") + crlf + crlf +
                              u("Leave them out of the queue, or publish each of them on Brivet "
                                "a second time?"));
    // Posts 2 and 4 are left out, and the rest keep the order they have in the file.
    EXPECT_EQ(titles(), QStringList({u("Post 1"), u("Post 3"), u("Post 5")}));
    EXPECT_EQ(form.StatusText(), u("\tLoaded posts: 3 (3 total), 2 left out"));

    // Both the form and the box record are cleared, so the next checks count only the second load.
    form.cmdClear_Click();
    boxes.clear();
    boxes.answer({2}); // "Publish again"
    form.LoadDiaryFile(file);
    EXPECT_EQ(boxes.shown().size(), 1);
    // Posts 2 and 4 are still in the journal, so the box shows again, and this time all five posts
    // are kept.
    EXPECT_EQ(form.LoadedPosts.size(), 5);
}

TEST_F(LoadPublished, UnconfirmedPostsAreSentAgainOrLeftOut)
{
    const QString file = diary(u("four.txt"), 4);
    record(file, {1}, true);
    record(file, {2}, false);
    // The first box is about post 1, which was published; the second is about post 2, which is
    // unconfirmed. In that box "Send again" is the first button.
    boxes.answer({1, 1}); // "Leave out", "Send again"
    form.LoadDiaryFile(file);
    ASSERT_EQ(boxes.shown().size(), 2);
    const ShownBox& box = boxes.shown()[1];
    EXPECT_EQ(box.style, vbOKCancel | vbExclamation);
    EXPECT_EQ(box.title, App().Title);
    EXPECT_TRUE(box.prompt.startsWith(u("The program stopped, or lost the service's answer, "
                                        "while sending 1 of the posts in this file")));
    EXPECT_TRUE(box.prompt.contains(u("\u2022 #2 - ")));
    EXPECT_TRUE(box.prompt.contains(u("the same request")));
    EXPECT_TRUE(box.prompt.contains(u("Check them on Brivet afterwards.")));
    // Post 1 is left out, and post 2 is kept so it can be sent again.
    EXPECT_EQ(titles(), QStringList({u("Post 2"), u("Post 3"), u("Post 4")}));

    form.cmdClear_Click();
    boxes.clear();
    // In the unconfirmed box the buttons come in the other order, so button 2 there means "Leave
    // out".
    boxes.answer({1, 2}); // "Leave out", "Leave out"
    form.LoadDiaryFile(file);
    EXPECT_EQ(titles(), QStringList({u("Post 3"), u("Post 4")}));
    // Left out, the post stays unconfirmed for the next load.
    JournalRecord record;
    QString error;
    // Item(1) is post 2, the one left unconfirmed.
    ASSERT_TRUE(Journal().lookup(ServiceJournalScope(),
                                 PublishJournal::identity(read(file)->Item(1).get()), &record,
                                 &error));
    // Leaving a post out does not write to the journal, so the post is still in the sending state.
    EXPECT_EQ(record.state, PublishState::Sending);
}

TEST_F(LoadPublished, TheListingIsBoundedForAnyNumber)
{
    const QString file = diary(u("many.txt"), 300);
    QList<int> all;
    for (int n = 1; n <= 300; ++n)
        all << n;
    record(file, all, true);
    // No answer is scripted here; the last check finds every post left out.
    form.LoadDiaryFile(file);
    ASSERT_EQ(boxes.shown().size(), 1);
    const QString prompt = boxes.shown()[0].prompt;
    EXPECT_TRUE(prompt.startsWith(u("300 of the 300 posts")));
    // The listing stops at 20 lines, and one summary line covers the other 280.
    EXPECT_EQ(prompt.count(u("\u2022 #")), 20);
    EXPECT_TRUE(prompt.contains(u("\u2022 \u2026and 280 more")));
    EXPECT_TRUE(form.LoadedPosts.isEmpty());
}

TEST_F(LoadPublished, AJournalThatCannotBeOpenedIsNamedAndTheFileLoads)
{
    // A plain file sits where the journal's folder should be, so opening the journal beneath it
    // fails.
    const QString blocker = writeTestFile(u("journal-is-a-file"), "x");
    // This replaces the path set in SetUp, and TearDown still clears it.
    SetJournalPath(blocker + u("/journal.sqlite"));
    form.LoadDiaryFile(diary(u("two.txt"), 2));
    ASSERT_EQ(boxes.shown().size(), 1);
    // The box has no OK and Cancel pair; it only names the path that failed, and the load goes on.
    EXPECT_EQ(boxes.shown()[0].style, vbExclamation);
    EXPECT_TRUE(boxes.shown()[0].prompt.contains(blocker + u("/journal.sqlite")));
    EXPECT_EQ(form.LoadedPosts.size(), 2);
}

TEST_F(LoadPublished, EscapeAndTheCloseBoxOnTheRealBoxesLeaveThePostsOut)
{
    const QString file = diary(u("three.txt"), 3);
    record(file, {1}, true);
    record(file, {2}, false);
    // Post 3 was published, and has changed since.
    record(diary(u("three-before.txt"), 3), {3}, true);
    QByteArray text;
    {
        // This local QFile named read hides the helper only inside the braces, and it is closed
        // before writeTestFile replaces the file.
        QFile read(file);
        ASSERT_TRUE(read.open(QIODevice::ReadOnly));
        text = read.readAll().replace("body 3", "body 3, changed");
    }
    // The file stays at the same path; posts 1 and 2 are unchanged, and post 3's body now differs
    // from its record.
    writeTestFile(u("three.txt"), text);
    // With no hook set, real QMessageBox windows are shown.
    setMsgBoxHook({}); // the real boxes, answered as a user would
    // Both passes use one form and one journal, and cmdClear_Click drops whatever the previous
    // pass loaded.
    for (const bool escape : {true, false}) {
        SCOPED_TRACE(escape ? "Escape" : "close box");
        form.cmdClear_Click();
        QList<QStringList> buttons;
        QStringList defaults;
        // The timer fires every 10 ms while each modal box runs its own event loop inside
        // LoadDiaryFile. On each tick it notes the box's buttons and default button, then
        // dismisses the box.
        QTimer user;
        QObject::connect(&user, &QTimer::timeout, &user, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // A tick that comes before a box appears, or between two boxes, does nothing.
            if (!box || !box->isVisible())
                return;
            QStringList texts;
            for (QAbstractButton* button : box->buttons())
                texts << button->text();
            buttons << texts;
            defaults << (box->defaultButton() ? box->defaultButton()->text() : QString());
            if (escape)
                QTest::keyClick(box, Qt::Key_Escape);
            else
                box->close();
        });
        user.start(10);
        form.LoadDiaryFile(file);
        user.stop();
        // The boxes come in this order: published before (post 1), changed since it was published
        // (post 3), unconfirmed (post 2).
        EXPECT_EQ(buttons, QList<QStringList>({{u("Leave out"), u("Publish again")},
                                               {u("Leave out"), u("Publish as new")},
                                               {u("Send again"), u("Leave out")}}));
        // "Leave out" is the default button in all three boxes, and dismissing a box counts as
        // choosing it.
        EXPECT_EQ(defaults, QStringList({u("Leave out"), u("Leave out"), u("Leave out")}));
        EXPECT_TRUE(titles().isEmpty());
    }
}

// A post of more lines than the journal keeps digests of, on either side of the edit: it
// is still known as changed, only without the line that differs.
TEST_F(LoadPublished, APostOfVeryManyLinesIsChangedWithoutALineNamed)
{
    // This is one line more than the journal keeps digests of.
    const QByteArray many = QByteArray("line\n").repeated(PublishJournal::MaxDigestLines + 1);
    const QByteArray head = "DIARY-EXPORT 1\nPOST 2010-03-05 10:00:00\nTITLE Long\nBODY\n";
    // "Long" at 10:00 was published with one line and now has many lines, so the difference lies
    // past the lines that have digests.
    record(writeTestFile(u("short-before.txt"), head + "one line\n.\n"), {1}, true);
    // "Longer" at 11:00 already had many lines; the later file adds one more line, "edited", after
    // them.
    record(writeTestFile(u("long-before.txt"),
                         "DIARY-EXPORT 1\nPOST 2010-03-05 11:00:00\nTITLE Longer\nBODY\n" + many +
                             ".\n"),
           {1}, true);
    // Both posts keep their recorded times and titles, so each one is found as the same post,
    // changed.
    const QString after = writeTestFile(
        u("long-after.txt"),
        head + many + ".\nPOST 2010-03-05 11:00:00\nTITLE Longer\nBODY\n" + many + "edited\n.\n");
    boxes.answer({1}); // "Leave out"
    form.LoadDiaryFile(after);
    ASSERT_EQ(boxes.shown().size(), 1);
    const QString prompt = boxes.shown()[0].prompt;
    EXPECT_TRUE(prompt.startsWith(u("2 of the posts in this file were changed")))
        << prompt.toStdString();
    // Each post is listed by title and entry number, with no line saying what it now reads.
    EXPECT_TRUE(prompt.contains(u(" - Long - entry 1\r\n"))) << prompt.toStdString();
    EXPECT_TRUE(prompt.contains(u(" - Longer - entry 1\r\n"))) << prompt.toStdString();
    EXPECT_FALSE(prompt.contains(u("now reads"))) << prompt.toStdString();
    EXPECT_TRUE(titles().isEmpty());
}

// The user fixed a typo in a published post and exported the diary again: the post is
// the same post (its date and time, and title where two share a second), changed.
TEST_F(LoadPublished, APostChangedSincePublishedIsLeftOutUnlessPublishedAsNew)
{
    // Twin A and Twin B share 10:02:00, so only their titles tell them apart.
    const QByteArray posts[] = {
        "POST 2010-03-05 10:00:00\nTITLE Kept\nBODY\nbody 1\n.\n",
        "POST 2010-03-05 10:01:00\nTITLE Fixed\nBODY\nfirst line\nsecnod line\n.\n",
        "POST 2010-03-05 10:02:00\nTITLE Twin A\nBODY\ntwin a\n.\n",
        "POST 2010-03-05 10:02:00\nTITLE Twin B\nBODY\ntwin b\n.\n",
    };
    const QString before = writeTestFile(u("before.txt"), "DIARY-EXPORT 1\n" + posts[0] + posts[1] +
                                                              posts[2] + posts[3]);
    record(before, {1, 2, 3, 4}, true);
    // Post 2's second line fixed, Twin B's body changed, and a new post of a new time.
    const QString after = writeTestFile(
        u("after.txt"), "DIARY-EXPORT 1\n" + posts[0] +
                            QByteArray(posts[1]).replace("secnod", "second") + posts[2] +
                            QByteArray(posts[3]).replace("twin b", "twin b, longer") +
                            "POST 2010-03-05 10:03:00\nTITLE New\nBODY\nnew\n.\n");
    // The twins' shared second is warned of first; then the posts published before.
    boxes.answer({vbOK, 1, 1}); // OK, "Leave out", "Leave out"
    form.LoadDiaryFile(after);
    ASSERT_EQ(boxes.shown().size(), 3);
    const QString crlf = u("\r\n");
    const QString prompt = boxes.shown()[2].prompt;
    EXPECT_TRUE(prompt.startsWith(u("2 of the posts in this file were changed since they were "
                                    "published on Brivet")))
        << prompt.toStdString();
    // Line numbers count the body's lines from 1, and "secnod line" was the second body line.
    EXPECT_TRUE(prompt.contains(u(" - Fixed - entry 2") + crlf +
                                u("    line 2 now reads \"second line\"") + crlf))
        << prompt.toStdString();
    EXPECT_TRUE(prompt.contains(u(" - Twin B - entry 4") + crlf +
                                u("    line 1 now reads \"twin b, longer\"")))
        << prompt.toStdString();
    EXPECT_EQ(boxes.shown()[2].style, vbOKCancel | vbExclamation);
    // Only the post at 10:03 remains: Kept and Twin A were published before, and Fixed and Twin B
    // have changed.
    EXPECT_EQ(titles(), QStringList({u("New")}));

    form.cmdClear_Click();
    boxes.clear();
    // In the changed box, button 2 is "Publish as new".
    boxes.answer({vbOK, 1, 2}); // OK, "Leave out", "Publish as new"
    form.LoadDiaryFile(after);
    // The changed posts are queued again, in file order, together with the new post.
    EXPECT_EQ(titles(), QStringList({u("Fixed"), u("Twin B"), u("New")}));
}
