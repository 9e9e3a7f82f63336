// The component's text and file modules, linked directly.
#include "platform/process/CommandLine.h"
#include "platform/process/SystemVersion.h"
#include "request/http/csFileGarbageCollector.h"
#include "request/http/csUnique.h"
#include "request/http/modCommon.h"
#include "request/http/modCookies.h"
#include "request/http/modFileIO.h"
#include "request/http/modFormatVersion.h"
#include "request/http/modOutputLogSupport.h"
#include "request/http/modWgetSecrets.h"
#include "request/http/mvarWGetCache.h"
#include "support/olvsupportfbe0100/olvsupportfbe0100.h"
#include "tests/TestSupport.h"

#include <QFile>
#include <QRandomGenerator>
#include <gtest/gtest.h>

// Exercises the component's request helpers, linked directly, through GoogleTest: argument quoting
// and command-line splitting, cookie-file text, output-log cleanup, user-agent and system-version
// handling, wget credential handling, file reading and writing, a file garbage collector and a
// case-insensitive uniqueness check. Tests that force a system version through setSystemVersion
// end by passing an empty version, so later tests see the default again. File tests work inside
// testFolder, using writeTestFile to create their inputs. Quoting is checked against fixed
// expectations and by a seeded random round trip through splitCommandLine.
TEST(EscapeArgument, QuotesSoThatEveryValueArrivesExactly)
{
    // Backslashes directly before a quote are doubled and the quote is escaped, e.g. a\"b becomes
    // a\\\"b. Other backslashes stay as they are, except trailing ones, which are doubled because
    // the caller closes the quote after them. NUL characters are dropped and a null string stays
    // null.
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("say \"hi\""), QStringLiteral("say \\\"hi\\\"")},
        {QStringLiteral("a\\\"b"), QStringLiteral("a\\\\\\\"b")},
        {QStringLiteral("C:\\dir\\file"), QStringLiteral("C:\\dir\\file")},
        {QStringLiteral("two\\\\\"q"), QStringLiteral("two\\\\\\\\\\\"q")},
        {QStringLiteral("ends\\"), QStringLiteral("ends\\\\")},
        {QStringLiteral("a") + QChar(0) + QStringLiteral("b"), QStringLiteral("ab")},
        {QString(), QString()},
    };
    for (const auto& [value, escaped] : cases)
        EXPECT_EQ(EscapeArgument(value), escaped) << value.toStdString();

    // Round trip: for many values, the quoted value splits back into itself.
    QRandomGenerator random(4242);
    // Backslash, quote, space, tab and a non-ASCII letter are the characters that interact with
    // quoting; backslash appears twice to make runs of it more likely.
    const QString alphabet = QStringLiteral("\\\"\\ a\t=-Ж'");
    for (int i = 0; i < 20000; ++i) {
        QString value;
        // Lengths run from 0 to 11, so empty values are covered too.
        const int length = random.bounded(12);
        for (int k = 0; k < length; ++k)
            value += alphabet.at(random.bounded(static_cast<int>(alphabet.size())));
        // The value sits inside a quoted wget-style argument; the trailing "x" shows that a bad
        // escape would swallow or split the following argument.
        const QString line = QStringLiteral("\"/usr/bin/wget\" --user-agent=\"") +
                             EscapeArgument(value) + QStringLiteral("\" \"x\"");
        const QStringList argv = splitCommandLine(line);
        ASSERT_EQ(argv.size(), 3) << line.toStdString();
        ASSERT_EQ(argv.at(1), QStringLiteral("--user-agent=") + value) << line.toStdString();
        EXPECT_EQ(argv.at(2), QStringLiteral("x"));
    }
}

TEST(SplitCommandLine, FollowsTheRuntimeRules)
{
    // A quoted path with a space stays one argument and loses its quotes.
    EXPECT_EQ(splitCommandLine(QStringLiteral("\"C:\\a b\\wget.exe\" x")),
              (QStringList{QStringLiteral("C:\\a b\\wget.exe"), QStringLiteral("x")}));
    // Backslashes not followed by a quote are literal; three backslashes and a quote give one
    // backslash and a literal quote; "" yields an empty argument, while the double space yields
    // none.
    EXPECT_EQ(splitCommandLine(QStringLiteral("p a\\\\b \"c d\"  e\\\\\\\"f \"\"")),
              (QStringList{QStringLiteral("p"), QStringLiteral("a\\\\b"), QStringLiteral("c d"),
                           QStringLiteral("e\\\"f"), QString()}));
    // A doubled quote inside a quoted span produces one literal quote.
    EXPECT_EQ(splitCommandLine(QStringLiteral("p \"a\"\"b\"")),
              (QStringList{QStringLiteral("p"), QStringLiteral("a\"b")}));
    // Whitespace alone gives no arguments at all.
    EXPECT_TRUE(splitCommandLine(QStringLiteral("   ")).isEmpty());
}

