#include "request/http/olvHTTPRequestHT.h"

#include "platform/com/ErrorInfo.h"
#include "platform/process/ProcessTempFolder.h"
#include "platform/process/ResourceLimits.h"
#include "platform/process/TerminationSignals.h"
#include "request/http/WgetChildWatch.h"
#include "request/http/WgetCommandLine.h"
#include "request/http/WgetRequestPlan.h"
#include "request/http/csMemoryFiles.h"
#include "request/http/modArraySize.h"
#include "request/http/modCommon.h"
#include "request/http/modCookies.h"
#include "request/http/modFileIO.h"
#include "request/http/modFormatVersion.h"
#include "request/http/modOutputLogSupport.h"
#include "request/http/modWgetSecrets.h"
#include "request/http/mvarWGetCache.h"
#include "request/proxy/ProxySettings.h"
#include "support/olvsupportfbe0100/olvsupportfbe0100.h"

#include <QFile>
#include <QHash>
#include <cerrno>
#include <mutex>

namespace {
HRESULT giveBool(bool source, VARIANT_BOOL* value)
{
    if (!value)
        return E_POINTER;
    *value = toVariantBool(source);
    return S_OK;
}

HRESULT take(QString* target, const QString& value)
{
    *target = value;
    return S_OK;
}

HRESULT takeBool(bool* target, VARIANT_BOOL value)
{
    *target = value != VARIANT_FALSE;
    return S_OK;
}

// Removes the file when the run is over, however it ends.
class RemovedAtEnd
{
public:
    explicit RemovedAtEnd(QString name) : m_name(std::move(name)) {}
    ~RemovedAtEnd()
    {
        if (!m_name.isEmpty())
            QFile::remove(m_name);
    }
    RemovedAtEnd(const RemovedAtEnd&) = delete;
    RemovedAtEnd& operator=(const RemovedAtEnd&) = delete;

private:
    QString m_name;
};

// The configuration file shipped beside the component, which it never writes: read once.
QByteArray shippedConfig(const QString& fileName)
{
    static std::mutex guard;
    static QHash<QString, QByteArray> read;
    const std::lock_guard lock(guard);
    if (const auto found = read.constFind(fileName); found != read.constEnd())
        return *found;
    QByteArray bytes;
    if (ReadBinaryFile(fileName, &bytes))
        read.insert(fileName, bytes);
    return bytes;
}

} // namespace

