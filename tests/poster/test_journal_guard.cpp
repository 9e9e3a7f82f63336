// The publish journal as the one authority on what may be sent, tried as users break it:
// two programs publishing with one journal at once, a journal that lost its history, a
// journal locked by another program while a confirmation is recorded, and the same post
// twice in one run. Real processes (brivet-post, and the main window through
// upload_run_driver) against the sandbox service.
#include "tests/TestSupport.h"
#include "tests/poster/GeneratedDiary.h"
#include "tests/sandbox/SandboxServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <csignal>
#include <gtest/gtest.h>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>

namespace {
const QString Account = QStringLiteral("guard@brivet.example");
const QString Password = QStringLiteral("guard test");

enum class Publisher { Window, CommandLine };

struct Finished
{
    int exitCode = -1;
    QString out, err;
};

class JournalGuard : public ::testing::Test
{
protected:
    // A new service with no entries.
    void startSandbox(const QStringList& extra = {})
    {
        sandboxServer = std::make_unique<SandboxServer>();
        QString error;
        ASSERT_TRUE(sandbox().start(
            QStringList{u("--account"), Account + u(":") + Password} + extra, &error))
            << error.toStdString();
    }

    // A publisher started on diary with the journal of this test; arguments go before
    // the diary file.
    std::unique_ptr<QProcess> start(Publisher publisher, const QString& diary,
                                    const QStringList& arguments = {},
                                    const QProcessEnvironment& extra = {})
    {
        auto process = std::make_unique<QProcess>();
        process->setProgram(publisher == Publisher::Window ? u(UPLOAD_RUN_DRIVER) : u(BRIVET_POST));
        QStringList all = {u("--service-address"),
                           sandbox().baseAddress(),
                           u("--user"),
                           Account,
                           u("--journal"),
                           journal};
        if (publisher == Publisher::Window)
            all << u("--progress");
        process->setArguments(all + arguments + QStringList{diary});
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u("BRIVET_PASSWORD"), Password);
        for (const QString& name : extra.keys())
            environment.insert(name, extra.value(name));
        process->setProcessEnvironment(environment);
        process->start();
        if (publisher == Publisher::Window) {
            process->write((Password + u("\n")).toUtf8());
            process->closeWriteChannel();
        }
        EXPECT_TRUE(process->waitForStarted(30000));
        return process;
    }

    static Finished finish(QProcess& process)
    {
        EXPECT_TRUE(process.waitForFinished(120000));
        return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
                QString::fromUtf8(process.readAllStandardError())};
    }

    // Reads the publisher's output until a line announces a post going out.
    static bool waitForFirstPost(QProcess& process, QByteArray* seen)
    {
        QElapsedTimer limit;
        limit.start();
        while (process.state() == QProcess::Running && limit.elapsed() < 60000) {
            if (!process.canReadLine())
                process.waitForReadyRead(20);
            while (process.canReadLine()) {
                const QByteArray line = process.readLine();
                *seen += line;
                if (line.startsWith("sending ") || line.startsWith("Uploading post "))
                    return true;
            }
        }
        return false;
    }

    // Post numbers of the stored entries, in the order the service stored them.
    QList<int> stored() const
    {
        static const QRegularExpression entry(u("^Entry (\\d+)\\."));
        QList<int> numbers;
        for (const QJsonValue& value : sandbox().entries())
            numbers << entry.match(value.toObject()[u("content")].toString()).captured(1).toInt();
        return numbers;
    }

    static QList<int> oneTo(int count)
    {
        QList<int> numbers;
        for (int n = 1; n <= count; ++n)
            numbers << n;
        return numbers;
    }

    SandboxServer& sandbox() const { return *sandboxServer; }

    // What SQLite's own check says of a journal file: "ok" when it is sound.
    static QString integrity(const QString& path)
    {
        QProcess check;
        check.start(u("python3"), {u("-c"),
                                   u("import sqlite3, sys\n"
                                     "db = sqlite3.connect(sys.argv[1])\n"
                                     "print(db.execute('PRAGMA integrity_check').fetchone()[0])\n"),
                                   path});
        EXPECT_TRUE(check.waitForFinished(30000));
        return QString::fromUtf8(check.readAllStandardOutput() + check.readAllStandardError())
            .trimmed();
    }

    std::unique_ptr<SandboxServer> sandboxServer;
    QTemporaryDir folder;
    QString journal = folder.filePath(u("journal.sqlite")); // the runs' --journal
};
} // namespace

