// Failures sorted and retried: the rules on their own, then the service client against
// the sandbox on 127.0.0.1 through real wget, with the boxes answered by script.
#include "platform/ui/MsgBox.h"
#include "poster/service/ErrorReporter.h"
#include "poster/service/RetryPolicy.h"
#include "poster/service/modPostSender.h"
#include "poster/service/modPublishJournal.h"
#include "poster/service/modServiceAddress.h"
#include "tests/TestSupport.h"
#include "tests/sandbox/SandboxServer.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <time.h>

namespace {
// A fixed clock for ClassifyFailure, so HTTP-date Retry-After values become fixed second counts; a
// date one hour later gives 3600.
const QDateTime Now(QDate(2026, 12, 13), QTime(11, 0, 0), Qt::UTC);

// Builds a log the way wget writes one with server responses shown: the status line, a
// Content-Length header, any extra header lines, and a closing ERROR line naming the status again.
QString answerLog(const char* status, const char* extra = "")
{
    return u("HTTP request sent, awaiting response... \n  HTTP/1.1 ") + u(status) +
           u("\n  Content-Length: 2\n") + u(extra) + u("\n2026-12-13 11:00:00 ERROR ") + u(status) +
           u(".\n");
}

TEST(RetryPolicy, FailuresAreSortedAndRetryAfterIsRead)
{
    struct Case
    {
        RequestExecuteError_Const rc;
        int wgetCode;
        QString log;
        FailureClass kind;
        int status;
        double retryAfter;
    };
    // Each case gives a request result, a wget exit code and a log, and expects a class, a status
    // and a wait, with -1 for no usable Retry-After. A lowercase header name still counts, and a
    // 500 ignores its header. A date before Now gives 0. wget code 6 with 401 is an expired
    // session, and a log with no HTTP status gives status 0.
    const Case cases[] = {
        {reeWGetReturnsError, 4, u("Connecting to 127.0.0.1:1... failed: Connection refused.\n"),
         FailureClass::Transient, 0, -1},
        {reeWGetReturnsError, 4, u("Read error (Connection reset by peer) in headers.\n"),
         FailureClass::Transient, 0, -1},
        {reeTimeLimitReached, 0, QString(), FailureClass::Transient, 0, -1},
        {reeWGetReturnsError, 8, answerLog("408 Request Timeout"), FailureClass::Transient, 408,
         -1},
        {reeWGetReturnsError, 8, answerLog("429 Too Many Requests", "  Retry-After: 30"),
         FailureClass::Transient, 429, 30},
        {reeWGetReturnsError, 8,
         answerLog("503 Service Unavailable", "  retry-after: Sun, 13 Dec 2026 12:00:00 GMT"),
         FailureClass::Transient, 503, 3600},
        // A Retry-After counts on 429 and 503 only; a date past means at once.
        {reeWGetReturnsError, 8, answerLog("500 Internal Server Error", "  Retry-After: 30"),
         FailureClass::Transient, 500, -1},
        {reeWGetReturnsError, 8,
         answerLog("503 Service Unavailable", "  Retry-After: Sun, 13 Dec 2026 10:00:00 GMT"),
         FailureClass::Transient, 503, 0},
        {reeWGetReturnsError, 8, answerLog("503 Service Unavailable", "  Retry-After: soon"),
         FailureClass::Transient, 503, -1},
        {reeWGetReturnsError, 8, answerLog("502 Bad Gateway"), FailureClass::Transient, 502, -1},
        {reeWGetReturnsError, 8, answerLog("504 Gateway Timeout"), FailureClass::Transient, 504,
         -1},
        {reeWGetReturnsError, 6, answerLog("401 Unauthorized"), FailureClass::SessionExpired, 401,
         -1},
        {reeWGetReturnsError, 8, answerLog("422 Unprocessable Entity"), FailureClass::Refused, 422,
         -1},
        {reeWGetReturnsError, 8, answerLog("403 Forbidden"), FailureClass::Refused, 403, -1},
        {reeWGetReturnsError, 8, answerLog("409 Conflict"), FailureClass::Refused, 409, -1},
        // The old log form, without the headers.
        {reeWGetReturnsError, 8, u("HTTP request sent, awaiting response... 404 Not Found\n"),
         FailureClass::Refused, 404, -1},
        {reeWGetReturnsError, 8, answerLog("501 Not Implemented"), FailureClass::Other, 501, -1},
        {reeWGetReturnsError, 8, answerLog("307 Temporary Redirect"), FailureClass::Other, 307, -1},
        {reeWGetReturnsError, 5, u("ERROR: cannot verify 127.0.0.1's certificate\n"),
         FailureClass::Other, 0, -1},
        {reeCantRunWGet, 0, QString(), FailureClass::Other, 0, -1},
    };
    for (const Case& c : cases) {
        // The class comes from the request result, wget's exit code and the log together; Now
        // matters only for date forms.
        const RequestFailure failure = ClassifyFailure(c.rc, c.wgetCode, c.log, Now);
        EXPECT_EQ(failure.kind, c.kind) << c.log.toStdString();
        EXPECT_EQ(failure.status, c.status) << c.log.toStdString();
        EXPECT_DOUBLE_EQ(failure.retryAfter, c.retryAfter) << c.log.toStdString();
    }
}

// Retry-After as RFC 9110 reads it: delay-seconds of any length, the three date forms
// compared in UTC, and of two different values the longer.
TEST(RetryPolicy, EveryRetryAfterFormIsRead)
{
    const QDateTime now(QDate(2026, 12, 13), QTime(11, 0, 0), Qt::UTC);
    struct Case
    {
        const char* value;
        double seconds;
    };
    // Leading zeros are allowed. Numbers too long for any wait are clamped to LongestRetryAfter
    // instead of refused, and of "120, 30" the longer counts. Each date form three seconds after
    // now gives 3. A zone other than GMT, a sign, a fraction, a word or an empty value gives -1.
    const Case cases[] = {
        {"3", 3},
        {"00000000003", 3},
        {"0", 0},
        {"000", 0},
        {"9999999999", LongestRetryAfter},
        {"12345678901234567890", LongestRetryAfter},
        {"999999999999999999999999999999999999999999999999999999999999", LongestRetryAfter},
        {"120, 30", 120},
        {"Sun, 13 Dec 2026 11:00:03 GMT", 3},
        {"Sunday, 13-Dec-26 11:00:03 GMT", 3},
        {"Sun Dec 13 11:00:03 2026", 3},
        {"Sun Dec  6 11:00:00 2026", 0},        // past: at once
        {"Tuesday, 13-Dec-77 11:00:03 GMT", 0}, // more than 50 years ahead: 1977
        {"Sun, 13 Dec 2026 11:00:03 UTC", -1},
        {"-3", -1},
        {"3.5", -1},
        {"\xd9\xa3", -1}, // an Arabic-Indic 3: no digit of HTTP
        {"soon", -1},
        {"", -1},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(RetryAfterSeconds(u(c.value), now), c.seconds) << c.value;

    // A date in a local daylight-saving gap is no different: Berlin skips 02:00 to 03:00 on
    // that day, and the service speaks GMT.
    const QByteArray zone = qgetenv("TZ");
    // tzset makes the C library read the changed TZ. A parse that leaned on local time would land
    // in the hour Berlin skips on that day.
    qputenv("TZ", "Europe/Berlin");
    ::tzset();
    // Three seconds before the time named below, so both forms must give exactly 3.
    const QDateTime before(QDate(2027, 3, 28), QTime(2, 29, 57), Qt::UTC);
    const double gap = RetryAfterSeconds(u("Sun, 28 Mar 2027 02:30:00 GMT"), before);
    const double asctime = RetryAfterSeconds(u("Sun Mar 28 02:30:00 2027"), before);
    // TZ is put back before any expectation, or unset if it was unset, so the rest of the run
    // keeps the original zone.
    if (zone.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", zone);
    ::tzset();
    EXPECT_DOUBLE_EQ(gap, 3);
    EXPECT_DOUBLE_EQ(asctime, 3);

    // Two headers: the longer, whichever came first; beyond any wait, a time is still named.
    for (const char* pair :
         {"  Retry-After: 99999\n  Retry-After: 1", "  Retry-After: 1\n  Retry-After: 99999"}) {
        // Two Retry-After headers in either order: 99999 wins over 1, and the time to come back is
        // now plus 99999 seconds.
        const RequestFailure failure =
            ClassifyFailure(reeWGetReturnsError, 8, answerLog("429 Too Many Requests", pair), now);
        EXPECT_DOUBLE_EQ(failure.retryAfter, 99999) << pair;
        EXPECT_EQ(failure.retryAfterTime, now.addSecs(99999)) << pair;
    }
    // A value far past any wait is clamped to LongestRetryAfter, yet retryAfterTime stays a valid
    // time more than 99 years ahead.
    const RequestFailure huge = ClassifyFailure(
        reeWGetReturnsError, 8,
        answerLog("503 Service Unavailable", "  Retry-After: 12345678901234567890"), now);
    EXPECT_DOUBLE_EQ(huge.retryAfter, LongestRetryAfter);
    EXPECT_TRUE(huge.retryAfterTime.isValid());
    EXPECT_GT(huge.retryAfterTime, now.addYears(99));
}

TEST(RetryPolicy, TheTimeToComeBackIsNamedInUtcRoundedUp)
{
    const QDateTime now(QDate(2026, 12, 13), QTime(11, 0, 10), Qt::UTC);
    // Both the clock time and the span round up to the minute. 11:00:10 plus 99999 s is 14:46:49
    // the next day, named 14:47 with its date since the day changes, and 27 h 46 min 39 s becomes
    // 27 h 47 min.
    EXPECT_EQ(ComeBackText(now.addSecs(99999), now), u("2026-12-14 14:47 UTC, in 27 h 47 min"));
    // 11:00:10 plus 90 s is 11:01:40, named 11:02, in 2 min. Plus 5 s still rounds up to a whole
    // minute.
    EXPECT_EQ(ComeBackText(now.addSecs(90), now), u("11:02 UTC, in 2 min"));
    EXPECT_EQ(ComeBackText(now.addSecs(5), now), u("11:01 UTC, in 1 min"));
    // A time on the minute stays 14:00. The 2 h 59 min 50 s to it rounds up to 3 h, and zero
    // minutes are left out.
    EXPECT_EQ(ComeBackText(QDateTime(QDate(2026, 12, 13), QTime(14, 0), Qt::UTC), now),
              u("14:00 UTC, in 3 h"));
    // Three days ahead names the date and counts days and hours; 11:00:10 rounds up to 11:01.
    EXPECT_EQ(ComeBackText(now.addDays(3), now), u("2026-12-16 11:01 UTC, in 3 days 0 h"));
}

TEST(RetryPolicy, TheWaitDoublesUpToTenMinutesWithALittleJitter)
{
    // For attempt k with a 10 s base, the least wait is 10·2^(k−1), capped at 600: k = 4 gives 80,
    // and k = 7 would give 640 and is capped. Twenty draws per k, because the jitter adds up to 10
    // %.
    for (int k = 1; k <= 12; ++k) {
        const double least = std::min(10.0 * (1 << (k - 1)), 600.0);
        for (int i = 0; i < 20; ++i) {
            const double wait = BackoffSeconds(k, 10);
            EXPECT_GE(wait, least) << k;
            EXPECT_LE(wait, least * 1.1) << k;
        }
    }
    // A base of 0 gives exactly 0, with no jitter on top.
    EXPECT_EQ(BackoffSeconds(1, 0), 0);
}

// Answers boxes from a script, then Cancel; records each.
struct Boxes : MsgBoxScript
{
    // Scripted answers come first; every box after the script is answered vbCancel.
    Boxes() : MsgBoxScript(vbCancel) {}
};

} // namespace

class Retries : public ::testing::Test
{
protected:
    // Points the globals at a fresh journal and the started sandbox. It clears the token and
    // profile so the first request logs on, resets the retry settings, and sets the first wait to
    // 1 s so retries take seconds.
    void start(const QStringList& arguments)
    {
        QString error;
        SetJournalPath(folder.filePath(u("journal.sqlite")));
        ASSERT_TRUE(sandbox.start(arguments, &error)) << error.toStdString();
        ASSERT_TRUE(SetServiceBaseAddress(sandbox.baseAddress(), &error)) << error.toStdString();
        AccessToken.clear();
        ProfileId.clear();
        LogonUserName = u("demo@brivet.example");
        LogonPassword = u("demo");
        CurrentRetrySettings() = {};
        CurrentRetrySettings().retryWait = 1;
    }
    // The retry settings and the refused-logon handler are process-wide, so each test leaves them
    // as it found them.
    void TearDown() override
    {
        CurrentRetrySettings() = {};
        SetRefusedLogonHandler({});
    }
    // The entry requests in the sandbox's log: "status nonce".
    QStringList entryRequests() const
    {
        // Matches the sandbox's access-log lines for entry posts, capturing the nonce and the
        // status code; static so it is compiled only once.
        static const QRegularExpression line(
            u("\"POST /v2/entries\\?nonce=(\\d+) HTTP[^\"]*\" (\\d+)"));
        QStringList found;
        for (auto m = line.globalMatch(sandbox.log()); m.hasNext();) {
            const auto match = m.next();
            found << match.captured(2) + u(" ") + match.captured(1);
        }
        return found;
    }

    QTemporaryDir folder;
    SandboxServer sandbox;
    Boxes boxes;
};

TEST_F(Retries, TransientFailuresCountDownAndSendTheSameRequestAgain)
{
    // A Retry-After of 7 s for the rate-limited answer. The first two boxes are answered
    // vbTimedOut and the count-down carries on, and the third is answered Retry.
    start({u("--faults"), u("none,unavailable,drop,rate-limit"), u("--retry-after"), u("7")});
    boxes.answer({vbTimedOut, vbTimedOut, vbRetry});
    ASSERT_TRUE(SendPost(post(u("One")), true, false));
    ASSERT_EQ(boxes.shown().size(), 3);
    const QString prefix =
        u("Can't send post.\n\nThe server answered: HTTP 503 Service Unavailable.");
    EXPECT_TRUE(boxes.shown()[0].prompt.startsWith(prefix))
        << boxes.shown()[0].prompt.toStdString();
    // Retry-After 7 is longer than the first wait of 1 s.
    EXPECT_TRUE(
        boxes.shown()[0].prompt.endsWith(u("\n\nRetrying in 7 s (automatic retry 1 of 8).")));
    // The second wait doubles from 1 s to 2 s, plus up to 10 % jitter, so 2 or 3 s is shown.
    EXPECT_TRUE(boxes.shown()[1].prompt.contains(u("The connection broke")));
    EXPECT_TRUE(boxes.shown()[1].prompt.contains(
        QRegularExpression(u("\n\nRetrying in [23] s \\(automatic retry 2 of 8\\)\\.\\z"))));
    EXPECT_TRUE(boxes.shown()[2].prompt.endsWith(u("Retrying in 7 s (automatic retry 3 of 8).")));
    for (const ShownBox& box : boxes.shown())
        EXPECT_EQ(box.style, vbRetryCancel | vbCritical);
    const QStringList requests = entryRequests();
    ASSERT_EQ(requests.size(), 3); // the dropped one has no line in the server's log
    // Every logged request carries the first one's nonce, so a retry resends the same request and
    // the service stores a single entry.
    for (const QString& request : requests)
        EXPECT_EQ(request.section(u(" "), 1), requests[0].section(u(" "), 1));
    EXPECT_EQ(sandbox.entries().size(), 1);
}

TEST_F(Retries, AfterTheLastAutomaticRetryTheUserDecidesWithThePlainBox)
{
    start({u("--faults"), u("none,before-store,before-store,before-store")});
    // Only two automatic retries, so the third failure shows the plain box without a count-down.
    // Retry there sends a fourth entry request, which succeeds.
    CurrentRetrySettings().automaticRetries = 2;
    boxes.answer({vbTimedOut, vbTimedOut, vbRetry});
    ASSERT_TRUE(SendPost(post(u("One")), true, false));
    ASSERT_EQ(boxes.shown().size(), 3);
    EXPECT_TRUE(boxes.shown()[1].prompt.endsWith(u("(automatic retry 2 of 2).")));
    EXPECT_FALSE(boxes.shown()[2].prompt.contains(u("Retrying in")));
    EXPECT_EQ(entryRequests().size(), 4);
}

TEST_F(Retries, NoAutomaticRetriesGivesThePlainBoxOfOld)
{
    start({u("--faults"), u("none,before-store")});
    // With no automatic retries, the first failure shows the full plain prompt, ending with wget's
    // exit code, and Cancel makes SendPost return false.
    CurrentRetrySettings().automaticRetries = 0;
    boxes.answer({vbCancel});
    EXPECT_FALSE(SendPost(post(u("One")), true, false));
    ASSERT_EQ(boxes.shown().size(), 1);
    EXPECT_EQ(boxes.shown()[0].prompt,
              u("Can't send post.\n\nThe server answered: HTTP 500 Internal Server Error.\n"
                "Internal Server Error: injected failure before storing\n\nwget exit code: 8."));
    EXPECT_EQ(boxes.shown()[0].style, vbRetryCancel | vbCritical);
}

TEST_F(Retries, ARetryAfterBeyondTheCapStopsNamingTheTime)
{
    start({u("--faults"), u("none,rate-limit"), u("--retry-after"), u("date+7200")});
    // The two-hour Retry-After exceeds the 3600 s cap, so nothing is retried. There is one request
    // and one box without a Retry button, and comeBackAt lies about two hours ahead, within 30 s.
    CurrentRetrySettings().maxRetryWait = 3600;
    EXPECT_FALSE(SendPost(post(u("One")), true, false));
    ASSERT_EQ(boxes.shown().size(), 1);
    EXPECT_EQ(boxes.shown()[0].style, vbCritical);
    const QString when = QDateTime::currentDateTime().addSecs(7200).toString(u("HH:mm"));
    EXPECT_TRUE(boxes.shown()[0].prompt.contains(u("The service asked to be sent nothing before ")))
        << boxes.shown()[0].prompt.toStdString();
    EXPECT_TRUE(LastPostFailure().comeBackAt.isValid());
    EXPECT_NEAR(QDateTime::currentDateTimeUtc().secsTo(LastPostFailure().comeBackAt), 7200, 30);
    EXPECT_EQ(entryRequests().size(), 1);
    JournalRecord record;
    QString error;
    ASSERT_TRUE(Journal().lookup(ServiceJournalScope(),
                                 PublishJournal::identity(post(u("One")).get()), &record, &error));
    EXPECT_EQ(record.state, PublishState::Sending); // not refused: it may go again later
}

TEST_F(Retries, ARefusalKeepsThePlainBoxAndIsJournaledWithItsReason)
{
    // The sandbox refuses the entry with 422, which counts as a refusal and not a transient
    // failure.
    start({u("--faults"), u("none,refuse")});
    boxes.answer({vbCancel});
    EXPECT_FALSE(SendPost(post(u("One")), true, false));
    ASSERT_EQ(boxes.shown().size(), 1);
    EXPECT_FALSE(boxes.shown()[0].prompt.contains(u("Retrying in")));
    // The failure is marked refused, and its reason, beginning with the status, is the same text
    // the journal keeps with the Refused state.
    EXPECT_TRUE(LastPostFailure().refused);
    EXPECT_TRUE(LastPostFailure().reason.startsWith(u("HTTP 422 Unprocessable Entity: ")))
        << LastPostFailure().reason.toStdString();
    JournalRecord record;
    QString error;
    const QByteArray identity = PublishJournal::identity(post(u("One")).get());
    ASSERT_TRUE(Journal().lookup(ServiceJournalScope(), identity, &record, &error));
    EXPECT_EQ(record.state, PublishState::Refused);
    EXPECT_EQ(record.refusal, LastPostFailure().reason);
    // Not stored, so it may go again: a new request, and then it is published.
    EXPECT_TRUE(SendPost(post(u("One")), true, false));
    const QStringList requests = entryRequests();
    ASSERT_EQ(requests.size(), 2);
    // The second send is a new request with another nonce, since the refused post was never
    // stored.
    EXPECT_NE(requests[0].section(u(" "), 1), requests[1].section(u(" "), 1));
    ASSERT_TRUE(Journal().lookup(ServiceJournalScope(), identity, &record, &error));
    EXPECT_EQ(record.state, PublishState::Published);
}

TEST_F(Retries, AnExpiredSessionLogsOnOnceAndSendsTheSameRequest)
{
    // With --expire-after 1, the second post's first entry request gets 401. The client then logs
    // on once more without any box and resends the same nonce, two logons in all.
    start({u("--expire-after"), u("1")});
    ASSERT_TRUE(SendPost(post(u("One")), true, false));
    ASSERT_TRUE(SendPost(post(u("Two")), true, false));
    EXPECT_TRUE(boxes.shown().isEmpty());
    const QStringList requests = entryRequests();
    ASSERT_EQ(requests.size(), 3);
    EXPECT_TRUE(requests[1].startsWith(u("401 ")));
    EXPECT_EQ(requests[1].section(u(" "), 1), requests[2].section(u(" "), 1));
    EXPECT_EQ(sandbox.log().count(u("POST /v2/sessions")), 2);
}

TEST_F(Retries, ARefusedLogonAfterExpiryTakesTheRefusedPasswordPath)
{
    start({u("--expire-after"), u("1")});
    ASSERT_TRUE(SendPost(post(u("One")), true, false));
    // The password changed on the service meanwhile: this run's no longer works.
    LogonPassword = u("changed");
    int asked = 0;
    // Runs when the renewed logon is refused; it counts the call and puts back the working
    // password.
    SetRefusedLogonHandler([&] {
        ++asked;
        LogonPassword = u("demo");
        return true;
    });
    boxes.answer({vbRetry});
    ASSERT_TRUE(SendPost(post(u("Two")), true, false));
    EXPECT_EQ(asked, 1);
    ASSERT_EQ(boxes.shown().size(), 1);
    // One box names the failed logon. Answered Retry, the entry goes out again with the nonce of
    // the request that got 401.
    EXPECT_TRUE(boxes.shown()[0].prompt.startsWith(u("Can't log on Brivet.")));
    const QStringList requests = entryRequests();
    ASSERT_EQ(requests.size(), 3);
    EXPECT_EQ(requests[1].section(u(" "), 1), requests[2].section(u(" "), 1));
}

// The window's boxes under an open-file limit: with fewer and fewer descriptors to spare,
// every post that cannot go says which limit stopped it, and its value (the limit is the
// process's own, lowered for the post and raised again).
TEST_F(Retries, AnOpenFileLimitIsNamedInTheBoxes)
{
    start({});
    int stopped = 0;
    // Sixteen runs, each with one descriptor fewer to spare above those already open.
    for (rlim_t spare = 16; spare > 0; --spare) {
        SCOPED_TRACE(spare);
        // A new journal file for each run, so no run reuses the previous run's journal.
        SetJournalPath(folder.filePath(u("limited-%1.sqlite").arg(spare)));
        AccessToken.clear();
        boxes.clear();
        rlimit saved{};
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
        // The entries in /proc/self/fd count the descriptors open now. The soft limit becomes that
        // many plus spare, and the hard limit is kept.
        const rlim_t open = static_cast<rlim_t>(QDir(u("/proc/self/fd")).count());
        const rlimit limited{open + spare, saved.rlim_max};
        ::setrlimit(RLIMIT_NOFILE, &limited);
        bool published = false;
        QString raised;
        // A RuntimeError may leave SendPost instead of a box. Its text, worded as the error
        // reporter words it, is checked along with the boxes.
        try {
            published = SendPost(post(u("Limited %1").arg(spare)), true, false);
        } catch (const RuntimeError& error) {
            raised = ErrorReporter::RunTimeErrorText(error, u("Can't send post."));
        }
        ::setrlimit(RLIMIT_NOFILE, &saved);
        if (published)
            continue;
        ++stopped;
        QString said = raised;
        for (const ShownBox& box : boxes.shown())
            said += box.prompt + u("\n");
        // Whatever stopped the post, the text must name the limit with the value set above.
        EXPECT_TRUE(said.contains(u("ulimit -n, is %1)").arg(open + spare))) << said.toStdString();
        // None of these names may appear in what the user reads.
        for (const char* wrong : {"ActiveX", "run-time error 429", "sxGetTempFileName2"})
            EXPECT_FALSE(said.contains(u(wrong))) << said.toStdString();
    }
    // More than two runs must have been stopped, so the smallest spares really hit the limit.
    EXPECT_GT(stopped, 2);
}
