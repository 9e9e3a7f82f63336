// The pieces of brivet-post without a service: its options, the commands it advises, what
// it says of a run, and a dry run through the program's run loop.
#include "platform/com/ClassRegistry.h"
#include "support/diary/DiaryFileReader.h"
#include "tests/TestSupport.h"
#include "tools/brivet-post/CommandLineRun.h"
#include "tools/brivet-post/Options.h"
#include "tools/brivet-post/ResumeCommand.h"
#include "tools/brivet-post/RunSummary.h"

#include <cstdio>
#include <gtest/gtest.h>

namespace {
// Splits a command line on single spaces and drops empty pieces, so a test can write its arguments
// as one string. A word cannot hold a space this way, which is why the quoting case below builds
// its list by hand.
QStringList words(const char* line)
{
    return u(line).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// Writes a diary of two posts to the test folder, loads it and returns its post list. The first
// post has a title and a tagged body; the second has neither. The tests use that difference to
// tell the posts apart in names and in dry-run output. A load failure is reported with the
// reader's last error but does not end the test, so each caller checks the returned pointer.
ComPtr<IDiaryPostList> diary()
{
    const auto reader = createObject<IDiaryFileReader>(CLSID_DiaryFileReader);
    EXPECT_TRUE(reader->LoadFile(writeTestFile(
        u("pieces.txt"), "DIARY-EXPORT 1\n"
                         "POST 2010-03-05 19:07:03\nTITLE One\nBODY\n[b]first[/b]\n.\n"
                         "POST 2010-03-06 10:00:00\nBODY\nsecond\n.\n")))
        << reader->LastError().toStdString();
    return reader->Posts();
}

// What was written to a temporary stream.
QString text(FILE* stream)
{
    // The stream was written through this same FILE and its position sits at the end. Without the
    // flush and the rewind, the reads below would miss buffered output or return nothing.
    std::fflush(stream);
    std::rewind(stream);
    QByteArray bytes;
    char buffer[4096];
    // Reads 4 KB blocks until fread returns 0, so output of any length is collected.
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, stream)) > 0;)
        bytes.append(buffer, static_cast<qsizetype>(n));
    return QString::fromLocal8Bit(bytes);
}
} // namespace

// Each case pairs a text with the seconds ParseDuration must return, and -1 marks a text it must
// refuse. Spaces around the value, unit words in any case, abbreviations ending in a period, and
// words for no wait are accepted. An empty text, a negative number, an unknown unit, exponent
// notation and trailing words are refused. For example, "5 min." gives 5 × 60 = 300 and "2 hours"
// gives 2 × 3600 = 7200.
TEST(BrivetPostOptions, DurationsInEveryFormTheWindowOffers)
{
    const struct
    {
        const char* text;
        double seconds;
    } cases[] = {{"90", 90},      {"2.5", 2.5},      {" 30 s ", 30},
                 {"30 sec.", 30}, {"5 min.", 300},   {"5 MINUTES", 300},
                 {"1 hr.", 3600}, {"2 hours", 7200}, {"No wait", 0},
                 {"none", 0},     {"", -1},          {"-5", -1},
                 {"5 days", -1},  {"1e3", -1},       {"5 min. later", -1}};
    // The case text is streamed with each failure so the failing row is named.
    for (const auto& c : cases)
        EXPECT_EQ(ParseDuration(u(c.text)), c.seconds) << c.text;
}

