// One request end to end: real wget against real servers on 127.0.0.1.
#include "platform/com/DispatchTable.h"
#include "platform/com/ErrorInfo.h"
#include "platform/net/SystemProxy.h"
#include "platform/process/CommandLine.h"
#include "platform/process/MemoryFile.h"
#include "platform/process/ProcessTempFolder.h"
#include "platform/process/ResourceLimits.h"
#include "platform/process/SystemVersion.h"
#include "request/http/csMemoryFiles.h"
#include "request/http/modCommon.h"
#include "request/http/mvarWGetCache.h"
#include "request/http/olvHTTPRequestHT.h"
#include "tests/TestSupport.h"
#include "tests/request/RequestFixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
// wget's temporary files go to this process's own folder (below the test's runtime
// folder), so that none is missed.
QString temporaryFolder()
{
    return ProcessTempFolder();
}

// Only plain files are listed, so subfolders and the "." and ".." entries are not counted. Tests
// compare this list before and after a run to show that a run left nothing behind, or, under
// TemporaryFilesOnly, to count the files a run keeps.
QStringList temporaryFiles()
{
    return QDir(temporaryFolder()).entryList(QDir::Files);
}

// Returns the text after the first argument that begins with the option and an '='. For example,
// "--config" against "--config=/d/wget.cfg" gives "/d/wget.cfg". An option that is absent, or
// given without '=', gives an empty string, and later matches of the same option are not looked
// at.
QString valueOf(const QStringList& argv, const QString& option)
{
    for (const QString& argument : argv)
        if (argument.startsWith(option + QLatin1Char('=')))
            return argument.mid(option.size() + 1);
    return {};
}

// Builds one quoted option the way the expected command line spells it: name, '=', the value
// passed through EscapeArgument inside double quotes, then one trailing space. The trailing space
// lets the pieces be concatenated directly.
QString q(const QString& name, const QString& value)
{
    return name + QStringLiteral("=\"") + EscapeArgument(value) + QStringLiteral("\" ");
}

// Calls a string getter through a member pointer so any string property can be read in one
// expression. The HRESULT is dropped, so a getter that fails without writing gives an empty
// string.
QString stringOf(HRESULT (_olvHTTPRequestHT::*getter)(QString*), _olvHTTPRequestHT* request)
{
    QString value;
    (request->*getter)(&value);
    return value;
}

// An explicit atDirect setting, which the command line check expects to produce
// --execute="use_proxy=no" --no-proxy.
ComPtr<_ProxySettings> directProxy()
{
    ComPtr<_ProxySettings> proxy = newProxySettings();
    proxy->put_AccessType(atDirect);
    return proxy;
}

// A request that goes straight to the test server.
ComPtr<_olvHTTPRequestHT> directRequest(const QString& url)
{
    ComPtr<_olvHTTPRequestHT> request = newRequest();
    request->put_URL(url);
    // The settings are set explicitly because leaving ProxySettings empty uses the system's
    // configuration, which could send requests for the local test server through a proxy.
    request->putref_ProxySettings(directProxy().get());
    return request;
}

// Watches /proc for wget children of this process while a request runs, and keeps what
// any local user could read of them: the argument list, and the mode of the file that
// --config names.
class WgetWatcher
{
public:
    // The thread starts in the constructor, so watching begins as soon as the watcher exists.
    // m_thread is declared last, so m_stop, m_mutex and both lists are already built before the
    // thread's first look().
    WgetWatcher()
        : m_thread([this] {
              while (!m_stop) {
                  look();
                  // Polling every 5 ms can miss a very short wget, which is why the watching tests
                  // ask the server for slow answers so that wget lives long enough to be seen.
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
              }
          })
    {
    }
    // Stopping in the destructor joins the thread even when an ASSERT leaves the test early;
    // destroying a joinable std::thread would terminate the process.
    ~WgetWatcher() { stop(); }
    // Calling stop twice is harmless: the second call finds the thread already joined. Tests call
    // it before reading the lists, so they no longer change while being read.
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    // Returns a copy made under the lock, so the caller can use it while the thread keeps
    // appending.
    QList<QByteArrayList> arguments() const
    {
        std::lock_guard lock(m_mutex);
        return m_arguments;
    }
    QList<mode_t> configModes() const
    {
        std::lock_guard lock(m_mutex);
        return m_modes;
    }

private:
    // Looks once through every numeric /proc entry, keeps only processes whose parent is this
    // process, and records the ones already running wget.
    void look()
    {
        const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
        for (const QString& entry : entries) {
            bool isPid = false;
            entry.toInt(&isPid);
            if (!isPid)
                continue;
            QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            const QByteArray text = stat.readAll();
            // /proc/<pid>/stat reads "pid (comm) state ppid ...". comm may itself contain spaces
            // or ')', so the split starts two characters after the last ')'. In "1234 (wget) S 999
            // ...", the fields become "S", "999", …, and field 1 is the parent pid.
            const QByteArrayList fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
            if (fields.size() < 2 || fields.at(1).toInt() != getpid())
                continue;
            QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(entry));
            if (!cmdline.open(QIODevice::ReadOnly))
                continue;
            // cmdline is NUL-separated and ends in a NUL, so the split leaves an empty last
            // element, which is stored with the rest. A child between fork and exec still shows
            // this process's own command line, so its first element does not end in "/wget".
            const QByteArrayList argv = cmdline.readAll().split('\0');
            if (argv.isEmpty() || !argv.first().endsWith("/wget"))
                continue; // not yet wget, or already gone
            std::lock_guard lock(m_mutex);
            // The same wget is seen on many polls but stored once. Two runs with identical
            // arguments would also collapse into one entry, which is why tests that expect two
            // entries give the runs different addresses.
            if (!m_arguments.contains(argv))
                m_arguments << argv;
            for (const QByteArray& argument : argv) {
                struct stat info
                {
                };
                // "--config=" is 9 characters, so mid(9) is the path. It is stat'ed from this
                // process while wget runs, and only the permission bits are kept. For example, a
                // regular file with mode 0100600 is stored as 0600. One entry is added per poll
                // that finds the file, so duplicates are expected.
                if (argument.startsWith("--config=") &&
                    ::stat(argument.mid(9).constData(), &info) == 0)
                    m_modes << (info.st_mode & 0777);
            }
        }
    }

    // Written by stop() and read by the polling thread without the mutex, hence atomic.
    std::atomic<bool> m_stop{false};
    // mutable so that the const getters can lock it.
    mutable std::mutex m_mutex;
    // Each distinct argument list seen, in the order first seen.
    QList<QByteArrayList> m_arguments;
    // Permission bits of the --config file, one per successful stat, duplicates included.
    QList<mode_t> m_modes;
    // Declared last so it is constructed after every member its thread uses.
    std::thread m_thread;
};

// The run's files as temporary files in the process's folder, as on a system that
// offers no memory files.
class TemporaryFilesOnly
{
public:
    // The switch is process-wide, so every request run while this object lives writes its files
    // into the process's folder.
    TemporaryFilesOnly() { setMemoryFilesAllowed(false); }
    // Afterwards memory files are allowed again, whatever the setting was before construction.
    ~TemporaryFilesOnly() { setMemoryFilesAllowed(true); }
    // Copying is refused so that exactly one object turns memory files back on.
    TemporaryFilesOnly(const TemporaryFilesOnly&) = delete;
    TemporaryFilesOnly& operator=(const TemporaryFilesOnly&) = delete;
};

class RequestExecute : public ::testing::Test
{
protected:
    // Calls temporaryFolder() once before the first test, so every test's file listings refer to
    // the same folder.
    static void SetUpTestSuite() { temporaryFolder(); }
};
} // namespace

TEST_F(RequestExecute, ANewObjectHoldsItsDefaults)
{
    ComPtr<_olvHTTPRequestHT> request = newRequest();
    std::int32_t timeout = 0;
    request->get_Timeout(&timeout);
    // -1 is the value for which the run adds no --timeout option, as OptionsFollowTheProperties
    // shows.
    EXPECT_EQ(timeout, -1);
    RequestExecuteError_Const rc = reeUnknownError;
    request->get_LastRC(&rc);
    // LastRC reads reeSuccess before any run, although nothing has been executed.
    EXPECT_EQ(rc, reeSuccess);
    EXPECT_TRUE(receivedDataOf(request.get()).isEmpty());
    EXPECT_TRUE(stringOf(&_olvHTTPRequestHT::get_UserAgent, request.get())
                    .startsWith(QStringLiteral("Mozilla/4.0 (compatible; Windows NT ")));
    ComPtr<_ProxySettings> proxy;
    request->get_ProxySettings(proxy.put());
    // No proxy object is created by default; a run then uses the system's configuration without
    // filling in this property.
    EXPECT_FALSE(proxy);
    ComPtr<ICollection> headers;
    request->get_AdditionalHeaders(headers.put());
    ASSERT_TRUE(headers);
    // The header collection exists from the start, so callers can Add to it without creating one.
    EXPECT_EQ(headers->Count(), 0);
    // The wget path depends on the system version: this default build ends in Win51, while a {5,
    // 0} system gives Win40 in the legacy test.
    EXPECT_TRUE(stringOf(&_olvHTTPRequestHT::get_WGetEXEFileName, request.get())
                    .endsWith(QStringLiteral("/KWQT0100/Win51/wget")));
    EXPECT_TRUE(stringOf(&_olvHTTPRequestHT::get_WGetEXEDataPath, request.get())
                    .endsWith(QStringLiteral("/KWQT0100/Data")));
}

