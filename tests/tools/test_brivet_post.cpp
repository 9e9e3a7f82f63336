// brivet-post as a user runs it: a diary file, the sandbox service, exit codes and
// what it prints.
#include "platform/com/ClassRegistry.h"
#include "poster/service/modApp.h"
#include "poster/service/modPasswordCryptor.h"
#include "support/settings/SettingsStore.h"
#include "tests/TestSupport.h"
#include "tests/sandbox/SandboxServer.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Three posts, so progress and advice read "of 3". Post 1 has a tagged body, post 2 carries ADULT,
// and each body ends at a line holding only a dot. Tests that pass --skip 2 send only "Three".
const QByteArray Diary = "DIARY-EXPORT 1\n"
                         "POST 2010-03-05 19:07:03\nTITLE One\nBODY\n[b]first[/b]\n.\n"
                         "POST 2010-03-06 10:00:00\nTITLE Two\nADULT\nBODY\nsecond\n.\n"
                         "POST 2010-03-07 11:00:00\nTITLE Three\nBODY\nthird\n.\n";

// Result of one run of the tool. exitCode stays -1 only for a ToolRun that no run has filled in.
struct ToolRun
{
    int exitCode = -1;
    QString out, err;
};

// Runs the tool built at BRIVET_POST with the given arguments. It returns the exit code and both
// outputs, decoded from UTF-8. The password defaults to "demo", and an empty configHome keeps the
// XDG_CONFIG_HOME this process inherited.
ToolRun brivetPost(const QStringList& arguments, const QString& password = u("demo"),
                   const QString& configHome = QString())
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Only a null QString(), as tests pass it, removes the variable. An empty but non-null string
    // would be set as an empty password.
    if (password.isNull())
        environment.remove(u("BRIVET_PASSWORD"));
    else
        environment.insert(u("BRIVET_PASSWORD"), password);
    if (!configHome.isEmpty())
        environment.insert(u("XDG_CONFIG_HOME"), configHome);

    process.setProcessEnvironment(environment);
    // No terminal to ask on, even when the tests run from one: a missing password is
    // an error, not a prompt. The usual umask, under which folders come out 0755.
    process.setStandardInputFile(QProcess::nullDevice());
    // setsid puts the child in a new session with no controlling terminal, so it cannot reach the
    // runner's terminal even with stdin redirected. umask 022 is set explicitly so a stricter
    // umask inherited from the runner cannot make the 0700 folder check pass by itself.
    process.setChildProcessModifier([] {
        ::setsid();
        ::umask(022);
    });
    // Each test has a publish journal of its own, as a user on a machine of their own.
    QStringList withJournal = arguments;
    // The journal is named after the running test, for example
    // "journal-PublishesEveryPostOverHttps.sqlite". Every brivetPost call inside one test
    // therefore shares it, which is how later runs see what earlier ones published. An empty
    // argument list stays empty, so the tool can be run with no arguments at all.
    if (!arguments.contains(u("--journal")) && !arguments.isEmpty())
        withJournal.prepend(testFolder() + u("/journal-") +
                            u(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                            u(".sqlite"));
    // The list only grew if a journal path was prepended. Putting "--journal" in front of it
    // afterwards gives the order "--journal <path> ...".
    if (withJournal.size() > arguments.size())
        withJournal.prepend(u("--journal"));
    process.start(u(BRIVET_POST), withJournal);
    // Two minutes leaves room for the runs that retry and wait. Both outputs are read after the
    // process has ended.
    process.waitForFinished(120000);
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

} // namespace

// Publishes over TLS with the sandbox's own CA certificate. It checks the progress lines, the
// order the service stored the titles in, and that the ADULT line reached the service.
TEST(BrivetPost, PublishesEveryPostOverHttps)
{
    SandboxServer sandbox;
    ASSERT_TRUE(sandbox.start({u("--tls")}));
    const QString diary = writeTestFile(u("diary.txt"), Diary);
    const ToolRun run =
        brivetPost({u("--service-address"), sandbox.baseAddress(), u("--ca-certificate"),
                    sandbox.caCertificate(), u("--user"), u("demo@brivet.example"), diary});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(u("Uploading post 1 of 3\nUploading post 2 of 3\n"
                                   "Uploading post 3 of 3\nPublished 3 of 3 posts.")))
        << run.out.toStdString();
    EXPECT_EQ(sandbox.titles(), (QStringList{u("One"), u("Two"), u("Three")}));
    // Entry 1 is the second stored entry, post "Two", the only post marked ADULT.
    EXPECT_TRUE(sandbox.entries()[1].toObject()[u("adult")].toBool());
}

