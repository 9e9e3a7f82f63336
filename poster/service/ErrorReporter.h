#pragma once
// ErrorReporter: tells the user about a failed request or a caught run-time error, in
// words a person can act on, through the one message-box function (so tests answer it
// through its hook). Tools without a screen give it a sink instead.
#include "platform/com/RuntimeError.h"

#include <QString>
#include <functional>

struct _olvHTTPRequestHT;

// One report as it would be shown.
struct ErrorReport
{
    ErrorReport() = default;
    ErrorReport(QString text_, int style_, QString requestUrl_ = {})
        : text(std::move(text_)), style(style_), requestUrl(std::move(requestUrl_))
    {
    }

    QString text;
    int style = 0;
    // The address of the failed request; empty for a run-time error.
    QString requestUrl;
    // Above 0: a transient failure that is sent again by itself after this many seconds,
    // unless Cancel is chosen first (Retry sends it at once). text then ends with the
    // countdown line, CountdownLine(wait, attempt, attempts).
    double wait = 0;
    int attempt = 0;  // the automatic retry this wait leads to, from 1
    int attempts = 0; // how many automatic retries there are in all
    // The reason alone: text without the countdown line.
    QString reason;
};

class ErrorReporter
{
public:
    // The program-wide reporter, created on first use.
    static ErrorReporter& instance();

    // The context of a failed request, in place of the first 0 of ShowRequestError.
    static constexpr int AfterNewSession = 1; // it went with a session opened just before
    // Shows leadingText and what the request reports about its failure with the given
    // style (21: Retry and Cancel, critical icon); returns the button pressed.
    int ShowRequestError(_olvHTTPRequestHT* request, int style, int context,
                         const QString& leadingText, int reserved2);
    // Shows leadingText and the error's description with the critical icon and OK.
    int ShowRunTimeError(const RuntimeError& error, int style, int reserved,
                         const QString& leadingText, int reserved2);

    // For a request that succeeded whose reply is not the confirmation expected: the
    // leading text, that the service did not confirm it, the HTTP status and the reply's
    // first line. Returns the button pressed.
    int ShowUnconfirmedReply(_olvHTTPRequestHT* request, int style, const QString& leadingText);
    // A transient failure that the client sends again by itself: the failure, then
    // "Retrying in N s" with the attempt number, counting down. Returns vbRetry when the
    // time ran out or Retry was chosen, vbCancel when the user gave up.
    int ShowRetryCountdown(_olvHTTPRequestHT* request, const QString& leadingText, double wait,
                           int attempt, int attempts);
    // "Retrying in 40 s (automatic retry 2 of 8)."
    static QString CountdownLine(double seconds, int attempt, int attempts);
    // Any other message (for example that the program's own records failed).
    int ShowMessage(const QString& text, int style);

    static QString RequestErrorText(_olvHTTPRequestHT* request, const QString& leadingText,
                                    int context = 0);
    static QString UnconfirmedReplyText(_olvHTTPRequestHT* request, const QString& leadingText);
    // The service's refusal in one line: "HTTP 422 Unprocessable Entity: " and what the
    // answer says.
    static QString RefusalReason(_olvHTTPRequestHT* request);
    static QString RunTimeErrorText(const RuntimeError& error, const QString& leadingText);

    // Reports go to sink, which answers as the box would; an empty sink brings the
    // message boxes back.
    using Sink = std::function<int(const ErrorReport& report)>;
    void setSink(Sink sink);
    // Shows a countdown report in a window of the program's own (a box that counts down);
    // without one, the countdown goes to the message-box function as a plain box.
    void setCountdownWindow(Sink window);
    // Told of every box that waits for the user (not of a countdown, not with a sink),
    // before it is shown; an empty one tells nobody.
    using Attention = std::function<void(const ErrorReport& report)>;
    void setAttention(Attention attention);

    // While offered() is set and answers true for the failure at hand (a post the service
    // refused), a Retry/Cancel box offers a third choice, "Leave out and go on"; it
    // answers Cancel, and LeaveOutChosen() tells it apart until the subject changes.
    void setLeaveOutOffer(std::function<bool(const ErrorReport& report)> offered);
    bool LeaveOutChosen() const { return m_leaveOutChosen; }
    static const QString LeaveOutCaption;

    // A line that names what failed (the post being sent), shown above every report
    // until it is cleared with an empty text. Setting it forgets the last report.
    void setSubject(const QString& subject);
    QString subject() const { return m_subject; }
    // The text of the last report since the subject was set, without the subject.
    QString lastReportText() const { return m_lastText; }

private:
    int show(const ErrorReport& report);
    Sink m_sink;
    QString m_subject;
    QString m_lastText;
    Sink m_countdownWindow;
    Attention m_attention;
    std::function<bool(const ErrorReport& report)> m_leaveOutOffered;
    bool m_leaveOutChosen = false;
};
