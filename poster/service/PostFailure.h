#pragma once
// Why a request to the service, and with it the last SendPost, failed.
#include <QDateTime>
#include <QString>

struct PostFailure
{
    bool refused = false;     // the service refused the post (4xx but 401): it was not stored
    QString reason;           // the service's reason, when refused
    QDateTime comeBackAt;     // valid when the last answer asked for a pause (Retry-After)
    bool nothingSent = false; // stopped by the journal before the post's request went out
    // An attempt of the post's request, in this run or an earlier one, went without an
    // answer (the connection broke, a 5xx, an unconfirmed reply): the service may have
    // stored it, so the post stays unconfirmed with its nonce, refused or not.
    bool maybeStored = false;
    // The session expired after such an attempt: the post was not sent again in a new
    // session (see ServiceKeepsNoncesAcrossSessions) and stays unconfirmed.
    bool unconfirmedAtRenewal = false;
};

// Whether the service is known to recognise a request's nonce from an earlier session
// (a new logon), so that a request resent in a new session cannot be stored twice.
// Nothing tells that Brivet does (a service may keep them per session), so it is not
// counted on.
constexpr bool ServiceKeepsNoncesAcrossSessions = false;