TEST_F(JournalGuard, ASecondPublisherWithTheSameJournalRefusesAndSendsNothing)
{
    const QString diary = writeTestFile(u("guard-forty.txt"), GeneratedDiary(40));
    const struct
    {
        Publisher first, second;
        const char* firstName;
    } pairs[] = {
        {Publisher::CommandLine, Publisher::CommandLine, "brivet-post"},
        {Publisher::Window, Publisher::CommandLine, "upload_run_driver"},
        {Publisher::CommandLine, Publisher::Window, "brivet-post"},
    };
    for (const auto& pair : pairs) {
        SCOPED_TRACE(pair.firstName);
        startSandbox();
        QFile::remove(journal);
        auto first = start(pair.first, diary);
        QByteArray firstOut;
        ASSERT_TRUE(waitForFirstPost(*first, &firstOut));
        const qint64 firstPid = first->processId();
        auto second = start(pair.second, diary);
        const Finished refused = finish(*second);
        const Finished done = finish(*first);
        EXPECT_EQ(done.exitCode, 0) << done.err.toStdString();
        EXPECT_EQ(refused.exitCode, 1);
        const QString holder =
            u("%1 (process %2) is publishing with it").arg(u(pair.firstName)).arg(firstPid);
        EXPECT_TRUE(refused.err.contains(holder)) << refused.err.toStdString();
        EXPECT_TRUE(refused.err.contains(journal)) << refused.err.toStdString();
        EXPECT_FALSE(refused.out.contains(u("Uploading post"))) << refused.out.toStdString();
        EXPECT_EQ(stored(), oneTo(40));
    }
}

TEST_F(JournalGuard, TwoBrivetPostsStartedTogetherPublishEachPostOnce)
{
    const QString diary = writeTestFile(u("guard-together.txt"), GeneratedDiary(30));
    for (int trial = 0; trial < 3; ++trial) {
        SCOPED_TRACE(trial);
        startSandbox();
        QFile::remove(journal);
        auto a = start(Publisher::CommandLine, diary);
        auto b = start(Publisher::CommandLine, diary);
        const Finished first = finish(*a), second = finish(*b);
        // One publishes; the other refuses, or finds every post published when it comes.
        EXPECT_EQ(stored(), oneTo(30));
        EXPECT_LE(first.exitCode + second.exitCode, 1)
            << first.err.toStdString() << second.err.toStdString();
        for (const Finished* run : {&first, &second}) {
            if (run->exitCode == 1) {
                EXPECT_TRUE(run->err.contains(u("is in use"))) << run->err.toStdString();
            }
        }
    }
}

TEST_F(JournalGuard, AJournalThatLostItsHistoryStopsEveryProgramBeforeAnyRequest)
{
    startSandbox();
    const QString diary = writeTestFile(u("guard-three.txt"), GeneratedDiary(3));
    const struct
    {
        const char* name;
        QByteArray content;
        const char* says;
    } files[] = {
        {"empty", QByteArray(), "it is empty (0 bytes)"},
        {"text", "not a journal at all\n", "it is not a publish journal"},
    };
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        QFile out(journal);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(file.content);
        out.close();
        for (const QStringList& arguments : {QStringList{}, QStringList{u("--dry-run")}}) {
            auto run = start(Publisher::CommandLine, diary, arguments);
            const Finished result = finish(*run);
            EXPECT_EQ(result.exitCode, 1) << result.out.toStdString();
            EXPECT_TRUE(result.err.contains(journal)) << result.err.toStdString();
            EXPECT_TRUE(result.err.contains(u(file.says))) << result.err.toStdString();
            EXPECT_TRUE(result.err.contains(u("Restore the file from a backup")));
            EXPECT_FALSE(result.out.contains(u("Dry run:"))) << result.out.toStdString();
        }
        auto window = start(Publisher::Window, diary);
        const Finished shown = finish(*window);
        EXPECT_TRUE(shown.err.contains(u(file.says))) << shown.err.toStdString();
        EXPECT_TRUE(shown.err.contains(u("Nothing was sent."))) << shown.err.toStdString();
        // Not even a logon went out, and the file is as it was.
        EXPECT_FALSE(sandbox().log().contains(u("/v2/"))) << sandbox().log().toStdString();
        QFile kept(journal);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), file.content);
    }
}

