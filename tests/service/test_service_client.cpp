// The service client against the sandbox Brivet service on 127.0.0.1, through the
// request component and real wget, over http and https.
#include "platform/com/RuntimeError.h"
#include "platform/ui/MsgBox.h"
#include "poster/convert/modConverter.h"
#include "poster/service/modCommon.h"
#include "poster/service/modPostSender.h"
#include "poster/service/modPublishJournal.h"
#include "poster/service/modServiceAddress.h"
#include "tests/TestSupport.h"
#include "tests/sandbox/SandboxServer.h"

#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTcpServer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
// The requests of one path in the sandbox's log, in order.
QStringList requestsTo(const SandboxServer& sandbox, const QString& path)
{
    // Captures the path with its nonce query, so a log line holding "POST /v2/sessions?nonce=42
    // HTTP" yields "/v2/sessions?nonce=42". Keeping the nonce lets tests tell a resent request
    // from a new one. The expression is static, so it is compiled once.
    static const QRegularExpression line(u("\"POST (/v2/\\w+\\?nonce=\\d+) HTTP"));
    QStringList found;
    auto matches = line.globalMatch(sandbox.log());
    while (matches.hasNext()) {
        const QString request = matches.next().captured(1);
        // A prefix test is enough because each captured request starts with its path, and the path
        // is followed by "?nonce=".
        if (request.startsWith(path))
            found << request;
    }
    return found;
}

// Answers boxes from a script, then Cancel; records each.
struct Boxes : MsgBoxScript
{
    Boxes() : MsgBoxScript(vbCancel) {}
};

// Drops the token and profile so the next SendPost has to log on again, and restores the sandbox's
// demo credentials. Tests that need a refused logon overwrite LogonPassword after this call.
void resetSession()
{
    AccessToken.clear();
    ProfileId.clear();
    LogonUserName = u("demo@brivet.example");
    LogonPassword = u("demo");
}
} // namespace

// The bool parameter chooses the transport: false runs every test over http, and true runs it over
// https with --tls and the sandbox's CA certificate.
class ServiceClient : public ::testing::TestWithParam<bool>
{
protected:
    // Starts a sandbox of its own for the test, over https when the parameter says so.
    void startSandbox(QStringList arguments = {})
    {
        if (GetParam())
            arguments << u("--tls");
        QString error;
        // Each fixture has its own temporary folder, so every test starts with an empty journal.
        // Records left by earlier tests therefore cannot mark a post as already published.
        SetJournalPath(journalFolder.filePath(u("journal.sqlite")));
        ASSERT_TRUE(sandbox.start(arguments, &error)) << error.toStdString();
        // The address, and the port in it, come from the sandbox that was just started.
        ASSERT_TRUE(SetServiceBaseAddress(sandbox.baseAddress(), &error)) << error.toStdString();
        if (GetParam()) {
            // Hands the client the sandbox's CA certificate so the https connection can be checked
            // against it.
            ASSERT_TRUE(SetExtraCACertificate(sandbox.caCertificate(), &error))
                << error.toStdString();
        }
        // This runs last, so each test begins logged off with the demo credentials.
        resetSession();
    }

    QTemporaryDir journalFolder;
    SandboxServer sandbox;
    // Records every message box the code under test shows. The tests script its answers with
    // answer() and empty it with clear().
    Boxes boxes;
};

