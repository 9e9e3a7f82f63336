/*
 * Runs the diary2html program as a child process and checks its exit code, standard output and
 * standard error. The helper feeds bytes on standard input, can cap the child's address space, and
 * turns a crash into -1. The tests cover converting a single body, listing every post of a file,
 * escaping control characters in messages, and four failures that must each end with exit code 2
 * and a message. Those failures are nesting that is too deep, a bad post inside a file, running
 * out of memory, and output past the file size limit.
 */
#include "tests/TestSupport.h"

#include <QProcess>
#include <gtest/gtest.h>
#include <sys/resource.h>

namespace {
// The exit code, with -1 standing for a crash, and the two captured streams.
struct Outcome
{
    int exitCode;
    QByteArray out, err;
};

// addressSpace: a limit on the child's address space in bytes, or 0.
Outcome diary2html(const QStringList& arguments, const QByteArray& input = {},
                   rlim_t addressSpace = 0)
{
    QProcess process;
    // The modifier runs in the child before the program starts, so the limit binds only the
    // program and not the test.
    if (addressSpace > 0)
        process.setChildProcessModifier([addressSpace] {
            const rlimit limit{addressSpace, addressSpace};
            setrlimit(RLIMIT_AS, &limit);
        });
    process.start(QStringLiteral(DIARY2HTML), arguments);
    // The whole input is written and the channel closed, so a --body run sees the end of its input
    // instead of waiting for more.
    process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(60000);
    // A crash counts as no exit code at all.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardOutput(), process.readAllStandardError()};
}
} // namespace

TEST(Diary2Html, ConvertsOneBodyFromStandardInput)
{
    // Both a bare \n and \r\n become "<br />\r\n", the arrow's > is escaped, the URL tag becomes a
    // link, and the non-ASCII letter passes through unchanged.
    const QByteArray body = "[b]Hi[/b] -> [URL=http://a/b]site[/URL]\nbye\r\nЖ";
    Outcome run = diary2html({QStringLiteral("--body")}, body);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(
        run.out,
        QByteArray("<b>Hi</b> -&gt; <a href=\"http://a/b\">site</a><br />\r\nbye<br />\r\nЖ"));
    // With --no-line-breaks, a line break becomes \r\n without a <br />.
    run = diary2html({QStringLiteral("--body"), QStringLiteral("--no-line-breaks")}, "a\nb");
    EXPECT_EQ(run.out, QByteArray("a\r\nb"));
}

TEST(Diary2Html, ListsEveryPostOfAFileOrSaysWhyNot)
{
    Outcome run = diary2html({sourceFolder() + QStringLiteral("/examples/sample-diary.txt")});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.out.startsWith("05.03.2010  07:07:03 PM * Spring\n<b>Spring</b> came"));
    // The posts of the sample file are separated by blank lines, and this count pins how many
    // there are.
    EXPECT_EQ(run.out.count("\n\n"), 12);

    run = diary2html({testFolder() + QStringLiteral("/missing.txt")});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.err.contains("The file does not exist."));
    EXPECT_TRUE(run.out.isEmpty());
}

TEST(Diary2Html, MessagesShowTheFilesControlCharactersEscaped)
{
    const QString broken = writeTestFile(
        QStringLiteral("broken.txt"),
        "DIARY-EXPORT 1\nPOST 2010-03-05 19:07:03\nTI\x1b]0;pwned\x07TLE\rOne\nBODY\nx\n.\n");
    const Outcome run = diary2html({broken});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.err.contains("TI\\x1B]0;pwned\\x07TLE\\rOne")) << run.err.constData();
    // Every byte of the error output must be a newline or at least 0x20, so no raw control
    // character reaches the terminal.
    for (const char c : run.err)
        EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << int(c);
    // The HTML itself is data: a control character in a body comes out as it went in.
    const Outcome body = diary2html({QStringLiteral("--body")}, "a\x1b[2Jb");
    EXPECT_EQ(body.out, QByteArray("a\x1b[2Jb"));
}

TEST(Diary2Html, APostTheConverterRefusesOrRunsOutOfMemoryForEndsWithTwo)
{
    // Forty URL tags open before any is closed, so the nesting is 40 deep, which the converter
    // refuses by name.
    const QByteArray bomb = QByteArray("[URL]").repeated(40) + QByteArray("[/URL]").repeated(40);
    Outcome run = diary2html({QStringLiteral("--body")}, bomb);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.err.contains("nested too deeply")) << run.err.toStdString();

    const QString diary =
        writeTestFile(QStringLiteral("bomb.txt"),
                      "DIARY-EXPORT 1\nPOST 2010-03-05 10:00:01\nTITLE Fine\nBODY\nfine\n.\n"
                      "POST 2010-03-05 10:00:02\nTITLE Bomb\nBODY\n" +
                          bomb + "\n.\n");
    run = diary2html({diary});
    EXPECT_EQ(run.exitCode, 2);
    // Inside a file, the message names the failing post by number and title.
    EXPECT_TRUE(run.err.contains("post 2 (") && run.err.contains("Bomb")) << run.err.toStdString();

    // 16 MB of line breaks become 128 MB of text: more than 300 MB of address space hold.
    run = diary2html({QStringLiteral("--body")}, QByteArray("\r\n").repeated(8 << 20),
                     rlim_t(300) << 20);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.err.contains("ut of memory")) << run.err.toStdString();
}

// By default, a write past RLIMIT_FSIZE ends the process with SIGXFSZ. The test requires a normal
// exit with code 2 and a message giving the 1024-byte limit as 1 KB.
TEST(Diary2Html, OutputPastTheFileSizeLimitIsReportedNotAKill)
{
    QProcess process;
    process.setStandardOutputFile(testFolder() + QStringLiteral("/limited.html"));
    process.setChildProcessModifier([] {
        const rlimit limit{1024, 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
    });
    process.start(QStringLiteral(DIARY2HTML),
                  {sourceFolder() + QStringLiteral("/examples/sample-diary.txt")});
    ASSERT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 2);
    EXPECT_TRUE(process.readAllStandardError().contains(
        "cannot write the output: File too large (the file size limit of this session, "
        "ulimit -f, is 1 KB)"));
}