TEST_F(RequestExecute, NoAddressNoRun)
{
    ComPtr<_olvHTTPRequestHT> request = newRequest();
    // An empty URL stops the run before any file is made or any command line is built, and it is
    // reported through the return code, not as a raised error.
    EXPECT_EQ(execute(request.get()), reeURLNotSpecified);
    EXPECT_TRUE(receivedDataOf(request.get()).isEmpty());
    EXPECT_TRUE(outputLogOf(request.get()).isEmpty());
    EXPECT_TRUE(commandLineOf(request.get()).isEmpty());
    EXPECT_TRUE(temporaryFiles().isEmpty());
}

// The command line of one request, run twice on one object, with the run's files in
// memory or as temporary files.
static void theCommandLineStandsAsDesigned(bool inMemory)
{
    TestServer server;
    ComPtr<_olvHTTPRequestHT> request = newRequest();
    request->put_URL(server.url(QStringLiteral("/echo")));
    ComPtr<_ProxySettings> proxy = directProxy();
    request->putref_ProxySettings(proxy.get());
    // ASSERT works in this helper because it returns void; a failure ends this pass of the helper
    // only.
    ASSERT_EQ(execute(request.get()), reeSuccess) << outputLogOf(request.get()).toStdString();

    const QString line = commandLineOf(request.get());
    const QStringList argv = splitCommandLine(line);
    // e and d are the object's own paths, so the expectation does not rest on where the build put
    // wget or its data.
    const QString e = stringOf(&_olvHTTPRequestHT::get_WGetEXEFileName, request.get());
    const QString d = stringOf(&_olvHTTPRequestHT::get_WGetEXEDataPath, request.get());
    // The same file serves as both --load-cookies and --save-cookies, so k is used for both in the
    // expected line.
    const QString k = valueOf(argv, QStringLiteral("--load-cookies"));
    // The expected line rebuilds the whole command in its exact order. The generated file names
    // are taken back from argv, since they differ on every run, so what is checked is the order,
    // the quoting and the fixed options, ending with the quoted address.
    const QString expected =
        QLatin1Char('"') + e + QStringLiteral("\" ") +
        q(QStringLiteral("--output-file"), valueOf(argv, QStringLiteral("--output-file"))) +
        q(QStringLiteral("--output-document"), valueOf(argv, QStringLiteral("--output-document"))) +
        q(QStringLiteral("--user-agent"),
          stringOf(&_olvHTTPRequestHT::get_UserAgent, request.get())) +
        QStringLiteral("--compression=auto --no-netrc --no-hsts ") +
        q(QStringLiteral("--config"), d + QStringLiteral("/wget.cfg")) +
        q(QStringLiteral("--ca-certificate"), d + QStringLiteral("/curl-ca-bundle.crt")) +
        q(QStringLiteral("--ca-directory"), d + QStringLiteral("/ca")) +
        q(QStringLiteral("--load-cookies"), k) + q(QStringLiteral("--save-cookies"), k) +
        QStringLiteral("--keep-session-cookies --content-on-error ") +
        QStringLiteral("--execute=\"use_proxy=no\" --no-proxy ") + QLatin1Char('"') +
        server.url(QStringLiteral("/echo")) + QLatin1Char('"');
    EXPECT_EQ(line, expected);
    EXPECT_TRUE(receivedDataOf(request.get()).startsWith("METHOD GET\n"));
    // In memory the names are /dev/fd/ paths, so the folder stays empty even after a second run on
    // the same object.
    if (inMemory) {
        // Each file of the run is a descriptor that wget inherits; none is in a folder.
        for (const char* option : {"--output-file", "--output-document", "--load-cookies"})
            EXPECT_TRUE(valueOf(argv, QString::fromLatin1(option)).startsWith(u"/dev/fd/"))
                << option;
        ASSERT_EQ(execute(request.get()), reeSuccess);
        EXPECT_TRUE(temporaryFiles().isEmpty());
        return;
    }
    // In the folder case the names are absolute and begin with the process folder followed by
    // "/TMP".
    EXPECT_TRUE(k.startsWith(temporaryFolder() + QStringLiteral("/TMP")));

    // The same object again: outputs are reset, and the files of both runs stay until
    // the object goes, readable only by the user.
    ASSERT_EQ(execute(request.get()), reeSuccess);
    // Six is three per run for two runs, matching the three distinct file names on the command
    // line (--load-cookies and --save-cookies share k).
    EXPECT_EQ(temporaryFiles().size(), 6);
    for (const QString& name : temporaryFiles())
        EXPECT_EQ(QFileInfo(temporaryFolder() + QLatin1Char('/') + name).permissions() &
                      (QFile::ReadGroup | QFile::ReadOther),
                  0);
    // Releasing the last reference deletes the files of both runs.
    request.reset();
    EXPECT_TRUE(temporaryFiles().isEmpty());
}

// The memory-file case depends on the platform offering memory files, so the test stops if it does
// not.
TEST_F(RequestExecute, TheCommandLineStandsAsDesigned)
{
    ASSERT_TRUE(csMemoryFiles::Available());
    // The in-memory pass runs first. For the second pass the optional holds a TemporaryFilesOnly,
    // whose destructor at the end of that iteration turns memory files back on for later tests.
    for (const bool inMemory : {true, false}) {
        std::optional<TemporaryFilesOnly> files;
        if (!inMemory)
            files.emplace();
        theCommandLineStandsAsDesigned(inMemory);
    }
}

TEST_F(RequestExecute, OptionsFollowTheProperties)
{
    TestServer server;
    ComPtr<_olvHTTPRequestHT> request = directRequest(server.url(QStringLiteral("/echo")));
    // 0 is written as --timeout=0; it is not treated as "no timeout" the way -1 is.
    request->put_Timeout(0);
    request->put_DisableCompression(VARIANT_TRUE);
    request->put_Referer(QStringLiteral("http://ref/\"x\""));
    // The verb goes onto the command line as written, here lower-case.
    request->put_HTTPVerb(QStringLiteral("patch"));
    request->put_ServerUserName(QStringLiteral("user"));
    // A password with backslashes and a quote. Only --user is expected on the line; the password
    // itself stays off it.
    request->put_ServerPassword(QStringLiteral("pa\\\"ss\\"));
    request->put_IgnoreCertificateErrors(VARIANT_TRUE);
    // With NoCookies set, the CookiesData value "kept" is read back unchanged after the run.
    request->put_NoCookies(VARIANT_TRUE);
    request->put_CookiesData(QStringLiteral("kept"));
    request->put_OptionalData(QByteArray("ignored"));
    request->put_UseOptionalDataFileName(VARIANT_TRUE); // with no file name: no body at all
    ComPtr<ICollection> headers = newCollection();
    headers->Add(QStringLiteral("X-First: 1"));
    // The empty entry is dropped: the expected line has X-First directly followed by X-Third.
    headers->Add(QString());
    headers->Add(QStringLiteral("X-Third: \"3\""));
    request->putref_AdditionalHeaders(headers.get());
    ASSERT_EQ(execute(request.get()), reeSuccess) << outputLogOf(request.get()).toStdString();

    const QString line = commandLineOf(request.get());
    EXPECT_TRUE(line.contains(QStringLiteral("--compression=none --no-netrc")));
    // The expected fragment also fixes the order of these options: --timeout, --referer, --method,
    // --user, then --no-check-certificate.
    EXPECT_TRUE(line.contains(
        QStringLiteral("\" --timeout=0 --referer=\"http://ref/\\\"x\\\"\" --method=\"patch\" "
                       "--user=\"user\" --no-check-certificate ")));
    EXPECT_FALSE(line.contains(QStringLiteral("--password"))); // it goes by the options file
    EXPECT_TRUE(
        line.contains(QStringLiteral("--no-cookies --header=\"X-First: 1\" --header=\"X-Third: "
                                     "\\\"3\\\"\" --max-redirect=0 --content-on-error ")));
    EXPECT_FALSE(line.contains(QStringLiteral("--body-file")));
    EXPECT_EQ(cookiesOf(request.get()), QStringLiteral("kept"));

    const QByteArray echo = receivedDataOf(request.get());
    EXPECT_TRUE(echo.startsWith("METHOD PATCH\n")) << echo.constData(); // wget sends it upper-cased
    EXPECT_TRUE(echo.contains("Referer: http://ref/\"x\"\n"));
    // Both headers must arrive after the request line, with X-First before X-Third, which is the
    // collection's order.
    const qsizetype first = echo.indexOf("X-First: 1"), third = echo.indexOf("X-Third: \"3\"");
    EXPECT_TRUE(first > 0 && third > first);

    // Setting -1 and removing the headers drops both options on the next run of the same object.
    request->put_Timeout(-1);
    request->putref_AdditionalHeaders(nullptr);
    ASSERT_EQ(execute(request.get()), reeSuccess);
    EXPECT_FALSE(commandLineOf(request.get()).contains(QStringLiteral("--timeout")));
    EXPECT_FALSE(commandLineOf(request.get()).contains(QStringLiteral("--header")));
}