// Runs under two file size limits. At 16 KB the journal cannot be written, and the run must fail
// with a message rather than be killed. At 200 KB the same run must publish all three posts.
TEST(BrivetPost, AFileSizeLimitIsNamedAndKillsNothing)
{
    SandboxServer sandbox;
    ASSERT_TRUE(sandbox.start());
    const QString diary = writeTestFile(u("diary.txt"), Diary);
    // Kilobytes are rlim_t so the byte count below is computed in the limit's own type.
    for (const rlim_t kilobytes : {rlim_t(16), rlim_t(200)}) {
        SCOPED_TRACE(kilobytes);
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u("BRIVET_PASSWORD"), u("demo"));
        // A config folder and a journal per limit, so the second pass finds nothing the first one
        // wrote.
        environment.insert(u("XDG_CONFIG_HOME"), testFolder() + u("/fsize-%1").arg(kilobytes));
        process.setProcessEnvironment(environment);
        process.setStandardInputFile(QProcess::nullDevice());
        // As "ulimit -f" sets it: the soft and the hard limit.
        process.setChildProcessModifier([kilobytes] {
            // RLIMIT_FSIZE counts bytes, so 16 gives 16384 and 200 gives 204800. With the hard
            // limit equal to the soft one, the child cannot raise it.
            const rlimit limit{kilobytes * 1024, kilobytes * 1024};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            ::setsid();
        });
        // This test builds its own QProcess for the limit, so it names the journal itself instead
        // of relying on brivetPost.
        process.start(u(BRIVET_POST),
                      {u("--journal"), testFolder() + u("/fsize-%1.sqlite").arg(kilobytes),
                       u("--service-address"), sandbox.baseAddress(), u("--user"),
                       u("demo@brivet.example"), diary});
        ASSERT_TRUE(process.waitForFinished(120000));
        const QString err = QString::fromUtf8(process.readAllStandardError());
        // Writing past RLIMIT_FSIZE raises SIGXFSZ, which by default ends the process. A normal
        // exit shows the tool handled the limit itself.
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << err.toStdString();
        if (kilobytes == 16) {
            // The journal does not fit: said with the limit, and nothing sent.
            EXPECT_EQ(process.exitCode(), 1) << err.toStdString();
            EXPECT_TRUE(err.contains(u("the file size limit of this session, ulimit -f, is 16 KB")))
                << err.toStdString();
            // The sandbox stored nothing, so the failure came before any post was sent.
            EXPECT_TRUE(sandbox.titles().isEmpty());
        } else {
            // wget runs under the limit it inherits, which it may not raise.
            EXPECT_EQ(process.exitCode(), 0) << err.toStdString();
            EXPECT_EQ(sandbox.titles(), (QStringList{u("One"), u("Two"), u("Three")}));
        }
    }
}

// The sandbox serves TLS, but no --ca-certificate is given, so its certificate cannot be verified.
// The run ends with exit 1 before post 1, and the advice counts 0 published.
TEST(BrivetPost, UntrustedCertificateStopsTheRun)
{
    SandboxServer sandbox;
    ASSERT_TRUE(sandbox.start({u("--tls")}));
    const ToolRun run =
        brivetPost({u("--service-address"), sandbox.baseAddress(), u("--user"),
                    u("demo@brivet.example"), writeTestFile(u("diary.txt"), Diary)});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.contains(u("Can't log on Brivet.")));
    EXPECT_TRUE(run.err.contains(u("certificate could not be verified"))) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(u("Post 1 of 3 was not published; 0 published in this run. To "
                                   "go on, run: ")))
        << run.out.toStdString();
    // entries() is empty: not even a refused or partial entry reached the service.
    EXPECT_TRUE(sandbox.entries().isEmpty());
}

// With --retries 1 a post gets two attempts, and both of post 2's fail, so the run stops there.
// The advice printed to stdout must then work as a shell command, finishing posts 2 and 3 with the
// same journal and the password file.
TEST(BrivetPost, StopsAtTheFirstFailureAndTheAdvisedCommandCompletesTheSet)
{
    SandboxServer sandbox;
    // Logon and post 1 pass; post 2 fails twice, more than the one retry allows.
    ASSERT_TRUE(sandbox.start({u("--faults"), u("none,none,before-store,before-store")}));
    const QString diary = writeTestFile(u("diary.txt"), Diary);
    const QString password = writeTestFile(u("password"), "demo\n");
    // The journal is named here, and the password comes from a file. The advised command must
    // repeat both, since the shell below runs it without brivetPost's environment.
    const QStringList common = {u("--service-address"),
                                sandbox.baseAddress(),
                                u("--user"),
                                u("demo@brivet.example"),
                                u("--password-file"),
                                password,
                                u("--retries"),
                                u("1"),
                                u("--retry-wait"),
                                u("0.05"),
                                u("--journal"),
                                testFolder() + u("/journal-advice.sqlite")};
    // QString() removes BRIVET_PASSWORD, so the password file is the only source of the password.
    ToolRun run = brivetPost(common + QStringList{diary}, QString());
    EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(u("Can't send post.\n\nThe server answered: HTTP 500")))
        << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(u("(automatic retry 1 of 1).")));
    const QString advice = u("Post 2 of 3 was not published; 1 published in this run. Post 2 is "
                             "unconfirmed: the service may have stored it. To go on, sending it "
                             "again with the same request (a service that recognises the request "
                             "does not store it twice), run: ");
    ASSERT_TRUE(run.out.contains(advice)) << run.out.toStdString();
    EXPECT_EQ(sandbox.titles(), QStringList{u("One")});

    // Exactly the advised command, through the shell, completes the set.
    const QString command = run.out.section(advice, 1).section(QLatin1Char('\n'), 0, 0);
    EXPECT_TRUE(command.contains(u("--resend-unconfirmed"))) << command.toStdString();
    QProcess shell;
    shell.setStandardInputFile(QProcess::nullDevice());
    // Going through /bin/sh checks the command's quoting as a user's shell would parse it. It runs
    // with this process's environment and without setsid.
    shell.start(u("/bin/sh"), {u("-c"), command});
    ASSERT_TRUE(shell.waitForFinished(60000));
    run = {shell.exitCode(), QString::fromLocal8Bit(shell.readAllStandardOutput()),
           QString::fromLocal8Bit(shell.readAllStandardError())};
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    // The second run first reports post 1 as published before, found through the shared journal.
    EXPECT_TRUE(run.out.startsWith(u("Left out 1 posts published before (the last of them on ")))
        << run.out.toStdString();
    // Only posts 2 and 3 are uploaded.
    EXPECT_TRUE(run.out.contains(u("\nUploading post 2 of 3\nUploading post 3 of 3\n")));
    EXPECT_EQ(sandbox.titles(), (QStringList{u("One"), u("Two"), u("Three")}));
}

