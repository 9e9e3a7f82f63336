// brivet-post left to run on its own: every form of Retry-After waited as asked (gaps
// measured at the server), the time to come back named, advice that works through the
// shells for file names of any bytes, and failures under resource limits named by limit.
#include "tests/TestSupport.h"
#include "tests/sandbox/SandboxServer.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <dirent.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const QByteArray OnePost = "DIARY-EXPORT 1\nPOST 2010-03-05 19:07:03\nTITLE One\nBODY\nfirst\n.\n";
const QByteArray ThreePosts = "DIARY-EXPORT 1\n"
                              "POST 2010-03-05 19:07:03\nTITLE One\nBODY\nfirst\n.\n"
                              "POST 2010-03-06 10:00:00\nTITLE Two\nBODY\nsecond\n.\n"
                              "POST 2010-03-07 11:00:00\nTITLE Three\nBODY\nthird\n.\n";

struct ToolRun
{
    int exitCode = -1;
    QByteArray out, err;
};

// Runs a program with exactly these argument bytes: QProcess would pass them as UTF-8,
// losing any other byte, so such arguments go through a script that holds them in
// single quotes.
ToolRun runBytes(const QList<QByteArray>& arguments, const QStringList& environment = {},
                 std::function<void()> inChild = {})
{
    bool utf8 = true;
    QByteArray script = "exec";
    for (QByteArray argument : arguments) {
        utf8 = utf8 && QString::fromUtf8(argument).toUtf8() == argument;
        script += " '" + argument.replace('\'', "'\\''") + '\'';
    }
    static int count = 0;
    const QString file = writeTestFile(u("run-%1.sh").arg(++count), script + '\n');
    QStringList words;
    for (const QByteArray& argument : arguments.mid(1))
        words << QString::fromUtf8(argument);
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u("BRIVET_PASSWORD"), u("demo"));
    for (const QString& pair : environment)
        env.insert(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1));
    process.setProcessEnvironment(env);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setChildProcessModifier([inChild] {
        ::setsid();
        if (inChild)
            inChild();
    });
    if (utf8)
        process.start(QString::fromUtf8(arguments.first()), words);
    else
        process.start(u("/bin/sh"), {file});
    process.waitForFinished(180000);
    return {process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
}

QByteArray bytes(const QString& text)
{
    return text.toUtf8();
}

ToolRun brivetPost(const QString& address, const QStringList& options, const QString& diary,
                   const QStringList& environment = {})
{
    static int journals = 0;
    QList<QByteArray> arguments{BRIVET_POST,
                                "--journal",
                                bytes(testFolder() + u("/journal-%1.sqlite").arg(++journals)),
                                "--service-address",
                                bytes(address),
                                "--user",
                                "demo@brivet.example"};
    for (const QString& option : options)
        arguments << bytes(option);
    arguments << bytes(diary);
    return runBytes(arguments, environment);
}

// The scripted service: logs on, answers entry requests from its script.
class ScriptedService
{
public:
    explicit ScriptedService(const QByteArray& script)
    {
        m_process.start(u("python3"),
                        {sourceFolder() + u("/tests/service/scripted_answers_server.py"),
                         QString::fromUtf8(script)});
        if (m_process.waitForReadyRead(10000))
            m_address =
                u("http://127.0.0.1:") + QString::fromLatin1(m_process.readLine()).trimmed().mid(5);
    }
    ~ScriptedService()
    {
        m_process.kill();
        m_process.waitForFinished();
    }
    QString address() const { return m_address; }
    // Each entry request as the server saw it: its time (s) and the status it got.
    QList<QPair<double, int>> entries()
    {
        m_process.waitForReadyRead(200);
        m_seen += m_process.readAllStandardOutput();
        QList<QPair<double, int>> found;
        for (const QByteArray& line : m_seen.split('\n'))
            if (line.startsWith("entry "))
                found.append({line.split(' ')[1].toDouble(), line.split(' ')[2].toInt()});
        return found;
    }

private:
    QProcess m_process;
    QString m_address;
    QByteArray m_seen;
};

// Removes a folder whose files have names that are not UTF-8 (QTemporaryDir cannot).
void removeFolder(const QString& folder)
{
    QProcess::execute(u("rm"), {u("-rf"), folder});
}

} // namespace

