// kwqt-request: one HTTP request through KWQT0100, for its other clients and for
// scripted checks. Writes ReceivedData to standard output and the result lines and
// wget's log to standard error; the exit code is LastRC.
#include "platform/com/ClassRegistry.h"
#include "platform/com/ErrorInfo.h"
#include "platform/process/ProcessTempFolder.h"
#include "platform/process/ResourceLimits.h"
#include "platform/process/TerminationSignals.h"
#include "platform/text/AnsiCodePage.h"
#include "platform/text/ControlCharacters.h"
#include "request/KWQT0100.h"
#include "tools/common/SecretInput.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <cstdio>
#include <utility>

namespace {
void print(FILE* stream, const QByteArray& bytes)
{
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
}

QByteArray readFile(const QString& name, bool* ok)
{
    QFile file(name);
    *ok = file.open(QIODevice::ReadOnly);
    return *ok ? file.readAll() : QByteArray();
}

// Passwords never reach the terminal or a captured log in plain text: neither in an
// option nor in an address ("http://user:secret@host/").
QString masked(QString commandLine)
{
    static const QRegularExpression secret(
        QStringLiteral("(--(?:proxy-)?password=\")((?:[^\"\\\\]|\\\\.)*)\""));
    static const QRegularExpression inAddress(QStringLiteral("(://[^/\\s\"@:]*:)[^/\\s\"@]*@"));
    // Compiling the patterns costs more than the rest of the tool's start: only a line
    // that can hold a password is searched.
    if (commandLine.contains(QStringLiteral("password=\"")))
        commandLine.replace(secret, QStringLiteral("\\1***\""));
    if (commandLine.contains(QLatin1Char('@')))
        commandLine.replace(inAddress, QStringLiteral("\\1***@"));
    return commandLine;
}

// Message lines may quote the server (wget's log) or a file; their control characters are
// shown as escapes, not obeyed by the terminal. The response itself stays as it came.
void printMessage(const QString& text)
{
    print(stderr, escapeControlCharacters(text, true).toLocal8Bit());
}

int fail(const QString& message)
{
    printMessage(QStringLiteral("kwqt-request: ") + message + QStringLiteral("\n"));
    return 99;
}

void warn(const QString& message)
{
    printMessage(QStringLiteral("kwqt-request: warning: ") + message + QStringLiteral("\n"));
}

// A password from its option (read by every local user, so warned about), its file, or
// the environment value taken at start; false with a message when it cannot be had.
struct PasswordSource
{
    QCommandLineOption argument, file;
    const char* variable;
    QString environmentValue;
};

bool passwordFrom(const QCommandLineParser& parser, const PasswordSource& source, QString* password,
                  QString* error)
{
    const QString option = QStringLiteral("--") + source.argument.names().first();
    const QString fileOption = QStringLiteral("--") + source.file.names().first();
    if (parser.isSet(source.argument) && parser.isSet(source.file)) {
        *error = QStringLiteral("give %1 or %2, not both").arg(option, fileOption);
        return false;
    }
    if (parser.isSet(source.argument)) {
        warn(QStringLiteral("%1 stands on the command line, where every local user can read "
                            "it; use %2 FILE or %3 instead")
                 .arg(option, fileOption, QString::fromLatin1(source.variable)));
        *password = parser.value(source.argument);
        return true;
    }
    if (parser.isSet(source.file)) {
        QString warning;
        if (!readPasswordFile(parser.value(source.file), password, error, &warning))
            return false;
        if (!warning.isEmpty())
            warn(warning);
        return true;
    }
    *password = source.environmentValue;
    return true;
}

// "NAME=VALUE" split at the first "="; false when there is none.
bool splitPair(const QString& pair, QString* name, QString* value)
{
    const qsizetype at = pair.indexOf(QLatin1Char('='));
    if (at < 0)
        return false;
    *name = pair.left(at);
    *value = pair.mid(at + 1);
    return true;
}

// Form texts travel as UTF-8: one byte per character of the *Str members.
QString utf8Text(const QString& text)
{
    return QString::fromLatin1(text.toUtf8());
}

struct Form
{
    QString header;
    QByteArray body;
};

struct FormPart
{
    bool isFile;
    QString argument; // NAME=VALUE or NAME=PATH[;type=MIME]
};

// The multipart body of the --form and --form-file values.
bool buildMultipart(const QList<FormPart>& parts, Form* form, QString* error)
{
    const auto builder = createObject<_HTTPFormBuilder>(CLSID_HTTPFormBuilder);
    for (const FormPart& part : parts) {
        QString name, value;
        if (!splitPair(part.argument, &name, &value)) {
            *error = QStringLiteral("expected NAME=VALUE: ") + part.argument;
            return false;
        }
        if (!part.isFile) {
            checkCall(builder->AddElementStr(name, utf8Text(value)),
                      QStringLiteral("HTTPFormBuilder"));
            continue;
        }
        QString type = QStringLiteral("application/octet-stream");
        const qsizetype typeAt = value.lastIndexOf(QStringLiteral(";type="));
        if (typeAt >= 0) {
            type = value.mid(typeAt + 6);
            value.truncate(typeAt);
        }
        bool ok = false;
        const QByteArray bytes = readFile(value, &ok);
        if (!ok) {
            *error = QStringLiteral("cannot read ") + value;
            return false;
        }
        checkCall(builder->AddElement(name, bytes, teBinary, type, QString(),
                                      QFileInfo(value).fileName()),
                  QStringLiteral("HTTPFormBuilder"));
    }
    builder->get_Header(&form->header);
    builder->get_FormData(&form->body);
    return true;
}

// Names go through the system code page: the text whose code-page bytes are the name's
// UTF-8 bytes comes out as the usual percent-encoded UTF-8.
QString utf8Name(const QString& name)
{
    return fromAnsi(name.toUtf8());
}

bool buildUrlEncoded(const QStringList& arguments, Form* form, QString* error)
{
    const auto builder = createObject<_HTTPFormBuilderUE>(CLSID_HTTPFormBuilderUE);
    for (const QString& argument : arguments) {
        QString name, value;
        if (!splitPair(argument, &name, &value)) {
            *error = QStringLiteral("expected NAME=VALUE: ") + argument;
            return false;
        }
        checkCall(builder->AddElementStr(utf8Name(name), utf8Text(value)),
                  QStringLiteral("HTTPFormBuilderUE"));
    }
    builder->get_Header(&form->header);
    builder->get_FormData(&form->body);
    return true;
}
} // namespace

