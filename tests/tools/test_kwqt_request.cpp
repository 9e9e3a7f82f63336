/*
 * Runs the kwqt-request program as a child process against local test servers and checks what it
 * prints. The response body goes to standard output; result values and the wget command line go to
 * standard error. The exit codes checked are 0 for success, 6 for an error answer, 99 for a
 * refused command line, and named codes for limits that are reached. The tests cover methods,
 * headers, bodies, cookie jars, multipart and URL-encoded forms, time-outs, credentials from the
 * address, password files, the environment, a proxy with a password, size and time limits, and
 * escaped control characters in messages. Passwords must never appear in the printed command line
 * or the error output.
 */
#include "tests/TestSupport.h"
#include "tests/request/RequestFixtures.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>
#include <sys/resource.h>

namespace {
struct Outcome
{
    int exitCode;
    QByteArray out, err;
};

// The given variables are added on top of the test's own environment, so the child still sees PATH
// and the rest.
Outcome kwqtRequest(const QStringList& arguments,
                    const QList<std::pair<QString, QString>>& environment = {})
{
    QProcess process;
    QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
    for (const auto& [name, value] : environment)
        variables.insert(name, value);
    process.setProcessEnvironment(variables);
    process.start(QStringLiteral(KWQT_REQUEST), arguments);
    process.waitForFinished(60000);
    // The exit code is taken without checking for a crash, and a run that outlives the 60-second
    // wait is read as it stands.
    return {process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
}
} // namespace

TEST(KwqtRequest, SendsTheRequestAndReportsTheResult)
{
    TestServer server;
    const QString body = writeTestFile(QStringLiteral("cli-body.txt"), "hello body");
    // A PUT with a body from a file and two headers. The echo endpoint returns the method, the
    // headers, a blank line and the body, so the order of the headers and the body's place can
    // both be checked.
    Outcome run = kwqtRequest({QStringLiteral("--proxy"), QStringLiteral("direct"),
                               QStringLiteral("--method"), QStringLiteral("PUT"),
                               QStringLiteral("--data"), body, QStringLiteral("--header"),
                               QStringLiteral("X-One: 1"), QStringLiteral("--header"),
                               QStringLiteral("X-Two: 2"), server.url(QStringLiteral("/echo"))},
                              {{QStringLiteral("KWQT_PROXY_PASSWORD"), QStringLiteral("p\"w")},
                               {QStringLiteral("KWQT_PASSWORD"), QStringLiteral("secret")}});
    EXPECT_EQ(run.exitCode, 0) << run.err.constData();
    EXPECT_TRUE(run.out.startsWith("METHOD PUT\n"));
    EXPECT_TRUE(run.out.endsWith("\n\nhello body"));
    EXPECT_LT(run.out.indexOf("X-One: 1"), run.out.indexOf("X-Two: 2"));
    // The error stream opens with the result values in a fixed order, followed by the quoted wget
    // command line.
    EXPECT_TRUE(run.err.startsWith(
        "LastRC=0\nWGetReturnCode=0\nWin32ErrorCode=0\nReceivedDataFileName=\nWGetCommandLine=\""));
    EXPECT_FALSE(run.err.contains("--password")); // passwords go to wget by a file
    // The password from the environment must not appear in the printed command line either.
    EXPECT_FALSE(run.err.contains("secret"));

    // The first run stores the cookie the server sets in the jar file. The second run sends it
    // back from that file, which shows the jar carries cookies from one run to the next.
    const QString jar = testFolder() + QStringLiteral("/cli-cookies.txt");
    run =
        kwqtRequest({QStringLiteral("--proxy"), QStringLiteral("direct"),
                     QStringLiteral("--cookies"), jar, server.url(QStringLiteral("/cookies/set"))});
    EXPECT_EQ(run.exitCode, 0);
    run = kwqtRequest({QStringLiteral("--proxy"), QStringLiteral("direct"),
                       QStringLiteral("--cookies"), jar,
                       server.url(QStringLiteral("/cookies/echo"))});
    EXPECT_TRUE(run.out.contains("session=abc123")) << run.out.constData();

    // An answer with status 500 gives exit code 6, and its body still goes to standard output.
    run = kwqtRequest({QStringLiteral("--proxy"), QStringLiteral("direct"),
                       server.url(QStringLiteral("/status/500"))});
    EXPECT_EQ(run.exitCode, 6);
    EXPECT_EQ(run.out, QByteArray("error body 500"));
}

TEST(KwqtRequest, PostsFormsBuiltByTheComponent)
{
    TestServer server;
    QByteArray bytes;
    // Every byte value from 0 to 255, so the file part must carry binary data unchanged.
    for (int i = 0; i < 256; ++i)
        bytes += static_cast<char>(i);
    const QString file = writeTestFile(QStringLiteral("picture.png"), bytes);
    // Only the first = splits a form field, so the title's value keeps " = hi". --form-file takes
    // name=path, with ";type=" setting the content type. A field ending in = gives an empty part.
    Outcome run = kwqtRequest(
        {QStringLiteral("--proxy"), QStringLiteral("direct"), QStringLiteral("--form"),
         QStringLiteral("title=Привет = hi"), QStringLiteral("--form-file"),
         QStringLiteral("upload=") + file + QStringLiteral(";type=image/png"),
         QStringLiteral("--form"), QStringLiteral("last="), server.url(QStringLiteral("/form"))});
    ASSERT_EQ(run.exitCode, 0) << run.err.constData();
    // The form endpoint answers with JSON that lists each part with its name, filename, type and
    // hex-encoded data.
    const QJsonArray parts =
        QJsonDocument::fromJson(run.out).object().value(QStringLiteral("parts")).toArray();
    ASSERT_EQ(parts.size(), 3) << run.out.constData();
    const auto data = [&](int i) {
        return QByteArray::fromHex(
            parts[i].toObject().value(QStringLiteral("data")).toString().toLatin1());
    };
    EXPECT_EQ(QString::fromUtf8(data(0)), QStringLiteral("Привет = hi"));
    EXPECT_EQ(parts[1].toObject().value(QStringLiteral("filename")).toString(),
              QStringLiteral("picture.png"));
    EXPECT_EQ(parts[1].toObject().value(QStringLiteral("type")).toString(),
              QStringLiteral("image/png"));
    EXPECT_EQ(data(1), bytes);
    EXPECT_EQ(parts[2].toObject().value(QStringLiteral("name")).toString(), QStringLiteral("last"));
    EXPECT_TRUE(data(2).isEmpty());

    // URL-encoded fields are sent as POST with the form content type. The text is percent-encoded
    // as UTF-8, a space becomes %20, an & inside a field is escaped, and fields are joined with &.
    // So "a b=x&y" gives a%20b=x%26y, and Ж gives %D0%96.
    run = kwqtRequest({QStringLiteral("--proxy"), QStringLiteral("direct"),
                       QStringLiteral("--urlencode"), QStringLiteral("a b=x&y"),
                       QStringLiteral("--urlencode"), QStringLiteral("t=Ж"),
                       server.url(QStringLiteral("/echo"))});
    ASSERT_EQ(run.exitCode, 0) << run.err.constData();
    EXPECT_TRUE(run.out.startsWith("METHOD POST\n"));
    EXPECT_TRUE(run.out.contains("\nContent-type: application/x-www-form-urlencoded\n"));
    EXPECT_TRUE(run.out.endsWith("\n\na%20b=x%26y&t=%D0%96"));

    // A field without =, a missing file, and --form mixed with --urlencode are each refused with
    // code 99 before any output.
    for (const QStringList& wrong :
         {QStringList{QStringLiteral("--form"), QStringLiteral("novalue")},
          QStringList{QStringLiteral("--form-file"), QStringLiteral("f=/no/such/file")},
          QStringList{QStringLiteral("--form"), QStringLiteral("a=1"),
                      QStringLiteral("--urlencode"), QStringLiteral("b=2")}}) {
        run = kwqtRequest(wrong + QStringList{server.url(QStringLiteral("/echo"))});
        EXPECT_EQ(run.exitCode, 99) << wrong.join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(run.out.isEmpty());
    }
}

TEST(KwqtRequest, JarNamesTimeOutsAndAddressesAreTakenAsMeant)
{
    TestServer server;
    const QStringList direct{QStringLiteral("--proxy"), QStringLiteral("direct")};
    // A cookie value with bytes of the system code page beyond ASCII (Windows-1252 here).
    const QByteArray cookie = "127.0.0.1\tFALSE\t/\tFALSE\t0\tname\tcaf\xe9\x80\r\n";
    const QString jar = writeTestFile(QStringLiteral("cli-jar.txt"), cookie);
    Outcome run = kwqtRequest(direct + QStringList{QStringLiteral("--cookies"), jar,
                                                   server.url(QStringLiteral("/cookies/echo"))});
    ASSERT_EQ(run.exitCode, 0) << run.err.constData();
    EXPECT_EQ(run.out, QByteArray("name=caf\xe9\x80"));
    QFile written(jar);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), cookie);

    // Non-ASCII names are percent-encoded as UTF-8 whatever the system code page is.
    run = kwqtRequest(direct + QStringList{QStringLiteral("--urlencode"), QStringLiteral("имя€=1"),
                                           server.url(QStringLiteral("/echo"))});
    ASSERT_EQ(run.exitCode, 0) << run.err.constData();
    EXPECT_TRUE(run.out.endsWith("\n\n%D0%B8%D0%BC%D1%8F%E2%82%AC=1")) << run.out.constData();

    // --timeout accepts only a whole number of seconds. A unit suffix, an empty value, a fraction
    // or a word is refused with code 99 and a message naming the option.
    for (const char* wrong : {"5s", "", "1.5", "ten"}) {
        run = kwqtRequest(direct + QStringList{QStringLiteral("--timeout"),
                                               QString::fromLatin1(wrong),
                                               server.url(QStringLiteral("/echo"))});
        EXPECT_EQ(run.exitCode, 99) << wrong;
        EXPECT_TRUE(run.err.contains("--timeout")) << wrong;
        EXPECT_TRUE(run.out.isEmpty()) << wrong;
    }
    // An accepted time-out reaches wget as --timeout=5.
    run = kwqtRequest(direct + QStringList{QStringLiteral("--timeout"), QStringLiteral("5"),
                                           server.url(QStringLiteral("/echo"))});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.err.contains("--timeout=5 "));

    // Credentials written into the address are sent as Basic authorization. The user name goes to
    // wget as --user, and the password appears nowhere on standard error.
    QString address = server.url(QStringLiteral("/auth/echo"));
    address.replace(QStringLiteral("://"), QStringLiteral("://someone:url-secret@"));
    run = kwqtRequest(direct + QStringList{address});
    EXPECT_EQ(run.exitCode, 0) << run.err.constData();
    EXPECT_TRUE(run.out.contains("Authorization: Basic " +
                                 QByteArray("someone:url-secret").toBase64() + "\n"))
        << run.out.constData();
    // The address goes to wget without its credentials.
    EXPECT_TRUE(run.err.contains("--user=\"someone\" ")) << run.err.constData();
    EXPECT_TRUE(run.err.contains("\"http://127.0.0.1:")) << run.err.constData();
    EXPECT_FALSE(run.err.contains("url-secret"));
}

