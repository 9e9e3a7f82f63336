// wget's command line, built from a request's values without running anything: what
// each value becomes, argument by argument, and that no secret ever stands on it.
#include "platform/process/CommandLine.h"
#include "request/http/WgetCommandLine.h"
#include "request/http/WgetRequestPlan.h"
#include "request/proxy/ProxySettings.h"
#include "tests/TestSupport.h"

#include <functional>
#include <gtest/gtest.h>

namespace {
const QString Program = u("/opt/kwqt/Win51/wget");
const QString Data = u("/opt/kwqt/Data");
const QString Log = u("/dev/fd/10"), Response = u("/dev/fd/11"), Jar = u("/dev/fd/12");
const QString OptionsFile = u("/dev/fd/13"), AddressFile = u("/dev/fd/14");
const QString Body = u("/dev/fd/15");
const QString Url = u("https://example.test/v2/entries?nonce=1");

// The proxy options of a real ProxySettings object.
QString proxyText(AccessType_Const type, const QString& user = {}, const QString& password = {})
{
    auto proxy = ComPtr<_ProxySettings>::adopt(new ProxySettings);
    proxy->put_AccessType(type);
    proxy->put_HTTP_Address(u("127.0.0.1:3128"));
    proxy->put_UserName(user);
    proxy->put_Password(password);
    QString text;
    EXPECT_EQ(proxy->toString(&text), S_OK);
    return text;
}

struct Case
{
    const char* what;
    std::function<void(WgetRequestValues&, WgetRun&)> set;
    QStringList expected; // every argument, the program first
    QStringList inFile;   // what goes to the options file instead (secretsOf)
    QStringList secret;   // texts that must not stand anywhere on the line
};

QStringList secretsOf(const WgetSecrets& secrets)
{
    QStringList lines;
    if (!secrets.password.isEmpty())
        lines << u("password ") + secrets.password;
    if (!secrets.proxyPassword.isEmpty())
        lines << u("proxy password ") + secrets.proxyPassword;
    for (const QString& header : secrets.headers)
        lines << u("header ") + header;
    return lines + secrets.settings;
}

// The pieces most lines share.
const QStringList head{Program, u("--output-file=") + Log, u("--output-document=") + Response,
                       u("--user-agent=UA/1.0")};
QStringList modern(const QString& config = Data + u("/wget.cfg"),
                   const QString& compression = u("auto"))
{
    return {u("--compression=") + compression, u("--no-netrc"), u("--no-hsts"),
            u("--config=") + config};
}
const QStringList tls{u("--ca-certificate=/opt/kwqt/Data/curl-ca-bundle.crt"),
                      u("--ca-directory=/opt/kwqt/Data/ca")};
const QStringList jar{u("--load-cookies=") + Jar, u("--save-cookies=") + Jar,
                      u("--keep-session-cookies")};
const QStringList direct{u("--execute=use_proxy=no"), u("--no-proxy")};
const QStringList tail{u("--content-on-error")};
QStringList viaProxy(const QString& user)
{
    QStringList options{u("--execute=http_proxy=127.0.0.1:3128"), u("--execute=https_proxy="),
                        u("--execute=ftp_proxy="), u("--execute=no_proxy="),
                        u("--execute=use_proxy=yes")};
    if (!user.isEmpty())
        options << u("--proxy-user=") + user;
    return options;
}

QStringList headerLines(std::initializer_list<const char*> lines)
{
    QStringList list;
    for (const char* line : lines)
        list << u(line);
    return list;
}
} // namespace

