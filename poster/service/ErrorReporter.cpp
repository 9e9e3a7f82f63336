/*
 * Turns what a failed wget request left behind into messages a person can act on: its result code,
 * wget's exit code, the system error code, the log and the received answer. RequestErrorText picks
 * a sentence by the result code and passes wget failures to WGetFailure, which reads the status
 * line, any redirect target and the answer's JSON:API errors. It then adds the log's last error
 * line and the exit code where they tell something. The Show methods wrap these texts in an
 * ErrorReport and hand it to show. show puts the subject in front, records the last text and sends
 * the report to the sink, or else to the attention hook and a message box, sometimes with a third
 * leave-out button. ShowRetryCountdown bypasses show and goes to the sink, the countdown window or
 * a plain box.
 */
#include "poster/service/ErrorReporter.h"
#include "poster/service/RetryPolicy.h"

#include "platform/process/ResourceLimits.h"

#include "platform/text/ControlCharacters.h"
#include "platform/ui/MsgBox.h"
#include "request/KWQT0100.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringList>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>

namespace {
// The first lines of the server's answer, enough to say what it objected to. Its control
// characters are shown as escapes: the text may reach a terminal, where a CR or an ESC
// from the server could forge or hide lines.
QString AnswerExcerpt(const QByteArray& answer)
{
    // A JSON:API errors document says it best in its own titles and details.
    const QJsonArray errors =
        QJsonDocument::fromJson(answer).object().value(QStringLiteral("errors")).toArray();
    QStringList said;
    for (const QJsonValue& error : errors) {
        const QJsonObject object = error.toObject();
        const QString title = object.value(QStringLiteral("title")).toString();
        const QString detail = object.value(QStringLiteral("detail")).toString();
        // An error with neither title nor detail adds nothing, and one with only one of them shows
        // that one alone; title "Invalid" and detail "too long" give "Invalid: too long", escaped
        // and cut to 300 characters.
        if (!title.isEmpty() || !detail.isEmpty())
            said << escapeControlCharacters(title.isEmpty() || detail.isEmpty()
                                                ? title + detail
                                                : title + QStringLiteral(": ") + detail)
                        .left(300);
        if (said.size() == 4)
            break;
    }
    if (!said.isEmpty())
        return said.join(QLatin1Char('\n'));
    // The answer is not a JSON:API errors document with usable entries, so the first 2000 bytes of
    // the raw answer are read as UTF-8 instead.
    QString text = QString::fromUtf8(answer.left(2000)).trimmed();
    QStringList lines;
    for (QString line : text.split(QLatin1Char('\n'))) {
        line = line.trimmed();
        // Characters below 0x20 and DEL are dropped outright, so a CR or tab inside a line takes
        // no room; escapeControlCharacters then runs over what remains.
        line.removeIf([](QChar c) { return c.unicode() < 0x20 || c == QChar(0x7F); });
        line = escapeControlCharacters(line);
        if (line.isEmpty())
            continue;
        // Each line is cut to 200 characters plus an ellipsis, and at most four non-empty lines
        // are kept.
        if (line.size() > 200)
            line = line.left(200) + QStringLiteral("…");
        lines << line;
        if (lines.size() == 4)
            break;
    }
    return lines.join(QLatin1Char('\n'));
}

QString StatusLine(const QString& log)
{
    // WGetFailure tests the first character of this line ('3' marks a redirect) and shows it after
    // "HTTP".
    return escapeControlCharacters(LastStatusLine(log));
}

// The last line of wget's log that names an error, for the cases we have no words for.
QString LastErrorLine(const QString& log)
{
    // The log is split on runs of CR and LF so either line ending works, and it is searched from
    // the end, so the latest failure wins.
    const QStringList lines = log.split(QRegularExpression(QStringLiteral("[\\r\\n]+")));
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        const QString trimmed = line->trimmed();
        // A line counts if it contains "error" or "failed" in any case; the match is escaped and
        // cut to 300 characters.
        if (trimmed.contains(QStringLiteral("ERROR"), Qt::CaseInsensitive) ||
            trimmed.contains(QStringLiteral("failed"), Qt::CaseInsensitive) ||
            trimmed.contains(QStringLiteral("error"), Qt::CaseInsensitive))
            return escapeControlCharacters(trimmed).left(300);
    }
    // Empty when no line matches, and RequestErrorText then adds nothing.
    return {};
}