TEST(Cookies, HeaderAndCookieLines)
{
    EXPECT_EQ(CookieFileHeader(), QStringLiteral("# Netscape HTTP Cookie File\r\n\r\n"));
    const QString file = QStringLiteral(
        "# Netscape HTTP Cookie File\r\n\r\nc1\tTRUE\n  \tc2\tx \n \t \n#HttpOnly_x\r");
    // Comment lines, including the #HttpOnly_ one, and whitespace-only lines are dropped; kept
    // lines are trimmed and each ends in CRLF, whatever break the input used.
    EXPECT_EQ(CookiesFromCookieFile(file), QStringLiteral("c1\tTRUE\r\nc2\tx\r\n"));
    EXPECT_EQ(CookiesFromCookieFile(QString()), QString());
    // A file holding only the header has no cookies.
    EXPECT_EQ(CookiesFromCookieFile(CookieFileHeader()), QString());
    // CRLF, LF and CR each count as one break, so "\n\r" is two breaks.
    EXPECT_EQ(NormalizeLineBreaks(QStringLiteral("a\r\nb\nc\rd\n\re")),
              QStringLiteral("a\r\nb\r\nc\r\nd\r\n\r\ne"));
}

TEST(CleanOutputLog, ReplacesProgressBlocks)
{
    const QString crlf = QStringLiteral("\r\n");
    // Text after a CRLF CRLF separator is a progress block and is replaced by the marker until the
    // next separator; an unterminated block at the end is dropped, leaving "A\r\n". Trailing blank
    // lines are trimmed, and LF-only text is left untouched.
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("A\r\nB\r\n\r\n"), QStringLiteral("A\r\nB")},
        {QStringLiteral("A\r\n\r\nP1\r\nP2\r\n\r\nB"),
         QStringLiteral("A\r\n*** PROGRESS WAS REMOVED ***\r\nB")},
        {QStringLiteral("A\r\n\r\nP"), QStringLiteral("A\r\n")},
        {QStringLiteral("A\nB\n\nC"), QStringLiteral("A\nB\n\nC")},
        {QStringLiteral("A\r\n\r\nP\r\n\r\nB\r\n\r\nQ\r\n\r\nC\r\n"),
         QStringLiteral(
             "A\r\n*** PROGRESS WAS REMOVED ***\r\nB\r\n*** PROGRESS WAS REMOVED ***\r\nC")},
    };
    for (const auto& [log, clean] : cases)
        EXPECT_EQ(CleanOutputLog(log), clean) << log.toStdString();
}

TEST(FormatUserAgent, NamesTheSystemAndTheComponent)
{
    // Forcing 10.0 makes the system part of the string predictable.
    setSystemVersion({10, 0});
    // With false the agent names Windows NT and the version; with true the system part is omitted.
    EXPECT_EQ(FormatUserAgent(false),
              QStringLiteral("Mozilla/4.0 (compatible; Windows NT 10.0) Olvane - KWQT/1.0.9"));
    EXPECT_EQ(FormatUserAgent(true),
              QStringLiteral("Mozilla/4.0 (compatible) Olvane - KWQT/1.0.9"));
    setSystemVersion({});
}

TEST(SystemVersion, NoKernelLooksLikeAnOldWindows)
{
    // Kernels 5.10 and 6.1 map to the same major.minor, while the older kernels listed and the
    // empty release all map to 5.1.
    const struct
    {
        const char* release;
        int major, minor;
    } cases[] = {{"6.1.0-18-amd64", 6, 1},
                 {"5.10.0-28-amd64", 5, 10},
                 {"5.0.21", 5, 1},
                 {"4.18.0-513.el8.x86_64", 5, 1},
                 {"4.19.0-26-amd64", 5, 1},
                 {"3.10.0", 5, 1},
                 {"", 5, 1}};
    for (const auto& c : cases) {
        const SystemVersion version = systemVersionForKernel(c.release);
        EXPECT_EQ(version.major, c.major) << c.release;
        EXPECT_EQ(version.minor, c.minor) << c.release;
        // Whatever the kernel: the current wget, and password protection available.
        setSystemVersion(version);
        EXPECT_FALSE(InitWGetCache(true).LegacyWGet) << c.release;
        bool win2000 = false;
        sxIsHostWin2000_OrHigher(&win2000);
        EXPECT_TRUE(win2000) << c.release;
    }
    // The seam still reaches the old path.
    setSystemVersion({5, 0});
    EXPECT_TRUE(InitWGetCache(true).LegacyWGet);
    setSystemVersion({});
    EXPECT_FALSE(InitWGetCache(true).LegacyWGet);
}