// Stores a user and an encoded password in the settings store, then checks that --remembered logs
// on with them. The stored password must still be used even when --user overrides the stored user.
TEST(BrivetPost, RememberedCredentialsAreThoseTheLogonWindowStored)
{
    SandboxServer sandbox;
    ASSERT_TRUE(sandbox.start());
    // The store created here writes to the same settings the tool reads through --remembered.
    const auto store = createObject<ISettingsStore>(CLSID_SettingsStore);
    ASSERT_EQ(
        store->SaveValue(QString(), u("Username"), skText, u("demo@brivet.example"), App(), true),
        S_OK);
    // EncodePassword with 2 produces the stored form this test needs the tool to decode.
    ASSERT_EQ(store->SaveValue(QString(), u("Password"), skText, EncodePassword(u("demo"), 2),
                               App(), true),
              S_OK);
    const QString diary = writeTestFile(u("diary.txt"), Diary);
    // No password in the environment, and --skip 2, so only "Three" is sent, with the stored
    // credentials alone.
    ToolRun run = brivetPost({u("--service-address"), sandbox.baseAddress(), u("--remembered"),
                              u("--skip"), u("2"), diary},
                             QString());
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(sandbox.titles(), QStringList{u("Three")});

    // A user given on the command line wins; the remembered password still serves.
    run = brivetPost({u("--service-address"), sandbox.baseAddress(), u("--remembered"), u("--user"),
                      u("nobody@brivet.example"), u("--skip"), u("2"), diary},
                     QString());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.contains(u("HTTP 401"))) << run.err.toStdString();
    // Blanks the stored password so later tests do not log on with it. The stored user stays, and
    // the return value is not checked.
    store->SaveValue(QString(), u("Password"), skText, QString(), App(), true);
}

// A reply server records each client that connects. The test checks that the wget the tool starts
// sees neither the password nor its variable name, and that the settings folder the tool creates
// is private.
TEST(BrivetPost, WgetInheritsNoSecretAndTheSettingsFolderIsPrivate)
{
    // One JSON body answers every request, serving as both the session reply (token, profile) and
    // the entry reply, with status 201.
    const QString reply =
        writeTestFile(u("session.json"), R"({"data":{"attributes":{"access-token":"tok-1",)"
                                         R"("profile":7}}})");
    const QString clients = testFolder() + u("/clients.txt");
    QProcess server;
    server.start(u("python3"),
                 {sourceFolder() + u("/tests/service/reply_server.py"), reply, u("201"), clients});
    ASSERT_TRUE(server.waitForReadyRead(10000));
    // The server prints a line first. Trimmed and without its first five characters, that line is
    // the port.
    const QString port = QString::fromLatin1(server.readLine()).trimmed().mid(5);
    // A fresh config folder, so the settings folder is created by this run and its mode comes from
    // the tool, not from an earlier test.
    const QString config = testFolder() + u("/fresh-config");
    // The password is unique so it can be searched for in the client log. --skip 2 limits the run
    // to one logon and one entry request.
    brivetPost({u("--service-address"), u("http://127.0.0.1:") + port, u("--user"),
                u("demo@brivet.example"), u("--skip"), u("2"),
                writeTestFile(u("diary.txt"), Diary)},
               u("uniq-Secret-4711"), config);
    server.kill();
    server.waitForFinished();

    QFile file(clients);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray seen = file.readAll();
    // One line per request: the logon and the single entry.
    EXPECT_EQ(seen.count("cmdline: "), 2) << seen.constData(); // the logon and the entry
    // brivet-post's own environment, read while wget ran, holds the password no more.
    EXPECT_EQ(seen.count("parent environ: "), 2) << seen.constData();
    // "/wget" at a line end shows the client that connected was wget.
    EXPECT_TRUE(seen.contains("/wget\n")) << seen.constData();
    // Neither the value nor the variable name may appear in anything recorded about wget or its
    // parent.
    EXPECT_FALSE(seen.contains("uniq-Secret-4711"));
    EXPECT_FALSE(seen.contains("BRIVET_PASSWORD"));
    struct stat folder = {};
    ASSERT_EQ(::stat(QFile::encodeName(config + u("/Olvane")).constData(), &folder), 0);
    EXPECT_TRUE(S_ISDIR(folder.st_mode));
    // Only the permission bits are compared. 0700 holds even though umask 022 would have given
    // 0755.
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
}