olvHTTPRequestHT::olvHTTPRequestHT()
{
    const WGetCache& cache = InitWGetCache(false);
    m_exe = cache.WGetEXEFileName;
    m_dataPath = cache.WGetEXEDataPath;
    m_legacy = cache.LegacyWGet;
    m_userAgent = FormatUserAgent(false);
    m_headers = newCollection();

    // The same members by name, for late-bound callers. Objects travel as borrowed
    // IUnknown pointers.
    const auto text = [this](const char* name, QString* field, bool writable = true) {
        m_table.addProperty(
            QString::fromLatin1(name), [field] { return *field; },
            writable ? DispatchTable::Setter([field](const QVariant& v) { *field = v.toString(); })
                     : DispatchTable::Setter());
    };
    const auto flag = [this](const char* name, bool* field) {
        m_table.addProperty(
            QString::fromLatin1(name), [field] { return *field; },
            [field](const QVariant& v) { *field = v.toBool(); });
    };
    const auto number = [this](const char* name, std::int32_t* field, bool writable) {
        m_table.addProperty(
            QString::fromLatin1(name), [field] { return *field; },
            writable ? DispatchTable::Setter([field](const QVariant& v) { *field = v.toInt(); })
                     : DispatchTable::Setter());
    };
    m_table.addProperty(QStringLiteral("AdditionalHeaders"), [this] {
        return QVariant::fromValue(static_cast<IUnknown*>(m_headers.get()));
    });
    m_table.addProperty(QStringLiteral("ProxySettings"), [this] {
        return QVariant::fromValue(static_cast<IUnknown*>(m_proxy.get()));
    });
    text("WGetEXEFileName", &m_exe, false);
    text("WGetEXEDataPath", &m_dataPath, false);
    text("URL", &m_url);
    text("HTTPVerb", &m_verb);
    text("Referer", &m_referer);
    flag("IgnoreCertificateErrors", &m_ignoreCertificateErrors);
    number("Timeout", &m_timeout, true);
    text("UserAgent", &m_userAgent);
    flag("DisableCompression", &m_disableCompression);
    text("ServerUserName", &m_serverUser);
    text("ServerPassword", &m_serverPassword);
    flag("NoCookies", &m_noCookies);
    text("CookiesData", &m_cookies);
    m_table.addProperty(
        QStringLiteral("OptionalData"), [this] { return m_optionalData; },
        [this](const QVariant& v) { m_optionalData = v.toByteArray(); });
    text("OptionalDataFileName", &m_optionalDataFileName);
    flag("UseOptionalDataFileName", &m_useOptionalDataFileName);
    m_table.addProperty(QStringLiteral("ReceivedData"), [this] { return m_receivedData; });
    text("ReceivedDataFileName", &m_receivedDataFileName, false);
    flag("ReturnReceivedDataFileName", &m_returnReceivedDataFileName);
    text("OutputLog", &m_outputLog, false);
    number("Win32ErrorCode", &m_win32ErrorCode, false);
    number("WGetReturnCode", &m_wgetReturnCode, false);
    flag("NoHourglassCursor", &m_noHourglass);
    text("WGetCommandLine", &m_commandLine, false);
    m_table.addProperty(QStringLiteral("LastRC"), [this] { return static_cast<int>(m_lastRC); });
    m_table.addMethod(QStringLiteral("Execute"), [this](const QVariantList&) {
        RequestExecuteError_Const rc = reeUnknownError;
        checkCall(Execute(&rc), QStringLiteral("olvHTTPRequestHT"));
        return QVariant(static_cast<int>(rc));
    });
    number("TimeLimit", &m_timeLimit, true);
    number("ReceivedDataLimit", &m_receivedDataLimit, true);
}

olvHTTPRequestHT::~olvHTTPRequestHT()
{
    if (m_collector)
        m_collector->FlushIt(); // and once more as the collector goes
}

csFileGarbageCollector& olvHTTPRequestHT::collector()
{
    if (!m_collector)
        m_collector = std::make_unique<csFileGarbageCollector>();
    return *m_collector;
}

HRESULT olvHTTPRequestHT::get_AdditionalHeaders(ICollection** value)
{
    if (!value)
        return E_POINTER;
    *value = ComPtr<ICollection>(m_headers).detach();
    return S_OK;
}

HRESULT olvHTTPRequestHT::putref_AdditionalHeaders(ICollection* value)
{
    m_headers = ComPtr<ICollection>::share(value);
    return S_OK;
}

HRESULT olvHTTPRequestHT::get_ProxySettings(_ProxySettings** value)
{
    if (!value)
        return E_POINTER;
    *value = ComPtr<_ProxySettings>(m_proxy).detach();
    return S_OK;
}

HRESULT olvHTTPRequestHT::putref_ProxySettings(_ProxySettings* value)
{
    m_proxy = ComPtr<_ProxySettings>::share(value);
    return S_OK;
}