QString NetworkFailure(const QString& log)
{
    const auto has = [&](const char* text) {
        return log.contains(QLatin1String(text), Qt::CaseInsensitive);
    };
    // The phrases are tried in this order, so a log with both "Connection refused" and "timed out"
    // is reported as a refusal.
    if (has("Connection refused"))
        return QStringLiteral("The server refused the connection: it is not running at this "
                              "address, or a firewall is in the way.");
    if (has("timed out"))
        return QStringLiteral("The server did not answer in time.");
    if (has("unable to resolve") || has("Name or service not known") ||
        has("Temporary failure in name resolution"))
        return QStringLiteral("The server's name could not be found. Check the address and the "
                              "network connection.");
    // wget reads at most 64 KB of header lines, and says so with the words of ENOMEM.
    if (log.contains(QStringLiteral("Read error (%1) in headers")
                         .arg(QString::fromLocal8Bit(std::strerror(ENOMEM)))))
        return QStringLiteral("The server's answer began with a header too large to read (more "
                              "than 64 KB), so the answer was not read. The server may or may not "
                              "have received the request.");
    // This test comes after the oversized-header one because that log line itself contains "Read
    // error".
    if (has("No data received") || has("Read error") || has("Connection reset") ||
        has("Connection closed"))
        return QStringLiteral("The connection broke before the server's answer arrived. The "
                              "server may or may not have received the request.");
    return QStringLiteral("A network error stopped the request.");
}

// Where a redirect pointed, as wget logged it; control characters left out.
QString RedirectTarget(const QString& log)
{
    // Static, so the pattern is compiled once; every match is read and only the last is kept,
    // which is the final hop of a chain of redirects.
    static const QRegularExpression location(QStringLiteral("Location: ([^\\r\\n]*)"));
    QString last;
    auto matches = location.globalMatch(log);
    while (matches.hasNext())
        last = matches.next().captured(1);
    // wget appends " [following]" to a location it follows, and that marker is removed here.
    last.remove(QStringLiteral(" [following]"));
    last.removeIf([](QChar c) { return c.unicode() < 0x20 || c == QChar(0x7F); });
    // Escaped and cut to 500 characters; an empty result makes WGetFailure say that the server
    // gave no address.
    return escapeControlCharacters(last.trimmed()).left(500);
}

// "5 minutes", "90 seconds", "1 hour".
QString Duration(std::int32_t seconds)
{
    const auto unit = [](std::int32_t count, const char* one, const char* many) {
        return QStringLiteral("%1 %2").arg(count).arg(QLatin1String(count == 1 ? one : many));
    };
    // The largest unit that divides evenly is used: 3600 gives "1 hour", 5400 gives "90 minutes",
    // 90 gives "90 seconds", and 0 gives "0 hours".
    if (seconds % 3600 == 0)
        return unit(seconds / 3600, "hour", "hours");
    if (seconds % 60 == 0)
        return unit(seconds / 60, "minute", "minutes");
    return unit(seconds, "second", "seconds");
}

// "16 MB", "512 KB", "1000 bytes".
QString Size(std::int32_t bytes)
{
    // Sizes follow the same rule: 16777216 gives "16 MB", 524288 gives "512 KB", and 1000 gives
    // "1000 bytes".
    if (bytes % (1 << 20) == 0)
        return QStringLiteral("%1 MB").arg(bytes >> 20);
    if (bytes % (1 << 10) == 0)
        return QStringLiteral("%1 KB").arg(bytes >> 10);
    return QStringLiteral("%1 bytes").arg(bytes);
}