TEST_F(JournalGuard, AConfirmationMeetsALockedJournal)
{
    // The entry of post 1 is answered after 2.5 s; meanwhile another program takes the
    // journal's write lock and holds it.
    const QString diary = writeTestFile(u("guard-two.txt"), GeneratedDiary(2));
    const struct
    {
        const char* name;
        double holdSeconds;
        const char* timeoutMs; // empty: the program's own
    } cases[] = {
        {"waits for the lock", 8.0, ""},
        {"cannot record", 4.0, "300"},
    };
    for (const auto& lock : cases) {
        SCOPED_TRACE(lock.name);
        startSandbox({u("--faults"), u("none,slow"), u("--idempotency"), u("none")});
        QFile::remove(journal);
        QProcessEnvironment environment;
        if (*lock.timeoutMs)
            environment.insert(u("BRIVET_JOURNAL_BUSY_TIMEOUT"), u(lock.timeoutMs));
        auto run = start(Publisher::CommandLine, diary, {}, environment);
        QElapsedTimer limit;
        limit.start();
        while (!sandbox().log().contains(u("fault injected: slow")) && limit.elapsed() < 30000)
            QThread::msleep(20);
        QProcess locker;
        locker.start(u("python3"),
                     {u("-c"),
                      u("import sqlite3, sys, time\n"
                        "db = sqlite3.connect(sys.argv[1], isolation_level=None, timeout=30)\n"
                        "db.execute('BEGIN EXCLUSIVE')\n"
                        "print('locked', flush=True)\n"
                        "time.sleep(float(sys.argv[2]))\n"
                        "db.execute('COMMIT')\n"),
                      journal, QString::number(lock.holdSeconds)});
        ASSERT_TRUE(locker.waitForReadyRead(10000));
        const Finished result = finish(*run);
        ASSERT_TRUE(locker.waitForFinished(30000));
        if (!*lock.timeoutMs) {
            EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
            EXPECT_TRUE(result.out.contains(u("Published 2 of 2 posts.")))
                << result.out.toStdString();
            EXPECT_EQ(stored(), oneTo(2));
            // The record was written: a second run sends nothing.
            auto again = start(Publisher::CommandLine, diary);
            const Finished nothing = finish(*again);
            EXPECT_EQ(nothing.exitCode, 0) << nothing.err.toStdString();
            EXPECT_EQ(stored(), oneTo(2));
            continue;
        }
        // Stopped before the next request, saying what is true, and advising nothing that
        // would send the post again.
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_TRUE(result.err.contains(u("was published on Brivet (entry 1), but the publish "
                                          "journal ") +
                                        journal + u(" cannot record it")))
            << result.err.toStdString();
        EXPECT_FALSE(result.out.contains(u("Uploading post 2"))) << result.out.toStdString();
        EXPECT_FALSE((result.out + result.err).contains(u("--resend-unconfirmed")));
        EXPECT_TRUE(result.out.contains(u("--skip-unconfirmed"))) << result.out.toStdString();
        EXPECT_EQ(stored(), QList<int>{1});
    }
}