// A 422 reply carries control characters in its error title and detail. The tool must print them
// as visible escapes, and no line of output may read like a successful run.
TEST(BrivetPost, ControlCharactersFromTheServerAreShownEscaped)
{
    // An error whose title would set the terminal's title and whose detail would forge
    // the last line of a successful run.
    const QString reply =
        writeTestFile(u("error.json"), R"({"errors":[{"title":"Bad\u001b]0;pwned\u0007\u009b2J",)"
                                       R"("detail":"\rPublished 1 of 1 posts.\nAll done."}]})");
    QProcess server;
    server.start(u("python3"),
                 {sourceFolder() + u("/tests/service/reply_server.py"), reply, u("422")});
    ASSERT_TRUE(server.waitForReadyRead(10000));
    const QString port = QString::fromLatin1(server.readLine()).trimmed().mid(5);
    const ToolRun run =
        brivetPost({u("--service-address"), u("http://127.0.0.1:") + port, u("--user"),
                    u("demo@brivet.example"), writeTestFile(u("diary.txt"), Diary)});
    server.kill();
    server.waitForFinished();
    EXPECT_EQ(run.exitCode, 1);
    // The control characters appear as \x escapes in upper-case hex, and the detail's \r and \n as
    // backslash letters. The error is printed as title, colon, detail.
    EXPECT_TRUE(run.err.contains(u("Bad\\x1B]0;pwned\\x07\\x9B2J: \\rPublished 1 of 1 "
                                   "posts.\\nAll done.")))
        << run.err.toStdString();
    for (const QString& text : {run.out, run.err}) {
        // Only newline and printable characters may pass. DEL (0x7F) and 0x9B are checked
        // explicitly; other characters from 0x80 to 0x9F are not.
        for (const QChar c : text)
            EXPECT_TRUE(c == u'\n' || (c >= u' ' && c != QChar(0x7F) && c != QChar(0x9B)))
                << int(c.unicode());
        // Since \r and \n from the server stay escaped, no output line can be exactly the forged
        // summary.
        EXPECT_FALSE(text.split(u'\n').contains(u("Published 1 of 1 posts.")));
    }
}

// With --dry-run there is no --user, and the address is never contacted. The output must start
// with post 3's request body, in compact JSON with this exact key order.
TEST(BrivetPost, DryRunPrintsBodiesAndSendsNothing)
{
    const ToolRun run = brivetPost({u("--dry-run"), u("--skip"), u("2"), u("--service-address"),
                                    u("http://127.0.0.1:9"), writeTestFile(u("diary.txt"), Diary)});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.startsWith(u("Uploading post 3 of 3\n{\"data\":{\"type\":\"entries\","
                                     "\"attributes\":{\"content\":\"third\",\"title\":\"Three\"")))
        << run.out.toStdString();
    // --skip 2 leaves out posts 1 and 2 entirely, even in a dry run.
    EXPECT_FALSE(run.out.contains(u("Uploading post 2")));
}

// Forty nested [URL] tags make the converter refuse post 1. The run stops there even in a dry run,
// and post 2's body is never printed.
TEST(BrivetPost, ABodyTheConverterRefusesStopsTheRunAtThatPost)
{
    // Nested links whose text would double with every level, then an ordinary post.
    const QByteArray diary = "DIARY-EXPORT 1\nPOST 2010-03-05 10:00:01\nTITLE Bomb\nBODY\n" +
                             QByteArray("[URL]").repeated(40) + QByteArray("[/URL]").repeated(40) +
                             "\n.\nPOST 2010-03-05 10:00:02\nTITLE Fine\nBODY\nfine\n.\n";
    const ToolRun run = brivetPost({u("--dry-run"), u("--service-address"), u("http://127.0.0.1:9"),
                                    writeTestFile(u("bomb.txt"), diary)});
    // Exit 1, not 2: the diary itself parses, and the failure comes from converting one post.
    EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(u("nested too deeply"))) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(u("Post 1 of 2 was not published"))) << run.out.toStdString();
    EXPECT_FALSE(run.out.contains(u("\"title\":\"Fine\"")));
}