// Whether the request went with a session token rather than a user name and password.
bool CarriesSession(_olvHTTPRequestHT* request)
{
    ComPtr<ICollection> headers;
    if (FAILED(request->get_AdditionalHeaders(headers.put())) || !headers)
        return false;
    // The header collection is indexed from 1 to Count(), and any header beginning
    // "Authorization:", in any case, marks a request that carried a token.
    for (int i = 1; i <= headers->Count(); ++i)
        if (headers->Item(i).toString().startsWith(QStringLiteral("Authorization:"),
                                                   Qt::CaseInsensitive))
            return true;
    return false;
}

// Why a file of the request could not be written or read: the system's reason when the
// request kept one, and the resource limit in the way (ulimit -f, -n) when one is.
QString FileLimitNote(std::int32_t systemCode)
{
    if (systemCode != 0)
        return QStringLiteral(": ") + SystemErrorText(systemCode);
    const QString size = FileSizeLimitNote();
    return size.isEmpty() ? DescriptorLimitNote() : size;
}

QString WGetFailure(_olvHTTPRequestHT* request, std::int32_t wgetCode, const QString& log,
                    int context)
{
    // An HTTP error status ends wget with 8, or with 6 for 401 and 407.
    const QString status = StatusLine(log);
    // A request with credentials or a body follows no redirect: wget stops at the first.
    if (wgetCode == 8 && status.startsWith(QLatin1Char('3'))) {
        const QString target = RedirectTarget(log);
        return QStringLiteral("The service answered with a redirect (HTTP %1) to %2. A request "
                              "that carries a password, a token or a body does not follow "
                              "redirects, so nothing was sent there.")
            .arg(status, target.isEmpty() ? QStringLiteral("an address it did not give")
                                          : QStringLiteral("\"%1\"").arg(target));
    }
    // Exit code 6 with a status line means the server did answer, so it is handled like an HTTP
    // error; 6 without a status line falls through to the switch's credential sentence.
    if (wgetCode == 8 || (wgetCode == 6 && !status.isEmpty())) {
        QByteArray answer;
        request->get_ReceivedData(&answer);
        QString text = status.isEmpty()
                           ? QStringLiteral("The server answered with an error.")
                           : QStringLiteral("The server answered: HTTP %1.").arg(status);
        // The endings for 6 are tried in order: a session opened just before rules out the
        // password, a request carrying an Authorization header blames the session, and any other
        // request blames the user name or password.
        if (wgetCode == 6 && context == ErrorReporter::AfterNewSession)
            text += QStringLiteral(" It refused the request with the session it had just "
                                   "opened: the logon with this user name and password had "
                                   "succeeded, so they are not the cause.");
        else if (wgetCode == 6 && CarriesSession(request))
            text += QStringLiteral(" It did not accept the session the request went with.");
        else if (wgetCode == 6)
            text += QStringLiteral(" It did not accept the user name or password.");
        const QString excerpt = AnswerExcerpt(answer);
        if (!excerpt.isEmpty())
            text += QStringLiteral("\n") + excerpt;
        return text;
    }
    switch (wgetCode) {
    // 128 plus the signal number stands for wget killed by SIGXFSZ, the signal for exceeding the
    // file-size limit.
    case 128 + SIGXFSZ:
        return QStringLiteral("wget was stopped while writing the answer: the file grew past "
                              "what this session allows%1.")
            .arg(FileSizeLimitNote());
    // wget's exit code 4 is a network failure, and the wording of the log picks the sentence.
    case 4:
        return NetworkFailure(log);
    case 5:
        return QStringLiteral("The server's certificate could not be verified, so nothing "
                              "was sent. It may be forged, expired, or signed by an authority "
                              "this computer does not trust.");
    case 6:
        return QStringLiteral("The server refused the user name or password.");
    case 7:
        return QStringLiteral("The server's answer broke the HTTP protocol.");
    case 3:
        return QStringLiteral("wget could not read or write one of its files.");
    case 2:
        return QStringLiteral("wget did not accept its command line.");
    default:
        return QStringLiteral("wget reported a failure.");
    }
}
} // namespace