TEST_F(JournalGuard, IdenticalPostsOfOneRunArePublishedOnce)
{
    startSandbox({u("--idempotency"), u("none")});
    // Posts 1 and 3 are the same post; the window also gets its file twice.
    QByteArray text = "DIARY-EXPORT 1\n";
    for (const char* title : {"Same", "Other", "Same"})
        text += QByteArray("POST 2011-04-05 10:00:0") + (title[0] == 'O' ? "1" : "0") + "\nTITLE " +
                title + "\nBODY\nEntry " + (title[0] == 'O' ? "2" : "1") + ". text\n.\n";
    const QString diary = writeTestFile(u("guard-twins.txt"), text);

    auto run = start(Publisher::CommandLine, diary);
    const Finished result = finish(*run);
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    EXPECT_TRUE(result.out.contains(u("Post 3 of 3 (2011-04-05 10:00:00, \"Same\") was not sent")))
        << result.out.toStdString();
    EXPECT_TRUE(result.out.contains(u("Published 2 of 3 posts. 1 more were not sent")))
        << result.out.toStdString();
    EXPECT_EQ(stored(), QList<int>({1, 2}));

    // Published again on purpose, each post gets one more copy.
    auto again = start(Publisher::CommandLine, diary, {u("--publish-again")});
    const Finished republished = finish(*again);
    EXPECT_EQ(republished.exitCode, 0) << republished.err.toStdString();
    EXPECT_EQ(stored(), QList<int>({1, 2, 1, 2}));

    // The window, with the file loaded twice: the journal leaves every post out at load.
    startSandbox({u("--idempotency"), u("none")});
    QFile::remove(journal);
    auto window = start(Publisher::Window, diary, {u("--load-twice")});
    const Finished shown = finish(*window);
    EXPECT_EQ(shown.exitCode, 0) << shown.err.toStdString();
    EXPECT_TRUE(shown.err.contains(u("1 of the posts were not sent, because Brivet has them "
                                     "already")))
        << shown.err.toStdString();
    EXPECT_EQ(stored(), QList<int>({1, 2}));
}

TEST_F(JournalGuard, TwoNamesOfOneJournalAreOneJournal)
{
    const QString diary = writeTestFile(u("guard-links.txt"), GeneratedDiary(30));
    QString other = folder.filePath(u("second-name.sqlite"));

    // A name made while a run publishes: the claim is the file's, whatever its name.
    startSandbox();
    auto first = start(Publisher::CommandLine, diary);
    QByteArray seen;
    ASSERT_TRUE(waitForFirstPost(*first, &seen));
    ASSERT_EQ(::link(QFile::encodeName(journal).constData(), QFile::encodeName(other).constData()),
              0);
    std::swap(journal, other);
    const Finished refused = finish(*start(Publisher::CommandLine, diary));
    std::swap(journal, other);
    const Finished done = finish(*first);
    EXPECT_EQ(done.exitCode, 0) << done.err.toStdString();
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.err.contains(u("is in use")) || refused.err.contains(u("hard links")))
        << refused.err.toStdString();
    EXPECT_EQ(stored(), oneTo(30));

    // Both names at once, and a dry run by either: refused before any request, saying why.
    startSandbox();
    auto a = start(Publisher::CommandLine, diary);
    std::swap(journal, other);
    auto b = start(Publisher::CommandLine, diary);
    auto dry = start(Publisher::CommandLine, diary, {u("--dry-run")});
    std::swap(journal, other);
    for (auto* run : {a.get(), b.get(), dry.get()}) {
        const Finished result = finish(*run);
        EXPECT_EQ(result.exitCode, 1) << result.out.toStdString();
        EXPECT_TRUE(result.err.contains(u("the file has 2 names (hard links)")))
            << result.err.toStdString();
        EXPECT_TRUE(result.err.contains(u("mv FILE.new FILE"))) << result.err.toStdString();
    }
    EXPECT_FALSE(sandbox().log().contains(u("/v2/"))) << sandbox().log().toStdString();
    EXPECT_TRUE(stored().isEmpty());
    EXPECT_EQ(integrity(journal), u("ok"));
}