HRESULT olvHTTPRequestHT::get_WGetEXEFileName(QString* value)
{
    return give(m_exe, value);
}
HRESULT olvHTTPRequestHT::get_WGetEXEDataPath(QString* value)
{
    return give(m_dataPath, value);
}
HRESULT olvHTTPRequestHT::put_URL(const QString& value)
{
    return take(&m_url, value);
}
HRESULT olvHTTPRequestHT::get_URL(QString* value)
{
    return give(m_url, value);
}
HRESULT olvHTTPRequestHT::put_HTTPVerb(const QString& value)
{
    return take(&m_verb, value);
}
HRESULT olvHTTPRequestHT::get_HTTPVerb(QString* value)
{
    return give(m_verb, value);
}
HRESULT olvHTTPRequestHT::put_Referer(const QString& value)
{
    return take(&m_referer, value);
}
HRESULT olvHTTPRequestHT::get_Referer(QString* value)
{
    return give(m_referer, value);
}
HRESULT olvHTTPRequestHT::put_IgnoreCertificateErrors(VARIANT_BOOL value)
{
    return takeBool(&m_ignoreCertificateErrors, value);
}
HRESULT olvHTTPRequestHT::get_IgnoreCertificateErrors(VARIANT_BOOL* value)
{
    return giveBool(m_ignoreCertificateErrors, value);
}
HRESULT olvHTTPRequestHT::put_Timeout(std::int32_t value)
{
    m_timeout = value;
    return S_OK;
}
HRESULT olvHTTPRequestHT::get_Timeout(std::int32_t* value)
{
    return give(m_timeout, value);
}
HRESULT olvHTTPRequestHT::put_UserAgent(const QString& value)
{
    return take(&m_userAgent, value);
}
HRESULT olvHTTPRequestHT::get_UserAgent(QString* value)
{
    return give(m_userAgent, value);
}
HRESULT olvHTTPRequestHT::put_DisableCompression(VARIANT_BOOL value)
{
    return takeBool(&m_disableCompression, value);
}
HRESULT olvHTTPRequestHT::get_DisableCompression(VARIANT_BOOL* value)
{
    return giveBool(m_disableCompression, value);
}
HRESULT olvHTTPRequestHT::put_ServerUserName(const QString& value)
{
    return take(&m_serverUser, value);
}
HRESULT olvHTTPRequestHT::get_ServerUserName(QString* value)
{
    return give(m_serverUser, value);
}
HRESULT olvHTTPRequestHT::put_ServerPassword(const QString& value)
{
    return take(&m_serverPassword, value);
}
HRESULT olvHTTPRequestHT::get_ServerPassword(QString* value)
{
    return give(m_serverPassword, value);
}
HRESULT olvHTTPRequestHT::put_NoCookies(VARIANT_BOOL value)
{
    return takeBool(&m_noCookies, value);
}
HRESULT olvHTTPRequestHT::get_NoCookies(VARIANT_BOOL* value)
{
    return giveBool(m_noCookies, value);
}
HRESULT olvHTTPRequestHT::put_CookiesData(const QString& value)
{
    return take(&m_cookies, value);
}
HRESULT olvHTTPRequestHT::get_CookiesData(QString* value)
{
    return give(m_cookies, value);
}
HRESULT olvHTTPRequestHT::put_OptionalData(const QByteArray& value)
{
    m_optionalData = value;
    return S_OK;
}
HRESULT olvHTTPRequestHT::get_OptionalData(QByteArray* value)
{
    return give(m_optionalData, value);
}
HRESULT olvHTTPRequestHT::put_OptionalDataFileName(const QString& value)
{
    return take(&m_optionalDataFileName, value);
}
HRESULT olvHTTPRequestHT::get_OptionalDataFileName(QString* value)
{
    return give(m_optionalDataFileName, value);
}
HRESULT olvHTTPRequestHT::put_UseOptionalDataFileName(VARIANT_BOOL value)
{
    return takeBool(&m_useOptionalDataFileName, value);
}
HRESULT olvHTTPRequestHT::get_UseOptionalDataFileName(VARIANT_BOOL* value)
{
    return giveBool(m_useOptionalDataFileName, value);
}
HRESULT olvHTTPRequestHT::get_ReceivedData(QByteArray* value)
{
    return give(m_receivedData, value);
}
HRESULT olvHTTPRequestHT::get_ReceivedDataFileName(QString* value)
{
    return give(m_receivedDataFileName, value);
}
HRESULT olvHTTPRequestHT::put_ReturnReceivedDataFileName(VARIANT_BOOL value)
{
    return takeBool(&m_returnReceivedDataFileName, value);
}
HRESULT olvHTTPRequestHT::get_ReturnReceivedDataFileName(VARIANT_BOOL* value)
{
    return giveBool(m_returnReceivedDataFileName, value);
}
HRESULT olvHTTPRequestHT::get_OutputLog(QString* value)
{
    return give(m_outputLog, value);
}
HRESULT olvHTTPRequestHT::get_Win32ErrorCode(std::int32_t* value)
{
    return give(m_win32ErrorCode, value);
}
HRESULT olvHTTPRequestHT::get_WGetReturnCode(std::int32_t* value)
{
    return give(m_wgetReturnCode, value);
}
HRESULT olvHTTPRequestHT::put_NoHourglassCursor(VARIANT_BOOL value)
{
    return takeBool(&m_noHourglass, value);
}
HRESULT olvHTTPRequestHT::get_NoHourglassCursor(VARIANT_BOOL* value)
{
    return giveBool(m_noHourglass, value);
}
HRESULT olvHTTPRequestHT::get_WGetCommandLine(QString* value)
{
    return give(m_commandLine, value);
}
HRESULT olvHTTPRequestHT::get_LastRC(RequestExecuteError_Const* value)
{
    return give(m_lastRC, value);
}