TEST_P(ServiceClient, OneLogonPublishesManyPostsWithTheirPermissions)
{
    startSandbox();
    // The first SendPost logs on, and that sets AccessToken and ProfileId. The adult flag of the
    // entry follows post()'s third argument, as the checks below show.
    ASSERT_TRUE(SendPost(post(u("Adult"), u("[b]one[/b]"), true), true, false));
    const QString token = AccessToken;
    EXPECT_FALSE(token.isEmpty());
    EXPECT_EQ(ProfileId, u("100001"));
    ASSERT_TRUE(SendPost(post(u("Open"), u("two")), true, false));
    ASSERT_TRUE(SendPost(post(QString(), u("three")), false, true));
    // An unchanged token shows that the second and third posts reused the first session.
    EXPECT_EQ(AccessToken, token);
    EXPECT_TRUE(boxes.shown().isEmpty());

    // One sessions request for three posts: only the first send logged on.
    EXPECT_EQ(requestsTo(sandbox, u("/v2/sessions")).size(), 1);
    const QJsonArray entries = sandbox.entries();
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries[0].toObject()[u("title")].toString(), u("Adult"));
    // The [b] markup of the body reaches the service converted to <b>.
    EXPECT_EQ(entries[0].toObject()[u("content")].toString(), u("<b>one</b>"));
    EXPECT_TRUE(entries[0].toObject()[u("adult")].toBool());
    EXPECT_FALSE(entries[0].toObject()[u("feed")].toBool());
    for (int i : {1, 2}) {
        EXPECT_FALSE(entries[i].toObject()[u("adult")].toBool());
        EXPECT_TRUE(entries[i].toObject()[u("feed")].toBool());
    }
    // A null QString title arrives as an empty string.
    EXPECT_EQ(entries[2].toObject()[u("title")].toString(), QString());
}

TEST_P(ServiceClient, TextArrivesExactly)
{
    startSandbox();
    // The title mixes characters that need escaping on the way: a tab, double quotes, a backslash,
    // CR LF and a form feed.
    const QString title = u("Tab\there, \"quoted\", back\\slash,\r\nnext line \x0c/");
    const QString body =
        u("Привет, мир!\r\n[i]Ёлка[/i] \"в лесу\" \\ C:\\path\r\n\ttab 😀 </script>");
    ASSERT_TRUE(SendPost(post(title, body), true, false));
    const QJsonObject entry = sandbox.entries().last().toObject();
    EXPECT_EQ(entry[u("title")].toString(), LineBreaksToLF(title));
    // The expected content is the converter's output with line breaks normalized. For example,
    // "\r\n" after "мир!" ends up as "<br />\n", which the next line checks.
    EXPECT_EQ(entry[u("content")].toString(), LineBreaksToLF(ConvertPostBody(body, true)));
    EXPECT_TRUE(entry[u("content")].toString().startsWith(u("Привет, мир!<br />\n<i>Ёлка</i>")));
}

TEST_P(ServiceClient, LoneSurrogatesTravelAsReplacementCharacters)
{
    startSandbox();
    // A high surrogate and a low surrogate with "x" between them cannot form a pair, so each
    // arrives as U+FFFD. The intact emoji appended to the body passes through unchanged.
    const QString lone = QString(QChar(0xD83D)) + u("x") + QString(QChar(0xDE00));
    ASSERT_TRUE(SendPost(post(lone, lone + u("😀")), true, false));
    const QJsonObject entry = sandbox.entries().last().toObject();
    EXPECT_EQ(entry[u("title")].toString(), u("\uFFFDx\uFFFD"));
    EXPECT_EQ(entry[u("content")].toString(), u("\uFFFDx\uFFFD😀"));
}

TEST_P(ServiceClient, WrongPasswordRetriesTheSameRequestThenCancels)
{
    startSandbox();
    LogonPassword = u("wrong");
    // Three Retry answers and then Cancel give four boxes and four session requests in all.
    boxes.answer({vbRetry, vbRetry, vbRetry, vbCancel});
    EXPECT_FALSE(SendPost(post(u("t"), u("b")), true, false));
    ASSERT_EQ(boxes.shown().size(), 4);
    for (const ShownBox& box : boxes.shown()) {
        EXPECT_EQ(box.style, vbRetryCancel | vbCritical);
        EXPECT_EQ(box.title, u("Olvane - Brivet poster"));
        EXPECT_TRUE(box.prompt.startsWith(u("Can't log on Brivet.\n\n")));
        EXPECT_TRUE(box.prompt.contains(u("HTTP 401"))) << box.prompt.toStdString();
        EXPECT_TRUE(box.prompt.contains(u("wget exit code: 6."))) << box.prompt.toStdString();
    }
    const QStringList sessions = requestsTo(sandbox, u("/v2/sessions"));
    ASSERT_EQ(sessions.size(), 4);
    // Retry resends the very same request, so all four requests carry the first one's nonce.
    EXPECT_EQ(sessions.count(sessions.first()), 4); // one nonce for all four
    EXPECT_TRUE(requestsTo(sandbox, u("/v2/entries")).isEmpty());
    // After every logon was refused, no token is kept.
    EXPECT_TRUE(AccessToken.isEmpty());
    EXPECT_TRUE(sandbox.entries().isEmpty());
}