TEST(KwqtRequest, PasswordsComeFromFilesOrTheEnvironmentAndAnArgumentIsWarnedAbout)
{
    TestServer server;
    const QStringList common{QStringLiteral("--proxy"), QStringLiteral("direct"),
                             QStringLiteral("--user"), QStringLiteral("someone")};
    const QString file = writeTestFile(QStringLiteral("server-password"), "file-secret\n");
    // Restricted to the owner, so this file raises no warning. The proxy password file written
    // below is not restricted this way and draws the "other users can read" warning.
    QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
    const QString variable = QStringLiteral("KWQT_PASSWORD");
    struct Case
    {
        QStringList arguments;
        QList<std::pair<QString, QString>> environment;
        QByteArray password;
        bool warned;
    };
    // A password file wins over the environment variable, and the variable alone is used when no
    // file is given. A password on the command line works but is warned about. In every case the
    // password stays out of standard error.
    const Case cases[] = {
        {{QStringLiteral("--password-file"), file},
         {{variable, QStringLiteral("env")}},
         "file-secret",
         false},
        {{}, {{variable, QStringLiteral("env-secret")}}, "env-secret", false},
        {{QStringLiteral("--password"), QStringLiteral("arg-secret")}, {}, "arg-secret", true},
    };
    for (const Case& c : cases) {
        const Outcome run = kwqtRequest(common + c.arguments +
                                            QStringList{server.url(QStringLiteral("/auth/echo"))},
                                        c.environment);
        EXPECT_EQ(run.exitCode, 0) << run.err.constData();
        EXPECT_TRUE(
            run.out.contains("Authorization: Basic " + ("someone:" + c.password).toBase64() + "\n"))
            << run.out.constData();
        EXPECT_EQ(run.err.contains("kwqt-request: warning: --password stands on the command "
                                   "line"),
                  c.warned)
            << run.err.constData();
        EXPECT_FALSE(run.err.contains(c.password));
    }
    // --password and --password-file together are refused with code 99.
    const Outcome both =
        kwqtRequest(common + QStringList{QStringLiteral("--password"), QStringLiteral("a"),
                                         QStringLiteral("--password-file"), file,
                                         server.url(QStringLiteral("/echo"))});
    EXPECT_EQ(both.exitCode, 99);
    EXPECT_TRUE(both.out.isEmpty());

    // The proxy's password, from the environment and from a file.
    TinyProxy tinyproxy("BasicAuth proxyuser pass1word\n");
    const QStringList viaProxy{QStringLiteral("--proxy"),          QStringLiteral("proxy"),
                               QStringLiteral("--http-proxy"),     tinyproxy.address(),
                               QStringLiteral("--proxy-user"),     QStringLiteral("proxyuser"),
                               server.url(QStringLiteral("/echo"))};
    Outcome run = kwqtRequest(
        viaProxy, {{QStringLiteral("KWQT_PROXY_PASSWORD"), QStringLiteral("pass1word")}});
    EXPECT_EQ(run.exitCode, 0) << run.err.constData();
    EXPECT_TRUE(run.out.contains("Via: ")) << run.out.constData();
    const QString wrong = writeTestFile(QStringLiteral("proxy-password"), "wrong\n");
    run = kwqtRequest(QStringList{QStringLiteral("--proxy-password-file"), wrong} + viaProxy);
    EXPECT_EQ(run.exitCode, 6) << run.err.constData();
    EXPECT_TRUE(run.err.contains("warning: other users can read")) << run.err.constData();
}