// Each form waits as long as it asks, not the 0.1 s of the back-off: delay-seconds with
// leading zeros, the two obsolete date forms RFC 9110 makes every recipient accept, and
// of two values the longer. A date has whole seconds, so it asks for 2 to 3 s.
TEST(UnattendedRun, EveryRetryAfterFormIsWaitedAsAskedAtTheServer)
{
    const QString diary = writeTestFile(u("one.txt"), OnePost);
    struct Case
    {
        const char* script;
        double least, most;
    };
    const Case cases[] = {
        {R"([[503, ["00000000003"]]])", 3, 4.5}, {R"([[429, ["rfc850+3"]]])", 2, 4},
        {R"([[429, ["asctime+3"]]])", 2, 4},     {R"([[503, ["imf+3"]]])", 2, 4},
        {R"([[429, ["3", "1"]]])", 3, 4.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        ScriptedService service(c.script);
        ASSERT_FALSE(service.address().isEmpty());
        const ToolRun run = brivetPost(
            service.address(),
            {u("--retries"), u("2"), u("--retry-wait"), u("0.1"), u("--max-retry-wait"), u("60")},
            diary);
        EXPECT_EQ(run.exitCode, 0) << run.err.constData();
        const auto entries = service.entries();
        ASSERT_EQ(entries.size(), 2) << run.err.constData();
        EXPECT_EQ(entries[1].second, 201);
        const double gap = entries[1].first - entries[0].first;
        EXPECT_GE(gap, c.least);
        EXPECT_LT(gap, c.most);
    }
}

// A value beyond --max-retry-wait, however it is written, stops the run with nothing
// more sent, and so does a last failure with a Retry-After (no retries left): the advice
// names the earliest time to run again, in UTC and from now.
TEST(UnattendedRun, ARetryAfterThatEndsTheRunNamesTheTimeToComeBack)
{
    const QString diary = writeTestFile(u("one.txt"), OnePost);
    struct Case
    {
        const char* script;
        QStringList options;
        QStringList environment;
        const char* comeBack; // a pattern for the time and the wait in the advice
        int requests;         // entry requests sent in all
    };
    const QStringList capped = {u("--retries"),        u("3"), u("--retry-wait"), u("0.1"),
                                u("--max-retry-wait"), u("60")};
    const Case cases[] = {
        {R"([[429, ["99999", "1"]]])", capped, {}, "\\d\\d:\\d\\d UTC, in 27 h 4[67] min", 1},
        {R"([[503, ["9999999999"]]])", capped, {}, "\\d\\d:\\d\\d UTC, in \\d+ days \\d+ h", 1},
        {R"([[503, ["12345678901234567890"]]])",
         capped,
         {},
         "21\\d\\d-.* UTC, in \\d+ days \\d+ h",
         1},
        // 02:30 does not exist in Berlin that night; the service means 02:30 GMT.
        {R"([[429, ["Sun, 28 Mar 2027 02:30:00 GMT"]]])",
         capped,
         {u("TZ=Europe/Berlin")},
         "2027-03-28 02:30 UTC, in \\d+ days \\d+ h",
         1},
        {R"([[429, ["90"]]])", {u("--retries"), u("0")}, {}, "\\d\\d:\\d\\d UTC, in [12] min", 1},
        {R"([[503, ["1"]], [503, ["asctime+200"]]])",
         {u("--retries"), u("1"), u("--retry-wait"), u("0.1")},
         {},
         "\\d\\d:\\d\\d UTC, in [34] min",
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        ScriptedService service(c.script);
        const ToolRun run = brivetPost(service.address(), c.options, diary, c.environment);
        EXPECT_EQ(run.exitCode, 1) << run.err.constData();
        const QString out = QString::fromUtf8(run.out);
        const QRegularExpression advice(u("The service asked for a pause: go on not before "
                                          "(\\d{4}-\\d\\d-\\d\\d )?") +
                                        u(c.comeBack) + u("\\. Post 1 is unconfirmed"));
        EXPECT_TRUE(advice.match(out).hasMatch()) << out.toStdString();
        // Nothing more went out than the answers of the script.
        EXPECT_EQ(service.entries().size(), c.requests);
    }
}

// The service opened a session and then refused the entry with it: the password is not
// what it refused, and the message says so.
TEST(UnattendedRun, A401RightAfterANewLogonBlamesTheSessionNotThePassword)
{
    ScriptedService service(R"([[401, []], [401, []]])");
    const ToolRun run = brivetPost(service.address(), {}, writeTestFile(u("one.txt"), OnePost));
    EXPECT_EQ(run.exitCode, 1);
    const QString err = QString::fromUtf8(run.err);
    EXPECT_TRUE(err.contains(u("HTTP 401"))) << err.toStdString();
    EXPECT_TRUE(err.contains(u("It refused the request with the session it had just opened: the "
                               "logon with this user name and password had succeeded, so they "
                               "are not the cause.")))
        << err.toStdString();
    EXPECT_FALSE(err.contains(u("did not accept the user name or password")));
    EXPECT_EQ(service.entries().size(), 2); // once, and once more with the new session
}

// File names with a CR, an ESC, a right-to-left override, a quote, a backslash, a line
// feed at the end and bytes that are not UTF-8 (the diary, the journal, the report, the
// authority of the service's certificate): the files are those bytes (no other is made), the advice
// shows no raw control character, and the command it gives for bash, and the one for dash
// (/bin/sh), each complete the set with every post once.
TEST(UnattendedRun, TheAdviceForAwkwardFileNamesCompletesTheSetThroughBothShells)
{
    for (const char* shell : {"bash", "/bin/sh"}) {
        SCOPED_TRACE(shell);
        const bool posix = QByteArray(shell) == "/bin/sh";
        SandboxServer sandbox;
        ASSERT_TRUE(sandbox.start({u("--tls"), u("--faults"), u("none,none,before-store")}));
        const QByteArray folder = bytes(testFolder()) + (posix ? "/sh/" : "/bash/");
        QDir().mkpath(QString::fromUtf8(folder));
        const QByteArray diary = folder + "d\r\x1b[31m\xe2\x80\xae'q\\\xff.txt";
        const QByteArray journal = folder + "j\xff\xfe.sqlite";
        const QByteArray report = folder + "r\xc3(\n";
        QFile file(QFile::decodeName(folder + "plain.txt"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(ThreePosts);
        file.close();
        ASSERT_EQ(::rename((folder + "plain.txt").constData(), diary.constData()), 0);
        const QByteArray authority = folder + "ca\xff.pem";
        ASSERT_TRUE(QFile::copy(sandbox.caCertificate(), QFile::decodeName(folder + "ca.pem")));
        ASSERT_EQ(::rename((folder + "ca.pem").constData(), authority.constData()), 0);

        const ToolRun run = runBytes({BRIVET_POST, "--journal", journal, "--service-address",
                                      bytes(sandbox.baseAddress()), "--ca-certificate", authority,
                                      "--user", "demo@brivet.example", "--report", report, diary});
        EXPECT_EQ(run.exitCode, 1) << run.err.constData();
        EXPECT_EQ(sandbox.titles(), QStringList{u("One")});
        // Shown, not obeyed: no control character but the line ends reaches the terminal.
        for (const char c : run.out)
            EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20 || c == '\n') << int(c);
        const QString out = QString::fromUtf8(run.out);
        ASSERT_TRUE(out.contains(u("That command is for bash, zsh and ksh; in dash or another "
                                   "POSIX shell, run: ")))
            << out.toStdString();
        const QString command =
            posix
                ? out.section(u("in dash or another POSIX shell, run: "), 1).section(u("\n"), 0, 0)
                : out.section(u(", run: "), 1, 1).section(u("\n"), 0, 0);
        ASSERT_FALSE(command.isEmpty()) << out.toStdString();
        QProcess again;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u("BRIVET_PASSWORD"), u("demo"));
        again.setProcessEnvironment(env);
        again.setStandardInputFile(QProcess::nullDevice());
        again.start(u(shell), {u("-c"), command});
        ASSERT_TRUE(again.waitForFinished(120000));
        EXPECT_EQ(again.exitCode(), 0)
            << again.readAllStandardError().constData() << command.toStdString();
        EXPECT_EQ(sandbox.titles(), (QStringList{u("One"), u("Two"), u("Three")}));
        // The very files named, and no file of another name beside them.
        struct stat status = {};
        EXPECT_EQ(::stat(journal.constData(), &status), 0);
        EXPECT_EQ(::stat(report.constData(), &status), 0);
        DIR* listing = ::opendir(folder.constData());
        ASSERT_NE(listing, nullptr);
        while (const dirent* entry = ::readdir(listing))
            EXPECT_FALSE(QByteArray(entry->d_name).contains("\xef\xbf\xbd")) << entry->d_name;
        ::closedir(listing);
        removeFolder(QString::fromUtf8(folder).section(u("/"), 0, -2));
    }
}

// diary2html reads the file the bytes name.
TEST(UnattendedRun, Diary2htmlReadsAFileNamedByBytesThatAreNotUtf8)
{
    const QString folder = testFolder() + u("/d2h");
    QDir().mkpath(folder);
    const QByteArray name = bytes(folder) + "/bad\xffname.txt";
    QFile file(folder + u("/plain.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(OnePost);
    file.close();
    ASSERT_EQ(::rename(bytes(file.fileName()).constData(), name.constData()), 0);
    const ToolRun run = runBytes({DIARY2HTML, name});
    EXPECT_EQ(run.exitCode, 0) << run.err.constData();
    EXPECT_TRUE(run.out.contains("first")) << run.out.constData();
    removeFolder(folder);
}

// The open-file limit stepped down as "ulimit -n" sets it: wherever it stops the run
// (the request's files, the request library, the journal), the message names the limit
// and its value, and never a COM class, a helper's status or a bare SQLite complaint.
TEST(UnattendedRun, AnOpenFileLimitIsNamedWhereverItStopsTheRun)
{
    SandboxServer sandbox;
    ASSERT_TRUE(sandbox.start());
    const QString diary = writeTestFile(u("three.txt"), ThreePosts);
    int stopped = 0;
    // Below 6 the system's loader cannot start the program at all.
    for (rlim_t files = 24; files >= 6; --files) {
        SCOPED_TRACE(files);
        const QByteArray journal = bytes(testFolder() + u("/nofile-%1.sqlite").arg(files));
        const ToolRun run =
            runBytes({BRIVET_POST, "--journal", journal, "--service-address",
                      bytes(sandbox.baseAddress()), "--user", "demo@brivet.example", bytes(diary)},
                     {u("XDG_CONFIG_HOME=") + testFolder() + u("/nofile-config")}, [files] {
                         const rlimit limit{files, files};
                         ::setrlimit(RLIMIT_NOFILE, &limit);
                     });
        const QString err = QString::fromUtf8(run.err);
        if (run.exitCode == 0) {
            EXPECT_TRUE(run.out.contains("Published 3 of 3 posts.")) << run.out.constData();
            continue;
        }
        ++stopped;
        // 2 when the diary file itself cannot be opened.
        EXPECT_TRUE(run.exitCode == 1 || run.exitCode == 2) << err.toStdString();
        EXPECT_TRUE(err.contains(u("ulimit -n, is %1)").arg(files))) << err.toStdString();
        for (const char* wrong : {"ActiveX", "run-time error 429", "sxGetTempFileName2"})
            EXPECT_FALSE(err.contains(u(wrong))) << err.toStdString();
    }
    EXPECT_GT(stopped, 3);
}

// The memory limit stepped down as "ulimit -v" sets it, a megabyte at a time: each run
// publishes, or stops with a message that names the limit (the request library, the
// journal's driver, the program itself); none ends in a crash. Below the least the
// system's loader needs, the program never starts (127), which is the loader's word.
TEST(UnattendedRun, AMemoryLimitIsNamedWhereverItStopsTheRunAndNothingCrashes)
{
    SandboxServer sandbox;
    ASSERT_TRUE(sandbox.start());
    const QString diary = writeTestFile(u("one.txt"), OnePost);
    int stopped = 0;
    for (rlim_t megabytes = 100; megabytes >= 40; --megabytes) {
        SCOPED_TRACE(megabytes);
        const rlim_t bytes = megabytes << 20;
        const ToolRun run =
            runBytes({BRIVET_POST, "--journal",
                      QFile::encodeName(testFolder() + u("/as-%1.sqlite").arg(megabytes)),
                      "--service-address", QFile::encodeName(sandbox.baseAddress()), "--user",
                      "demo@brivet.example", QFile::encodeName(diary)},
                     {u("XDG_CONFIG_HOME=") + testFolder() + u("/as-config")}, [bytes] {
                         const rlimit limit{bytes, bytes};
                         ::setrlimit(RLIMIT_AS, &limit);
                     });
        const QString err = QString::fromUtf8(run.err);
        EXPECT_FALSE(err.contains(u("terminate called"))) << err.toStdString();
        if (run.exitCode == 0 || run.exitCode == 127)
            continue;
        ++stopped;
        EXPECT_EQ(run.exitCode, 1) << err.toStdString();
        EXPECT_TRUE(err.contains(u("ulimit -v, is %1 MB)").arg(megabytes))) << err.toStdString();
    }
    EXPECT_GT(stopped, 0);
}