HRESULT olvHTTPRequestHT::put_TimeLimit(std::int32_t value)
{
    m_timeLimit = value;
    return S_OK;
}
HRESULT olvHTTPRequestHT::get_TimeLimit(std::int32_t* value)
{
    return give(m_timeLimit, value);
}
HRESULT olvHTTPRequestHT::put_ReceivedDataLimit(std::int32_t value)
{
    m_receivedDataLimit = value;
    return S_OK;
}
HRESULT olvHTTPRequestHT::get_ReceivedDataLimit(std::int32_t* value)
{
    return give(m_receivedDataLimit, value);
}

HRESULT olvHTTPRequestHT::Execute(RequestExecuteError_Const* result)
{
    // A raised error ends the run with LastRC left at reeUnknownError.
    return guardCall([&] {
        const RequestExecuteError_Const rc = run();
        if (result)
            *result = rc;
        return S_OK;
    });
}

QString olvHTTPRequestHT::newTemporaryFile(bool registered, bool handedOut)
{
    // The process's own folder, which goes with the process even when it is killed; a
    // file handed out to the caller outlives the process, in the user's private folder.
    QString why;
    const QString folder = handedOut ? UserTempFolder(&why) : ProcessTempFolder(&why);
    if (folder.isEmpty())
        raiseError(ErrInvalidProcedureCall, QStringLiteral("olvHTTPRequestHT"),
                   QStringLiteral("No temporary file can be made. %1").arg(why));
    QString name;
    if (sxGetTempFileName2(folder, QStringLiteral("TMP"), &name) < 0) {
        // Said with the system's reason, and the limit when one is in the way.
        const int error = errno;
        raiseError(error == EMFILE ? ErrTooManyFiles : ErrInvalidProcedureCall,
                   QStringLiteral("olvHTTPRequestHT"),
                   QStringLiteral("No temporary file could be made in %1: %2.")
                       .arg(folder, SystemErrorText(error)));
    }
    if (registered)
        collector().AddFiles({name});
    return name;
}

WgetRequestPlan olvHTTPRequestHT::checkedRequest()
{
    WgetRequestValues values;
    values.url = m_url;
    values.verb = m_verb;
    values.referer = m_referer;
    values.userAgent = m_userAgent;
    values.serverUser = m_serverUser;
    values.serverPassword = m_serverPassword;
    if (m_headers)
        for (int i = 1; i <= m_headers->Count(); ++i)
            values.headers << m_headers->Item(i).toString();
    values.proxyText = [this] {
        QString proxyText;
        if (m_proxy) {
            checkCall(m_proxy->toString(&proxyText), QStringLiteral("ProxySettings"));
        } else {
            auto temporary = ComPtr<_ProxySettings>::adopt(new ProxySettings);
            checkCall(temporary->toString(&proxyText), QStringLiteral("ProxySettings"));
        }
        return proxyText;
    };
    return PlanWgetRequest(values);
}