// Installs a handler for refused credentials for one test; each call takes the next
// scripted password, or gives up when none is left.
class RefusedLogonScript
{
public:
    // The handler is installed here and removed in the destructor. The lambda captures this, so
    // the object has to outlive every call made during its test.
    explicit RefusedLogonScript(QStringList passwords) : m_passwords(std::move(passwords))
    {
        SetRefusedLogonHandler([this] {
            // Calls are counted even when the script gives up, so tests can check how often
            // refused credentials reached the handler.
            ++calls;
            if (m_passwords.isEmpty())
                return false;
            // Passwords are used in order. Returning true asks for a new logon with the retyped
            // password.
            LogonPassword = m_passwords.takeFirst();
            return true;
        });
    }
    // An empty handler removes the script, so later tests see no handler.
    ~RefusedLogonScript() { SetRefusedLogonHandler({}); }
    int calls = 0;

private:
    QStringList m_passwords;
};

// Traced: "wrong" is refused and the handler supplies "still wrong". That new logon is refused
// too, and the handler supplies "demo", which succeeds. The result is two handler calls, two boxes
// and three session requests.
TEST_P(ServiceClient, RefusedCredentialsAreTypedAgainAndSentInANewLogon)
{
    startSandbox();
    LogonPassword = u("wrong");
    RefusedLogonScript retype({u("still wrong"), u("demo")});
    boxes.answer({vbRetry, vbRetry});
    ASSERT_TRUE(SendPost(post(u("t"), u("b")), true, false));
    EXPECT_EQ(retype.calls, 2);
    ASSERT_EQ(boxes.shown().size(), 2);
    EXPECT_TRUE(boxes.shown()[1].prompt.contains(u("HTTP 401")));
    const QStringList sessions = requestsTo(sandbox, u("/v2/sessions"));
    ASSERT_EQ(sessions.size(), 3);
    // Unlike Retry, each retyped logon is a new request with a nonce of its own.
    EXPECT_EQ(QSet<QString>(sessions.begin(), sessions.end()).size(), 3); // a new nonce each
    EXPECT_EQ(sandbox.entries().size(), 1);

    // Giving up in the window is Cancel: nothing more is sent.
    resetSession();
    LogonPassword = u("wrong");
    // With an empty script, the handler returns false at its first call.
    RefusedLogonScript giveUp({});
    boxes.answer({vbRetry});
    EXPECT_FALSE(SendPost(post(u("t2"), u("b2")), true, false));
    EXPECT_EQ(giveUp.calls, 1);
    // Exactly one more session request is sent: the one refused before the user gave up.
    EXPECT_EQ(requestsTo(sandbox, u("/v2/sessions")).size(), 4);
    EXPECT_EQ(sandbox.entries().size(), 1);
}

TEST_P(ServiceClient, OtherLogonFailuresRetryTheSameRequest)
{
    // The sandbox is told to fail twice before storing. As checked below, the client takes those
    // failures as something other than refused credentials.
    startSandbox({u("--faults"), u("before-store,before-store")});
    RefusedLogonScript retype({u("never asked")});
    boxes.answer({vbRetry, vbRetry});
    ASSERT_TRUE(SendPost(post(u("t"), u("b")), true, false));
    // The handler never runs: only refused credentials reach it, and these faults are not
    // refusals.
    EXPECT_EQ(retype.calls, 0);
    const QStringList sessions = requestsTo(sandbox, u("/v2/sessions"));
    ASSERT_EQ(sessions.size(), 3);
    EXPECT_EQ(sessions.count(sessions.first()), 3);
    // The password stays as it was because nothing retyped it.
    EXPECT_EQ(LogonPassword, u("demo"));
}