// Each argument list here must end with exit 2 and a message on stderr. Afterwards, a run with no
// password source at all must also exit 2 and name BRIVET_PASSWORD.
TEST(BrivetPost, BadArgumentsAndFilesExitWithTwo)
{
    const QString diary = writeTestFile(u("diary.txt"), Diary);
    const QString broken = writeTestFile(u("broken.txt"), "DIARY-EXPORT 1\nPOST nonsense\n");
    // The cases: no arguments, a password given on the command line, an address form the tool
    // refuses, negative retries, skipping more posts than the diary's three, a diary that does not
    // parse, a missing file, and no user.
    const QList<QStringList> cases = {
        {},
        {u("--password"), u("secret"), diary},
        {u("--service-address"), u("http://127.0.0.1:1/"), u("--user"), u("a@b"), diary},
        {u("--retries"), u("-1"), u("--user"), u("a@b"), diary},
        {u("--skip"), u("4"), u("--user"), u("a@b"), diary},
        {u("--user"), u("a@b"), broken},
        {u("--user"), u("a@b"), testFolder() + u("/missing.txt")},
        {diary}, // no user
    };
    for (const QStringList& arguments : cases) {
        const ToolRun run = brivetPost(arguments);
        EXPECT_EQ(run.exitCode, 2) << arguments.join(u(" ")).toStdString();
        EXPECT_FALSE(run.err.isEmpty());
    }
    // No password anywhere and no terminal to ask on.
    const ToolRun run = brivetPost({u("--user"), u("a@b"), diary}, QString());
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.err.contains(u("BRIVET_PASSWORD")));
}

// The service stores post 2 but answers with an error. The test then runs the same diary four
// times against the shared per-test journal: plain, again, with --skip-unconfirmed and a report,
// and with --resend-unconfirmed.
TEST(BrivetPost, UnconfirmedPostsStopTheRunUnlessResentOrLeftOut)
{
    SandboxServer sandbox;
    // Logon and post 1 pass; post 2 is stored but its answer is an error.
    ASSERT_TRUE(sandbox.start({u("--faults"), u("none,none,after-store")}));
    const QString diary = writeTestFile(u("diary.txt"), Diary);
    const QString report = testFolder() + u("/report.csv");
    const QStringList common = {u("--service-address"), sandbox.baseAddress(), u("--user"),
                                u("demo@brivet.example")};
    ToolRun run = brivetPost(common + QStringList{diary});
    EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
    // "Two" is stored although the tool never saw a success for it.
    EXPECT_EQ(sandbox.titles(), (QStringList{u("One"), u("Two")}));

    // The same command again: post 1 is left out, post 2 stops the run before it.
    run = brivetPost(common + QStringList{diary});
    EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(u("Post 2 of 3 (2010-03-06 10:00:00, \"Two\") is unconfirmed")))
        << run.out.toStdString();
    // The second run stops at post 2 before uploading anything, so post 3 is not sent either.
    EXPECT_FALSE(run.out.contains(u("Uploading")));

    // Left out, post 2 stays unconfirmed; the report says what became of every post.
    run = brivetPost(common + QStringList{u("--skip-unconfirmed"), u("--report"), report, diary});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(u("Left out 1 unconfirmed posts (--skip-unconfirmed).")));
    EXPECT_EQ(sandbox.titles(), (QStringList{u("One"), u("Two"), u("Three")}));
    QFile file(report);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Report rows end in CRLF. The file ends with one too, so the split yields a fifth, empty
    // element.
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u("\r\n"));
    ASSERT_EQ(lines.size(), 5) << lines.join(u("|")).toStdString();
    EXPECT_EQ(lines[0], u("date,title,state,entry id,time,error"));
    // After the entry id, the time column begins with "20".
    EXPECT_TRUE(lines[1].startsWith(u("2010-03-05 19:07:03,One,published before,1,20")));
    // An unconfirmed post has no entry id and no time, and its error column says it was not
    // confirmed.
    EXPECT_TRUE(lines[2].startsWith(u("2010-03-06 10:00:00,Two,unconfirmed,,,not confirmed")));
    EXPECT_TRUE(lines[3].startsWith(u("2010-03-07 11:00:00,Three,published,3,20")))
        << lines[3].toStdString();
    EXPECT_EQ(lines[4], QString());

    // Sent again with its nonce, post 2 is the entry the service already stored.
    run = brivetPost(common + QStringList{u("--resend-unconfirmed"), diary});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    // Posts 1 and 3 are now in the journal, so only post 2 is sent. It goes with its earlier
    // nonce, and the service keeps three entries rather than storing "Two" twice.
    EXPECT_TRUE(run.out.contains(u("Left out 2 posts published before")));
    EXPECT_TRUE(run.out.contains(u("Uploading post 2 of 3\nPublished 1 of 3 posts.")));
    EXPECT_EQ(sandbox.titles(), (QStringList{u("One"), u("Two"), u("Three")}));
}