RequestExecuteError_Const olvHTTPRequestHT::finish(RequestExecuteError_Const rc)
{
    return m_lastRC = rc;
}

RequestExecuteError_Const olvHTTPRequestHT::run()
{
    m_lastRC = reeUnknownError;
    m_receivedData.clear();
    m_outputLog.clear();
    m_commandLine.clear();
    m_win32ErrorCode = 0;
    m_wgetReturnCode = 0;

    if (m_url.isEmpty())
        return finish(reeURLNotSpecified);
    // A program told to end starts no request.
    if (TerminationRequested())
        return finish(reeCancelled);

    // Every value is checked before any file is made or anything started.
    const WgetRequestPlan plan = checkedRequest();

    // The run's files live in memory where the system allows it; a file handed out to
    // the caller is a temporary file, as is every file where memory files fail.
    csMemoryFiles memory;
    const bool inMemory = csMemoryFiles::Available();
    const auto runFile = [&](const char* label, bool registered, bool handedOut = false) {
        const QString name = inMemory && !handedOut ? memory.NewFile(label) : QString();
        return name.isEmpty() ? newTemporaryFile(registered, handedOut) : name;
    };
    WgetRun wget{.program = m_exe,
                 .dataPath = m_dataPath,
                 .legacy = m_legacy,
                 .userAgent = m_userAgent,
                 .referer = m_referer,
                 .verb = m_verb,
                 .timeout = m_timeout,
                 .disableCompression = m_disableCompression,
                 .ignoreCertificateErrors = m_ignoreCertificateErrors,
                 .files = {}};
    WgetRunFiles& files = wget.files;
    files.log = runFile("wget-log", true);
    files.response =
        runFile("wget-response", !m_returnReceivedDataFileName, m_returnReceivedDataFileName);
    if (!m_noCookies)
        files.cookies = runFile("wget-cookies", true);
    if (m_useOptionalDataFileName)
        files.body = m_optionalDataFileName;
    else if (!IsArrayEmpty(m_optionalData))
        files.body = runFile("wget-body", true);

    // A file that cannot be written or read keeps its errno in Win32ErrorCode.
    if (!m_noCookies && !WriteTextFile(files.cookies, CookieFileHeader() + m_cookies)) {
        m_win32ErrorCode = LastFileError();
        return finish(reeCookieFileWriteError);
    }
    if (!m_useOptionalDataFileName && !files.body.isEmpty() &&
        !WriteBinaryFile(files.body, m_optionalData)) {
        m_win32ErrorCode = LastFileError();
        return finish(reeOptionalDataFileWriteError);
    }

    files.config = JoinFileName(m_dataPath, QStringLiteral("wget.cfg"));
    QString secretFile;
    if (!plan.secrets.isEmpty()) {
        secretFile = runFile("wget-options", false);
        files.config = secretFile;
    }
    const RemovedAtEnd secretFileGoes(memory.Holds(secretFile) ? QString() : secretFile);
    if (!secretFile.isEmpty()) {
        const QByteArray shipped =
            shippedConfig(JoinFileName(m_dataPath, QStringLiteral("wget.cfg")));
        if (!WriteSecretFile(secretFile, shipped, plan.secrets))
            raiseError(ErrInvalidProcedureCall, QStringLiteral("olvHTTPRequestHT"),
                       QStringLiteral("wget's options file could not be written"));
    }

    if (!plan.login.addressWithCredentials.isEmpty())
        files.address = runFile("wget-address", false);
    const RemovedAtEnd addressFileGoes(memory.Holds(files.address) ? QString() : files.address);
    if (!files.address.isEmpty() &&
        !WriteSecretText(files.address,
                         QFile::encodeName(plan.login.addressWithCredentials) + '\n'))
        raiseError(ErrInvalidProcedureCall, QStringLiteral("olvHTTPRequestHT"),
                   QStringLiteral("wget's address file could not be written"));

    m_commandLine = WgetCommandLine(wget, plan);

    const WgetLaunch launch{.commandLine = m_commandLine,
                            .dataPath = m_dataPath,
                            .legacy = m_legacy,
                            .configFile = files.config,
                            .hourglass = !m_noHourglass,
                            .inheritedHandles = memory.Handles(),
                            .responseFile = files.response,
                            .timeLimit = m_timeLimit,
                            .receivedDataLimit = m_receivedDataLimit,
                            .cookiesSize = m_cookies.size()};
    const WgetRunEnd end = RunWget(launch, &m_wgetReturnCode, &m_win32ErrorCode);
    if (!end.started && end.ending != WgetEnding::Stopped)
        return finish(reeCantRunWGet);
    return takeResults(files, end, memory);
}