const QString ErrorReporter::LeaveOutCaption = QStringLiteral("Leave out and go on");

ErrorReporter& ErrorReporter::instance()
{
    // A function-local static that is built on the first call and shared by every caller, so its
    // hooks, subject and leave-out choice are program-wide state.
    static ErrorReporter reporter;
    return reporter;
}

QString ErrorReporter::RequestErrorText(_olvHTTPRequestHT* request, const QString& leadingText,
                                        int context)
{
    // Starting values that the text uses for anything a getter leaves unset.
    RequestExecuteError_Const rc = reeUnknownError;
    std::int32_t wgetCode = 0, systemCode = 0;
    QString log;
    request->get_LastRC(&rc);
    request->get_WGetReturnCode(&wgetCode);
    request->get_Win32ErrorCode(&systemCode);
    request->get_OutputLog(&log);

    QString what;
    switch (rc) {
    case reeURLNotSpecified:
        what = QStringLiteral("The request had no address.");
        break;
    case reeCookieFileWriteError:
        what = QStringLiteral("The cookie file for wget could not be written%1.")
                   .arg(FileLimitNote(systemCode));
        break;
    case reeOptionalDataFileWriteError:
        what = QStringLiteral("The request body could not be written to a temporary file%1.")
                   .arg(FileLimitNote(systemCode));
        break;
    case reeCantRunWGet:
        what = QStringLiteral("wget could not be started: %1 (system error %2).")
                   .arg(StartFailureText(systemCode))
                   .arg(systemCode);
        break;
    case reeLogFileReadError:
        what = QStringLiteral("wget's log could not be read%1.").arg(FileLimitNote(systemCode));
        break;
    case reeWGetReturnsError:
        what = WGetFailure(request, wgetCode, log, context);
        break;
    case reeResultFileReadError:
        what = QStringLiteral("The server's answer could not be read from its file%1.")
                   .arg(FileLimitNote(systemCode));
        break;
    case reeCookieFileReadError:
        what = QStringLiteral("The cookie file could not be read back%1.")
                   .arg(FileLimitNote(systemCode));
        break;
    // The limit is read back from the request and written in its largest whole unit; 300 gives "5
    // minutes".
    case reeTimeLimitReached: {
        std::int32_t limit = 0;
        request->get_TimeLimit(&limit);
        what = QStringLiteral("The service did not finish its answer within %1, so the request "
                              "was stopped. The service may or may not have received it.")
                   .arg(Duration(limit));
        break;
    }
    case reeReceivedDataLimitReached: {
        std::int32_t limit = 0;
        request->get_ReceivedDataLimit(&limit);
        what = QStringLiteral("The service answered with more than %1, far more than any answer "
                              "it is meant to give, so the request was stopped and the answer "
                              "thrown away.")
                   .arg(Size(limit));
        break;
    }
    case reeCancelled:
        what = QStringLiteral("The request was stopped because the program is ending.");
        break;
    default:
        what = QStringLiteral("The request was broken off by an internal error.");
        break;
    }
    QString text = leadingText + QStringLiteral("\n\n") + what;
    // The log's last error line is added only for exit codes without a precise sentence of their
    // own, since 8, 6 and 5 already say what happened.
    if (rc == reeWGetReturnsError && wgetCode != 8 && wgetCode != 6 && wgetCode != 5) {
        const QString detail = LastErrorLine(log);
        if (!detail.isEmpty())
            text += QStringLiteral("\n(") + detail + QLatin1Char(')');
    }
    // wget's exit code says nothing when it never ran or was stopped by us.
    if (rc != reeURLNotSpecified && rc != reeCantRunWGet && rc != reeCookieFileWriteError &&
        rc != reeOptionalDataFileWriteError && rc != reeTimeLimitReached &&
        rc != reeReceivedDataLimitReached && rc != reeCancelled)
        text += QStringLiteral("\n\nwget exit code: %1.").arg(wgetCode);
    return text;
}