TEST_P(ServiceClient, RetryAfterAnAnswerLostAfterStoringPublishesOnce)
{
    // As the assertions show, the logon goes through, while the first entry request is answered
    // with HTTP 500 although the sandbox stored it.
    startSandbox({u("--faults"), u("none,after-store")});
    boxes.answer({vbRetry});
    ASSERT_TRUE(SendPost(post(u("Once"), u("only once")), true, false));
    ASSERT_EQ(boxes.shown().size(), 1);
    EXPECT_TRUE(boxes.shown()[0].prompt.startsWith(u("Can't send post.\n\n")));
    EXPECT_TRUE(boxes.shown()[0].prompt.contains(u("HTTP 500")));
    const QStringList entries = requestsTo(sandbox, u("/v2/entries"));
    ASSERT_EQ(entries.size(), 2);
    // Both requests carry one nonce, and the sandbox keeps a single entry for them.
    EXPECT_EQ(entries[0], entries[1]);
    EXPECT_EQ(sandbox.entries().size(), 1);
}

TEST_P(ServiceClient, SendingAgainAfterCancelPublishesOnce)
{
    // The service stored the entry but answered with an error and the user gave up; the
    // next Send of the same post must not publish it a second time.
    startSandbox({u("--faults"), u("none,after-store")});
    boxes.answer({vbCancel});
    const auto queued = post(u("Stored"), u("but not confirmed"));
    // Cancel makes this send fail, but the post keeps its nonce for the next attempt.
    EXPECT_FALSE(SendPost(queued, true, false));
    // Sending the same post again reuses that nonce, so the service stores nothing new.
    EXPECT_TRUE(SendPost(queued, true, false));
    const QStringList entries = requestsTo(sandbox, u("/v2/entries"));
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0], entries[1]);
    EXPECT_EQ(sandbox.entries().size(), 1);
    // Once confirmed, the same text is not sent again unless the user chose so.
    const auto again = post(u("Stored"), u("but not confirmed"));
    EXPECT_TRUE(SendPost(again, true, false));
    // SendPost reports success, yet nothing was sent: the post was left out, and the count of
    // entry requests stays at 2.
    EXPECT_TRUE(TakePostLeftOut());
    EXPECT_EQ(requestsTo(sandbox, u("/v2/entries")).size(), 2);
    JournalRecord published;
    QString error;
    ASSERT_TRUE(Journal().lookup(ServiceJournalScope(), PublishJournal::identity(again.get()),
                                 &published, &error));
    // With the record's id, the next send goes out as a new entry. TakePostLeftOut is then false,
    // and the sandbox holds two entries.
    AllowPublishingAgain(again.get(), published.id);
    EXPECT_TRUE(SendPost(again, true, false));
    EXPECT_FALSE(TakePostLeftOut());
    EXPECT_EQ(sandbox.entries().size(), 2);
}

TEST_P(ServiceClient, RejectedTokenLogsOnOnceAgainThenAsksTheUser)
{
    // Each upload's first 401 brings one new logon and the same request again; a token
    // refused even then goes to the Retry/Cancel box.
    startSandbox({u("--reject-token")});
    // Traced: upload a logs on (session 1), gets 401 on entry e0, logs on again (session 2) and
    // resends e0 as e1. It gets 401 again, and box 1 answers Cancel. Upload b sends e2 with the
    // kept token, gets 401, logs on (session 3) and resends it as e3, which is refused, so box 2
    // answers Retry. The resend e4 is refused, and box 3 answers Cancel.
    boxes.answer({vbCancel, vbRetry, vbCancel});
    EXPECT_FALSE(SendPost(post(u("a"), u("a")), true, false));
    EXPECT_FALSE(SendPost(post(u("b"), u("b")), true, false));
    EXPECT_EQ(boxes.shown().size(), 3);
    EXPECT_EQ(requestsTo(sandbox, u("/v2/sessions")).size(), 3);
    const QStringList entries = requestsTo(sandbox, u("/v2/entries"));
    ASSERT_EQ(entries.size(), 5);
    EXPECT_EQ(entries[0], entries[1]);
    EXPECT_EQ(entries[2], entries[4]);
    // The token from the last logon is kept, though the service refused it.
    EXPECT_FALSE(AccessToken.isEmpty());
    EXPECT_TRUE(sandbox.entries().isEmpty());
}