// A dry run must neither create nor need the journal, but it reads one that exists. A real run
// whose journal path cannot be created must stop before any request and name the path.
TEST(BrivetPost, TheJournalIsReadByADryRunAndMustBeWritableForARun)
{
    SandboxServer sandbox;
    ASSERT_TRUE(sandbox.start());
    const QString diary = writeTestFile(u("diary.txt"), Diary);
    const QString journal = testFolder() + u("/own-journal.sqlite");
    const QStringList common = {u("--service-address"),   sandbox.baseAddress(), u("--user"),
                                u("demo@brivet.example"), u("--journal"),        journal};
    ToolRun run = brivetPost(common + QStringList{u("--dry-run"), diary});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(journal)); // a dry run writes nothing

    // Publishes only "Three", so the journal holds one post.
    ASSERT_EQ(brivetPost(common + QStringList{u("--skip"), u("2"), diary}).exitCode, 0);
    run = brivetPost(common + QStringList{u("--dry-run"), diary});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(u("Left out 1 posts published before")));
    // The second dry run shows posts 1 and 2 and leaves out post 3, which the journal records as
    // published.
    EXPECT_TRUE(run.out.contains(u("Dry run: 2 of 3 posts shown, nothing sent.")));
    EXPECT_FALSE(run.out.contains(u("Uploading post 3")));

    // A journal that cannot be written: no request at all, and the file is named.
    const QString blocker = writeTestFile(u("journal-blocker"), "x");
    // The logon requests logged so far. An equal list after the run shows the run made no logon
    // attempt.
    const QStringList sessions = sandbox.log().split(u("\n")).filter(u("/v2/sessions"));
    run = brivetPost({u("--service-address"), sandbox.baseAddress(), u("--user"),
                      u("demo@brivet.example"), u("--journal"), blocker + u("/journal.sqlite"),
                      diary});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.contains(blocker + u("/journal.sqlite"))) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(u("Nothing was sent.")));
    EXPECT_EQ(sandbox.log().split(u("\n")).filter(u("/v2/sessions")), sessions);
    EXPECT_EQ(sandbox.titles(), QStringList{u("Three")});
}

namespace {
// One POST from the sandbox request log. time is in seconds and is compared only as differences
// between rows.
struct Logged
{
    double time;
    QString path, nonce;
    int status;
};

// The sandbox's --request-log: every POST with its time, nonce and answer.
QList<Logged> requestLog(const QString& file)
{
    QList<Logged> rows;
    QFile log(file);
    // A missing log yields no rows, so the callers' size assertions fail instead of reading
    // garbage.
    if (!log.open(QIODevice::ReadOnly))
        return rows;
    // The trailing empty piece after the last newline, and any line that is not a JSON object,
    // parse to an empty object and are skipped.
    for (const QByteArray& line : log.readAll().split('\n')) {
        const QJsonObject row = QJsonDocument::fromJson(line).object();
        if (!row.isEmpty())
            rows.append({row[u("time")].toDouble(), row[u("path")].toString(),
                         row[u("nonce")].toString(), row[u("status")].toInt()});
    }
    return rows;
}
} // namespace

// Each retry waits at least min(W·2^(k−1), 600) s, or the longer Retry-After of a 429 or
// 503, measured at the server; every retry is the same request with the same nonce.
TEST(BrivetPost, RetriesWaitAsLongAsTheScheduleAndTheServiceSay)
{
    // Faults in order: the logon passes, then 503, a dropped connection, 429, another drop, and
    // the sixth request succeeds. --retries 4 allows those five entry attempts.
    SandboxServer sandbox;
    const QString log = testFolder() + u("/retry-requests.jsonl");
    ASSERT_TRUE(sandbox.start({u("--faults"), u("none,unavailable,drop,rate-limit,drop"),
                               u("--retry-after"), u("1"), u("--request-log"), log}));
    const QString diary =
        writeTestFile(u("one.txt"), "DIARY-EXPORT 1\nPOST 2010-03-05 19:07:03\nTITLE One\n"
                                    "BODY\nfirst\n.\n");
    const ToolRun run = brivetPost({u("--service-address"), sandbox.baseAddress(), u("--user"),
                                    u("demo@brivet.example"), u("--retries"), u("4"),
                                    u("--retry-wait"), u("0.4"), diary});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QList<Logged> rows = requestLog(log);
    QList<Logged> entries;
    for (const Logged& row : rows)
        if (row.path == u("/v2/entries"))
            entries << row;
    // Logon requests are filtered out, leaving the five attempts at the one post.
    ASSERT_EQ(entries.size(), 5);
    // 503 + Retry-After 1 (k=1: 0.4 s), drop (k=2: 0.8 s), 429 + Retry-After 1 (k=3:
    // 1.6 s, longer than asked), drop (k=4: 3.2 s).
    const double least[] = {1.0, 0.8, 1.6, 3.2};
    // Each gap must reach the scheduled wait but stay under 1.1 times it plus 1.5 s. For retry 4
    // that window is 3.2 s to 5.02 s.
    for (int k = 1; k < 5; ++k) {
        const double gap = entries[k].time - entries[k - 1].time;
        EXPECT_GE(gap, least[k - 1]) << "retry " << k;
        EXPECT_LT(gap, least[k - 1] * 1.1 + 1.5) << "retry " << k;
        // Every attempt reuses the first attempt's nonce, so the service can recognise a repeat.
        EXPECT_EQ(entries[k].nonce, entries[0].nonce);
    }
    EXPECT_EQ(entries.last().status, 201);
    // For retry 1, Retry-After 1 s beats the scheduled 0.4 s, and the message states the longer
    // wait.
    EXPECT_TRUE(run.err.contains(u("Retrying in 1 s (automatic retry 1 of 4).")))
        << run.err.toStdString();
    EXPECT_EQ(sandbox.titles(), QStringList{u("One")});
}