TEST(WgetSecrets, CredentialLinesAndTheProxyPassword)
{
    // Matching ignores case and whitespace around the name and before the colon.
    EXPECT_TRUE(IsCredentialHeader(QStringLiteral("authorization: Bearer x")));
    EXPECT_TRUE(IsCredentialHeader(QStringLiteral(" Proxy-Authorization :Basic x")));
    EXPECT_TRUE(IsCredentialHeader(QStringLiteral("COOKIE: a=b")));
    // The name must match exactly, so a prefixed name or a longer one such as Set-Cookie2 is not a
    // credential header.
    EXPECT_FALSE(IsCredentialHeader(QStringLiteral("X-Authorization: x")));
    EXPECT_FALSE(IsCredentialHeader(QStringLiteral("Set-Cookie2: x")));
    EXPECT_EQ(CredentialHeaderCount(
                  {QStringLiteral("A: 1"), QStringLiteral("Cookie: c"), QStringLiteral("B: 2")}),
              2);
    EXPECT_EQ(CredentialHeaderCount({QStringLiteral("A: 1")}), 0);

    // The password is quoted and contains escaped quotes and a trailing escaped backslash.
    const QString withPassword =
        QStringLiteral("--execute=\"http_proxy=p:1\" --execute=\"no_proxy=\" "
                       "--execute=\"use_proxy=yes\" --proxy-user=\"u\" "
                       "--proxy-password=\"a \\\"b\\\" c\\\\\" ");
    QString password;
    // Only the --proxy-password argument and its trailing space are removed; the password comes
    // back unescaped.
    EXPECT_EQ(TakeProxyPassword(withPassword, &password),
              QStringLiteral("--execute=\"http_proxy=p:1\" --execute=\"no_proxy=\" "
                             "--execute=\"use_proxy=yes\" --proxy-user=\"u\" "));
    EXPECT_EQ(password, QStringLiteral("a \"b\" c\\"));
    const QString direct = QStringLiteral("--execute=\"use_proxy=no\" --no-proxy");
    // Without a password argument the text comes back unchanged and the password left over from
    // the previous call is cleared.
    EXPECT_EQ(TakeProxyPassword(direct, &password), direct);
    EXPECT_TRUE(password.isEmpty());
}

TEST(WgetSecrets, CredentialsOfAnAddressAreReadAsWgetReadsThem)
{
    // Credentials are percent-decoded and removed from the address. A missing colon gives no
    // password, while an empty one after a colon gives an empty password. An "@" in the path or
    // query, a ";" in the user part, or a missing scheme means no credentials.
    const struct
    {
        const char* url;
        bool present;
        QByteArray user;
        std::optional<QByteArray> password;
        const char* address;
    } cases[] = {
        {"http://u:p%20w@h:1/x", true, "u", "p w", "http://h:1/x"},
        {"https://u%3A1@h/", true, "u:1", std::nullopt, "https://h/"},
        {"http://:@h/", true, "", "", "http://h/"},
        {"http://u:a:b@c@h/", true, "u", "a:b", "http://c@h/"}, // the first "@" ends them
        {"http://h/p@x", false, "", std::nullopt, "http://h/p@x"},
        {"http://h?q=a@b", false, "", std::nullopt, "http://h?q=a@b"},
        {"http://u;x@h/", false, "", std::nullopt, "http://u;x@h/"},
        {"u:p@h/x", false, "", std::nullopt, "u:p@h/x"}, // no scheme: not credentials to wget
    };
    for (const auto& c : cases) {
        const UrlCredentials got = SplitUrlCredentials(QString::fromLatin1(c.url));
        EXPECT_EQ(got.present, c.present) << c.url;
        EXPECT_EQ(got.user, c.user) << c.url;
        EXPECT_EQ(got.password, c.password) << c.url;
        EXPECT_EQ(got.address, QString::fromLatin1(c.address)) << c.url;
    }
    EXPECT_EQ(WithUrlCredentials(QStringLiteral("p:3128"), "a b", QByteArray(" c:@\0d ", 7)),
              QStringLiteral("http://a%20b:%20c%3A%40d%20@p:3128"));
    // Credentials already in the address are replaced rather than added to.
    EXPECT_EQ(WithUrlCredentials(QStringLiteral("http://old:x@p:1/"), "u", "p"),
              QStringLiteral("http://u:p@p:1/"));
    // Leading whitespace, trailing control whitespace and embedded NUL are rejected, while an
    // inner space is accepted.
    EXPECT_FALSE(FitsSecretFile(QByteArray(" x")));
    EXPECT_FALSE(FitsSecretFile(QByteArray("x\v")));
    EXPECT_FALSE(FitsSecretFile(QByteArray("a\0b", 3)));
    EXPECT_TRUE(FitsSecretFile(QByteArray("a b")));

    QString rest;
    QStringList settings;
    const QString proxy = QStringLiteral(
        "--execute=\"http_proxy=p:1\" --execute=\"https_proxy=\" --execute=\"ftp_proxy=f:2\" "
        "--execute=\"no_proxy=\" --execute=\"use_proxy=yes\" --proxy-user=\"u\" ");
    // Each non-empty proxy address and --proxy-user leave the argument text and become settings
    // lines with the user and the space-encoded password embedded; the empty https_proxy stays in
    // the rest.
    ASSERT_TRUE(MoveProxyCredentials(proxy, QStringLiteral(" pw "), &rest, &settings));
    EXPECT_EQ(rest, QStringLiteral("--execute=\"https_proxy=\" --execute=\"no_proxy=\" "
                                   "--execute=\"use_proxy=yes\" "));
    EXPECT_EQ(settings, (QStringList{QStringLiteral("http_proxy = http://u:%20pw%20@p:1"),
                                     QStringLiteral("ftp_proxy = http://u:%20pw%20@f:2")}));
    settings.clear();
    // With no proxy address to carry the credentials the move fails.
    EXPECT_FALSE(MoveProxyCredentials(QStringLiteral("--proxy-user=\"u\" "), QStringLiteral(" pw"),
                                      &rest, &settings));
}