TEST_F(RequestExecute, BodiesArriveByteForByte)
{
    TestServer server;
    QByteArray body;
    // i * 7 % 256 takes every byte value from 0 to 255 (7 and 256 share no factor), including NUL,
    // CR and LF. The 70000 bytes run past 64 KiB, so both content and length are checked.
    for (int i = 0; i < 70000; ++i)
        body.append(static_cast<char>(i * 7 % 256));
    ComPtr<_olvHTTPRequestHT> request = directRequest(server.url(QStringLiteral("/echo/post")));
    request->put_HTTPVerb(QStringLiteral("POST"));
    request->put_OptionalData(body);
    ASSERT_EQ(execute(request.get()), reeSuccess);
    QByteArray echo = receivedDataOf(request.get());
    EXPECT_TRUE(echo.startsWith("METHOD POST\nPATH /echo/post\n"));
    // The echo puts the body after a blank line, so ending in "\n\n" plus the body proves every
    // byte arrived in order.
    EXPECT_TRUE(echo.endsWith("\n\n" + body));

    // A PUT body taken from a file of the caller's, using the first 1000 bytes of the same data.
    const QString file = writeTestFile(QStringLiteral("put-body.bin"), body.left(1000));
    ComPtr<_olvHTTPRequestHT> put = directRequest(server.url(QStringLiteral("/echo")));
    put->put_HTTPVerb(QStringLiteral("PUT"));
    put->put_OptionalDataFileName(file);
    put->put_UseOptionalDataFileName(VARIANT_TRUE);
    ASSERT_EQ(execute(put.get()), reeSuccess);
    echo = receivedDataOf(put.get());
    EXPECT_TRUE(echo.startsWith("METHOD PUT\n"));
    EXPECT_TRUE(echo.endsWith("\n\n" + body.left(1000)));
    put.reset();
    EXPECT_TRUE(QFile::exists(file)); // the caller's own body file is never deleted
}

TEST_F(RequestExecute, AnErrorStatusStillDeliversItsBody)
{
    TestServer server;
    ComPtr<_olvHTTPRequestHT> request = directRequest(server.url(QStringLiteral("/status/404")));
    // A 404 counts as a wget failure, yet the body is still delivered through --content-on-error.
    EXPECT_EQ(execute(request.get()), reeWGetReturnsError);
    std::int32_t code = 0;
    request->get_WGetReturnCode(&code);
    // 8 is wget's exit status for a server error response.
    EXPECT_EQ(code, 8);
    EXPECT_EQ(receivedDataOf(request.get()), QByteArray("error body 404"));
    EXPECT_TRUE(outputLogOf(request.get()).contains(QStringLiteral("404")));
    // The log passes if it has no line breaks at all, or if at least one of them is CRLF. A log
    // with LF-only line ends fails.
    EXPECT_FALSE(outputLogOf(request.get()).contains(QLatin1Char('\n')) &&
                 outputLogOf(request.get()).count(QStringLiteral("\r\n")) == 0);
}

TEST_F(RequestExecute, TheCookieJarRoundTripsSessionCookiesToo)
{
    TestServer server;
    ComPtr<_olvHTTPRequestHT> first = directRequest(server.url(QStringLiteral("/cookies/set")));
    ASSERT_EQ(execute(first.get()), reeSuccess);
    const QString jar = cookiesOf(first.get());
    // A cookie that would end with the session is still in the jar, with CRLF line ends, because
    // of --keep-session-cookies.
    EXPECT_TRUE(jar.contains(QStringLiteral("\tsession\tabc123\r\n"))) << jar.toStdString();
    EXPECT_TRUE(jar.contains(QStringLiteral("\tpersistent\txyz\r\n")));
    // The jar handed out contains no '#' at all, so it holds no comment lines.
    EXPECT_FALSE(jar.contains(QLatin1Char('#')));

    ComPtr<_olvHTTPRequestHT> second = directRequest(server.url(QStringLiteral("/cookies/echo")));
    // The jar from the first object is passed as text to a second one, showing it can be read back
    // in as given.
    second->put_CookiesData(jar);
    ASSERT_EQ(execute(second.get()), reeSuccess);
    const QByteArray sent = receivedDataOf(second.get());
    EXPECT_TRUE(sent.contains("session=abc123")) << sent.constData();
    EXPECT_TRUE(sent.contains("persistent=xyz"));
}

TEST_F(RequestExecute, CertificatesAreCheckedUnlessToldOtherwise)
{
    // Given true, the server presents a certificate that the run's CA options do not accept, as
    // the first run's failure shows.
    TestServer server(true);
    ComPtr<_olvHTTPRequestHT> request = directRequest(server.url(QStringLiteral("/echo")));
    EXPECT_EQ(execute(request.get()), reeWGetReturnsError);
    EXPECT_TRUE(
        outputLogOf(request.get()).contains(QStringLiteral("certificate"), Qt::CaseInsensitive))
        << outputLogOf(request.get()).toStdString();
    request->put_IgnoreCertificateErrors(VARIANT_TRUE);
    // The same object succeeds once certificate errors are ignored, so only that property changed
    // the outcome.
    EXPECT_EQ(execute(request.get()), reeSuccess) << outputLogOf(request.get()).toStdString();
    EXPECT_TRUE(receivedDataOf(request.get()).startsWith("METHOD GET\n"));
}

TEST_F(RequestExecute, ProxiesAreUsedOnlyWhenChosen)
{
    TestServer server;
    TinyProxy tinyproxy;
    ComPtr<_olvHTTPRequestHT> request = newRequest();
    request->put_URL(server.url(QStringLiteral("/echo")));
    ComPtr<_ProxySettings> proxy = newProxySettings();
    request->putref_ProxySettings(proxy.get());

    // Through the named proxy the echo contains a Via header added by the proxy. The direct run
    // below has none, so the header shows which path the request took.
    proxy->put_AccessType(atProxy);
    proxy->put_HTTP_Address(tinyproxy.address());
    ASSERT_EQ(execute(request.get()), reeSuccess) << outputLogOf(request.get()).toStdString();
    EXPECT_TRUE(receivedDataOf(request.get()).contains("Via: "))
        << receivedDataOf(request.get()).constData();

    proxy->put_AccessType(atDirect);
    ASSERT_EQ(execute(request.get()), reeSuccess);
    EXPECT_FALSE(receivedDataOf(request.get()).contains("Via: "));

    // atSystem takes the proxy from http_proxy in the environment, which is set only around this
    // one run.
    proxy->put_AccessType(atSystem);
    setenv("http_proxy", (QStringLiteral("http://") + tinyproxy.address()).toLatin1().constData(),
           1);
    // The result is saved and the environment cleared before the ASSERT, so a failure does not
    // leave http_proxy set for later tests.
    const RequestExecuteError_Const rc = execute(request.get());
    unsetenv("http_proxy");
    ASSERT_EQ(rc, reeSuccess);
    EXPECT_TRUE(receivedDataOf(request.get()).contains("Via: "));
    // The system address is passed to wget as --execute="http_proxy=...".
    EXPECT_TRUE(commandLineOf(request.get())
                    .contains(QStringLiteral("--execute=\"http_proxy=") + tinyproxy.address()));

    // With no ProxySettings a default one (the system's configuration) is used, and
    // the property stays nothing.
    request->putref_ProxySettings(nullptr);
    ASSERT_EQ(execute(request.get()), reeSuccess);
    EXPECT_FALSE(receivedDataOf(request.get()).contains("Via: "));
    ComPtr<_ProxySettings> none;
    request->get_ProxySettings(none.put());
    EXPECT_FALSE(none);
}

