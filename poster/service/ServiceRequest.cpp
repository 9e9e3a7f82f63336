/*
 * Builds POST requests to the service and sends them in a loop. ClassifyFailure sorts each failed
 * attempt. Transient failures are sent again by themselves after a backed-off countdown, an
 * expired session is renewed at most once, and anything else goes to a Retry/Cancel box. Across
 * attempts the loop keeps three things: the count of automatic retries, whether the session was
 * renewed, and whether any attempt may already have been stored. These feed the PostFailure it
 * fills in.
 */
#include "poster/service/ServiceRequest.h"

#include "platform/com/ClassRegistry.h"
#include "platform/com/ErrorInfo.h"
#include "platform/ui/MsgBox.h"
#include "poster/service/ErrorReporter.h"
#include "poster/service/RetryPolicy.h"
#include "poster/service/modApp.h"
#include "poster/service/modServiceAddress.h"
#include "support/settings/SettingsStore.h"

#include <QCoreApplication>
#include <algorithm>

const QString UploadUserAgent = QStringLiteral(
    "Mozilla/5.0 (Windows NT 6.1; Win64; x64; rv:109.0) Gecko/20100101 Firefox/115.0");

namespace {
// The component beside the program, unless this run uses one of its own.
void UseRequestComponent()
{
    // The process-wide flag means the default library is set only on the first request made,
    // however many follow.
    static bool done = false;
    if (done)
        return;
    done = true;
    const QString library =
        QCoreApplication::applicationDirPath() + QStringLiteral("/libKWQT0100.so");
    setDefaultServerLibrary(CLSID_olvHTTPRequestHT, library);
    setDefaultServerLibrary(CLSID_ProxySettings, library);
}

// The service turned down the credentials themselves: the request failed with HTTP 401
// or 403 (the last status in wget's log, after any redirect).
bool CredentialsRefused(_olvHTTPRequestHT* request)
{
    QString log;
    request->get_OutputLog(&log);
    // The last status is used, so a 3xx from a redirect earlier in the log does not hide the final
    // 401 or 403.
    const int status = LastHttpStatus(log);
    return status == 401 || status == 403;
}

// "14:32:05", with the date when it is not today.
QString LocalTimeText(const QDateTime& when)
{
    const QDateTime local = when.toLocalTime();
    // Compares the local date of the time with today's local date.
    return local.date() == QDate::currentDate()
               ? local.toString(QStringLiteral("HH:mm:ss"))
               : local.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// wget's log says that the connection was never made, so nothing reached the service.
bool NeverConnected(const QString& log)
{
    // Any one of these log phrases is enough. A failure after connecting, such as a reset or a
    // time limit, matches none of them.
    for (const char* cause : {"failed: Connection refused", "failed: No route to host",
                              "failed: Network is unreachable", "unable to resolve host address"})
        if (log.contains(QLatin1String(cause)))
            return true;
    return false;
}
} // namespace

void AddHeader(_olvHTTPRequestHT* request, const QString& line)
{
    ComPtr<ICollection> headers;
    checkCall(request->get_AdditionalHeaders(headers.put()), QStringLiteral("olvHTTPRequestHT"));
    headers->Add(line);
}

void SetBearerToken(_olvHTTPRequestHT* request, const QString& token)
{
    static const QString name = QStringLiteral("Authorization:");
    ComPtr<ICollection> headers;
    checkCall(request->get_AdditionalHeaders(headers.put()), QStringLiteral("olvHTTPRequestHT"));
    // The collection counts from 1. Walking down from Count lets Remove(i) go ahead without
    // shifting items not yet checked. Every Authorization line goes, in any case, so exactly one
    // is left after the Add.
    for (int i = headers->Count(); i >= 1; --i)
        if (headers->Item(i).toString().startsWith(name, Qt::CaseInsensitive))
            headers->Remove(i);
    headers->Add(QStringLiteral("Authorization: Bearer ") + token);
}

void SetStoredProxy(_olvHTTPRequestHT* request)
{
    const auto proxy = createObject<_ProxySettings>(CLSID_ProxySettings);
    checkCall(request->putref_ProxySettings(proxy.get()), QStringLiteral("olvHTTPRequestHT"));
    // The proxy object is already on the request, so a store that cannot be made or read only
    // leaves its defaults. The RuntimeError is dropped.
    try {
        const auto store = createObject<ISettingsStore>(CLSID_SettingsStore);
        store->LoadObject(QStringLiteral("Proxy HT"), proxy.get(), App(), true);
    } catch (const RuntimeError&) {
    }
}

RequestExecuteError_Const ExecuteWithRetry(_olvHTTPRequestHT* request, const QString& leadingText,
                                           const RetryOptions& options, PostFailure& lastFailure)
{
    // Taken once, so settings changed while this call waits do not affect its remaining attempts.
    const RetrySettings settings = CurrentRetrySettings();
    int automatic = 0;
    bool renewed = false;
    // An attempt of this session went without an answer that says what became of it.
    bool maybeStored = false;
    lastFailure = {};
    for (;;) {
        RequestExecuteError_Const rc = reeUnknownError;
        // The code returned by Execute is overwritten; LastRC decides the outcome.
        checkCall(request->Execute(&rc), QStringLiteral("olvHTTPRequestHT"));
        checkCall(request->get_LastRC(&rc), QStringLiteral("olvHTTPRequestHT"));
        // On cancel, lastFailure keeps what the previous attempt set, which is empty on the first
        // attempt.
        if (rc == reeCancelled)
            return rc;
        if (rc == reeSuccess) {
            QByteArray reply;
            // The reply is fetched only when there is a check to pass it to.
            if (options.confirmed)
                checkCall(request->get_ReceivedData(&reply), QStringLiteral("olvHTTPRequestHT"));
            if (!options.confirmed || options.confirmed(reply)) {
                lastFailure = {};
                return rc;
            }
            lastFailure = {};
            // From here on, every later failure of this call reports maybeStored. Cancel returns
            // reeUnknownError rather than rc.
            maybeStored = true; // accepted with a reply that does not say what was stored
            lastFailure.maybeStored = true;
            if (ErrorReporter::instance().ShowUnconfirmedReply(request, vbRetryCancel | vbCritical,
                                                               leadingText) == vbCancel)
                return reeUnknownError;
            continue;
        }
        std::int32_t wgetCode = 0;
        QString log;
        request->get_WGetReturnCode(&wgetCode);
        request->get_OutputLog(&log);
        const RequestFailure failure =
            ClassifyFailure(rc, wgetCode, log, QDateTime::currentDateTimeUtc());
        // Only a refusal carries the reason. The retry time is kept only when Retry-After gave a
        // positive wait.
        lastFailure = {failure.kind == FailureClass::Refused,
                       failure.kind == FailureClass::Refused ? ErrorReporter::RefusalReason(request)
                                                             : QString(),
                       failure.retryAfter > 0 ? failure.retryAfterTime : QDateTime()};
        // Only a 4xx answer, or a connection never made, says that the request was not
        // stored.
        const bool answered = (failure.status >= 400 && failure.status < 500) ||
                              (failure.status == 0 && NeverConnected(log));
        // Earlier attempts count as well. For example, attempt 1 times out after connecting
        // (status 0, no NeverConnected phrase) and attempt 2 gets a 401: the 401 is answered, yet
        // the failure still says maybeStored.
        lastFailure.maybeStored = maybeStored || !answered;
        // Runs before this attempt is folded into maybeStored, so only earlier attempts stop the
        // renewal. The caller is left to decide.
        if (failure.kind == FailureClass::SessionExpired && options.renewSession && !renewed &&
            maybeStored && !ServiceKeepsNoncesAcrossSessions) {
            lastFailure.unconfirmedAtRenewal = true;
            return rc;
        }
        maybeStored = maybeStored || !answered;
        // renewed stops a second renewal; a later 401 goes to the box with the AfterNewSession
        // context.
        if (failure.kind == FailureClass::SessionExpired && options.renewSession && !renewed) {
            renewed = true;
            if (!options.renewSession())
                return rc;
            continue;
        }
        // automatic is never reset. Once the run's retries are used, each later transient failure
        // goes to the box, even after the user's Retry.
        if (failure.kind == FailureClass::Transient && automatic < settings.automaticRetries) {
            ++automatic;
            double wait = BackoffSeconds(automatic, settings.retryWait);
            // retryAfter is -1 when none was asked for, so this only fires on a real Retry-After.
            // With maxRetryWait 3600, a Retry-After of 7200 s stops the run here.
            if (failure.retryAfter > settings.maxRetryWait) {
                ErrorReporter::instance().ShowMessage(
                    ErrorReporter::RequestErrorText(request, leadingText) +
                        QStringLiteral("\n\nThe service asked to be sent nothing before %1, "
                                       "longer than the longest wait allowed (%2 s), so the "
                                       "run stops. Go on after that time.")
                            .arg(LocalTimeText(failure.retryAfterTime))
                            .arg(settings.maxRetryWait),
                    vbCritical);
                return rc;
            }
            // The longer of the two wins. With k=3 and W=10 the backoff is 40 to 44 s, so a
            // Retry-After of 120 makes the wait 120 s.
            wait = std::max(wait, failure.retryAfter);
            if (ErrorReporter::instance().ShowRetryCountdown(request, leadingText, wait, automatic,
                                                             settings.automaticRetries) == vbCancel)
                return rc;
            continue;
        }
        // A session refused right after the service opened it: the password was fine.
        const int context = renewed && failure.kind == FailureClass::SessionExpired
                                ? ErrorReporter::AfterNewSession
                                : 0;
        // Non-transient failures, and transient ones past the automatic retries, reach this box.
        // Retry goes round the loop with the same request.
        if (ErrorReporter::instance().ShowRequestError(request, vbRetryCancel | vbCritical, context,
                                                       leadingText, 0) == vbCancel)
            return rc;
        // After the user's Retry on a 401 or 403, and only when both credential options are set,
        // new credentials are asked for instead of resending. The loop ends with the failed rc.
        if (options.newCredentials && options.askNewCredentials && CredentialsRefused(request)) {
            *options.newCredentials = options.askNewCredentials();
            return rc;
        }
    }
}

ComPtr<_olvHTTPRequestHT> NewServiceRequest(const QByteArray& body)
{
    UseRequestComponent();
    // UseRequestComponent runs first, so the library choice is made before any request object is
    // created.
    auto request = createObject<_olvHTTPRequestHT>(CLSID_olvHTTPRequestHT);
    checkCall(request->put_HTTPVerb(QStringLiteral("POST")), QStringLiteral("olvHTTPRequestHT"));
    AddHeader(request.get(), QStringLiteral("Content-Type: application/vnd.api+json"));
    checkCall(request->put_OptionalData(body), QStringLiteral("olvHTTPRequestHT"));
    AddHeader(request.get(), QStringLiteral("Origin: ") + ServiceBaseAddress());
    checkCall(request->put_TimeLimit(ServiceTimeLimit()), QStringLiteral("olvHTTPRequestHT"));
    checkCall(request->put_ReceivedDataLimit(ServiceReplySizeLimit()),
              QStringLiteral("olvHTTPRequestHT"));
    return request;
}
