/*
 * Declares a scriptable request object. Callers set options through the put_ and putref_
 * accessors, call Execute, and then read outcomes through accessors that have no put_ partner.
 * Each option and outcome is kept in a plain field below. GetPropertyNames and Invoke reach the
 * same object by member name. The forward-declared Wget* and csMemoryFiles types appear only in
 * private signatures, so this header does not include them.
 */
#pragma once
// olvHTTPRequestHT: one HTTP request, run by wget. Properties in, Execute, results out.
#include "platform/com/DispatchTable.h"
#include "request/KWQT0100.h"
#include "request/http/csFileGarbageCollector.h"

#include <memory>

// These are declared without definitions because they occur only in private member signatures.
// Code that calls or defines those members needs the full types, for example checkedRequest, which
// returns WgetRequestPlan by value.
class csMemoryFiles;
struct WgetRequestPlan;
struct WgetRunFiles;
struct WgetRunEnd;

class olvHTTPRequestHT : public ComObject<_olvHTTPRequestHT>
{
public:
    olvHTTPRequestHT();
    ~olvHTTPRequestHT() override;

    HRESULT get_AdditionalHeaders(ICollection** value) override;
    HRESULT putref_AdditionalHeaders(ICollection* value) override;
    HRESULT get_ProxySettings(_ProxySettings** value) override;
    HRESULT putref_ProxySettings(_ProxySettings* value) override;
    // There is no put_ for the wget executable name or data path, so callers cannot set them
    // through this interface.
    HRESULT get_WGetEXEFileName(QString* value) override;
    HRESULT get_WGetEXEDataPath(QString* value) override;
    HRESULT put_URL(const QString& value) override;
    HRESULT get_URL(QString* value) override;
    HRESULT put_HTTPVerb(const QString& value) override;
    HRESULT get_HTTPVerb(QString* value) override;
    HRESULT put_Referer(const QString& value) override;
    HRESULT get_Referer(QString* value) override;
    HRESULT put_IgnoreCertificateErrors(VARIANT_BOOL value) override;
    HRESULT get_IgnoreCertificateErrors(VARIANT_BOOL* value) override;
    HRESULT put_Timeout(std::int32_t value) override;
    HRESULT get_Timeout(std::int32_t* value) override;
    HRESULT put_UserAgent(const QString& value) override;
    HRESULT get_UserAgent(QString* value) override;
    HRESULT put_DisableCompression(VARIANT_BOOL value) override;
    HRESULT get_DisableCompression(VARIANT_BOOL* value) override;
    HRESULT put_ServerUserName(const QString& value) override;
    HRESULT get_ServerUserName(QString* value) override;
    HRESULT put_ServerPassword(const QString& value) override;
    HRESULT get_ServerPassword(QString* value) override;
    HRESULT put_NoCookies(VARIANT_BOOL value) override;
    HRESULT get_NoCookies(VARIANT_BOOL* value) override;
    HRESULT put_CookiesData(const QString& value) override;
    HRESULT get_CookiesData(QString* value) override;
    HRESULT put_OptionalData(const QByteArray& value) override;
    HRESULT get_OptionalData(QByteArray* value) override;
    HRESULT put_OptionalDataFileName(const QString& value) override;
    HRESULT get_OptionalDataFileName(QString* value) override;
    HRESULT put_UseOptionalDataFileName(VARIANT_BOOL value) override;
    HRESULT get_UseOptionalDataFileName(VARIANT_BOOL* value) override;
    // These getters, together with get_WGetCommandLine and get_LastRC, have no put_ partner: they
    // report outcomes and are read-only for callers.
    HRESULT get_ReceivedData(QByteArray* value) override;
    HRESULT get_ReceivedDataFileName(QString* value) override;
    HRESULT put_ReturnReceivedDataFileName(VARIANT_BOOL value) override;
    HRESULT get_ReturnReceivedDataFileName(VARIANT_BOOL* value) override;
    HRESULT get_OutputLog(QString* value) override;
    HRESULT get_Win32ErrorCode(std::int32_t* value) override;
    HRESULT get_WGetReturnCode(std::int32_t* value) override;
    HRESULT put_NoHourglassCursor(VARIANT_BOOL value) override;
    HRESULT get_NoHourglassCursor(VARIANT_BOOL* value) override;
    HRESULT get_WGetCommandLine(QString* value) override;
    HRESULT get_LastRC(RequestExecuteError_Const* value) override;
    HRESULT Execute(RequestExecuteError_Const* result) override;
    HRESULT put_TimeLimit(std::int32_t value) override;
    HRESULT get_TimeLimit(std::int32_t* value) override;
    HRESULT put_ReceivedDataLimit(std::int32_t value) override;
    HRESULT get_ReceivedDataLimit(std::int32_t* value) override;

    // These are the late-bound counterparts of the typed accessors, looked up by member name. The
    // class keeps a DispatchTable in m_table for such lookups.
    HRESULT GetPropertyNames(QStringList* names) override;
    HRESULT Invoke(const QString& member, InvokeKind kind, const QVariantList& arguments,
                   QVariant* result) override;

private:
    RequestExecuteError_Const run();
    RequestExecuteError_Const finish(RequestExecuteError_Const rc);
    WgetRequestPlan checkedRequest();
    RequestExecuteError_Const takeResults(const WgetRunFiles& files, const WgetRunEnd& end,
                                          csMemoryFiles& memory);
    csFileGarbageCollector& collector();
    QString newTemporaryFile(bool registered, bool handedOut = false);

    // Text options and text outcomes share these fields. m_outputLog and m_commandLine have only
    // getters.
    QString m_url, m_verb, m_referer, m_userAgent, m_serverUser, m_serverPassword;
    QString m_cookies, m_optionalDataFileName, m_receivedDataFileName, m_outputLog, m_commandLine;
    QString m_exe, m_dataPath;
    bool m_legacy = false;
    bool m_ignoreCertificateErrors = false, m_disableCompression = false, m_noCookies = false;
    bool m_useOptionalDataFileName = false, m_returnReceivedDataFileName = false;
    bool m_noHourglass = false;
    // Starting values before any put_: m_timeout is -1, while m_timeLimit and m_receivedDataLimit
    // are 0. Both error and return codes start at 0.
    std::int32_t m_timeout = -1, m_win32ErrorCode = 0, m_wgetReturnCode = 0;
    std::int32_t m_timeLimit = 0, m_receivedDataLimit = 0;
    // Holds reeSuccess until something stores another code.
    RequestExecuteError_Const m_lastRC = reeSuccess;
    QByteArray m_optionalData, m_receivedData;
    // These are the interface objects handed in through the putref_ accessors, which take pointers
    // rather than values.
    ComPtr<ICollection> m_headers;
    ComPtr<_ProxySettings> m_proxy;
    // Owned solely by this object. collector() is the private accessor that hands it out as a
    // reference.
    std::unique_ptr<csFileGarbageCollector> m_collector;
    DispatchTable m_table;
};