// Retry-After is a date about 7200 s (2 h) ahead, beyond --max-retry-wait 60. The tool must stop
// instead of waiting, name the time, and send no post.
TEST(BrivetPost, ARetryAfterBeyondTheCapStopsTheRunNamingTheTime)
{
    SandboxServer sandbox;
    ASSERT_TRUE(
        sandbox.start({u("--faults"), u("none,rate-limit"), u("--retry-after"), u("date+7200")}));
    const ToolRun run =
        brivetPost({u("--service-address"), sandbox.baseAddress(), u("--user"),
                    u("demo@brivet.example"), u("--retries"), u("3"), u("--retry-wait"), u("0.1"),
                    u("--max-retry-wait"), u("60"), writeTestFile(u("diary.txt"), Diary)});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.contains(u("The service asked to be sent nothing before ")))
        << run.err.toStdString();
    // The advice names the time in UTC and how far off it is.
    EXPECT_TRUE(run.out.contains(
        QRegularExpression(u("The service asked for a pause: go on not before (\\d{4}-\\d\\d-"
                             "\\d\\d )?\\d\\d:\\d\\d UTC, in (1 h 59 min|2 h|2 h 1 min)\\. "))))
        << run.out.toStdString();
    EXPECT_TRUE(sandbox.titles().isEmpty());
}

// A refused post is recorded with the service's reason; --keep-going goes on, exits 1,
// and --wait pauses between posts (not after the last).
TEST(BrivetPost, KeepGoingRecordsARefusalAndWaitPausesBetweenPosts)
{
    // The logon and post 1 pass, and post 2 is refused with 422. The request log gives the send
    // times used to check the waits.
    SandboxServer sandbox;
    const QString log = testFolder() + u("/keep-going-requests.jsonl");
    ASSERT_TRUE(sandbox.start({u("--faults"), u("none,none,refuse"), u("--request-log"), log}));
    const QString report = testFolder() + u("/keep-going.csv");
    const QString diary = writeTestFile(u("diary.txt"), Diary);
    const QStringList common = {
        u("--service-address"),   sandbox.baseAddress(), u("--user"),
        u("demo@brivet.example"), u("--journal"),        testFolder() + u("/keep-going.sqlite")};
    // "0.7 sec." is the --wait value as given here.
    ToolRun run = brivetPost(common + QStringList{u("--keep-going"), u("--wait"), u("0.7 sec."),
                                                  u("--report"), report, diary});
    EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
    EXPECT_EQ(sandbox.titles(), (QStringList{u("One"), u("Three")}));
    // A refusal counts apart from the published posts. With --keep-going, post 3 is still sent.
    EXPECT_TRUE(run.out.contains(u("Published 2 of 3 posts. 1 refused by the service")))
        << run.out.toStdString();
    QFile csv(report);
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(csv.readAll()).split(u("\r\n"));
    ASSERT_GE(lines.size(), 4);
    EXPECT_TRUE(lines[2].startsWith(u("2010-03-06 10:00:00,Two,refused,,,HTTP 422")))
        << lines[2].toStdString();
    QList<double> times;
    for (const Logged& row : requestLog(log))
        if (row.path == u("/v2/entries"))
            times << row.time;
    ASSERT_EQ(times.size(), 3);
    // Both gaps between the three entry requests are at least the 0.7 s wait.
    EXPECT_GE(times[1] - times[0], 0.7);
    EXPECT_GE(times[2] - times[1], 0.7);

    // Without --keep-going a refusal stops the run, and the advice says what is true.
    run = brivetPost(common + QStringList{u("--wait"), u("none"), diary});
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString(); // refused before, not now
    // "Two" is stored last, after "Three" from the first run.
    EXPECT_EQ(sandbox.titles(), (QStringList{u("One"), u("Three"), u("Two")}));
}