TEST(FileIO, ReadersAndWriters)
{
    const QString empty = writeTestFile(QStringLiteral("empty.bin"), QByteArray());
    QByteArray bytes("x");
    // An empty file reads successfully and clears the "x" already in the buffer.
    EXPECT_TRUE(ReadBinaryFile(empty, &bytes));
    EXPECT_TRUE(bytes.isEmpty());
    bytes = "x";
    // A failed read also leaves the buffer empty.
    EXPECT_FALSE(ReadBinaryFile(testFolder() + QStringLiteral("/missing.bin"), &bytes));
    EXPECT_TRUE(bytes.isEmpty());

    const QString file = writeTestFile(QStringLiteral("long.bin"), QByteArray(100, 'z'));
    // Writing 3 bytes over the 100-byte file truncates it, so only the new bytes remain.
    EXPECT_TRUE(WriteBinaryFile(file, QByteArray("\x00\x01\xFF", 3)));
    ReadBinaryFile(file, &bytes);
    EXPECT_EQ(bytes, QByteArray("\x00\x01\xFF", 3));
    EXPECT_TRUE(WriteBinaryFile(file, QByteArray()));
    EXPECT_EQ(QFile(file).size(), 0);

    QString text = QStringLiteral("x");
    // Non-ASCII text and CRLF survive a write and read unchanged.
    EXPECT_TRUE(WriteTextFile(file, QStringLiteral("cookie é\r\n")));
    EXPECT_TRUE(ReadTextFile(file, &text));
    EXPECT_EQ(text, QStringLiteral("cookie é\r\n"));
    // Missing folders are not created, so the write fails.
    EXPECT_FALSE(WriteTextFile(testFolder() + QStringLiteral("/no/such/folder/f"), text));
    EXPECT_FALSE(ReadTextFile(testFolder() + QStringLiteral("/missing.txt"), &text));
    // The failed read cleared the text written before it.
    EXPECT_TRUE(text.isEmpty());
}

TEST(FileGarbageCollector, DeletesWhatItHoldsAndRetriesWhatItCannot)
{
    const QString a = writeTestFile(QStringLiteral("gc-a"), "a");
    const QString b = testFolder() + QStringLiteral("/gc-dir");
    const QString c = writeTestFile(QStringLiteral("gc-c"), "c");
    // A folder with a subfolder cannot be removed by QFile::remove, so b stays undeletable.
    QDir().mkpath(b + QStringLiteral("/inside")); // a folder that QFile::remove cannot delete
    {
        csFileGarbageCollector collector;
        EXPECT_EQ(collector.LastFileName(), QString());
        // The repeated a is not added again, so the last name is c rather than a.
        collector.AddFiles({a, b, c, a});
        EXPECT_EQ(collector.LastFileName(), c);
        // Files it can delete are removed, and what fails, the folder b, is kept and becomes the
        // last name.
        collector.FlushIt();
        EXPECT_FALSE(QFile::exists(a));
        EXPECT_FALSE(QFile::exists(c));
        EXPECT_EQ(collector.LastFileName(), b); // kept for a later try
    }
    // Destroying the collector leaves the folder in place.
    EXPECT_TRUE(QFile::exists(b));
}

TEST(Unique, FirstOfferOnlyWithoutRegardToCase)
{
    csUnique unique;
    EXPECT_TRUE(unique.IsUnique(QStringLiteral("Host.lan")));
    // A second offer that differs only in case is refused.
    EXPECT_FALSE(unique.IsUnique(QStringLiteral("host.LAN")));
    EXPECT_TRUE(unique.IsUnique(QStringLiteral("other")));
}