RequestExecuteError_Const olvHTTPRequestHT::takeResults(const WgetRunFiles& files,
                                                        const WgetRunEnd& end,
                                                        csMemoryFiles& memory)
{
    QByteArray log;
    const bool logRead = end.started && ReadBinaryFile(files.log, &log);
    // wget writes its log in the locale's encoding, and ends its lines with LF alone;
    // the log is kept with CR LF.
    m_outputLog = CleanOutputLog(NormalizeLineBreaks(QString::fromLocal8Bit(log)));
    if (const QString said =
            CleanOutputLog(NormalizeLineBreaks(QString::fromLocal8Bit(end.errors)));
        !said.isEmpty())
        m_outputLog = m_outputLog.isEmpty() ? said : said + QStringLiteral("\r\n") + m_outputLog;
    if (end.fileSizeLimitHit)
        m_outputLog += (m_outputLog.isEmpty() ? QString() : QStringLiteral("\r\n")) +
                       QStringLiteral("wget was stopped: a file it wrote grew past what this "
                                      "session allows") +
                       FileSizeLimitNote() + QLatin1Char('.');

    if (end.ending != WgetEnding::Exited) {
        // Nothing of a broken-off answer is kept: not the response, not the cookies.
        for (const QString& name : {files.log, files.response, files.cookies,
                                    m_useOptionalDataFileName ? QString() : files.body})
            if (!name.isEmpty() && !memory.Holds(name))
                QFile::remove(name);
        return finish(end.ending == WgetEnding::TimeLimit   ? reeTimeLimitReached
                      : end.ending == WgetEnding::SizeLimit ? reeReceivedDataLimitReached
                                                            : reeCancelled);
    }
    if (!logRead) {
        m_outputLog.clear();
        m_win32ErrorCode = LastFileError();
        return finish(reeLogFileReadError);
    }

    RequestExecuteError_Const rc = finish(m_wgetReturnCode != 0 ? reeWGetReturnsError : reeSuccess);
    if (m_returnReceivedDataFileName) {
        m_receivedDataFileName = files.response;
    } else if (!(memory.Holds(files.response) ? memory.Take(files.response, &m_receivedData)
                                              : ReadBinaryFile(files.response, &m_receivedData))) {
        m_win32ErrorCode = LastFileError();
        return finish(reeResultFileReadError);
    }
    if (!m_noCookies) {
        QString cookies;
        if (ReadTextFile(files.cookies, &cookies)) {
            m_cookies = CookiesFromCookieFile(cookies);
        } else {
            m_cookies.clear();
            m_win32ErrorCode = LastFileError();
            rc = finish(reeCookieFileReadError);
        }
    }
    return rc;
}

HRESULT olvHTTPRequestHT::GetPropertyNames(QStringList* names)
{
    return m_table.propertyNames(names);
}

HRESULT olvHTTPRequestHT::Invoke(const QString& member, InvokeKind kind,
                                 const QVariantList& arguments, QVariant* result)
{
    return guardCall([&] { return m_table.invoke(member, kind, arguments, result); });
}