// The sandbox ends the session during the run. The tool must log on again without printing an
// error and resend the refused entry request with its nonce.
TEST(BrivetPost, AnExpiredSessionLogsOnAgainAndSendsTheSameRequest)
{
    SandboxServer sandbox;
    const QString log = testFolder() + u("/expiry-requests.jsonl");
    ASSERT_TRUE(sandbox.start({u("--expire-after"), u("1"), u("--request-log"), log}));
    const ToolRun run =
        brivetPost({u("--service-address"), sandbox.baseAddress(), u("--user"),
                    u("demo@brivet.example"), writeTestFile(u("diary.txt"), Diary)});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(sandbox.titles(), (QStringList{u("One"), u("Two"), u("Three")}));
    QStringList seen;
    for (const Logged& row : requestLog(log))
        seen << QStringLiteral("%1 %2 %3").arg(row.path).arg(row.status).arg(row.nonce);
    // Six POSTs: the logon, post 1, post 2 answered 401, a new logon, post 2 again, and post 3.
    ASSERT_EQ(seen.size(), 6) << seen.join(u("\n")).toStdString();
    EXPECT_TRUE(seen[2].startsWith(u("/v2/entries 401 ")));
    EXPECT_TRUE(seen[3].startsWith(u("/v2/sessions 201 ")));
    // section from field 2 onward takes the nonce, the third space-separated field.
    EXPECT_EQ(seen[4].section(u(" "), 2), seen[2].section(u(" "), 2)); // the same nonce
    EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
}

// Titles from the diary and entry ids from the service that a spreadsheet would run as
// formulas: the report, read back as CSV, holds each text after an apostrophe and no
// cell that begins as a formula.
TEST(BrivetPost, TheReportHoldsNoFormula)
{
    // One reply answers both the logon and every entry, giving each entry the id "=2+3", a value a
    // spreadsheet would read as a formula.
    const QString reply =
        writeTestFile(u("entry.json"), R"({"data":{"type":"entries","id":"=2+3","attributes":)"
                                       R"({"access-token":"tok-1","profile":7}}})");
    QProcess server;
    server.start(u("python3"), {sourceFolder() + u("/tests/service/reply_server.py"), reply});
    ASSERT_TRUE(server.waitForReadyRead(10000));
    const QString port = QString::fromLatin1(server.readLine()).trimmed().mid(5);
    // Each title starts like a formula, one behind leading spaces, except the last. That one needs
    // only CSV quoting for its comma and quotes, with no apostrophe.
    const QStringList titles = {u("=HYPERLINK(\"http://evil.example/\",\"Click\")"),
                                u("+1"),
                                u("-2+3"),
                                u("@SUM(1)"),
                                u("  =1+1"),
                                u("plain, \"quoted\"")};
    QByteArray diary = "DIARY-EXPORT 1\n";
    // Post times are 19:00 to 19:05, built from i as a single digit.
    for (int i = 0; i < titles.size(); ++i)
        diary += "POST 2010-03-05 19:0" + QByteArray::number(i) + ":00\nTITLE " +
                 titles[i].toUtf8() + "\nBODY\nbody " + QByteArray::number(i) + "\n.\n";
    const QString report = testFolder() + u("/formulas.csv");
    const ToolRun run = brivetPost({u("--service-address"), u("http://127.0.0.1:") + port,
                                    u("--user"), u("demo@brivet.example"), u("--report"), report,
                                    writeTestFile(u("formulas.txt"), diary)});
    server.kill();
    server.waitForFinished();
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();

    // Read as a spreadsheet reads it: the CSV cells, judged by their first character.
    QProcess reader;
    // Python's csv module undoes the quoting, so the checks see the cell values a spreadsheet
    // would get.
    reader.start(u("python3"), {u("-c"),
                                u("import csv, json, sys\n"
                                  "rows = list(csv.reader(open(sys.argv[1], newline='', "
                                  "encoding='utf-8')))\n"
                                  "print(json.dumps(rows))"),
                                report});
    ASSERT_TRUE(reader.waitForFinished(30000));
    const QJsonArray rows = QJsonDocument::fromJson(reader.readAllStandardOutput()).array();
    // A header row plus one row per title.
    ASSERT_EQ(rows.size(), titles.size() + 1) << reader.readAllStandardError().toStdString();
    for (int i = 1; i < rows.size(); ++i) {
        const QJsonArray cells = rows[i].toArray();
        for (const QJsonValue& cell : cells) {
            // Trimming catches a formula hidden behind leading spaces, such as "  =1+1". Every
            // cell is checked, not only the titles.
            const QString text = cell.toString().trimmed();
            EXPECT_FALSE(!text.isEmpty() && QStringLiteral("=+-@\t\r").contains(text[0]))
                << text.toStdString();
        }
        const QString title = titles[i - 1];
        // The apostrophe goes before the whole title, spaces included, so "  =1+1" becomes "'
        // =1+1". The plain title comes back unchanged.
        EXPECT_EQ(cells[1].toString(), title.startsWith(u("plain")) ? title : u("'") + title);
        EXPECT_EQ(cells[2].toString(), u("published"));
        EXPECT_EQ(cells[3].toString(), u("'=2+3")); // the service's entry id
    }
}