// The names of the two instances end in http and https.
INSTANTIATE_TEST_SUITE_P(HttpAndHttps, ServiceClient, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "https" : "http"; });

// A server that answers every logon with a reply the sandbox never gives.
class OddReply : public ::testing::Test
{
protected:
    // Writes the reply to a file and starts the Python reply server with that file and the status.
    // The port is the server's first output line, trimmed, without its first five characters. The
    // status defaults to 201.
    void serve(const QByteArray& reply, const QString& status = u("201"))
    {
        const QString file = writeTestFile(u("reply.json"), reply);
        server.start(u("python3"),
                     {sourceFolder() + u("/tests/service/reply_server.py"), file, status});
        // Waits at most ten seconds for the server to print its first line.
        ASSERT_TRUE(server.waitForReadyRead(10000));
        const QString port = QString::fromLatin1(server.readLine()).trimmed().mid(5);
        QString error;
        ASSERT_TRUE(SetServiceBaseAddress(u("http://127.0.0.1:") + port, &error));
        resetSession();
    }
    void TearDown() override
    {
        // Stops the process and waits for it to end. The loops below call this between cases, so
        // the same QProcess can start a new server for the next case.
        server.kill();
        server.waitForFinished();
    }
    QProcess server;
    Boxes boxes;
};

TEST_F(OddReply, UnusableSessionRepliesSendNoEntry)
{
    // Four unusable answers: the fields nested in another shape, the profile given as a string, an
    // empty token, and a token whose bytes are not valid UTF-8.
    for (const QByteArray& reply : {QByteArray(R"({"data":{"attributes":{"profile":123}}})"),
                                    QByteArray(R"({"access-token":"abc","profile":"123"})"),
                                    QByteArray(R"({"access-token":"","profile":123})"),
                                    QByteArray("{\"access-token\":\"\xff\xfe\",\"profile\":5}")}) {
        serve(reply);
        // The recorder lives as long as the fixture, so it is emptied before each case.
        boxes.clear();
        EXPECT_FALSE(SendPost(post(u("t"), u("b")), true, false));
        ASSERT_EQ(boxes.shown().size(), 1);
        EXPECT_TRUE(boxes.shown()[0].prompt.startsWith(
            u("Can't log on Brivet: error parsing server response.")));
        EXPECT_TRUE(AccessToken.isEmpty());
        TearDown();
    }
}

TEST_F(OddReply, APageOrABrokenTokenInPlaceOfTheSessionIsNamed)
{
    serve("<!DOCTYPE html>\n<html><body>Sign in to the network</body></html>\n", u("200"));
    // Read before sending, because the expected message names this address.
    const QString address = ServiceBaseAddress();
    EXPECT_FALSE(SendPost(post(u("t"), u("b")), true, false));
    ASSERT_EQ(boxes.shown().size(), 1);
    EXPECT_EQ(boxes.shown()[0].prompt,
              u("Can't log on Brivet: the logon at %1 was answered by something that is not "
                "Brivet (it sent a web page).")
                  .arg(address));
    // A plain critical box with no Retry: sending the same logon again is not offered here.
    EXPECT_EQ(boxes.shown()[0].style, vbCritical);
    TearDown();

    // A token that no header line can carry ends the logon: no upload goes with it.
    serve("{\"access-token\":\"abc\rX-Injected: 1\",\"profile\":5}");
    boxes.clear();
    EXPECT_FALSE(SendPost(post(u("t"), u("b")), true, false));
    ASSERT_EQ(boxes.shown().size(), 1);
    EXPECT_TRUE(boxes.shown()[0].prompt.startsWith(
        u("Can't log on Brivet: error parsing server response.")));
    EXPECT_TRUE(boxes.shown()[0].prompt.contains(u("line break")))
        << boxes.shown()[0].prompt.toStdString();
    EXPECT_TRUE(AccessToken.isEmpty());
}