TEST_F(JournalGuard, NamesThatAreNoFileAreRefusedBeforeAnyRequest)
{
    startSandbox();
    const QString diary = writeTestFile(u("guard-names.txt"), GeneratedDiary(3));
    const QString self = journal;
    for (const char* name : {":memory:", "file:guard?mode=memory", "FILE:journal.sqlite"}) {
        SCOPED_TRACE(name);
        journal = u(name);
        const Finished command = finish(*start(Publisher::CommandLine, diary));
        EXPECT_EQ(command.exitCode, 2) << command.out.toStdString();
        EXPECT_TRUE(command.err.contains(u("--journal ") + u(name))) << command.err.toStdString();
        const Finished window = finish(*start(Publisher::Window, diary));
        EXPECT_TRUE(window.err.contains(u("Nothing was sent."))) << window.err.toStdString();
    }
    journal = self;
    EXPECT_FALSE(sandbox().log().contains(u("/v2/"))) << sandbox().log().toStdString();
}

TEST_F(JournalGuard, ADryRunReadsAJournalOnAReadOnlyFileSystem)
{
    startSandbox();
    const QString diary = writeTestFile(u("guard-read-only.txt"), GeneratedDiary(3));
    ASSERT_EQ(finish(*start(Publisher::CommandLine, diary)).exitCode, 0);
    // A private mount of this test's own: a memory file system holding a copy of the
    // journal, then made read-only.
    const QString mounted = folder.filePath(u("read-only"));
    QDir().mkpath(mounted);
    QProcess run;
    run.start(u("unshare"), {u("-m"), u("sh"), u("-c"),
                             u("mount -t tmpfs none \"$1\" && cp \"$2\" \"$1/journal.sqlite\" && "
                               "mount -o remount,ro \"$1\" || exit 99; shift 2; exec \"$@\""),
                             u("sh"), mounted, journal, u(BRIVET_POST), u("--dry-run"),
                             u("--service-address"), sandbox().baseAddress(), u("--user"), Account,
                             u("--journal"), mounted + u("/journal.sqlite"), diary});
    ASSERT_TRUE(run.waitForFinished(60000));
    const QString out = QString::fromUtf8(run.readAllStandardOutput());
    const QString err = QString::fromUtf8(run.readAllStandardError());
    if (run.exitCode() == 99 || (run.exitCode() == 1 && err.contains(u("unshare"))))
        GTEST_SKIP() << "no private mount here: " << err.toStdString();
    EXPECT_EQ(run.exitCode(), 0) << err.toStdString();
    EXPECT_TRUE(out.contains(u("Left out 3 posts published before"))) << out.toStdString();
    EXPECT_TRUE(out.contains(u("Dry run: 0 of 3 posts shown"))) << out.toStdString();
}

