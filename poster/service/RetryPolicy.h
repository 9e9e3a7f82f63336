#pragma once
// How the service client treats a failed request: which failures pass with time (sent
// again by themselves after a growing wait), which are the service's refusal of the
// request, and how long the service asked to be left alone.
#include "request/KWQT0100.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

enum class FailureClass {
    Transient,      // no answer (refused or reset connection, the time limit), 408, 429, 5xx
    Refused,        // any other 4xx but 401: sending the same request again cannot help
    SessionExpired, // 401: the access token is no longer valid
    Other,          // anything else (certificate, redirect, a local failure): the user decides
};

struct RequestFailure
{
    FailureClass kind = FailureClass::Other;
    int status = 0;           // the last HTTP status of wget's log; 0 when none came
    double retryAfter = -1;   // seconds from now that a 429 or 503 asked for; -1 none
    QDateTime retryAfterTime; // the same as a time (UTC), when asked for
};

// Sorts the failure of a request that ended with rc (not reeSuccess, not reeCancelled).
RequestFailure ClassifyFailure(RequestExecuteError_Const rc, int wgetCode, const QString& log,
                               const QDateTime& now);
// The last HTTP status line of wget's log ("503 Service Unavailable"), empty without one.
QString LastStatusLine(const QString& log);
// The last HTTP status in wget's log (after any redirect); 0 when none.
int LastHttpStatus(const QString& log);
// The longest Retry-After that is told apart, in seconds (about a hundred years): a
// longer one, or a number of any more digits, is taken as this.
constexpr double LongestRetryAfter = 100 * 365.25 * 86400;
// A Retry-After value, delay-seconds or an HTTP date in any of its three forms (compared
// in UTC), as seconds from now (0 for a date past); -1 when it is neither.
double RetryAfterSeconds(const QString& value, const QDateTime& now);
// When to come back, for advice: "14:32 UTC, in 27 h 46 min" (with the date when it is
// another day), rounded up to the minute.
QString ComeBackText(const QDateTime& when, const QDateTime& now);

// The automatic retries of a run.
struct RetrySettings
{
    int automaticRetries = 8;   // 0: every failure waits for the user, as a plain box
    double retryWait = 10;      // W: the first wait, in seconds; each next one doubles
    double maxRetryWait = 3600; // a Retry-After beyond this stops the run
};
// The settings that requests use from now on; the window and brivet-post set them.
RetrySettings& CurrentRetrySettings();

// The longest a backed-off wait grows, in seconds.
constexpr double LongestBackoff = 600;
// The wait before the k-th automatic retry (k from 1): min(W · 2^(k−1), 600) seconds and
// up to a tenth more, so that many clients do not come back at one moment.
double BackoffSeconds(int k, double retryWait);