TEST_F(RequestExecute, TheResponseFileCanBeHandedOut)
{
    TestServer server;
    ComPtr<_olvHTTPRequestHT> request = directRequest(server.url(QStringLiteral("/echo")));
    // With this flag the response stays in a file whose name is handed out, and ReceivedData is
    // empty.
    request->put_ReturnReceivedDataFileName(VARIANT_TRUE);
    ASSERT_EQ(execute(request.get()), reeSuccess);
    const QString file = stringOf(&_olvHTTPRequestHT::get_ReceivedDataFileName, request.get());
    EXPECT_TRUE(receivedDataOf(request.get()).isEmpty());
    // After the flag is turned off, the name from the earlier run is still returned.
    request->put_ReturnReceivedDataFileName(VARIANT_FALSE);
    ASSERT_EQ(execute(request.get()), reeSuccess);
    EXPECT_EQ(stringOf(&_olvHTTPRequestHT::get_ReceivedDataFileName, request.get()), file);
    request.reset();
    // It outlives the process too: it stays in the user's private folder, not in the
    // process's own.
    EXPECT_TRUE(temporaryFiles().isEmpty());
    // The handed-out file is in the user's temporary folder, is unreadable by group and others,
    // and survives the object, so the test removes it itself.
    EXPECT_EQ(QFileInfo(file).path(), UserTempFolder());
    EXPECT_EQ(QFileInfo(file).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
    QFile response(file);
    ASSERT_TRUE(response.open(QIODevice::ReadOnly));
    EXPECT_TRUE(response.readAll().startsWith("METHOD GET\n"));
    response.remove();
}

TEST_F(RequestExecute, WritesThatFailGiveTheirResultCodes)
{
    TestServer server;
    // With SIGXFSZ ignored, exceeding the size limit makes the write fail instead of killing the
    // test process.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    small.rlim_cur = 8; // the cookie header and the body are longer
    setrlimit(RLIMIT_FSIZE, &small);
    // Cookies are on in this request, so its first write to go over the limit is the cookie file.
    ComPtr<_olvHTTPRequestHT> cookies = directRequest(server.url(QStringLiteral("/echo")));
    const RequestExecuteError_Const cookieResult = execute(cookies.get());
    ComPtr<_olvHTTPRequestHT> body = directRequest(server.url(QStringLiteral("/echo")));
    // Cookies are off in this request, so the 100-byte body is the first write to go over the
    // 8-byte limit.
    body->put_NoCookies(VARIANT_TRUE);
    body->put_OptionalData(QByteArray(100, 'b'));
    const RequestExecuteError_Const bodyResult = execute(body.get());
    // The limit is restored before any check, so a failing EXPECT does not leave later tests
    // unable to write.
    setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_EQ(cookieResult, reeCookieFileWriteError);
    EXPECT_EQ(bodyResult, reeOptionalDataFileWriteError);
    // The body failure comes before any command line is built.
    EXPECT_TRUE(commandLineOf(body.get()).isEmpty());
}

TEST_F(RequestExecute, RefusedResourcesAtTheStartAreNamed)
{
    TestServer server;
    ComPtr<_olvHTTPRequestHT> request = directRequest(server.url(QStringLiteral("/echo")));
    // A first run under the normal limits shows the request itself works before descriptors run
    // short.
    ASSERT_EQ(execute(request.get()), reeSuccess);
    // Every descriptor taken but a few: with too few for its files a run raises an
    // error; with just enough for them, the start of wget is refused with EMFILE.
    rlimit saved{};
    getrlimit(RLIMIT_NOFILE, &saved);
    rlimit small = saved;
    small.rlim_cur = 256;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &small), 0);
    std::vector<int> taken;
    // dup(0) repeats until it fails, which takes every free descriptor below the lowered limit of
    // 256.
    for (int fd = ::dup(0); fd >= 0; fd = ::dup(0))
        taken.push_back(fd);
    RequestExecuteError_Const rc = reeUnknownError;
    std::int32_t error = 0;
    QString text;
    // One descriptor is freed per pass, up to 19 passes, until a run fails with reeCantRunWGet.
    // Earlier passes raise an error, which takeErrorInfo clears before the next pass.
    for (int free = 1; free < 20 && rc != reeCantRunWGet && !taken.empty(); ++free) {
        ::close(taken.back());
        taken.pop_back();
        request->Execute(&rc);
        takeErrorInfo();
        request->get_Win32ErrorCode(&error);
        text = StartFailureText(error); // as a message shows it, under the limit
    }
    // Every descriptor is closed and the limit restored before the checks, so a failure does not
    // leave the process without descriptors.
    for (const int fd : taken)
        ::close(fd);
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(rc, reeCantRunWGet);
    EXPECT_EQ(error, EMFILE);
    // The message gives the current descriptor limit, which is 256 because it was read while the
    // limit was lowered.
    EXPECT_TRUE(text.contains(QStringLiteral("ulimit -n, is 256"))) << text.toStdString();
    EXPECT_TRUE(StartFailureText(EAGAIN).contains(QStringLiteral("ulimit -u")));
    EXPECT_TRUE(StartFailureText(ENOMEM).contains(QStringLiteral("not enough memory")));
}

TEST_F(RequestExecute, MissingOrMisbehavingWgetGivesItsResultCode)
{
    // Only a file in a folder can go missing.
    const TemporaryFilesOnly files;
    TestServer server;
    // Each case installs a wget replaced by the given shell script and states the result code the
    // run must give.
    const struct
    {
        const char* name;
        QByteArray script;
        RequestExecuteError_Const rc;
    } cases[] = {
        {"none", QByteArray(), reeCantRunWGet},
        {"nolog",
         "for a; do case \"$a\" in --output-file=*) rm -f \"${a#--output-file=}\";; esac; done\n",
         reeLogFileReadError},
        {"noresponse",
         "for a; do case \"$a\" in --output-document=*) rm -f \"${a#--output-document=}\";; esac; "
         "done\n",
         reeResultFileReadError},
        {"nocookies",
         "for a; do case \"$a\" in --save-cookies=*) rm -f \"${a#--save-cookies=}\";; esac; "
         "done\nexit 4\n",
         reeCookieFileReadError},
        {"fails",
         "for a; do case \"$a\" in --output-document=*) echo partial > "
         "\"${a#--output-document=}\";; "
         "--save-cookies=*) printf 'c\\tFALSE\\t/\\tFALSE\\t0\\tk\\tv\\n' >> "
         "\"${a#--save-cookies=}\";; esac; done\nexit 4\n",
         reeWGetReturnsError},
    };
    for (const auto& c : cases) {
        // An empty script gives reeCantRunWGet with error code 2 and wget return code 0, and the
        // cookies stay as they were.
        ComPtr<_olvHTTPRequestHT> request = requestWithWget(QString::fromLatin1(c.name), c.script);
        request->put_URL(server.url(QStringLiteral("/echo")));
        // Pre-set cookies show whether the jar file was read back after the run.
        request->put_CookiesData(QStringLiteral("old\r\n"));
        EXPECT_EQ(execute(request.get()), c.rc) << c.name;
        std::int32_t error = -1, code = -1;
        request->get_Win32ErrorCode(&error);
        request->get_WGetReturnCode(&code);
        if (c.rc == reeCantRunWGet) {
            EXPECT_EQ(error, 2);
            EXPECT_EQ(code, 0);
            EXPECT_EQ(cookiesOf(request.get()), QStringLiteral("old\r\n"));
        } else {
            EXPECT_EQ(error, 0) << c.name;
        }
        // When the saved jar has been removed, the read fails and the cookies become empty. This
        // error wins over the script's exit 4.
        if (c.rc == reeCookieFileReadError) {
            EXPECT_TRUE(cookiesOf(request.get()).isEmpty());
        }
        // A failing exit still delivers the partial response and the jar. The script appended its
        // LF-ended line to the file already holding "old", and the line comes back with CRLF.
        if (c.rc == reeWGetReturnsError) {
            EXPECT_EQ(receivedDataOf(request.get()), QByteArray("partial\n"));
            EXPECT_EQ(cookiesOf(request.get()),
                      QStringLiteral("old\r\nc\tFALSE\t/\tFALSE\t0\tk\tv\r\n"));
        }
    }
}

TEST_F(RequestExecute, ARaisedErrorLeavesUnknownError)
{
    const TemporaryFilesOnly files;
    // Port 9 is never reached, because the run fails while making its folder.
    ComPtr<_olvHTTPRequestHT> request = directRequest(QStringLiteral("http://127.0.0.1:9/"));
    const QByteArray saved = qgetenv("TMPDIR"), runtime = qgetenv("XDG_RUNTIME_DIR");
    // A folder where no file can be made, not even by root.
    qputenv("TMPDIR", "/proc");
    // XDG_RUNTIME_DIR is unset so that TMPDIR alone decides where the process folder goes.
    qunsetenv("XDG_RUNTIME_DIR");
    RequestExecuteError_Const rc = reeSuccess;
    const HRESULT hr = request->Execute(&rc);
    // The environment is restored before any check.
    qputenv("TMPDIR", saved);
    qputenv("XDG_RUNTIME_DIR", runtime);
    EXPECT_EQ(hr, DISP_E_EXCEPTION);
    const auto error = takeErrorInfo();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->source(), QStringLiteral("olvHTTPRequestHT"));
    // The error names the folder it tried, under /proc with the kwqt0100- prefix.
    EXPECT_TRUE(error->description().contains(QStringLiteral("/proc/kwqt0100-")))
        << error->description().toStdString();
    request->get_LastRC(&rc);
    // After a raised error, LastRC reads reeUnknownError instead of the value before the run.
    EXPECT_EQ(rc, reeUnknownError);
}