TEST_F(JournalGuard, TheHolderIsNamedOnlyWhenItHoldsTheJournal)
{
    startSandbox();
    const QString diary = writeTestFile(u("guard-holder.txt"), GeneratedDiary(3));
    ASSERT_EQ(finish(*start(Publisher::CommandLine, diary, {u("--skip"), u("3")})).exitCode, 0);
    // A lock file of an older program beside the journal, naming a live process that is
    // no publisher, means nothing; the lock on the journal itself does.
    QProcess sleeper;
    sleeper.start(u("sleep"), {u("60")});
    ASSERT_TRUE(sleeper.waitForStarted());
    QFile old(journal + u(".lock"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write(QByteArray::number(sleeper.processId()) + " brivet-post\n");
    old.close();
    // The lock's taker ends and leaves it to a child that inherited it: the process the
    // system names for the lock is gone (or its number serves another), so none is named.
    QProcess holder;
    holder.start(u("python3"), {u("-c"),
                                u("import fcntl, os, sys, time\n"
                                  "fd = os.open(sys.argv[1], os.O_RDONLY)\n"
                                  "fcntl.flock(fd, fcntl.LOCK_EX)\n"
                                  "if os.fork() == 0:\n"
                                  "    os.close(1); time.sleep(float(sys.argv[2])); os._exit(0)\n"
                                  "print('held', flush=True)\n"),
                                journal, u("20")});
    ASSERT_TRUE(holder.waitForFinished(10000));
    ASSERT_EQ(holder.readAllStandardOutput(), "held\n");
    const Finished orphaned = finish(*start(Publisher::CommandLine, diary));
    EXPECT_EQ(orphaned.exitCode, 1);
    EXPECT_TRUE(orphaned.err.contains(u("is in use: another program is publishing")))
        << orphaned.err.toStdString();
    EXPECT_FALSE(orphaned.err.contains(u("process %1").arg(sleeper.processId())));
    EXPECT_TRUE(stored().isEmpty());
    sleeper.kill();
    sleeper.waitForFinished();
}

// Post 1's request is stored but its answer lost, and its automatic retry (the same
// nonce) is refused: the post may be on the service, so it stays unconfirmed with its
// nonce and the reason, in every idempotency mode of the service.
TEST_F(JournalGuard, ARefusalAfterAMaybeStoredAttemptKeepsTheNonce)
{
    const QString diary = writeTestFile(u("guard-refused.txt"), GeneratedDiary(3));
    const QStringList retry = {u("--retries"), u("1"), u("--retry-wait"), u("0")};
    for (const char* mode : {"account", "session", "none"}) {
        SCOPED_TRACE(mode);
        startSandbox(
            {u("--idempotency"), u(mode), u("--faults"), u("none,drop-after-store,refuse")});
        QFile::remove(journal);
        const Finished first = finish(*start(Publisher::CommandLine, diary, retry));
        EXPECT_EQ(first.exitCode, 1);
        EXPECT_TRUE(first.out.contains(u("Post 1 is unconfirmed: the service may have stored it")))
            << first.out.toStdString();
        EXPECT_TRUE(first.out.contains(u("injected: the service refuses it")))
            << first.out.toStdString();
        EXPECT_TRUE(first.out.contains(u("--resend-unconfirmed"))) << first.out.toStdString();
        EXPECT_EQ(stored(), QList<int>{1});

        // The same command again: stopped before the unconfirmed post, nothing sent.
        const Finished again = finish(*start(Publisher::CommandLine, diary, retry));
        EXPECT_EQ(again.exitCode, 1);
        EXPECT_TRUE(again.out.contains(u("is unconfirmed"))) << again.out.toStdString();
        EXPECT_EQ(stored(), QList<int>{1});

        // The user's choice: sent again with the nonce it first went with.
        const Finished resent =
            finish(*start(Publisher::CommandLine, diary, {u("--resend-unconfirmed")}));
        EXPECT_EQ(resent.exitCode, 0) << resent.out.toStdString();
        QSet<QString> nonces;
        for (const QJsonValue& value : sandbox().entries())
            if (value.toObject()[u("content")].toString().startsWith(u("Entry 1.")))
                nonces.insert(value.toObject()[u("nonce")].toString());
        EXPECT_EQ(nonces.size(), 1);
        EXPECT_EQ(stored(),
                  u(mode) == u("account") ? QList<int>({1, 2, 3}) : QList<int>({1, 1, 2, 3}));
        EXPECT_EQ(integrity(journal), u("ok"));
    }
}

// Post 1's request is stored but its answer lost, and its retry finds the session
// expired: sent again after a new logon, a service that knows nonces per session only
// would store it twice. It is named and left unconfirmed; the run goes on.
TEST_F(JournalGuard, ARenewalAfterAMaybeStoredAttemptLeavesThePostUnconfirmed)
{
    const QString diary = writeTestFile(u("guard-renewal.txt"), GeneratedDiary(3));
    startSandbox(
        {u("--idempotency"), u("session"), u("--faults"), u("none,drop-after-store,expire")});
    const QString report = folder.filePath(u("renewal.csv"));
    const Finished run =
        finish(*start(Publisher::CommandLine, diary,
                      {u("--retries"), u("1"), u("--retry-wait"), u("0"), u("--report"), report}));
    EXPECT_EQ(run.exitCode, 1) << run.out.toStdString();
    EXPECT_TRUE(run.err.contains(u("is unconfirmed: Brivet may have stored it")))
        << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(u("Post 1 of 3 (2012-01-01"))) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(u("1 left unconfirmed"))) << run.out.toStdString();
    EXPECT_EQ(stored(), QList<int>({1, 2, 3}));
    QFile csv(report);
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = csv.readAll().split('\n');
    ASSERT_GE(lines.size(), 2);
    EXPECT_TRUE(lines[1].contains(",unconfirmed,")) << lines[1].toStdString();
    EXPECT_EQ(integrity(journal), u("ok"));
}