// With only a diary file, the defaults are no automatic retries, a 10-second retry wait with an
// upper wait of 3600 seconds, no wait and no time limit. No optional file or address is set, and
// the options have no conflict.
TEST(BrivetPostOptions, ValuesAndDefaults)
{
    PostOptions options;
    QString error;
    ASSERT_TRUE(ParsePostOptions(words("brivet-post diary.txt"), &options, &error));
    EXPECT_EQ(options.diaryFile, u("diary.txt"));
    EXPECT_EQ(options.retry.automaticRetries, 0);
    EXPECT_EQ(options.retry.retryWait, 10);
    EXPECT_EQ(options.retry.maxRetryWait, 3600);
    EXPECT_EQ(options.wait, 0);
    EXPECT_EQ(options.maxTime, 0);
    EXPECT_FALSE(options.journal || options.report || options.serviceAddress ||
                 options.caCertificate || options.passwordFile);
    EXPECT_TRUE(PostOptionsConflict(options).isEmpty());

    // Resets to the defaults so values left from the previous parse cannot make the next check
    // pass.
    options = {};
    // Every value option is given once, in both the separate form and the = form. The word after
    // -- becomes the diary file even though it starts with a dash.
    ASSERT_TRUE(ParsePostOptions(
        words("brivet-post --retries 3 --retry-wait=2.5 --max-retry-wait 60 --wait 90 "
              "--skip 1 --max-time 30 --journal j.sqlite --report r.csv --user a@b --remembered "
              "--keep-going --publish-again --publish-changed --skip-unconfirmed "
              "--service-address http://127.0.0.1:1 --ca-certificate ca.pem "
              "--password-file pw -- -diary.txt"),
        &options, &error))
        << error.toStdString();
    EXPECT_EQ(options.diaryFile, u("-diary.txt"));
    EXPECT_EQ(options.retry.automaticRetries, 3);
    EXPECT_EQ(options.retry.retryWait, 2.5);
    EXPECT_EQ(options.retry.maxRetryWait, 60);
    EXPECT_EQ(options.wait, 90);
    EXPECT_EQ(options.skip, 1);
    EXPECT_EQ(options.maxTime, 30);
    EXPECT_EQ(*options.journal, u("j.sqlite"));
    EXPECT_EQ(*options.report, u("r.csv"));
    EXPECT_EQ(*options.serviceAddress, u("http://127.0.0.1:1"));
    EXPECT_EQ(*options.caCertificate, u("ca.pem"));
    EXPECT_EQ(*options.passwordFile, u("pw"));
    EXPECT_EQ(options.user, u("a@b"));
    EXPECT_TRUE(options.remembered && options.keepGoing && options.publishAgain &&
                options.publishChanged && options.skipUnconfirmed);
    // Flags that were not given must stay off, so the parser sets only what it sees.
    EXPECT_FALSE(options.dryRun || options.resendUnconfirmed);

    // Help parses successfully and carries its text, which must mention an option this test sets
    // nowhere else.
    options = {};
    ASSERT_TRUE(ParsePostOptions(words("brivet-post --help"), &options, &error));
    EXPECT_TRUE(options.help);
    EXPECT_TRUE(options.helpText.contains(u("--resend-unconfirmed")));
}

// Rows with an error text must fail to parse with exactly that message. Rows with an empty error
// must parse, and PostOptionsConflict must then return the given conflict text.
TEST(BrivetPostOptions, EachWrongValueIsNamed)
{
    const struct
    {
        const char* arguments;
        const char* error; // empty: parsed, then refused taken together
        const char* conflict;
    } cases[] = {
        {"brivet-post", "give exactly one diary file (see --help)", ""},
        {"brivet-post a b", "give exactly one diary file (see --help)", ""},
        {"brivet-post --bogus a", "Unknown option 'bogus'.", ""},
        {"brivet-post --retries -1 a", "--retries takes a whole number from 0", ""},
        {"brivet-post --skip x a", "--skip takes a whole number from 0", ""},
        {"brivet-post --retry-wait inf a", "--retry-wait takes a number of seconds from 0", ""},
        {"brivet-post --max-retry-wait -1 a", "--max-retry-wait takes a number of seconds from 0",
         ""},
        {"brivet-post --wait soon a", "--wait takes seconds or a time such as \"5 min.\"", ""},
        {"brivet-post --max-time 0 a", "--max-time takes a whole number of seconds above 0", ""},
        // The first wrong one in the order they are checked.
        {"brivet-post --max-time 0 --retries x a", "--retries takes a whole number from 0", ""},
        {"brivet-post --resend-unconfirmed --skip-unconfirmed --dry-run --report r a", "",
         "give --resend-unconfirmed or --skip-unconfirmed, not both"},
        {"brivet-post --dry-run --report r a", "",
         "--dry-run writes nothing, so it takes no --report"},
        {"brivet-post --journal= a", "", "--journal takes a file name"},
    };
    for (const auto& c : cases) {
        PostOptions options;
        QString error;
        const bool parsed = ParsePostOptions(words(c.arguments), &options, &error);
        // An empty error string means the row is expected to parse.
        EXPECT_EQ(parsed, !*c.error) << c.arguments;
        EXPECT_EQ(error, u(c.error)) << c.arguments;
        // Conflicts are a second check made on options that parsed, so they are compared only
        // then.
        if (parsed) {
            EXPECT_EQ(PostOptionsConflict(options), u(c.conflict)) << c.arguments;
        }
    }
}