TEST_F(OddReply, OnlyRefusedCredentialsAskForNewOnes)
{
    const struct
    {
        const char* status;
        bool refused;
    } cases[] = {{"401", true}, {"403", true}, {"404", false}, {"500", false}};
    for (const auto& c : cases) {
        // The same error body is served with each status. Only the status decides whether the
        // credentials count as refused.
        serve(R"({"errors":[{"title":"no"}]})", QString::fromLatin1(c.status));
        RefusedLogonScript retype({});
        boxes.clear();
        boxes.answer({vbRetry, vbCancel});
        EXPECT_FALSE(LogOn()) << c.status;
        // Only 401 and 403 reach the handler. Its empty script gives up at its first call.
        EXPECT_EQ(retype.calls, c.refused ? 1 : 0) << c.status;
        // Refused: the window's answer ends it; otherwise the same request went again.
        EXPECT_EQ(boxes.shown().size(), c.refused ? 1 : 2) << c.status;
        TearDown();
    }
}

TEST(ServiceClientFailures, RefusedConnectionIsNamed)
{
    // Listens on a port the system chooses, notes its number and closes it, so that a connection
    // to that port is refused.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress(u("127.0.0.1"))));
    const quint16 port = probe.serverPort();
    probe.close();
    QString error;
    ASSERT_TRUE(SetServiceBaseAddress(u("http://127.0.0.1:%1").arg(port), &error));
    resetSession();
    Boxes boxes;
    boxes.answer({vbCancel});
    EXPECT_FALSE(LogOn());
    ASSERT_EQ(boxes.shown().size(), 1);
    EXPECT_TRUE(boxes.shown()[0].prompt.contains(u("refused the connection")))
        << boxes.shown()[0].prompt.toStdString();
    // The prompt names wget's exit code as well as the refusal.
    EXPECT_TRUE(boxes.shown()[0].prompt.contains(u("wget exit code: 4.")));
}

// A service whose entry replies confirm nothing (or, "entry", confirm as Brivet does),
// and a publish journal of the test's own.
class EntryReply : public ::testing::Test
{
protected:
    // Points the journal at the fixture's folder first, then starts the entry reply server of the
    // given kind and reads its port in the same way OddReply does.
    void serve(const QString& kind)
    {
        SetJournalPath(folder.filePath(u("journal.sqlite")));
        server.start(u("python3"),
                     {sourceFolder() + u("/tests/service/entry_reply_server.py"), kind});
        ASSERT_TRUE(server.waitForReadyRead(10000));
        const QString port = QString::fromLatin1(server.readLine()).trimmed().mid(5);
        QString error;
        ASSERT_TRUE(SetServiceBaseAddress(u("http://127.0.0.1:") + port, &error));
        resetSession();
    }
    // The request lines the server has seen so far.
    QStringList requests()
    {
        // Waits until 300 ms pass with no new output, then stores each complete non-empty line.
        // Lines read here are consumed from the process, so seen keeps them for later calls.
        while (server.waitForReadyRead(300)) {
        }
        while (server.canReadLine())
            if (const QString line = QString::fromLatin1(server.readLine()).trimmed();
                !line.isEmpty())
                seen << line;
        return seen;
    }
    QStringList entryRequests()
    {
        // Only the entry uploads, such as "POST /v2/entries?nonce=5 HTTP/1.1".
        return requests().filter(QRegularExpression(u("^POST /v2/entries\\?")));
    }
    // Opens the journal and looks the post up by its identity. EXPECT is used rather than ASSERT
    // because gtest's ASSERT macros only work in functions that return void.
    JournalRecord recorded(const ComPtr<IDiaryPost>& queued)
    {
        JournalRecord record;
        QString error;
        EXPECT_TRUE(OpenJournal(&error)) << error.toStdString();
        EXPECT_TRUE(Journal().lookup(ServiceJournalScope(), PublishJournal::identity(queued.get()),
                                     &record, &error))
            << error.toStdString();
        return record;
    }
    void TearDown() override
    {
        server.kill();
        server.waitForFinished();
        seen.clear();
        // Clearing the seen lines and the journal path lets a loop start its next case from
        // nothing.
        SetJournalPath({});
    }
    QTemporaryDir folder;
    QProcess server;
    QStringList seen;
    Boxes boxes;
};