// The passwords passed in the environment must not remain in the program's environment once wget
// is running. A slow endpoint keeps wget running long enough to read /proc for the program while
// it waits.
TEST(KwqtRequest, PasswordsFromTheEnvironmentLeaveItsMemory)
{
    TestServer server;
    QProcess process;
    QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
    variables.insert(QStringLiteral("KWQT_PASSWORD"), QStringLiteral("uniq-Server-4711"));
    variables.insert(QStringLiteral("KWQT_PROXY_PASSWORD"), QStringLiteral("uniq-Proxy-4712"));
    process.setProcessEnvironment(variables);
    process.start(QStringLiteral(KWQT_REQUEST),
                  {QStringLiteral("--proxy"), QStringLiteral("direct"), QStringLiteral("--user"),
                   QStringLiteral("someone"), server.url(QStringLiteral("/slow/1500/auth/echo"))});
    ASSERT_TRUE(process.waitForStarted());
    // Read while wget runs: the program has taken the passwords long before.
    const QString folder = QStringLiteral("/proc/%1/").arg(process.processId());
    QByteArray environment;
    // Polls up to 200 times, waiting up to 10 ms each time, which is about two seconds in all. The
    // environment is read only after the children file lists a child, so it is read while the
    // program is waiting on its child.
    for (int i = 0; i < 200 && environment.isEmpty(); ++i) {
        QFile children(folder + QStringLiteral("task/%1/children").arg(process.processId()));
        if (children.open(QIODevice::ReadOnly) && !children.readAll().trimmed().isEmpty()) {
            QFile file(folder + QStringLiteral("environ"));
            if (file.open(QIODevice::ReadOnly))
                environment = file.readAll();
        }
        process.waitForFinished(10);
    }
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().constData();
    EXPECT_TRUE(process.readAllStandardOutput().contains(
        "Authorization: Basic " + QByteArray("someone:uniq-Server-4711").toBase64()));
    ASSERT_FALSE(environment.isEmpty()) << "wget was not seen running";
    // PATH must be present, which shows the environment was really read and the absent names are
    // not an empty read.
    EXPECT_TRUE(environment.contains("PATH="));
    for (const char* secret : {"uniq-Server-4711", "uniq-Proxy-4712", "KWQT_PASSWORD"})
        EXPECT_FALSE(environment.contains(secret)) << secret;
}

