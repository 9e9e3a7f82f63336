// The publish journal as the one authority on what may be sent, tried as users break it:
// two programs publishing with one journal at once, a journal that lost its history, a
// journal locked by another program while a confirmation is recorded, and the same post
// twice in one run. Real processes (brivet-post, and the main window through
// upload_run_driver) against the sandbox service.
#include "tests/TestSupport.h"
#include "tests/poster/GeneratedDiary.h"
#include "tests/sandbox/SandboxServer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <memory>

namespace {
const QString Account = QStringLiteral("guard@brivet.example");
const QString Password = QStringLiteral("guard test");

enum class Publisher { Window, CommandLine };

QString u(const char* text)
{
    return QString::fromUtf8(text);
}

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

    std::unique_ptr<SandboxServer> sandboxServer;
    QTemporaryDir folder;
    const QString journal = folder.filePath(u("journal.sqlite"));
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
        for (const Finished* run : {&first, &second})
            if (run->exitCode == 1)
                EXPECT_TRUE(run->err.contains(u("is in use"))) << run->err.toStdString();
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