TEST(WgetCommandLine, EachValueBecomesItsArgumentsAndNoSecretStandsOnTheLine)
{
    const QString noRedirect = u("--max-redirect=0");
    const Case cases[] = {
        {"defaults",
         [](auto&, auto&) {},
         QStringList(head) << modern() << tls << jar << tail << direct << Url,
         {},
         {}},
        {"TLS and transfer options",
         [](auto&, WgetRun& run) {
             run.ignoreCertificateErrors = true;
             run.disableCompression = true;
             run.timeout = 0;
             run.referer = u("https://example.test/from \"here\"");
         },
         QStringList(head) << modern(Data + u("/wget.cfg"), u("none"))
                           << QStringList{u("--timeout=0"),
                                          u("--referer=https://example.test/from \"here\""),
                                          u("--no-check-certificate")}
                           << tls << jar << tail << direct << Url,
         {},
         {}},
        {"no cookies at all",
         [](auto&, WgetRun& run) { run.files.cookies.clear(); },
         QStringList(head) << modern() << tls << u("--no-cookies") << tail << direct << Url,
         {},
         {}},
        {"a body with a verb follows no redirect",
         [](auto&, WgetRun& run) {
             run.verb = u("PATCH");
             run.files.body = Body;
         },
         QStringList(head) << modern() << u("--method=PATCH") << tls << jar
                           << (u("--body-file=") + Body) << noRedirect << tail << direct << Url,
         {},
         {}},
        {"a body alone is POST",
         [](auto&, WgetRun& run) { run.files.body = Body; },
         QStringList(head) << modern() << u("--method=POST") << tls << jar
                           << (u("--body-file=") + Body) << noRedirect << tail << direct << Url,
         {},
         {}},
        {"the legacy build: configuration from the environment, a body only with POST",
         [](auto&, WgetRun& run) {
             run.legacy = true;
             run.verb = u(" post ");
             run.files.body = Body;
         },
         QStringList(head) << tls << jar << (u("--post-file=") + Body) << noRedirect << tail
                           << direct << Url,
         {},
         {}},
        {"the legacy build sends no body with another verb",
         [](auto&, WgetRun& run) {
             run.legacy = true;
             run.verb = u("PUT");
             run.files.body = Body;
         },
         QStringList(head) << tls << jar << noRedirect << tail << direct << Url,
         {},
         {}},
        {"header lines without credentials stay in order, redirects followed",
         [](WgetRequestValues& values, auto&) {
             values.headers = headerLines({"X-A: 1", "", "Accept: \"x\"\\"});
         },
         QStringList(head) << modern() << tls << jar << u("--header=X-A: 1")
                           << u("--header=Accept: \"x\"\\") << tail << direct << Url,
         {},
         {}},
        {"header lines up to the last credential go to the file",
         [](WgetRequestValues& values, auto&) {
             values.headers = headerLines(
                 {"X-A: 1", "", "authorization: Bearer tok-en", "Cookie: c=jar-secret", "X-B: 2"});
         },
         QStringList(head) << modern(OptionsFile) << tls << jar << u("--header=X-B: 2")
                           << noRedirect << tail << direct << Url,
         {u("header X-A: 1"), u("header authorization: Bearer tok-en"),
          u("header Cookie: c=jar-secret")},
         {u("tok-en"), u("jar-secret")}},
        {"server user and password",
         [](WgetRequestValues& values, auto&) {
             values.serverUser = u("user \"1\"");
             values.serverPassword = u("pass word\\\"");
         },
         QStringList(head) << modern(OptionsFile) << u("--user=user \"1\"") << tls << jar
                           << noRedirect << tail << direct << Url,
         {u("password pass word\\\"")},
         {u("pass word")}},
        {"credentials in the URL leave it",
         [](WgetRequestValues& values, auto&) {
             values.url = u("https://who:s3cret@example.test/x");
             values.serverUser = u("ignored");
             values.serverPassword = u("ignored too");
         },
         QStringList(head) << modern(OptionsFile) << u("--user=who") << tls << jar << noRedirect
                           << tail << direct << u("https://example.test/x"),
         {u("password s3cret")},
         {u("s3cret"), u("ignored too")}},
        {"a password the file cannot hold goes, encoded, into an address file",
         [](WgetRequestValues& values, auto&) {
             values.serverUser = u("who");
             values.serverPassword = u(" spaced ");
         },
         QStringList(head) << modern() << tls << jar << noRedirect << tail << direct
                           << (u("--input-file=") + AddressFile),
         {},
         {u("spaced"), u("who"), u("example.test")}},
        {"proxy user on the line, its password in the file",
         [](WgetRequestValues& values, auto&) {
             values.proxyText = [] {
                 return proxyText(atProxy, u("proxy-user-7"), u("proxy \"pw\""));
             };
         },
         QStringList(head) << modern(OptionsFile) << tls << jar << tail
                           << viaProxy(u("proxy-user-7")) << Url,
         {u("proxy password proxy \"pw\"")},
         {u("proxy \"pw\""), u("proxy \\\"pw")}},
        {"a proxy password the file cannot hold goes into the proxy address in the file",
         [](WgetRequestValues& values, auto&) {
             values.proxyText = [] { return proxyText(atProxy, u("proxy-user-7"), u(" pw ")); };
         },
         QStringList(head) << modern(OptionsFile) << tls << jar << tail
                           << QStringList{u("--execute=https_proxy="), u("--execute=ftp_proxy="),
                                          u("--execute=no_proxy="), u("--execute=use_proxy=yes")}
                           << Url,
         {u("http_proxy = http://proxy-user-7:%20pw%20@127.0.0.1:3128")},
         {u("proxy-user-7"), u("%20pw%20"), u("127.0.0.1")}},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WgetRequestValues values;
        values.url = Url;
        values.userAgent = u("UA/1.0");
        values.proxyText = [] { return proxyText(atDirect); };
        WgetRun run;
        run.program = Program;
        run.dataPath = Data;
        run.userAgent = u("UA/1.0");
        run.files.log = Log;
        run.files.response = Response;
        run.files.cookies = Jar;
        run.files.config = Data + u("/wget.cfg");
        c.set(values, run);
        const WgetRequestPlan plan = PlanWgetRequest(values);
        // As the request object names the run's secret files.
        if (!plan.secrets.isEmpty())
            run.files.config = OptionsFile;
        if (!plan.login.addressWithCredentials.isEmpty())
            run.files.address = AddressFile;

        const QString line = WgetCommandLine(run, plan);
        // One argument a line, so that a difference reads as one.
        const auto lines = [](const QStringList& list) { return list.join(u("\n")).toStdString(); };
        EXPECT_EQ(lines(splitCommandLine(line)), lines(c.expected));
        EXPECT_EQ(lines(secretsOf(plan.secrets)), lines(c.inFile));
        for (const QString& secret : c.secret)
            EXPECT_FALSE(line.contains(secret)) << secret.toStdString();
    }
}