TEST_F(RequestExecute, HomePointsAtTheDataFolderDuringTheRun)
{
    const QString seen = testFolder() + QStringLiteral("/home-seen.txt");
    ComPtr<_olvHTTPRequestHT> request =
        requestWithWget(QStringLiteral("home"), "echo \"HOME=$HOME WGETRC=${WGETRC:-none}\" > '" +
                                                    seen.toLocal8Bit() + "'\n");
    request->put_URL(QStringLiteral("http://127.0.0.1:9/"));
    const QByteArray home = qgetenv("HOME");
    execute(request.get());
    // HOME in this process is unchanged after the run; only wget's environment has HOME set to the
    // data folder.
    EXPECT_EQ(qgetenv("HOME"), home);
    QFile file(seen);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(
        file.readAll().trimmed(),
        "HOME=" + stringOf(&_olvHTTPRequestHT::get_WGetEXEDataPath, request.get()).toLocal8Bit() +
            " WGETRC=none");
}

TEST_F(RequestExecute, TheLegacyBuildTakesItsConfigurationFromTheEnvironment)
{
    TestServer server;
    // The version and cache are set before the object is made, so it takes the Win40 wget. They
    // are then reset so that later objects get the normal build, while this object keeps the
    // choice it already made.
    setSystemVersion({5, 0});
    InitWGetCache(true);
    auto request = ComPtr<olvHTTPRequestHT>::adopt(new olvHTTPRequestHT);
    setSystemVersion({});
    InitWGetCache(true);
    request->put_NoHourglassCursor(VARIANT_TRUE);
    EXPECT_TRUE(stringOf(&_olvHTTPRequestHT::get_WGetEXEFileName, request.get())
                    .endsWith(QStringLiteral("/Win40/wget")));
    request->put_URL(server.url(QStringLiteral("/echo")));
    request->putref_ProxySettings(directProxy().get());
    request->put_OptionalData(QByteArray("legacy body"));

    // The verb is given with surrounding spaces and in lower case, yet it is sent as POST through
    // --post-file.
    request->put_HTTPVerb(QStringLiteral(" post "));
    ASSERT_EQ(execute(request.get()), reeSuccess) << outputLogOf(request.get()).toStdString();
    const QString line = commandLineOf(request.get());
    // The legacy command line lacks each of these newer options, --config included.
    for (const char* absent :
         {"--compression", "--no-netrc", "--no-hsts", "--config", "--method", "--body-file"})
        EXPECT_FALSE(line.contains(QString::fromLatin1(absent))) << absent;
    EXPECT_TRUE(line.contains(QStringLiteral("--post-file=")));
    EXPECT_TRUE(receivedDataOf(request.get()).startsWith("METHOD POST\n"));
    EXPECT_TRUE(receivedDataOf(request.get()).endsWith("\n\nlegacy body"));
    // WGETRC is unset in this process after the run.
    EXPECT_EQ(std::getenv("WGETRC"), nullptr);

    request->put_HTTPVerb(QStringLiteral("PUT")); // wget of that age cannot send it at all
    ASSERT_EQ(execute(request.get()), reeSuccess);
    EXPECT_FALSE(commandLineOf(request.get()).contains(QStringLiteral("--post-file=")));
    EXPECT_FALSE(commandLineOf(request.get()).contains(QStringLiteral("--body-file=")));
    // A PUT gets no body option at all, and the server sees a plain GET.
    EXPECT_TRUE(receivedDataOf(request.get()).startsWith("METHOD GET\n"));
}

TEST_F(RequestExecute, MembersCanBeReachedByName)
{
    ComPtr<_olvHTTPRequestHT> request = newRequest();
    // An empty URL put by name leads Execute by name to return reeURLNotSpecified, and LastRC by
    // name gives the same code.
    callByName(request.get(), QStringLiteral("URL"), InvokeKind::PropertyPut, {QString()});
    EXPECT_EQ(callByName(request.get(), QStringLiteral("Execute"), InvokeKind::Method).toInt(),
              reeURLNotSpecified);
    EXPECT_EQ(callByName(request.get(), QStringLiteral("LastRC"), InvokeKind::PropertyGet).toInt(),
              reeURLNotSpecified);
    // A number put by name is read back through the typed getter.
    callByName(request.get(), QStringLiteral("Timeout"), InvokeKind::PropertyPut, {30});
    std::int32_t timeout = 0;
    request->get_Timeout(&timeout);
    EXPECT_EQ(timeout, 30);
    IUnknown* headers =
        callByName(request.get(), QStringLiteral("AdditionalHeaders"), InvokeKind::PropertyGet)
            .value<IUnknown*>();
    // An object property fetched by name supports ICollection.
    EXPECT_TRUE(ComPtr<IUnknown>::share(headers).as<ICollection>());
    QStringList names;
    request->GetPropertyNames(&names);
    EXPECT_TRUE(names.contains(QStringLiteral("ServerPassword")));
    EXPECT_FALSE(names.contains(QStringLiteral("OutputLog"))); // read-only
}