// ResumeCommand rebuilds the command from the original arguments, a list of options to drop and a
// list to add, always putting -- before the diary file. Dropping an option also drops the next
// word as its value, as --publish-again shows after --journal. A value joined with = leaves
// together with its option. An added option that is already present is not repeated, and a lone
// dash is kept as the file name.
TEST(BrivetPostResume, TheCommandChangesOnlyTheOptionsNamed)
{
    const struct
    {
        const char* arguments;
        QStringList drop, add;
        const char* command;
    } cases[] = {
        {"brivet-post --user a@b --publish-again diary.txt",
         {u("--publish-again")},
         {},
         "brivet-post --user a@b -- diary.txt"},
        // A value given apart goes with its option; one given with = is part of it.
        {"brivet-post --journal --publish-again diary.txt",
         {u("--journal")},
         {},
         "brivet-post -- diary.txt"},
        {"brivet-post --journal=j --skip-unconfirmed d.txt",
         {u("--skip-unconfirmed"), u("--journal")},
         {u("--resend-unconfirmed")},
         "brivet-post --resend-unconfirmed -- d.txt"},
        // An option added is not added twice; what follows -- stays a file name.
        {"brivet-post --keep-going -- --publish-again",
         {},
         {u("--keep-going")},
         "brivet-post --keep-going -- --publish-again"},
        {"brivet-post --wait 5 - ", {}, {}, "brivet-post --wait 5 -- -"},
    };
    // The arguments are streamed with each failure so the failing row is named.
    for (const auto& c : cases)
        EXPECT_EQ(ResumeCommand(words(c.arguments), c.drop, c.add), u(c.command)) << c.arguments;
    // Words the shell would split or expand are quoted.
    EXPECT_EQ(ResumeCommand({u("brivet-post"), u("my diary;.txt")}, {}, {}),
              u("brivet-post -- 'my diary;.txt'"));
}

