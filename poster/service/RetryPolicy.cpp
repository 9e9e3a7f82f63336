#include "poster/service/RetryPolicy.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>

namespace {
const QStringList& MonthNames()
{
    static const QStringList names = {
        QStringLiteral("Jan"), QStringLiteral("Feb"), QStringLiteral("Mar"), QStringLiteral("Apr"),
        QStringLiteral("May"), QStringLiteral("Jun"), QStringLiteral("Jul"), QStringLiteral("Aug"),
        QStringLiteral("Sep"), QStringLiteral("Oct"), QStringLiteral("Nov"), QStringLiteral("Dec")};
    return names;
}

// The three forms of an HTTP date, read as UTC by hand: a parse through the local time
// zone loses the hour that a daylight-saving change skips.
QDateTime HttpDate(const QString& text, const QDateTime& now)
{
    // IMF-fixdate "Sun, 06 Nov 1994 08:49:37 GMT", RFC 850 "Sunday, 06-Nov-94 08:49:37 GMT",
    // asctime "Sun Nov  6 08:49:37 1994".
    static const QRegularExpression forms[] = {
        QRegularExpression(QStringLiteral(
            "\\A[A-Za-z]{3}, (?<day>[0-9]{2}) (?<month>[A-Za-z]{3}) (?<year>[0-9]{4}) "
            "(?<hour>[0-9]{2}):(?<minute>[0-9]{2}):(?<second>[0-9]{2}) GMT\\z")),
        QRegularExpression(QStringLiteral(
            "\\A[A-Za-z]{6,9}, (?<day>[0-9]{2})-(?<month>[A-Za-z]{3})-(?<year>[0-9]{2}) "
            "(?<hour>[0-9]{2}):(?<minute>[0-9]{2}):(?<second>[0-9]{2}) GMT\\z")),
        QRegularExpression(QStringLiteral(
            "\\A[A-Za-z]{3} (?<month>[A-Za-z]{3}) (?<day>[ 0-9][0-9]) "
            "(?<hour>[0-9]{2}):(?<minute>[0-9]{2}):(?<second>[0-9]{2}) (?<year>[0-9]{4})\\z")),
    };
    QRegularExpressionMatch m;
    for (const QRegularExpression& form : forms)
        if ((m = form.match(text)).hasMatch())
            break;
    if (!m.hasMatch())
        return {};
    const auto number = [&m](QStringView name) { return m.captured(name).trimmed().toInt(); };
    const int day = number(u"day"), hour = number(u"hour"), minute = number(u"minute"),
              second = number(u"second");
    int year = number(u"year");
    const QString month = m.captured(u"month");
    const bool twoDigitYear = m.captured(u"year").size() == 2;
    int monthNumber = 0;
    for (qsizetype i = 0; i < MonthNames().size() && monthNumber == 0; ++i)
        if (MonthNames()[i].compare(month, Qt::CaseInsensitive) == 0)
            monthNumber = static_cast<int>(i) + 1;
    if (monthNumber == 0)
        return {};
    if (twoDigitYear) {
        // A two-digit year more than 50 years ahead is the latest past year that ends so.
        year += now.date().year() / 100 * 100;
        if (year > now.date().year() + 50)
            year -= 100;
    }
    // A leap second is read as the second before it.
    const QDateTime when(QDate(year, monthNumber, day), QTime(hour, minute, std::min(second, 59)),
                         Qt::UTC);
    return when.isValid() ? when : QDateTime();
}

// Every Retry-After value of the last answer that wget logged.
QStringList RetryAfterValues(const QString& log)
{
    static const QRegularExpression answer(
        QStringLiteral("^[ \\t]*HTTP/[0-9](?:\\.[0-9])? [0-9]{3}"),
        QRegularExpression::MultilineOption);
    static const QRegularExpression header(QStringLiteral("^\\s*Retry-After:[ \\t]*([^\\r\\n]*)"),
                                           QRegularExpression::CaseInsensitiveOption |
                                               QRegularExpression::MultilineOption);
    qsizetype from = 0;
    for (auto matches = answer.globalMatch(log); matches.hasNext();)
        from = matches.next().capturedStart();
    QStringList values;
    for (auto matches = header.globalMatch(log, from); matches.hasNext();)
        values << matches.next().captured(1).trimmed();
    return values;
}
} // namespace

QString LastStatusLine(const QString& log)
{
    // "awaiting response... 503 Service Unavailable", or with the answer's headers in the
    // log, "  HTTP/1.1 503 Service Unavailable" on the line after it.
    static const QRegularExpression status(
        QStringLiteral(
            "(?:awaiting response\\.\\.\\. |^[ \\t]*HTTP/[0-9](?:\\.[0-9])? )([0-9]{3}[^\\r\\n]*)"),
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
    // Delay-seconds of any length, in ASCII digits only: leading zeros count for nothing,
    // and a number too large to hold stands for the longest wait there is, never for a
    // wrapped small one.
    static const QRegularExpression digits(QStringLiteral("\\A[0-9]+\\z"));
    if (digits.match(text).hasMatch()) {
        qsizetype first = 0;
        while (first + 1 < text.size() && text[first] == QLatin1Char('0'))
            ++first;
        const QStringView significant = QStringView(text).sliced(first);
        if (significant.size() > 12)
            return LongestRetryAfter;
        return std::min(significant.toDouble(), LongestRetryAfter);
    }
    // Two headers folded into one by a proxy: "120, 30".
    static const QRegularExpression list(QStringLiteral("\\A[0-9]+(?:[ \\t]*,[ \\t]*[0-9]+)+\\z"));
    if (list.match(text).hasMatch()) {
        double longest = -1;
        for (const QString& part : text.split(QLatin1Char(',')))
            longest = std::max(longest, RetryAfterSeconds(part, now));
        return longest;
    }
    const QDateTime when = HttpDate(text, now);
    if (!when.isValid())
        return -1;
    return std::clamp(now.msecsTo(when) / 1000.0, 0.0, LongestRetryAfter);
}

QString ComeBackText(const QDateTime& when, const QDateTime& now)
{
    const QDateTime from = now.toUTC();
    QDateTime at = when.toUTC();
    // Both rounded up, so that "not before" never names a moment too early.
    const qint64 minutes = std::max<qint64>(1, (from.msecsTo(at) + 59999) / 60000);
    const int past = at.time().second() * 1000 + at.time().msec();
    if (past > 0)
        at = at.addMSecs(60000 - past);
    QString in;
    if (minutes < 60)
        in = QStringLiteral("%1 min").arg(minutes);
    else if (minutes < 48 * 60)
        in = minutes % 60 == 0 ? QStringLiteral("%1 h").arg(minutes / 60)
                               : QStringLiteral("%1 h %2 min").arg(minutes / 60).arg(minutes % 60);
    else
        in = QStringLiteral("%1 days %2 h").arg(minutes / (24 * 60)).arg(minutes / 60 % 24);
    return QStringLiteral("%1 UTC, in %2")
        .arg(at.toString(at.date() == from.date() ? QStringLiteral("HH:mm")
                                                  : QStringLiteral("yyyy-MM-dd HH:mm")),
             in);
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
        // Two different values: the longer one, so that neither is broken.
        for (const QString& value : RetryAfterValues(log))
            failure.retryAfter = std::max(failure.retryAfter, RetryAfterSeconds(value, now));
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