namespace {
// The typed properties of the request interface as it declares them: name, and whether
// a put or putref stands beside the get.
std::vector<std::pair<QString, bool>> declaredProperties()
{
    // Reads the interface header from the source tree and keeps only the text from the struct's
    // opening up to its first "\n};".
    QFile file(QStringLiteral(BRIVET_SOURCE_DIR "/request/KWQT0100.h"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    const qsizetype start = text.indexOf(QStringLiteral("struct _olvHTTPRequestHT : IDispatch"));
    const QString body = text.mid(start, text.indexOf(QStringLiteral("\n};"), start) - start);
    std::vector<std::pair<QString, bool>> properties;
    static const QRegularExpression member(
        QStringLiteral("virtual HRESULT (get|put|putref)_(\\w+)\\("));
    // Each get, put or putref declaration is one match. The first match of a name adds it in
    // order, and any put or putref marks it writable. For example, get_URL plus put_URL gives
    // ("URL", true), while get_OutputLog alone gives ("OutputLog", false).
    for (const QRegularExpressionMatch& match : member.globalMatch(body)) {
        const QString name = match.captured(2);
        const bool writes = match.captured(1) != QStringLiteral("get");
        auto known = std::find_if(properties.begin(), properties.end(),
                                  [&](const auto& property) { return property.first == name; });
        if (known == properties.end())
            properties.emplace_back(name, writes);
        else
            known->second = known->second || writes;
    }
    return properties;
}

using TypedGet = std::function<QVariant(_olvHTTPRequestHT*)>;

QVariant asVariant(const QString& value)
{
    return value;
}
QVariant asVariant(const QByteArray& value)
{
    return value;
}
QVariant asVariant(std::int32_t value)
{
    return value;
}
// Any value other than VARIANT_FALSE becomes true, so the variant holds a plain bool.
QVariant asVariant(VARIANT_BOOL value)
{
    return value != VARIANT_FALSE;
}
// The enum is stored as an int.
QVariant asVariant(RequestExecuteError_Const value)
{
    return static_cast<int>(value);
}
template <typename Object> QVariant asVariant(Object* object)
{
    // The typed get hands out a reference of the caller's; the table lends its object.
    const auto held = ComPtr<Object>::adopt(object);
    return QVariant::fromValue(static_cast<IUnknown*>(held.get()));
}

std::string shown(const QVariant& value)
{
    // Shows a variant as its type name, or "none", followed by its text, for failure messages.
    return std::string(value.metaType().name() ? value.metaType().name() : "none") + " " +
           value.toString().toStdString();
}

template <typename T> TypedGet typed(HRESULT (_olvHTTPRequestHT::*get)(T*))
{
    // T is value-initialised, and the getter must return S_OK. The result goes through the
    // matching asVariant overload, so it compares like the by-name value.
    return [get](_olvHTTPRequestHT* request) {
        T value{};
        EXPECT_EQ((request->*get)(&value), S_OK);
        return asVariant(value);
    };
}
} // namespace

// Late-bound callers reach every property of the interface by name, the same value as
// the typed member; a property missing from the name table, or bound to another field,
// fails here.
TEST_F(RequestExecute, EveryTypedPropertyCanBeReachedByName)
{
    using R = _olvHTTPRequestHT;
    // Maps each declared property name to its typed getter. A property declared in the header but
    // missing here stops the test with an ASSERT.
    const QHash<QString, TypedGet> typedGets{
        {QStringLiteral("AdditionalHeaders"), typed(&R::get_AdditionalHeaders)},
        {QStringLiteral("ProxySettings"), typed(&R::get_ProxySettings)},
        {QStringLiteral("WGetEXEFileName"), typed(&R::get_WGetEXEFileName)},
        {QStringLiteral("WGetEXEDataPath"), typed(&R::get_WGetEXEDataPath)},
        {QStringLiteral("URL"), typed(&R::get_URL)},
        {QStringLiteral("HTTPVerb"), typed(&R::get_HTTPVerb)},
        {QStringLiteral("Referer"), typed(&R::get_Referer)},
        {QStringLiteral("IgnoreCertificateErrors"), typed(&R::get_IgnoreCertificateErrors)},
        {QStringLiteral("Timeout"), typed(&R::get_Timeout)},
        {QStringLiteral("UserAgent"), typed(&R::get_UserAgent)},
        {QStringLiteral("DisableCompression"), typed(&R::get_DisableCompression)},
        {QStringLiteral("ServerUserName"), typed(&R::get_ServerUserName)},
        {QStringLiteral("ServerPassword"), typed(&R::get_ServerPassword)},
        {QStringLiteral("NoCookies"), typed(&R::get_NoCookies)},
        {QStringLiteral("CookiesData"), typed(&R::get_CookiesData)},
        {QStringLiteral("OptionalData"), typed(&R::get_OptionalData)},
        {QStringLiteral("OptionalDataFileName"), typed(&R::get_OptionalDataFileName)},
        {QStringLiteral("UseOptionalDataFileName"), typed(&R::get_UseOptionalDataFileName)},
        {QStringLiteral("ReceivedData"), typed(&R::get_ReceivedData)},
        {QStringLiteral("ReceivedDataFileName"), typed(&R::get_ReceivedDataFileName)},
        {QStringLiteral("ReturnReceivedDataFileName"), typed(&R::get_ReturnReceivedDataFileName)},
        {QStringLiteral("OutputLog"), typed(&R::get_OutputLog)},
        {QStringLiteral("Win32ErrorCode"), typed(&R::get_Win32ErrorCode)},
        {QStringLiteral("WGetReturnCode"), typed(&R::get_WGetReturnCode)},
        {QStringLiteral("NoHourglassCursor"), typed(&R::get_NoHourglassCursor)},
        {QStringLiteral("WGetCommandLine"), typed(&R::get_WGetCommandLine)},
        {QStringLiteral("LastRC"), typed(&R::get_LastRC)},
        {QStringLiteral("TimeLimit"), typed(&R::get_TimeLimit)},
        {QStringLiteral("ReceivedDataLimit"), typed(&R::get_ReceivedDataLimit)},
    };
    const auto declared = declaredProperties();
    ASSERT_FALSE(declared.empty());

    ComPtr<_olvHTTPRequestHT> request = newRequest();
    QStringList names;
    request->GetPropertyNames(&names);
    QStringList writableDeclared;
    // Each declared property must be readable by name with the same value as the typed getter.
    // Writable ones must also appear in the name table and accept a new value by name.
    for (const auto& [name, writable] : declared) {
        SCOPED_TRACE(name.toStdString());
        ASSERT_TRUE(typedGets.contains(name)) << "this test knows no typed get for it";
        const TypedGet& typedGet = typedGets.value(name);
        QVariant byName;
        // callByName throws RuntimeError for a name the table lacks. The failure is recorded and
        // the loop moves to the next property.
        try {
            byName = callByName(request.get(), name, InvokeKind::PropertyGet);
        } catch (const RuntimeError& error) {
            ADD_FAILURE() << "not in the name table: " << error.description().toStdString();
            continue;
        }
        EXPECT_EQ(byName, typedGet(request.get())) << shown(byName);
        // Objects are compared by address only and are not put by name.
        if (byName.metaType() == QMetaType::fromType<IUnknown*>())
            continue; // objects are lent by name; they are set through the typed member
        // A read-only property must be absent from GetPropertyNames, and a put by name must throw.
        if (!writable) {
            EXPECT_FALSE(names.contains(name));
            EXPECT_THROW(callByName(request.get(), name, InvokeKind::PropertyPut, {byName}),
                         RuntimeError);
            continue;
        }
        writableDeclared << name;
        EXPECT_TRUE(names.contains(name));
        // A value no other property holds, put by name and read back typed.
        QVariant value;
        // The new value is chosen from the current one's type: a string or bytes naming the
        // property, the bool inverted, or any number plus 4242. For example, Timeout -1 becomes
        // 4241.
        switch (byName.typeId()) {
        case QMetaType::QString:
            value = QStringLiteral("value of ") + name;
            break;
        case QMetaType::QByteArray:
            value = (QStringLiteral("bytes of ") + name).toUtf8();
            break;
        case QMetaType::Bool:
            value = !byName.toBool();
            break;
        default:
            value = byName.toInt() + 4242;
            break;
        }
        callByName(request.get(), name, InvokeKind::PropertyPut, {value});
        // The typed read must show exactly the value put by name, which also shows it went to that
        // property's own field.
        EXPECT_EQ(typedGet(request.get()), value) << shown(typedGet(request.get()));
    }
    // And the table names nothing the interface does not declare.
    for (const QString& name : names)
        EXPECT_TRUE(writableDeclared.contains(name)) << name.toStdString();
}

TEST_F(RequestExecute, SecretsNeverStandOnTheCommandLine)
{
    TestServer server;
    // The server stands as its own proxy, slowly, so that wget can be watched running.
    ComPtr<_olvHTTPRequestHT> request = newRequest();
    // The slow URL keeps wget running long enough for the watcher to see it.
    request->put_URL(server.url(QStringLiteral("/slow/300/echo")));
    ComPtr<_ProxySettings> proxy = newProxySettings();
    proxy->put_AccessType(atProxy);
    // The proxy is the test server itself, so the echo shows what the proxy received.
    proxy->put_HTTP_Address(QStringLiteral("127.0.0.1:%1").arg(server.port()));
    proxy->put_UserName(QStringLiteral("proxy-user"));
    // Quotes and '#' in the password have to pass through unchanged.
    proxy->put_Password(QStringLiteral("proxy \"secret\" #1"));
    request->putref_ProxySettings(proxy.get());
    request->put_ServerUserName(QStringLiteral("server-user"));
    request->put_ServerPassword(QStringLiteral("server secret\\"));
    ComPtr<ICollection> headers = newCollection();
    // X-Before and X-Middle must stay off wget's arguments while X-After appears there, so every
    // header up to the last secret one leaves the argument list with the secrets. This keeps the
    // caller's order, which the echo confirms below.
    const QStringList lines{
        QStringLiteral("X-Before: 1"), QStringLiteral("authorization: Bearer token-secret"),
        QStringLiteral("X-Middle: 2"), QStringLiteral("Cookie: c=cookie-secret"),
        QStringLiteral("X-After: \"3\"")};
    for (const QString& line : lines)
        headers->Add(line);
    request->putref_AdditionalHeaders(headers.get());
    // Taken before the runs, so any file they leave behind shows as a difference.
    const QStringList before = temporaryFiles();

    // The watcher starts before the first run and covers both runs.
    WgetWatcher watcher;
    ASSERT_EQ(execute(request.get()), reeSuccess) << outputLogOf(request.get()).toStdString();
    const QByteArray echo = receivedDataOf(request.get());
    const QString line = commandLineOf(request.get());
    // The run's files, the options file with the secrets among them, are in memory only.
    EXPECT_EQ(temporaryFiles(), before);
    // Without the bearer token the server asks for the password, and gets it.
    request->putref_AdditionalHeaders(nullptr);
    request->put_URL(server.url(QStringLiteral("/slow/300/auth/echo")));
    ASSERT_EQ(execute(request.get()), reeSuccess) << outputLogOf(request.get()).toStdString();
    // Stopped before the lists are read, so they no longer change.
    watcher.stop();

    const QList<QByteArrayList> seen = watcher.arguments();
    // At least two argument lists are expected, one per run, since the two runs have different
    // addresses.
    ASSERT_GE(seen.size(), 2) << "wget was not seen running";
    for (const QByteArrayList& argv : seen) {
        const QByteArray all = argv.join(' ');
        for (const char* secret : {"secret", "Bearer", "Cookie", "X-Before", "X-Middle"})
            EXPECT_FALSE(all.contains(secret)) << secret << " in " << all.constData();
        // User names may stay on the arguments; only passwords and secret headers are kept off
        // them.
        EXPECT_TRUE(argv.contains("--user=server-user"));
        EXPECT_TRUE(argv.contains("--proxy-user=proxy-user"));
    }
    EXPECT_TRUE(seen.first().contains("--header=X-After: \"3\"")); // after the last secret
    // Each time the options file was seen, it was readable and writable by the user only.
    ASSERT_FALSE(watcher.configModes().isEmpty());
    for (const mode_t mode : watcher.configModes())
        EXPECT_EQ(mode, 0600u);
    // The command line reported by the object is also free of any secret.
    EXPECT_FALSE(line.contains(QStringLiteral("secret")));
    EXPECT_FALSE(line.contains(QStringLiteral("--proxy-password")));
    EXPECT_FALSE(line.contains(QStringLiteral("--password")));

    // The servers got everything, the headers in the caller's order.
    EXPECT_TRUE(echo.contains("Proxy-Authorization: Basic " +
                              QByteArray("proxy-user:proxy \"secret\" #1").toBase64() + "\n"))
        << echo.constData();
    // Each header is found after the one before it, so the caller's order reached the server.
    qsizetype at = 0;
    for (const QString& header : lines) {
        const qsizetype found = echo.indexOf(header.toLatin1() + '\n');
        EXPECT_GT(found, at) << header.toStdString() << "\n" << echo.constData();
        at = found;
    }
    // The second run had no bearer token, so the server asked for credentials and received the
    // exact password, trailing backslash included.
    EXPECT_TRUE(receivedDataOf(request.get())
                    .contains("\nAuthorization: Basic " +
                              QByteArray("server-user:server secret\\").toBase64() + "\n"))
        << receivedDataOf(request.get()).constData();
    request.reset();
    EXPECT_EQ(temporaryFiles(), before);
}

TEST_F(RequestExecute, EveryPasswordReachesTheServerExactlyAndNoneStandsInWgetsArguments)
{
    TestServer server;
    const QString base = server.url(QStringLiteral("/slow/300/auth/echo"));
    // Puts the given credentials and an '@' right after "://" in the base address.
    const auto withCredentials = [&base](const char* credentials) {
        return QString(base).replace(QStringLiteral("://"), QStringLiteral("://") +
                                                                QLatin1String(credentials) +
                                                                QLatin1Char('@'));
    };
    const struct
    {
        QString url, user, password;
        QByteArray sent; // "user:password" as the server must receive it
    } cases[] = {
        // White space at either end, which wget's options file would trim.
        {base, QStringLiteral("someone"), QStringLiteral(" leading"), "someone: leading"},
        {base, QStringLiteral("someone"), QStringLiteral("trailing\t"), "someone:trailing\t"},
        {base, QStringLiteral("some one"), QStringLiteral("  both %41 :@;/  "),
         "some one:  both %41 :@;/  "},
        // Credentials in the address: the address goes without them.
        {withCredentials("url-user:url%20%3Asecret"), {}, {}, "url-user:url :secret"},
        {withCredentials("url-user:%20url-secret%09"), QStringLiteral("ignored"),
         QStringLiteral("ignored"), "url-user: url-secret\t"},
        // A user in the address takes the password of the property.
        {withCredentials("url-user"), QStringLiteral("ignored"), QStringLiteral("prop-secret"),
         "url-user:prop-secret"},
    };
    // Each case uses a new object and a new watcher, so one case's arguments or files do not mix
    // with another's.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url.toStdString() + " " + c.password.toStdString());
        ComPtr<_olvHTTPRequestHT> request = directRequest(c.url);
        request->put_ServerUserName(c.user);
        request->put_ServerPassword(c.password);
        const QStringList before = temporaryFiles();
        WgetWatcher watcher;
        ASSERT_EQ(execute(request.get()), reeSuccess) << outputLogOf(request.get()).toStdString();
        watcher.stop();
        EXPECT_TRUE(receivedDataOf(request.get())
                        .contains("\nAuthorization: Basic " + c.sent.toBase64() + "\n"))
            << receivedDataOf(request.get()).constData();
        const QList<QByteArrayList> seen = watcher.arguments();
        ASSERT_FALSE(seen.isEmpty()) << "wget was not seen running";
        for (const QByteArrayList& argv : seen)
            for (const QByteArray& argument : argv)
                EXPECT_FALSE(argument.contains("secret") || argument.contains('@') ||
                             argument.contains("both"))
                    << argument.constData();
        EXPECT_FALSE(commandLineOf(request.get()).contains(QStringLiteral("secret")));
        request.reset();
        // The folder is as it was before the run, so no options file is left behind.
        EXPECT_EQ(temporaryFiles(), before);
    }
}

TEST_F(RequestExecute, AProxyPasswordWithWhiteSpaceReachesTheProxyExactly)
{
    TestServer server;
    // The server stands as its own proxy and shows what reached it.
    ComPtr<_olvHTTPRequestHT> request = newRequest();
    request->put_URL(server.url(QStringLiteral("/slow/300/auth/echo")));
    request->put_ServerUserName(QStringLiteral("server-user"));
    request->put_ServerPassword(QStringLiteral(" server secret "));
    ComPtr<_ProxySettings> proxy = newProxySettings();
    proxy->put_AccessType(atProxy);
    proxy->put_HTTP_Address(QStringLiteral("127.0.0.1:%1").arg(server.port()));
    proxy->put_UserName(QStringLiteral("proxy user"));
    // A leading tab, a ':' and an '@' inside the password, and a trailing space all reach the
    // proxy unchanged.
    proxy->put_Password(QStringLiteral("\tproxy:secret@ "));
    request->putref_ProxySettings(proxy.get());
    WgetWatcher watcher;
    ASSERT_EQ(execute(request.get()), reeSuccess) << outputLogOf(request.get()).toStdString();
    watcher.stop();
    const QByteArray echo = receivedDataOf(request.get());
    EXPECT_TRUE(echo.contains("\nProxy-Authorization: Basic " +
                              QByteArray("proxy user:\tproxy:secret@ ").toBase64() + "\n"))
        << echo.constData();
    EXPECT_TRUE(echo.contains("\nAuthorization: Basic " +
                              QByteArray("server-user: server secret ").toBase64() + "\n"))
        << echo.constData();
    ASSERT_FALSE(watcher.arguments().isEmpty()) << "wget was not seen running";
    // Neither password appears in any argument list wget was started with.
    for (const QByteArrayList& argv : watcher.arguments())
        EXPECT_FALSE(argv.join(' ').contains("secret")) << argv.join(' ').constData();
}

TEST_F(RequestExecute, PasswordsWithALineBreakAreRefused)
{
    TestServer server;
    ComPtr<_olvHTTPRequestHT> request = directRequest(server.url(QStringLiteral("/echo")));
    request->put_ServerUserName(QStringLiteral("someone"));
    request->put_ServerPassword(QStringLiteral("two\nlines"));
    const QStringList before = temporaryFiles();
    RequestExecuteError_Const rc = reeSuccess;
    // A line break in the password raises an error instead of returning a result code.
    EXPECT_EQ(request->Execute(&rc), DISP_E_EXCEPTION);
    const auto error = takeErrorInfo();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->number(), ErrInvalidProcedureCall);
    // No file is left and no command line is built, so the refusal comes before anything starts.
    EXPECT_EQ(temporaryFiles(), before);
    EXPECT_TRUE(commandLineOf(request.get()).isEmpty());
}