// ResumeAdvice picks its opening sentence from the stopped post's flags and ends with the command
// to run next. post.index is zero-based, so index 2 is shown as post 3. Starting from
// --publish-again and --skip-unconfirmed, the cases go like this. A plain stop or a post with
// nothing sent drops --publish-again. A refusal, by the service or in the journal, adds
// --keep-going. An unconfirmed post swaps --skip-unconfirmed for --resend-unconfirmed. An
// unconfirmed post that was then refused also keeps --publish-again.
TEST(BrivetPostResume, AdviceFitsWhatBecameOfThePost)
{
    const QStringList arguments = words("brivet-post --publish-again --skip-unconfirmed d.txt");
    const QDateTime now = QDateTime(QDate(2026, 1, 2), QTime(10, 0), Qt::UTC);
    StoppedPost post;
    post.index = 2;
    const struct
    {
        void (*set)(StoppedPost&);
        const char* starts;
        const char* command;
    } cases[] = {
        {[](StoppedPost&) {}, "To go on, run: ", "brivet-post --skip-unconfirmed -- d.txt"},
        {[](StoppedPost& p) { p.nothingSent = true; }, "Nothing was sent for post 3.",
         "brivet-post --skip-unconfirmed -- d.txt"},
        {[](StoppedPost& p) { p.refused = true; }, "The service refused post 3,",
         "brivet-post --skip-unconfirmed --keep-going -- d.txt"},
        {[](StoppedPost& p) { p.journalRefused = true; }, "The service refused post 3,",
         "brivet-post --skip-unconfirmed --keep-going -- d.txt"},
        {[](StoppedPost& p) { p.journalSending = true; },
         "Post 3 is unconfirmed: the service may have stored it. To go on,",
         "brivet-post --resend-unconfirmed -- d.txt"},
        {[](StoppedPost& p) {
             p.journalSending = true;
             p.journalRefusal = QStringLiteral("too long");
         },
         "Post 3 is unconfirmed: the service may have stored it (an answer was lost), and then "
         "refused it (too long).",
         "brivet-post --publish-again --resend-unconfirmed -- d.txt"},
    };
    for (const auto& c : cases) {
        // Each row sets its flags on a fresh copy of the base post, so one row's flags never reach
        // the next.
        StoppedPost p = post;
        c.set(p);
        const QString advice = ResumeAdvice(arguments, p, now);
        EXPECT_TRUE(advice.startsWith(u(c.starts))) << advice.toStdString();
        EXPECT_TRUE(advice.endsWith(u(c.command))) << advice.toStdString();
    }
    // A come-back time 90 seconds after now makes the advice open with the pause instead.
    post.comeBackAt = now.addSecs(90);
    EXPECT_TRUE(ResumeAdvice(arguments, post, now)
                    .startsWith(u("The service asked for a pause: go on not before ")));
    // SkipUnconfirmedCommand swaps --resend-unconfirmed for --skip-unconfirmed and puts -- before
    // the file.
    EXPECT_EQ(SkipUnconfirmedCommand(words("brivet-post --resend-unconfirmed d.txt")),
              u("brivet-post --skip-unconfirmed -- d.txt"));
}

// FinishedSummary takes the tally, a dry-run flag and a number. A dry run reports that number as
// the posts shown, while a real run reports the tally's published count out of the total. Each
// nonzero count of posts left out, refused or unconfirmed adds its own sentence, so every post is
// accounted for. Here 2 + 1 + 1 + 1 = 5.
TEST(BrivetPostSummary, TheLastLineCountsEveryPost)
{
    RunTally tally;
    tally.total = 5;
    tally.published = 2;
    EXPECT_EQ(FinishedSummary(tally, false, 2), u("Published 2 of 5 posts."));
    EXPECT_EQ(FinishedSummary(tally, true, 3), u("Dry run: 3 of 5 posts shown, nothing sent."));
    tally.refused = 1;
    tally.unconfirmed = 1;
    tally.leftOut = 1;
    EXPECT_EQ(FinishedSummary(tally, false, 5),
              u("Published 2 of 5 posts. 1 more were not sent: published before. 1 refused by "
                "the service (see above), not published. 1 left unconfirmed: the service may "
                "have stored them (see above); check them on Brivet, then send them again with "
                "--resend-unconfirmed or leave them out with --skip-unconfirmed."));
    // HaltedSummary takes a zero-based index, so 3 names post 4 of 5. Its text says that post was
    // published but the journal could not record it.
    EXPECT_TRUE(HaltedSummary(tally, 3).startsWith(
        u("Stopped after post 4 of 5: it was published, but the publish journal could not")));
    EXPECT_TRUE(HaltedSummary(tally, 3).contains(
        u("Published 2 posts in this run. 1 more were not sent: published before. The journal")));
    // With index 4 this names post 5 of 5. The advice text is appended as the last sentence, after
    // the counts.
    EXPECT_TRUE(NotPublishedSummary(tally, 4, u("ADVICE"))
                    .startsWith(u("Post 5 of 5 was not published; 2 published in this run. 1 "
                                  "refused by the service")));
    EXPECT_TRUE(NotPublishedSummary(tally, 4, u("ADVICE")).endsWith(u(". ADVICE")));
}