// A --publish-again run stopped between two posts, by SIGTERM (then its printed advice is
// followed) or by SIGKILL (then the same command is given again): every post ends with
// exactly two copies, and a choice fulfilled is not made again by the repeated command.
TEST_F(JournalGuard, PublishingAgainIsARecordedChoice)
{
    const QString diary = writeTestFile(u("guard-again.txt"), GeneratedDiary(8));
    for (const int signal : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGKILL");
        startSandbox({u("--idempotency"), u("none")});
        QFile::remove(journal);
        ASSERT_EQ(finish(*start(Publisher::CommandLine, diary)).exitCode, 0);
        const QStringList again = {u("--publish-again"), u("--wait"), u("1")};
        auto run = start(Publisher::CommandLine, diary, again);
        // Stopped while it waits after its third post.
        QByteArray seen;
        QElapsedTimer limit;
        limit.start();
        while (seen.count("Waiting before next post") < 3 && limit.elapsed() < 60000) {
            run->waitForReadyRead(50);
            seen += run->readAll();
        }
        ::kill(static_cast<pid_t>(run->processId()), signal);
        const Finished stopped = finish(*run);
        const QString out = QString::fromUtf8(seen) + stopped.out;
        EXPECT_EQ(stored().size(), 8 + 3) << out.toStdString();
        if (signal == SIGTERM) {
            static const QRegularExpression advice(u("To go on, run: (.*)$"),
                                                   QRegularExpression::MultilineOption);
            const QString command = advice.match(out).captured(1);
            ASSERT_FALSE(command.isEmpty()) << out.toStdString();
            QProcess shell;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(u("BRIVET_PASSWORD"), Password);
            shell.setProcessEnvironment(environment);
            shell.start(u("sh"), {u("-c"), command});
            const Finished followed = finish(shell);
            EXPECT_EQ(followed.exitCode, 0) << followed.out.toStdString();
        } else {
            const Finished repeated = finish(*start(Publisher::CommandLine, diary, again));
            EXPECT_EQ(repeated.exitCode, 0) << repeated.out.toStdString();
            EXPECT_TRUE(repeated.out.contains(u("Publishing again 5 posts")))
                << repeated.out.toStdString();
        }
        QList<int> twice;
        for (int n = 1; n <= 8; ++n)
            twice << n << n;
        QList<int> copies = stored();
        std::sort(copies.begin(), copies.end());
        EXPECT_EQ(copies, twice);
        // Done: the same command once more is a new choice, and one more copy each.
        const Finished third =
            finish(*start(Publisher::CommandLine, diary, {u("--publish-again")}));
        EXPECT_EQ(third.exitCode, 0) << third.out.toStdString();
        EXPECT_EQ(stored().size(), 3 * 8);
        EXPECT_EQ(integrity(journal), u("ok"));
    }
}