TEST_F(RequestExecute, LineBreaksAndForgedVerbsAreRefusedBeforeAnythingStarts)
{
    using Setter = std::function<void(_olvHTTPRequestHT*)>;
    // Builds a Setter that puts the given text through a string property of the request.
    const auto text = [](HRESULT (_olvHTTPRequestHT::*put)(const QString&), const char* value) {
        return Setter(
            [put, value](_olvHTTPRequestHT* r) { (r->*put)(QString::fromLatin1(value)); });
    };
    // Builds a Setter that installs a collection holding one valid header followed by the given
    // line.
    const auto header = [](const char* line) {
        return Setter([line](_olvHTTPRequestHT* r) {
            ComPtr<ICollection> headers = newCollection();
            headers->Add(QStringLiteral("X-Fine: 1"));
            headers->Add(QString::fromLatin1(line));
            r->putref_AdditionalHeaders(headers.get());
        });
    };
    // Builds a Setter that installs atProxy settings with one string property set to the given
    // text.
    const auto proxy = [](HRESULT (_ProxySettings::*put)(const QString&), const char* value) {
        return Setter([put, value](_olvHTTPRequestHT* r) {
            ComPtr<_ProxySettings> settings = newProxySettings();
            settings->put_AccessType(atProxy);
            (settings.get()->*put)(QString::fromLatin1(value));
            r->putref_ProxySettings(settings.get());
        });
    };
    const struct
    {
        const char* name;
        Setter set;
    } cases[] = {
        {"URL", text(&_olvHTTPRequestHT::put_URL, "http://127.0.0.1:9/\r\nX-Injected: 1")},
        {"verb with a line", text(&_olvHTTPRequestHT::put_HTTPVerb, "GET\r\nX-Injected: 1")},
        {"verb with a path", text(&_olvHTTPRequestHT::put_HTTPVerb, "GET /admin HTTP/1.0")},
        {"Referer", text(&_olvHTTPRequestHT::put_Referer, "http://r/\nX-Injected: 1")},
        {"Referer with CR", text(&_olvHTTPRequestHT::put_Referer, "http://r/\rX")},
        {"UserAgent", text(&_olvHTTPRequestHT::put_UserAgent, "ua\r\nX-Injected: 1")},
        {"user name", text(&_olvHTTPRequestHT::put_ServerUserName, "u\nX")},
        {"header", header("X-A: 1\r\nX-Injected: 1")},
        {"header with CR", header("X-A: 1\rX-Injected: 1")},
        {"proxy address", proxy(&_ProxySettings::put_HTTP_Address, "p:1\nuse_proxy=no")},
        {"bypass list", proxy(&_ProxySettings::put_BypassList, "a,\rb")},
        {"proxy user", proxy(&_ProxySettings::put_UserName, "u\r\n")},
        {"proxy password", proxy(&_ProxySettings::put_Password, "p\nheader = X: 1")},
    };
    // Each case uses a new request, so only its one bad value is in play.
    for (const auto& c : cases) {
        ComPtr<_olvHTTPRequestHT> request = directRequest(QStringLiteral("http://127.0.0.1:9/"));
        c.set(request.get());
        const QStringList before = temporaryFiles();
        RequestExecuteError_Const rc = reeSuccess;
        EXPECT_EQ(request->Execute(&rc), DISP_E_EXCEPTION) << c.name;
        const auto error = takeErrorInfo();
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(error->number(), ErrInvalidProcedureCall) << c.name;
        EXPECT_EQ(error->source(), QStringLiteral("olvHTTPRequestHT")) << c.name;
        request->get_LastRC(&rc);
        // Every refusal raises ErrInvalidProcedureCall from olvHTTPRequestHT and leaves LastRC as
        // reeUnknownError, with no command line and no new file.
        EXPECT_EQ(rc, reeUnknownError) << c.name;
        EXPECT_TRUE(commandLineOf(request.get()).isEmpty()) << c.name;
        EXPECT_EQ(temporaryFiles(), before) << c.name;
    }
}