QString ErrorReporter::UnconfirmedReplyText(_olvHTTPRequestHT* request, const QString& leadingText)
{
    QString log;
    QByteArray answer;
    request->get_OutputLog(&log);
    request->get_ReceivedData(&answer);
    const QString status = StatusLine(log);
    // Only the first line of the reply's first 2000 bytes is shown, with control characters
    // dropped and cut at 200 characters plus an ellipsis.
    QString line = QString::fromUtf8(answer.left(2000)).trimmed().section(QLatin1Char('\n'), 0, 0);
    line.removeIf([](QChar c) { return c.unicode() < 0x20 || c == QChar(0x7F); });
    if (line.size() > 200)
        line = line.left(200) + QStringLiteral("…");
    QString text = leadingText + QStringLiteral("\n\nThe service did not confirm the entry ") +
                   (status.isEmpty() ? QStringLiteral("(no HTTP status)")
                                     : QStringLiteral("(HTTP %1)").arg(status)) +
                   QLatin1Char('.');
    text += line.isEmpty() ? QStringLiteral("\nIts reply was empty.")
                           : QStringLiteral("\nIts reply began: ") + line;
    return text;
}

QString ErrorReporter::RefusalReason(_olvHTTPRequestHT* request)
{
    QString log;
    QByteArray answer;
    request->get_OutputLog(&log);
    request->get_ReceivedData(&answer);
    // The excerpt's lines are joined with "; " so the reason stays on one line, for example "HTTP
    // 422 Unprocessable Entity: Invalid: too long; Missing title".
    QString reason = QStringLiteral("HTTP ") + StatusLine(log);
    const QString excerpt = AnswerExcerpt(answer);
    if (!excerpt.isEmpty())
        reason += QStringLiteral(": ") +
                  QString(excerpt).replace(QLatin1Char('\n'), QStringLiteral("; "));
    return reason;
}

QString ErrorReporter::RunTimeErrorText(const RuntimeError& error, const QString& leadingText)
{
    return leadingText + QStringLiteral("\n\n") + error.description() +
           QStringLiteral("\n(run-time error %1)").arg(error.number());
}

int ErrorReporter::ShowRequestError(_olvHTTPRequestHT* request, int style, int context,
                                    const QString& leadingText, int)
{
    // The request's address goes with the report, so a sink or the attention hook can tell which
    // request failed.
    ErrorReport report{RequestErrorText(request, leadingText, context), style, {}};
    request->get_URL(&report.requestUrl);
    return show(report);
}

int ErrorReporter::ShowRunTimeError(const RuntimeError& error, int style, int,
                                    const QString& leadingText, int)
{
    return show({RunTimeErrorText(error, leadingText), style, {}});
}

int ErrorReporter::ShowUnconfirmedReply(_olvHTTPRequestHT* request, int style,
                                        const QString& leadingText)
{
    ErrorReport report{UnconfirmedReplyText(request, leadingText), style, {}};
    request->get_URL(&report.requestUrl);
    return show(report);
}

QString ErrorReporter::CountdownLine(double seconds, int attempt, int attempts)
{
    // Negative waits count as 0 and fractions round up, so 39.2 seconds shows as "Retrying in 40
    // s".
    return QStringLiteral("Retrying in %1 s (automatic retry %2 of %3).")
        .arg(static_cast<qint64>(std::ceil(std::max(0.0, seconds))))
        .arg(attempt)
        .arg(attempts);
}

