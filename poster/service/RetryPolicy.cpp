#include "poster/service/RetryPolicy.h"

#include <QLocale>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>

namespace {
// The Retry-After header among the response headers that wget logs; the last one wins,
// as the last answer does.
QString RetryAfterHeader(const QString& log)
{
    static const QRegularExpression header(QStringLiteral("^\\s*Retry-After:\\s*([^\\r\\n]*)"),
                                           QRegularExpression::CaseInsensitiveOption |
                                               QRegularExpression::MultilineOption);
    QString last;
    for (auto matches = header.globalMatch(log); matches.hasNext();)
        last = matches.next().captured(1).trimmed();
    return last;
}
} // namespace

QString LastStatusLine(const QString& log)
{
    // "awaiting response... 503 Service Unavailable", or with the answer's headers in the
    // log, "  HTTP/1.1 503 Service Unavailable" on the line after it.
    static const QRegularExpression status(
        QStringLiteral(
            "(?:awaiting response\\.\\.\\. |^[ \\t]*HTTP/\\d(?:\\.\\d)? )(\\d{3}[^\\r\\n]*)"),
        QRegularExpression::MultilineOption);
    QString last;
    for (auto matches = status.globalMatch(log); matches.hasNext();)
        last = matches.next().captured(1).trimmed();
    return last;
}

int LastHttpStatus(const QString& log)
{
    return LastStatusLine(log).left(3).toInt();
}

double RetryAfterSeconds(const QString& value, const QDateTime& now)
{
    const QString text = value.trimmed();
    static const QRegularExpression digits(QStringLiteral("\\A\\d{1,9}\\z"));
    if (digits.match(text).hasMatch())
        return text.toDouble();
    // IMF-fixdate, "Sun, 06 Nov 1994 08:49:37 GMT"; the obsolete forms are rare enough.
    QDateTime when =
        QLocale::c().toDateTime(text, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
    if (!when.isValid())
        return -1;
    when.setTimeSpec(Qt::UTC);
    return std::max<double>(0, now.msecsTo(when) / 1000.0);
}

RequestFailure ClassifyFailure(RequestExecuteError_Const rc, int wgetCode, const QString& log,
                               const QDateTime& now)
{
    RequestFailure failure;
    failure.status = LastHttpStatus(log);
    if (rc == reeTimeLimitReached) {
        failure.kind = FailureClass::Transient;
        return failure;
    }
    if (rc != reeWGetReturnsError)
        return failure;
    // wget 4: the network failed (refused, reset, no answer, read time-out).
    if (wgetCode == 4) {
        failure.kind = FailureClass::Transient;
        return failure;
    }
    if (wgetCode != 8 && wgetCode != 6)
        return failure;
    switch (failure.status) {
    case 408:
    case 429:
    case 500:
    case 502:
    case 503:
    case 504:
        failure.kind = FailureClass::Transient;
        break;
    case 401:
        failure.kind = FailureClass::SessionExpired;
        break;
    default:
        if (failure.status >= 400 && failure.status < 500)
            failure.kind = FailureClass::Refused;
    }
    if (failure.status == 429 || failure.status == 503) {
        const QString header = RetryAfterHeader(log);
        if (!header.isEmpty())
            failure.retryAfter = RetryAfterSeconds(header, now);
        if (failure.retryAfter >= 0)
            failure.retryAfterTime =
                now.addMSecs(static_cast<qint64>(std::ceil(failure.retryAfter * 1000)));
    }
    return failure;
}

RetrySettings& CurrentRetrySettings()
{
    static RetrySettings settings;
    return settings;
}

double BackoffSeconds(int k, double retryWait)
{
    const double base = std::min(retryWait * std::pow(2.0, std::max(0, k - 1)), LongestBackoff);
    return base * (1.0 + 0.1 * QRandomGenerator::global()->generateDouble());
}