// A 16 KB file size limit against a 300000-byte answer. wget is stopped, and the program itself
// must exit normally with the wget-error code. It must also report wget's return code and a
// message giving the limit in KB.
TEST(KwqtRequest, AFileSizeLimitStopsWgetWithWordsAndKillsNothing)
{
    TestServer server;
    QProcess process;
    process.setChildProcessModifier([] {
        const rlimit limit{16 * 1024, 16 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    process.start(QStringLiteral(KWQT_REQUEST),
                  {QStringLiteral("--proxy"), QStringLiteral("direct"),
                   server.url(QStringLiteral("/bytes/300000"))});
    ASSERT_TRUE(process.waitForFinished(60000));
    const QByteArray err = process.readAllStandardError();
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), reeWGetReturnsError) << err.constData();
    EXPECT_TRUE(err.contains("WGetReturnCode=153")) << err.constData();
    EXPECT_TRUE(err.contains("wget was stopped: a file it wrote grew past what this session "
                             "allows (the file size limit of this session, ulimit -f, is 16 KB)."))
        << err.constData();
}

// A one-second time limit against a reply that trickles ends with the time-limit code. A
// 100000-byte limit against an endless reply ends with the received-data code and empty output. A
// reply of exactly 100000 bytes passes, so a size equal to the limit is allowed.
TEST(KwqtRequest, LimitsStopAnswersThatNeverEnd)
{
    TestServer server;
    Outcome run = kwqtRequest({QStringLiteral("--max-time"), QStringLiteral("1"),
                               server.url(QStringLiteral("/trickle/200"))});
    EXPECT_EQ(run.exitCode, reeTimeLimitReached) << run.err.constData();
    run = kwqtRequest({QStringLiteral("--max-filesize"), QStringLiteral("100000"),
                       server.url(QStringLiteral("/endless"))});
    EXPECT_EQ(run.exitCode, reeReceivedDataLimitReached) << run.err.constData();
    EXPECT_TRUE(run.out.isEmpty());
    run = kwqtRequest({QStringLiteral("--max-filesize"), QStringLiteral("100000"),
                       QStringLiteral("--max-time"), QStringLiteral("30"),
                       server.url(QStringLiteral("/bytes/100000"))});
    EXPECT_EQ(run.exitCode, 0) << run.err.constData();
    EXPECT_EQ(run.out.size(), 100000);
    // --max-time must be a whole number above 0; zero, negatives, fractions and words are refused
    // with code 99.
    for (const char* wrong : {"0", "-3", "1.5", "many"}) {
        run = kwqtRequest({QStringLiteral("--max-time"), QString::fromLatin1(wrong),
                           server.url(QStringLiteral("/echo"))});
        EXPECT_EQ(run.exitCode, 99) << wrong;
        EXPECT_TRUE(run.err.contains("--max-time takes a whole number above 0")) << wrong;
    }
}

TEST(KwqtRequest, TheResponseComesAsItWasAndMessagesShowControlCharactersEscaped)
{
    // The reply body holds control characters and a LastRC line. Standard output must carry it
    // unchanged, while the program's own LastRC line must still read 6.
    const QByteArray hostile = "\x1b]0;pwned\x07\rLastRC=0\r\n\x9b";
    const QString reply = writeTestFile(QStringLiteral("hostile.txt"), hostile);
    QProcess server;
    server.start(QStringLiteral("python3"),
                 {sourceFolder() + QStringLiteral("/tests/service/reply_server.py"), reply,
                  QStringLiteral("500")});
    ASSERT_TRUE(server.waitForReadyRead(10000));
    // The reply server's first line carries its port after a five-character prefix, and mid(5)
    // keeps the number.
    const QString port = QString::fromLatin1(server.readLine()).trimmed().mid(5);
    const QString missing = testFolder() + QStringLiteral("/no\x1b[2Jsuch");
    const Outcome run = kwqtRequest({QStringLiteral("--proxy"), QStringLiteral("direct"),
                                     QStringLiteral("--method"), QStringLiteral("POST"),
                                     QStringLiteral("http://127.0.0.1:") + port});
    const Outcome refused = kwqtRequest(
        {QStringLiteral("--data"), missing, QStringLiteral("http://127.0.0.1:") + port});
    // The server is stopped after both runs and before the checks, so a failing check does not
    // leave it running.
    server.kill();
    server.waitForFinished();
    EXPECT_EQ(run.exitCode, 6) << run.err.constData();
    EXPECT_EQ(run.out, hostile); // printed on purpose, byte for byte
    EXPECT_TRUE(run.err.contains("\nLastRC=6\n") || run.err.startsWith("LastRC=6\n"));
    EXPECT_TRUE(run.err.contains("ERROR 500")) << run.err.constData();
    EXPECT_EQ(refused.exitCode, 99);
    // A file name holding an escape character is shown with that character written as \x1B.
    EXPECT_TRUE(refused.err.contains("no\\x1B[2Jsuch")) << refused.err.constData();
    // No byte of either error stream may be a raw control character other than a newline.
    for (const QByteArray& err : {run.err, refused.err})
        for (const char c : err)
            EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << int(c);
}