int ErrorReporter::ShowRetryCountdown(_olvHTTPRequestHT* request, const QString& leadingText,
                                      double wait, int attempt, int attempts)
{
    // The report is built field by field instead of going through show. The subject goes before
    // the reason, and reason is kept without the countdown line. lastReportText, the attention
    // hook and the leave-out offer never see this report.
    ErrorReport report;
    report.reason = RequestErrorText(request, leadingText);
    if (!m_subject.isEmpty())
        report.reason = m_subject + QStringLiteral("\n\n") + report.reason;
    report.text = report.reason + QStringLiteral("\n\n") + CountdownLine(wait, attempt, attempts);
    report.style = vbRetryCancel | vbCritical;
    request->get_URL(&report.requestUrl);
    report.wait = wait;
    report.attempt = attempt;
    report.attempts = attempts;
    int answer = vbCancel;
    // A sink comes before the countdown window, which comes before a plain box.
    if (m_sink)
        answer = m_sink(report);
    else if (m_countdownWindow)
        answer = m_countdownWindow(report);
    else
        answer = msgBox(report.text, report.style, QString());
    // A box that ran out of time retries, as Retry does.
    return answer == vbCancel ? vbCancel : vbRetry;
}

void ErrorReporter::setAttention(Attention attention)
{
    m_attention = std::move(attention);
}

void ErrorReporter::setCountdownWindow(Sink window)
{
    m_countdownWindow = std::move(window);
}

int ErrorReporter::ShowMessage(const QString& text, int style)
{
    return show({text, style, {}});
}

void ErrorReporter::setSink(Sink sink)
{
    m_sink = std::move(sink);
}

void ErrorReporter::setSubject(const QString& subject)
{
    m_subject = subject;
    // Clearing the last text and the leave-out choice here limits lastReportText and
    // LeaveOutChosen to one subject.
    m_lastText.clear();
    m_leaveOutChosen = false;
}

void ErrorReporter::setLeaveOutOffer(std::function<bool(const ErrorReport& report)> offered)
{
    m_leaveOutOffered = std::move(offered);
}

int ErrorReporter::show(const ErrorReport& given)
{
    // The text is stored before the subject is added, so lastReportText never contains the
    // subject.
    m_lastText = given.text;
    ErrorReport report = given;
    if (!m_subject.isEmpty())
        report.text = m_subject + QStringLiteral("\n\n") + report.text;
    // With a sink set, neither the attention hook nor the leave-out offer applies, and the sink's
    // answer is returned as it is.
    if (m_sink)
        return m_sink(report);
    if (m_attention)
        m_attention(report);
    // The low four bits of style name the button set; the leave-out offer is consulted only for
    // Retry/Cancel boxes and only when an offer hook is set.
    if ((report.style & 0x0F) == vbRetryCancel && m_leaveOutOffered && m_leaveOutOffered(report)) {
        // Retrying a refusal fails again; Cancel, the safe choice, stays the default.
        enum { Retry = 1, LeaveOut, Cancel };
        // Only the icon bits (0x70) of style are passed on, because the buttons are given here by
        // caption; Cancel, numbered 3, is the default choice.
        switch (msgBoxChoice(report.text, report.style & 0x70, QString(),
                             {QStringLiteral("Retry"), LeaveOutCaption, QStringLiteral("Cancel")},
                             Cancel)) {
        case Retry:
            return vbRetry;
        // The caller receives vbCancel, so one that never asks LeaveOutChosen treats this as a
        // plain cancel.
        case LeaveOut:
            m_leaveOutChosen = true;
            return vbCancel;
        // Any other value, Cancel included, gives vbCancel.
        default:
            return vbCancel;
        }
    }
    // Other button sets, and refusals that get no leave-out offer, are shown in an ordinary box
    // with the style as given.
    return msgBox(report.text, report.style, QString());
}