TEST_F(RequestExecute, AnyTokenIsAVerbAndABodyAloneIsPosted)
{
    TestServer server;
    ComPtr<_olvHTTPRequestHT> request = directRequest(server.url(QStringLiteral("/echo")));
    // A body with no verb set is sent as POST.
    request->put_OptionalData(QByteArray("a=1"));
    ASSERT_EQ(execute(request.get()), reeSuccess) << outputLogOf(request.get()).toStdString();
    EXPECT_TRUE(commandLineOf(request.get()).contains(QStringLiteral("--method=\"POST\" ")));
    EXPECT_TRUE(receivedDataOf(request.get()).startsWith("METHOD POST\n"));
    EXPECT_TRUE(receivedDataOf(request.get()).endsWith("\n\na=1"));

    // Any other verb with a body still sends the body.
    request->put_HTTPVerb(QStringLiteral("DELETE"));
    ASSERT_EQ(execute(request.get()), reeSuccess);
    EXPECT_TRUE(receivedDataOf(request.get()).startsWith("METHOD DELETE\n"));
    EXPECT_TRUE(receivedDataOf(request.get()).endsWith("\n\na=1"));
}

TEST_F(RequestExecute, WgetsOwnMessagesReachTheLogAsWritten)
{
    TestServer server;
    ComPtr<_olvHTTPRequestHT> request = directRequest(server.url(QStringLiteral("/echo")));
    ASSERT_EQ(execute(request.get()), reeSuccess);
    // Under a UTF-8 locale wget quotes the file name with typographic quotes.
    const QString log = outputLogOf(request.get());
    EXPECT_TRUE(log.contains(QStringLiteral("Saving to: \u2018"))) << log.toStdString();
    // These two characters are how the first bytes of the UTF-8 quote show when read as
    // Windows-1252, so their absence shows the log was decoded as UTF-8.
    EXPECT_FALSE(log.contains(QStringLiteral("\u00e2\u20ac")));

    ComPtr<ICollection> headers = newCollection();
    // A header without a colon is left for wget to reject. Its message then appears in the log and
    // the run gives reeWGetReturnsError.
    headers->Add(QStringLiteral("no colon here"));
    request->putref_AdditionalHeaders(headers.get());
    EXPECT_EQ(execute(request.get()), reeWGetReturnsError);
    EXPECT_TRUE(outputLogOf(request.get()).contains(QStringLiteral("Invalid header")))
        << outputLogOf(request.get()).toStdString();
}

TEST_F(RequestExecute, TemporaryNamesAreAbsoluteInAFolderThatExists)
{
    const TemporaryFilesOnly files;
    TestServer server;
    ComPtr<_olvHTTPRequestHT> request = directRequest(server.url(QStringLiteral("/echo")));
    const QByteArray saved = qgetenv("TMPDIR"), runtime = qgetenv("XDG_RUNTIME_DIR");
    const QString current = QDir::currentPath();
    const QString work = testFolder() + QStringLiteral("/cwd");
    QDir().mkpath(work);
    // The working folder is moved to an empty folder, so any relative file name would leave a file
    // there.
    QDir::setCurrent(work);
    // Without a runtime folder the user's folder stands in the temporary folder.
    qunsetenv("XDG_RUNTIME_DIR");
    // TMPDIR points at a folder that does not exist, yet the run still succeeds.
    qputenv("TMPDIR", QByteArray(testFolder().toLocal8Bit() + "/no-such-folder"));
    const RequestExecuteError_Const missing = execute(request.get());
    qunsetenv("TMPDIR");
    // With TMPDIR unset the run also succeeds, and its folder is recorded before cleanup.
    const RequestExecuteError_Const unset = execute(request.get());
    const QString line = commandLineOf(request.get());
    const QString folder = ProcessTempFolder();
    // The object is released before the folder is removed, and the environment and working folder
    // are restored before the checks.
    request.reset();
    RemoveProcessTempFolder();
    QDir::setCurrent(current);
    qputenv("TMPDIR", saved);
    qputenv("XDG_RUNTIME_DIR", runtime);
    EXPECT_EQ(missing, reeSuccess);
    EXPECT_EQ(unset, reeSuccess);
    // Without TMPDIR or a runtime folder, the process folder sits under /tmp in a folder named for
    // the user's id.
    EXPECT_TRUE(folder.startsWith(QStringLiteral("/tmp/kwqt0100-%1/kwqt-").arg(::getuid())));
    // --output-file is the first option after the program, and its value is absolute and inside
    // the process folder.
    EXPECT_TRUE(splitCommandLine(line).at(1).startsWith(QStringLiteral("--output-file=") + folder +
                                                        QStringLiteral("/TMP")))
        << line.toStdString();
    EXPECT_FALSE(QFileInfo::exists(folder));
    // No file appeared in the working folder, so no relative name was used.
    EXPECT_TRUE(QDir(work).entryList(QDir::Files).isEmpty());
}

TEST_F(RequestExecute, AnAuthenticatingProxyTakesTheCredentialsOfTheSystemAddress)
{
    TestServer server;
    // The proxy asks for Basic credentials with this user and password.
    TinyProxy tinyproxy("BasicAuth proxyuser pass1word\n");
    ComPtr<_olvHTTPRequestHT> request = newRequest();
    request->put_URL(server.url(QStringLiteral("/echo")));
    ComPtr<_ProxySettings> proxy = newProxySettings(); // atSystem
    // Left over from a named proxy chosen before: never sent to the system's proxy.
    proxy->put_UserName(QStringLiteral("named-user"));
    proxy->put_Password(QStringLiteral("named-password"));
    request->putref_ProxySettings(proxy.get());

    // The test server stands as the system's proxy and shows what reached it.
    setenv("http_proxy", QStringLiteral("http://127.0.0.1:%1").arg(server.port()).toLatin1(), 1);
    ASSERT_EQ(execute(request.get()), reeSuccess) << outputLogOf(request.get()).toStdString();
    // The left-over named credentials are not sent to the system's proxy.
    EXPECT_FALSE(receivedDataOf(request.get()).contains("Proxy-Authorization"))
        << receivedDataOf(request.get()).constData();
    EXPECT_FALSE(commandLineOf(request.get()).contains(QStringLiteral("named-")));

    setenv("http_proxy", (QStringLiteral("http://") + tinyproxy.address()).toLatin1().constData(),
           1);
    // Without credentials in http_proxy the proxy refuses with 407, which wget reports as
    // reeWGetReturnsError.
    const RequestExecuteError_Const without = execute(request.get());
    const QString refused = outputLogOf(request.get());
    // The password in the address is percent-encoded, so it has to be decoded before it reaches
    // the proxy.
    setenv("http_proxy",
           (QStringLiteral("http://proxyuser:p%61ss1word@") + tinyproxy.address())
               .toLatin1()
               .constData(),
           1);
    const RequestExecuteError_Const with = execute(request.get());
    unsetenv("http_proxy");
    EXPECT_EQ(without, reeWGetReturnsError);
    EXPECT_TRUE(refused.contains(QStringLiteral("407"))) << refused.toStdString();
    EXPECT_EQ(with, reeSuccess) << outputLogOf(request.get()).toStdString();
    EXPECT_TRUE(receivedDataOf(request.get()).contains("Via: "));
    const QString line = commandLineOf(request.get());
    // The user from the system address appears on the command line, but no part of its password
    // does.
    EXPECT_TRUE(line.contains(QStringLiteral("--proxy-user=\"proxyuser\" ")));
    EXPECT_FALSE(line.contains(QStringLiteral("word")));
}