int main(int argc, char* argv[])
{
    // Taken out of the environment at once, so that no child (wget) inherits them.
    const QString serverPasswordVariable = takeEnvironmentSecret("KWQT_PASSWORD");
    const QString proxyPasswordVariable = takeEnvironmentSecret("KWQT_PROXY_PASSWORD");
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kwqt-request"));
    // SIGTERM, SIGINT and SIGHUP stop the request (LastRC 98) and its files go with it.
    InstallTerminationHandlers();
    RemoveStaleTempFolders();
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Performs one HTTP request through KWQT0100 (GNU Wget).\nThe server and proxy "
        "passwords come from --password-file and --proxy-password-file, or from the "
        "environment variables KWQT_PASSWORD and KWQT_PROXY_PASSWORD."));
    parser.addHelpOption();
    const auto option = [&](const char* name, const char* help, const char* value = nullptr) {
        QCommandLineOption o(QString::fromLatin1(name), QString::fromLatin1(help));
        if (value)
            o.setValueName(QString::fromLatin1(value));
        parser.addOption(o);
        return o;
    };
    const auto method = option("method", "HTTP method (HTTPVerb)", "VERB");
    const auto referer = option("referer", "Referer header", "URL");
    const auto userAgent = option("user-agent", "User-Agent header", "TEXT");
    const auto timeout = option("timeout", "network time-out in seconds", "SECONDS");
    const auto maxTime =
        option("max-time", "stop the whole request after SECONDS (TimeLimit)", "SECONDS");
    const auto maxFileSize = option(
        "max-filesize", "stop when the answer grows past BYTES (ReceivedDataLimit)", "BYTES");
    const auto ignoreCert = option("ignore-cert-errors", "do not verify the server certificate");
    const auto noCompression = option("no-compression", "ask for no compressed transfer");
    const auto user = option("user", "server user name", "NAME");
    const auto password = option(
        "password", "server password (readable by other users; prefer the file)", "PASSWORD");
    const auto passwordFile =
        option("password-file", "read the server password from this file", "FILE");
    const auto noCookies = option("no-cookies", "use no cookie file");
    const auto cookies = option("cookies", "cookie jar: read before, written back after", "FILE");
    const auto data = option("data", "request body from FILE (OptionalData)", "FILE");
    const auto dataFile =
        option("data-file", "send FILE as the body (UseOptionalDataFileName)", "FILE");
    const auto header = option("header", "extra header line; may be repeated", "LINE");
    const auto formField =
        option("form", "multipart form field (HTTPFormBuilder); may be repeated", "NAME=VALUE");
    const auto formFile =
        option("form-file", "multipart file field; may be repeated", "NAME=PATH[;type=MIME]");
    const auto urlEncoded = option(
        "urlencode", "URL-encoded form field (HTTPFormBuilderUE); may be repeated", "NAME=VALUE");
    const auto keepResponse = option("keep-response-file", "leave the response in its file");
    const auto noHourglass = option("no-hourglass", "keep the mouse pointer as it is");
    const auto proxy = option("proxy", "system, direct or proxy", "KIND");
    const auto httpProxy = option("http-proxy", "proxy for HTTP", "HOST:PORT");
    const auto httpsProxy = option("https-proxy", "proxy for HTTPS", "HOST:PORT");
    const auto ftpProxy = option("ftp-proxy", "proxy for FTP", "HOST:PORT");
    const auto bypass = option("bypass", "comma-separated addresses reached directly", "LIST");
    const auto proxyUser = option("proxy-user", "proxy user name", "NAME");
    const auto proxyPassword = option(
        "proxy-password", "proxy password (readable by other users; prefer the file)", "PASSWORD");
    const auto proxyPasswordFile =
        option("proxy-password-file", "read the proxy password from this file", "FILE");
    parser.addPositionalArgument(QStringLiteral("URL"), QStringLiteral("the address to request"));
    parser.process(application);
    if (parser.positionalArguments().size() != 1)
        parser.showHelp(2);
    QString serverPassword, proxyPasswordText, passwordError;
    if (!passwordFrom(parser, {password, passwordFile, "KWQT_PASSWORD", serverPasswordVariable},
                      &serverPassword, &passwordError) ||
        !passwordFrom(
            parser,
            {proxyPassword, proxyPasswordFile, "KWQT_PROXY_PASSWORD", proxyPasswordVariable},
            &proxyPasswordText, &passwordError))
        return fail(passwordError);

    const QString library =
        QCoreApplication::applicationDirPath() + QStringLiteral("/libKWQT0100.so");
    setDefaultServerLibrary(CLSID_olvHTTPRequestHT, library);
    for (const GUID& clsid : {CLSID_ProxySettings, CLSID_HTTPFormBuilder, CLSID_HTTPFormBuilderUE})
        setDefaultServerLibrary(clsid, library);
    const bool multipart = parser.isSet(formField) || parser.isSet(formFile);
    if (int(multipart) + int(parser.isSet(urlEncoded)) + int(parser.isSet(data)) +
            int(parser.isSet(dataFile)) >
        1)
        return fail(QStringLiteral(
            "choose one body: --form/--form-file, --urlencode, --data or --data-file"));
    try {
        const ComPtr<_olvHTTPRequestHT> request =
            createObject<_olvHTTPRequestHT>(CLSID_olvHTTPRequestHT);
        request->put_URL(parser.positionalArguments().first());
        if (parser.isSet(method))
            request->put_HTTPVerb(parser.value(method));
        if (parser.isSet(referer))
            request->put_Referer(parser.value(referer));
        if (parser.isSet(userAgent))
            request->put_UserAgent(parser.value(userAgent));
        if (parser.isSet(timeout)) {
            bool whole = false;
            const int seconds = parser.value(timeout).toInt(&whole);
            if (!whole)
                return fail(QStringLiteral("--timeout takes a whole number of seconds: ") +
                            parser.value(timeout));
            request->put_Timeout(seconds);
        }
        for (const auto& [limit, setter] :
             {std::pair{maxTime, &_olvHTTPRequestHT::put_TimeLimit},
              std::pair{maxFileSize, &_olvHTTPRequestHT::put_ReceivedDataLimit}}) {
            if (!parser.isSet(limit))
                continue;
            bool whole = false;
            const int value = parser.value(limit).toInt(&whole);
            if (!whole || value <= 0)
                return fail(QStringLiteral("--%1 takes a whole number above 0: %2")
                                .arg(limit.names().constFirst(), parser.value(limit)));
            (request.get()->*setter)(value);
        }
        request->put_IgnoreCertificateErrors(toVariantBool(parser.isSet(ignoreCert)));
        request->put_DisableCompression(toVariantBool(parser.isSet(noCompression)));
        if (parser.isSet(user))
            request->put_ServerUserName(parser.value(user));
        if (!serverPassword.isNull())
            request->put_ServerPassword(serverPassword);
        request->put_NoCookies(toVariantBool(parser.isSet(noCookies)));
        bool ok = true;
        if (parser.isSet(cookies) && QFile::exists(parser.value(cookies))) {
            const QByteArray jar = readFile(parser.value(cookies), &ok);
            if (!ok)
                return fail(QStringLiteral("cannot read ") + parser.value(cookies));
            // The jar is kept as the component keeps its cookie file: in the system code page.
            request->put_CookiesData(fromAnsi(jar));
        }
        if (parser.isSet(data)) {
            const QByteArray body = readFile(parser.value(data), &ok);
            if (!ok)
                return fail(QStringLiteral("cannot read ") + parser.value(data));
            request->put_OptionalData(body);
        }
        if (parser.isSet(dataFile)) {
            request->put_OptionalDataFileName(parser.value(dataFile));
            request->put_UseOptionalDataFileName(VARIANT_TRUE);
        }
        ComPtr<ICollection> headers;
        request->get_AdditionalHeaders(headers.put());
        for (const QString& line : parser.values(header))
            headers->Add(line);
        if (multipart || parser.isSet(urlEncoded)) {
            // Parts in command-line order: optionNames() lists each occurrence in turn.
            QList<FormPart> parts;
            const QStringList texts = parser.values(formField), files = parser.values(formFile);
            qsizetype nextText = 0, nextFile = 0;
            for (const QString& name : parser.optionNames()) {
                if (name == QStringLiteral("form"))
                    parts.append({false, texts.value(nextText++)});
                else if (name == QStringLiteral("form-file"))
                    parts.append({true, files.value(nextFile++)});
            }
            Form form;
            QString error;
            if (multipart ? !buildMultipart(parts, &form, &error)
                          : !buildUrlEncoded(parser.values(urlEncoded), &form, &error))
                return fail(error);
            headers->Add(form.header);
            request->put_OptionalData(form.body);
            if (!parser.isSet(method))
                request->put_HTTPVerb(QStringLiteral("POST"));
        }
        request->put_ReturnReceivedDataFileName(toVariantBool(parser.isSet(keepResponse)));
        request->put_NoHourglassCursor(toVariantBool(parser.isSet(noHourglass)));

        if (parser.isSet(proxy) || parser.isSet(httpProxy) || parser.isSet(httpsProxy) ||
            parser.isSet(ftpProxy)) {
            const ComPtr<_ProxySettings> settings =
                createObject<_ProxySettings>(CLSID_ProxySettings);
            const QString kind = parser.value(proxy);
            if (!kind.isEmpty() && kind != QStringLiteral("system") &&
                kind != QStringLiteral("direct") && kind != QStringLiteral("proxy"))
                return fail(QStringLiteral("--proxy takes system, direct or proxy"));
            settings->put_AccessType(kind == QStringLiteral("direct")   ? atDirect
                                     : kind == QStringLiteral("system") ? atSystem
                                                                        : atProxy);
            settings->put_HTTP_Address(parser.value(httpProxy));
            settings->put_HTTPS_Address(parser.value(httpsProxy));
            settings->put_FTP_Address(parser.value(ftpProxy));
            settings->put_BypassList(parser.value(bypass));
            settings->put_UserName(parser.value(proxyUser));
            settings->put_Password(proxyPasswordText);
            request->putref_ProxySettings(settings.get());
        }

        RequestExecuteError_Const rc = reeUnknownError;
        checkCall(request->Execute(&rc), QStringLiteral("olvHTTPRequestHT"));

        QByteArray received;
        QString receivedFile, commandLine, log, jar;
        std::int32_t wgetCode = 0, systemCode = 0;
        request->get_ReceivedData(&received);
        request->get_ReceivedDataFileName(&receivedFile);
        request->get_WGetCommandLine(&commandLine);
        request->get_OutputLog(&log);
        request->get_WGetReturnCode(&wgetCode);
        request->get_Win32ErrorCode(&systemCode);
        request->get_CookiesData(&jar);
        if (parser.isSet(cookies) && !parser.isSet(noCookies)) {
            QFile file(parser.value(cookies));
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                return fail(QStringLiteral("cannot write ") + parser.value(cookies));
            file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
            file.write(toAnsi(jar));
        }
        print(stdout, received);
        std::fflush(stdout);
        const QString report = QStringLiteral("LastRC=%1\nWGetReturnCode=%2\nWin32ErrorCode=%3\n"
                                              "ReceivedDataFileName=%4\nWGetCommandLine=%5\n%6\n")
                                   .arg(rc)
                                   .arg(wgetCode)
                                   .arg(systemCode)
                                   .arg(receivedFile, masked(commandLine), log);
        printMessage(report);
        // A refusal of the system's limits, in words.
        if (rc == reeCantRunWGet)
            printMessage(QStringLiteral("kwqt-request: wget could not be started: %1\n")
                             .arg(StartFailureText(systemCode)));
        else if (const QString note = systemCode != 0
                                          ? QStringLiteral(": ") + SystemErrorText(systemCode)
                                          : FileSizeLimitNote();
                 (rc == reeCookieFileWriteError || rc == reeOptionalDataFileWriteError) &&
                 !note.isEmpty())
            printMessage(
                QStringLiteral("kwqt-request: a file for wget could not be written%1\n").arg(note));
        return rc;
    } catch (const RuntimeError& error) {
        return fail(QStringLiteral("error %1 in %2: %3")
                        .arg(error.number())
                        .arg(error.source(), error.description()));
    }
}