// PostName numbers posts from 1 out of the total and adds the date, plus the quoted title when
// there is one. PlanSummary returns no lines for an empty plan. With the counts set and one
// changed post, it gives four lines in a fixed order: the posts published again, with the date of
// the last one; a line on those already published again; the changed post; and the unconfirmed
// posts left out.
TEST(BrivetPostSummary, ThePlanNamesThePostsLeftOut)
{
    const auto posts = diary();
    ASSERT_TRUE(posts);
    EXPECT_EQ(PostName(posts.get(), 0), u("Post 1 of 2 (2010-03-05 19:07:03, \"One\")"));
    EXPECT_EQ(PostName(posts.get(), 1), u("Post 2 of 2 (2010-03-06 10:00:00)"));
    JournalPlan plan;
    EXPECT_TRUE(PlanSummary(posts.get(), plan, false, false).isEmpty());
    plan.publishedBefore = 1;
    plan.publishingAgain = 2;
    plan.unconfirmedLeftOut = 3;
    plan.lastPublished = QDateTime(QDate(2026, 1, 2), QTime(10, 0), Qt::UTC);
    ChangedPost changed;
    changed.index = 1;
    changed.entryId = u("42");
    changed.publishedAt = plan.lastPublished;
    plan.changed << changed;
    // With the third argument true, the changed post's line ends by pointing to --publish-changed.
    // With only the fourth true, it ends by saying the earlier entry stays.
    const QStringList lines = PlanSummary(posts.get(), plan, true, false);
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines[0].startsWith(u("Publishing again 2 posts published before (the last of "
                                      "them on 2026-01-02T10:00:00")));
    EXPECT_TRUE(lines[1].endsWith(u("They were published again already, by a run of this "
                                    "choice that did not end.")));
    EXPECT_TRUE(lines[2].startsWith(u("Post 2 of 2 (2010-03-06 10:00:00) was ")));
    EXPECT_TRUE(lines[2].endsWith(u("run again with --publish-changed.")));
    EXPECT_EQ(lines[3], u("Left out 3 unconfirmed posts (--skip-unconfirmed)."));
    EXPECT_TRUE(PlanSummary(posts.get(), plan, false, true)[2].endsWith(
        u("the entry published before stays.")));
}

// UploadPosts runs the run loop with an output and an error stream, the post list, the plan, the
// options and the arguments. In a dry run it prints each queued post, numbered by its place in the
// file, with the body it would send, and ends with the dry-run line. Only index 1 is queued, so
// post 2 is shown and the first post's body never appears.
TEST(BrivetPostRun, ADryRunShowsEachQueuedBodyThroughTheRunLoop)
{
    const auto posts = diary();
    ASSERT_TRUE(posts);
    FILE* out = std::tmpfile();
    FILE* err = std::tmpfile();
    ASSERT_TRUE(out && err);
    JournalPlan plan;
    plan.queue = {1};
    // One report slot per post in the file, indexed like the posts. The queued post's slot must
    // end with the NotSent outcome.
    plan.reports.resize(2);
    RunOptions options;
    options.dryRun = true;
    EXPECT_TRUE(UploadPosts({out, err}, posts.get(), &plan, options, {u("brivet-post")}));
    const QString shown = text(out);
    // Numbered by the file, only the queued post, and its body as it would be sent.
    EXPECT_TRUE(shown.startsWith(u("Uploading post 2 of 2\n"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(u("second"))) << shown.toStdString();
    EXPECT_FALSE(shown.contains(u("first"))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(u("Dry run: 1 of 2 posts shown, nothing sent.\n")))
        << shown.toStdString();
    // A dry run writes nothing to the error stream.
    EXPECT_EQ(text(err), QString());
    EXPECT_EQ(plan.reports[1].outcome, PostOutcome::NotSent);
    // Streams from tmpfile are removed when they are closed.
    std::fclose(out);
    std::fclose(err);
}