// The most common second run of a migration: a typo fixed in one published post, the
// diary exported again and given to brivet-post.
TEST_F(JournalGuard, AnEditedPostIsNotANewPost)
{
    startSandbox({u("--idempotency"), u("none")});
    const QByteArray posts[] = {
        "POST 2011-04-05 10:00:00\nTITLE One\nBODY\nEntry 1. text\n.\n",
        "POST 2011-04-05 10:00:01\nTITLE Two\nBODY\nEntry 2. text\nwith a tpyo\n.\n",
        "POST 2011-04-05 10:00:02\nTITLE Three\nBODY\nEntry 3. text\n.\n",
    };
    ASSERT_EQ(finish(*start(Publisher::CommandLine,
                            writeTestFile(u("guard-edit-1.txt"),
                                          "DIARY-EXPORT 1\n" + posts[0] + posts[1] + posts[2])))
                  .exitCode,
              0);
    const QString edited = writeTestFile(
        u("guard-edit-2.txt"), "DIARY-EXPORT 1\n" + posts[0] +
                                   QByteArray(posts[1]).replace("tpyo", "typo") + posts[2] +
                                   "POST 2011-04-05 10:00:03\nTITLE Four\nBODY\nEntry 4. new\n.\n");
    const QString report = folder.filePath(u("edited.csv"));
    const Finished run = finish(*start(Publisher::CommandLine, edited, {u("--report"), report}));
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(u("Post 2 of 4 (2011-04-05 10:00:01, \"Two\") was changed since "
                                   "it was published as entry 2 on ")))
        << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(u("(line 2 now reads \"with a typo\"): left out. To publish it "
                                   "as a new entry beside that one, run again with "
                                   "--publish-changed.")))
        << run.out.toStdString();
    EXPECT_EQ(stored(), QList<int>({1, 2, 3, 4}));
    QFile csv(report);
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = csv.readAll().split('\n');
    ASSERT_GE(lines.size(), 3);
    EXPECT_TRUE(lines[2].startsWith("2011-04-05 10:00:01,Two,changed,2,"))
        << lines[2].toStdString();

    // Published as new on purpose: one more entry, and then the journal knows both.
    const Finished asNew = finish(*start(Publisher::CommandLine, edited, {u("--publish-changed")}));
    EXPECT_EQ(asNew.exitCode, 0) << asNew.err.toStdString();
    EXPECT_EQ(stored(), QList<int>({1, 2, 3, 4, 2}));
    const Finished again = finish(*start(Publisher::CommandLine, edited));
    EXPECT_EQ(again.exitCode, 0) << again.err.toStdString();
    EXPECT_FALSE(again.out.contains(u("was changed"))) << again.out.toStdString();
    EXPECT_EQ(stored(), QList<int>({1, 2, 3, 4, 2}));
    EXPECT_EQ(integrity(journal), u("ok"));
}

// The disk fills (here: the session's file size limit) while a post's sending record is
// written: the program says that nothing was sent, and nothing else.
TEST_F(JournalGuard, ASendingRecordThatCannotBeWrittenSaysOnlyThatNothingWasSent)
{
    const QString diary = writeTestFile(u("guard-full.txt"), GeneratedDiary(120));
    int stoppedAtARecord = 0;
    for (rlim_t kilobytes = 32; kilobytes <= 64; kilobytes += 8) {
        SCOPED_TRACE(kilobytes);
        startSandbox({u("--idempotency"), u("none")});
        for (const char* suffix : {"", "-wal", "-shm"})
            QFile::remove(journal + u(suffix));
        QProcess run;
        run.setChildProcessModifier([kilobytes] {
            const rlimit limit{kilobytes * 1024, kilobytes * 1024};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        });
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u("BRIVET_PASSWORD"), Password);
        run.setProcessEnvironment(environment);
        run.start(u(BRIVET_POST), {u("--service-address"), sandbox().baseAddress(), u("--user"),
                                   Account, u("--journal"), journal, diary});
        const Finished result = finish(run);
        if (!result.err.contains(u("Nothing was sent.")) ||
            !result.out.contains(u("was not published")))
            continue;
        ++stoppedAtARecord;
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_FALSE((result.out + result.err).contains(u("unconfirmed")))
            << result.out.toStdString() << result.err.toStdString();
        EXPECT_FALSE((result.out + result.err).contains(u("may have stored")))
            << result.out.toStdString();
        // Nothing of the post went out: the entries are the posts published before it.
        const QList<int> entries = stored();
        EXPECT_EQ(entries, oneTo(static_cast<int>(entries.size())));
    }
    EXPECT_GT(stoppedAtARecord, 0);
}
