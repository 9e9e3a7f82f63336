#pragma once
// A request to the Brivet service through the KWQT0100 request component: made with the
// header lines and settings that every request shares, and sent until it succeeds, is
// cancelled or the user gives up.
#include "poster/service/PostFailure.h"
#include "request/KWQT0100.h"

#include <QByteArray>
#include <QString>
#include <functional>

// The User-Agent text of every request.
extern const QString UploadUserAgent;

// A POST of body with the service's content type, origin, time limit and reply size
// limit; the caller adds the address, the referer and the proxy (SetStoredProxy).
ComPtr<_olvHTTPRequestHT> NewServiceRequest(const QByteArray& body);
// Adds one header line to the request.
void AddHeader(_olvHTTPRequestHT* request, const QString& line);
// Puts "Authorization: Bearer token" on the request in place of any Authorization line
// it holds.
void SetBearerToken(_olvHTTPRequestHT* request, const QString& token);
// The request's proxy object, filled from the stored proxy settings. A store that cannot
// be read leaves the defaults.
void SetStoredProxy(_olvHTTPRequestHT* request);

// What ExecuteWithRetry may do beyond sending the same request again.
struct RetryOptions
{
    // A Retry after refused credentials (HTTP 401 or 403) asks askNewCredentials, when
    // there is one, for other ones instead and ends the loop: *newCredentials tells
    // whether the user gave them.
    bool* newCredentials = nullptr;
    std::function<bool()> askNewCredentials;
    // A success counts only when the reply passes it; any other reply is offered Retry and
    // Cancel like a failure, and gives reeUnknownError after Cancel.
    std::function<bool(const QByteArray& reply)> confirmed;
    // Called once, on an expired session (401): logs on again and puts the new token on
    // the request; false when that failed (the user has been told). Not called after an
    // attempt of the session that may have been stored, unless the service knows nonces
    // across sessions: the failure then says unconfirmedAtRenewal.
    std::function<bool()> renewSession;
};

// Sends the request until it succeeds, is cancelled, or the user gives up. A transient
// failure is sent again by itself after a wait that doubles each time (or as long as
// the service asked in Retry-After), shown counting down, up to the run's automatic
// retries; after those, and for any other failure, the plain Retry/Cancel box waits for
// the user. The request, its nonce included, is the same every time. failure says how
// the last failure was sorted (empty after a success).
RequestExecuteError_Const ExecuteWithRetry(_olvHTTPRequestHT* request, const QString& leadingText,
                                           const RetryOptions& options, PostFailure& failure);
