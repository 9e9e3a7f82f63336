#pragma once
// The report of a passing failure (an HTTP 503), whose box counts down from wait seconds
// before it retries by itself: attempt of attempts.
#include "poster/service/ErrorReporter.h"
#include "tests/TestSupport.h"

inline ErrorReport countdownReport(double wait, int attempt, int attempts = 8)
{
    ErrorReport report;
    report.reason = u("Can't send post.\n\nThe server answered: HTTP 503 Service Unavailable.");
    report.text = report.reason + u("\n\n") + ErrorReporter::CountdownLine(wait, attempt, attempts);
    report.style = vbRetryCancel | vbCritical;
    report.wait = wait;
    report.attempt = attempt;
    report.attempts = attempts;
    return report;
}