TEST_F(EntryReply, RepliesThatConfirmNoEntryNeverCountAsPublished)
{
    const struct
    {
        const char* kind;
        const char* status; // nullptr: the request may also fail outright
    } cases[] = {{"html", "200"}, {"202", "202"}, {"204", "204"}, {"redirect", nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        serve(u(c.kind));
        boxes.clear();
        // Retry once, then Cancel: two boxes and two identical requests.
        boxes.answer({vbRetry, vbCancel});
        const auto queued = post(u("Kind ") + u(c.kind), u("body"));
        EXPECT_FALSE(SendPost(queued, true, false));
        ASSERT_EQ(boxes.shown().size(), 2);
        for (const ShownBox& box : boxes.shown()) {
            EXPECT_EQ(box.style, vbRetryCancel | vbCritical);
            EXPECT_TRUE(box.prompt.startsWith(u("Can't send post.\n\n")))
                << box.prompt.toStdString();
            if (c.status) {
                EXPECT_TRUE(box.prompt.contains(
                    u("The service did not confirm the entry (HTTP %1").arg(u(c.status))))
                    << box.prompt.toStdString();
            }
        }
        // Retry sent the same request; the post stays unconfirmed under that nonce, and
        // the next send of it goes with the nonce again.
        QStringList entries = entryRequests();
        ASSERT_EQ(entries.size(), 2);
        EXPECT_EQ(entries[0], entries[1]);
        const JournalRecord record = recorded(queued);
        // The record stays Sending, and the nonce it holds is the one in the request.
        EXPECT_EQ(record.state, PublishState::Sending);
        EXPECT_TRUE(entries[0].endsWith(u("nonce=") + record.nonce));
        // One more send, cancelled at once, gives a third request identical to the first.
        boxes.answer({vbCancel});
        EXPECT_FALSE(SendPost(queued, true, false));
        entries = entryRequests();
        ASSERT_EQ(entries.size(), 3);
        EXPECT_EQ(entries[2], entries[0]);
        TearDown();
    }
}

TEST_F(EntryReply, AConfirmedEntryIsRecordedWithItsIdAndTime)
{
    serve(u("entry"));
    const auto queued = post(u("Confirmed"), u("body"));
    // Allows one second of slack below the moment before sending.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    ASSERT_TRUE(SendPost(queued, true, false));
    EXPECT_TRUE(boxes.shown().isEmpty());
    const JournalRecord record = recorded(queued);
    EXPECT_EQ(record.state, PublishState::Published);
    // The record keeps the entry id from the server's answer.
    EXPECT_EQ(record.entryId, u("77"));
    EXPECT_GE(record.publishedAt, before);
    EXPECT_LE(record.publishedAt, QDateTime::currentDateTimeUtc());
    // Published once, the same post sent again on purpose is a new request with a record
    // of its own; the first record stays as it was.
    AllowPublishingAgain(queued.get(), record.id);
    ASSERT_TRUE(SendPost(queued, true, false));
    const QStringList entries = entryRequests();
    ASSERT_EQ(entries.size(), 2);
    // The new request differs from the first because it carries a new nonce.
    EXPECT_NE(entries[0], entries[1]);
    const JournalRecord second = recorded(queued);
    // A second record with a higher id; the first record is left as it was.
    EXPECT_GT(second.id, record.id);
    EXPECT_EQ(second.state, PublishState::Published);
    // The choice is spent: a third send leaves the post out.
    ASSERT_TRUE(SendPost(queued, true, false));
    EXPECT_TRUE(TakePostLeftOut());
    EXPECT_EQ(entryRequests().size(), 2);
}

TEST_F(EntryReply, AnAnswerWithAHeaderTooLargeIsNamed)
{
    serve(u("big-header"));
    boxes.answer({vbCancel});
    EXPECT_FALSE(SendPost(post(u("Big"), u("header")), true, false));
    ASSERT_EQ(boxes.shown().size(), 1);
    // The prompt names the 64 KB limit on the answer's header.
    EXPECT_TRUE(boxes.shown()[0].prompt.contains(
        u("The server's answer began with a header too large to read (more than 64 KB)")))
        << boxes.shown()[0].prompt.toStdString();
}

TEST_F(EntryReply, ATokenRefusedBeforeSendingMarksNothingUnconfirmed)
{
    serve(u("entry"));
    // A token that no header line can carry, with a profile already set, so SendPost goes straight
    // to the upload without logging on.
    AccessToken = u("token-1\rX-Injected: 1");
    ProfileId = u("100001");
    const auto queued = post(u("Never"), u("sent"));
    try {
        SendPost(queued, true, false);
        // Reached only when SendPost returns instead of throwing.
        ADD_FAILURE() << "the token was not refused";
    } catch (const RuntimeError& error) {
        EXPECT_EQ(error.number(), ErrInvalidProcedureCall);
        EXPECT_TRUE(error.description().contains(u("nothing was sent")))
            << error.description().toStdString();
    }
    EXPECT_TRUE(entryRequests().isEmpty());
    // State Unknown: nothing was recorded as Sending for this post.
    EXPECT_EQ(recorded(queued).state, PublishState::Unknown);
}

TEST_F(EntryReply, AJournalThatCannotBeWrittenSendsNothing)
{
    serve(u("entry"));
    // A folder that is a file, and a file that is no database; either holds for root too.
    const QString blocker = writeTestFile(u("not-a-folder"), "x");
    // 4096 bytes of 'x' make a file that is not an SQLite database.
    const QString garbage = writeTestFile(u("not-a-journal.sqlite"), QByteArray(4096, 'x'));
    for (const QString& path : {blocker + u("/journal.sqlite"), garbage}) {
        SCOPED_TRACE(path.toStdString());
        SetJournalPath(path);
        boxes.clear();
        EXPECT_FALSE(SendPost(post(u("Never"), u("sent")), true, false));
        ASSERT_EQ(boxes.shown().size(), 1);
        EXPECT_EQ(boxes.shown()[0].style, vbCritical);
        EXPECT_TRUE(boxes.shown()[0].prompt.contains(path))
            << boxes.shown()[0].prompt.toStdString();
        EXPECT_TRUE(boxes.shown()[0].prompt.contains(u("Nothing was sent.")));
        // The second call of requests() runs only when the check fails, to show what was sent.
        EXPECT_TRUE(requests().isEmpty()) << requests().join(u(", ")).toStdString();
    }
}

TEST_F(EntryReply, AHaltedRunSendsNothingUntilTheSenderIsReset)
{
    serve(u("entry"));
    // The halt flag is set directly on the sender object.
    PostSender().halted = true;
    EXPECT_FALSE(SendPost(post(u("Held"), u("back")), true, false));
    EXPECT_TRUE(PublishingHalted());
    // A halted run shows no box.
    EXPECT_TRUE(boxes.shown().isEmpty());
    EXPECT_TRUE(requests().isEmpty()) << requests().join(u(", ")).toStdString();

    // As a new process: no session, no credentials, not halted.
    ResetPostSender();
    EXPECT_FALSE(PublishingHalted());
    EXPECT_TRUE(AccessToken.isEmpty());
    EXPECT_TRUE(LogonUserName.isEmpty());
    // The credentials are restored, since the reset cleared them and a logon is needed.
    resetSession();
    EXPECT_TRUE(SendPost(post(u("Held"), u("back")), true, false));
    EXPECT_EQ(entryRequests().size(), 1);
    // A new post with the same text finds the same record, because its identity follows the text.
    EXPECT_EQ(recorded(post(u("Held"), u("back"))).state, PublishState::Published);
}
