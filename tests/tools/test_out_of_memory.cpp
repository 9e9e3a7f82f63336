// Every program that loads and converts a diary, run with less and less address space:
// wherever memory runs out (reading, converting, preparing the request, printing), the
// program says so and ends; it never aborts.
#include "tests/TestSupport.h"
#include "tests/sandbox/SandboxServer.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>
#include <sys/resource.h>

namespace {
struct LimitedRun
{
    bool crashed = false;
    int exitCode = -1;
    QString out, err;
};

struct Program
{
    QString path;
    QStringList arguments; // the diary's path follows them
    QByteArray input = {}; // standard input
    QString journal = {};  // a publish journal removed before each run, so that none
                           // remembers what the run before it sent
};

LimitedRun runLimited(const Program& program, const QString& diary, rlim_t addressSpace)
{
    for (const char* suffix : {"", "-wal", "-shm"})
        if (!program.journal.isEmpty())
            QFile::remove(program.journal + QLatin1String(suffix));
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("BRIVET_PASSWORD"), QStringLiteral("demo"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(environment);
    process.setChildProcessModifier([addressSpace] {
        const rlimit limit{addressSpace, addressSpace};
        ::setrlimit(RLIMIT_AS, &limit);
    });
    process.start(program.path, program.arguments + QStringList{diary});
    process.write(program.input);
    process.closeWriteChannel();
    process.waitForFinished(120000);
    return {process.exitStatus() != QProcess::NormalExit, process.exitCode(),
            QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

QByteArray shortLinesDiary(qsizetype lines)
{
    return "DIARY-EXPORT 1\nPOST 2020-01-01 00:00:00\nTITLE Short lines\nBODY\n" +
           QByteArray("a\r\n").repeated(lines) + ".\n";
}

constexpr rlim_t MB = rlim_t(1) << 20;

// The least address space, in steps of 8 MB, in which the program handles a small post:
// below it the program may not even start.
rlim_t startingSpace(const Program& program)
{
    const QString small = writeTestFile(QStringLiteral("small.txt"), shortLinesDiary(10));
    rlim_t low = 0, high = 4096 * MB; // fails at low, works at high
    if (runLimited(program, small, high).exitCode != 0)
        return 0;
    while (high - low > 8 * MB) {
        const rlim_t middle = (low + high) / 2;
        (runLimited(program, small, middle).exitCode == 0 ? high : low) = middle;
    }
    return high;
}

// Runs the program on a 4 MB body of short lines (about 30 MB once converted and
// prepared) with more and more address space, from where it starts until it succeeds.
// Returns the messages of the runs that failed.
QStringList failuresOnTheWayUp(const Program& program, const QString& diary)
{
    const rlim_t start = startingSpace(program);
    EXPECT_GT(start, 0u) << program.path.toStdString();
    QStringList failures;
    for (rlim_t space = start; start > 0 && space < start + 512 * MB; space += 6 * MB) {
        const LimitedRun run = runLimited(program, diary, space);
        EXPECT_FALSE(run.crashed) << space / MB << " MB: " << run.err.toStdString();
        if (run.crashed)
            break;
        if (run.exitCode == 0) {
            // Where memory runs out moves with every change of the code: the megabytes
            // skipped by the last step are tried one by one, so that a narrow band (such
            // as "preparing the post") is not stepped over.
            for (rlim_t fine = space - 5 * MB; space > start && fine < space; fine += MB) {
                const LimitedRun between = runLimited(program, diary, fine);
                EXPECT_FALSE(between.crashed) << fine / MB << " MB: " << between.err.toStdString();
                if (between.exitCode != 0 && !between.crashed)
                    failures << between.err + between.out;
            }
            return failures;
        }
        failures << run.err + run.out;
    }
    ADD_FAILURE() << program.path.toStdString() << " never succeeded";
    return failures;
}

void expectEveryFailureSaysMemory(const QStringList& failures, const QString& preparing)
{
    EXPECT_FALSE(failures.isEmpty());
    bool sawPreparing = false;
    for (const QString& failure : failures) {
        EXPECT_TRUE(failure.contains(QStringLiteral("out of memory"), Qt::CaseInsensitive) ||
                    failure.contains(QStringLiteral("not enough memory")))
            << failure.toStdString();
        sawPreparing = sawPreparing || failure.contains(preparing);
    }
    // Memory ran out after the conversion too, where only the caller can catch it.
    if (!preparing.isEmpty()) {
        EXPECT_TRUE(sawPreparing) << failures.join(QStringLiteral("\n---\n")).toStdString();
    }
}
} // namespace

TEST(OutOfMemory, DryRunAndDiary2HtmlSayWhereMemoryRanOut)
{
    const QString diary =
        writeTestFile(QStringLiteral("short-lines.txt"), shortLinesDiary((4 << 20) / 3));
    // A dry run holds no more than a piece of the request after the conversion, which
    // reading this diary outweighs: its failures are all on the way in.
    expectEveryFailureSaysMemory(
        failuresOnTheWayUp({QStringLiteral(BRIVET_POST),
                            {QStringLiteral("--dry-run"), QStringLiteral("--journal"),
                             testFolder() + QStringLiteral("/journal.sqlite")}},
                           diary),
        QString());
    expectEveryFailureSaysMemory(failuresOnTheWayUp({QStringLiteral(DIARY2HTML), {}}, diary),
                                 QStringLiteral("Out of memory while converting"));
}

TEST(OutOfMemory, SendingFromTheCommandLineAndTheWindowSaysSo)
{
    SandboxServer sandbox;
    ASSERT_TRUE(sandbox.start());
    const QString diary =
        writeTestFile(QStringLiteral("short-lines.txt"), shortLinesDiary((4 << 20) / 3));
    const QStringList common = {QStringLiteral("--service-address"), sandbox.baseAddress(),
                                QStringLiteral("--user"), QStringLiteral("demo@brivet.example"),
                                QStringLiteral("--journal")};
    // Each run starts with a new journal: a run that ran out of memory leaves no record
    // that the next one would have to be told about.
    const QString journal = testFolder() + QStringLiteral("/memory-runs.sqlite");
    expectEveryFailureSaysMemory(
        failuresOnTheWayUp(
            {QStringLiteral(BRIVET_POST), common + QStringList{journal}, {}, journal}, diary),
        QStringLiteral("Can't send post.\n\nOut of memory while preparing the post"));
    expectEveryFailureSaysMemory(
        failuresOnTheWayUp(
            {QStringLiteral(UPLOAD_RUN_DRIVER), common + QStringList{journal}, "demo\n", journal},
            diary),
        QStringLiteral("was not sent: Out of memory while preparing the post"));
}
