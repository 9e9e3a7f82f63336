#pragma once
// frmRetryCountdown: the Retry/Cancel box of a transient failure, which counts down
// ("Retrying in 40 s") and retries by itself when the time runs out. Retry and Cancel
// work at any moment; Escape and the close box are Cancel. Time and ticks come from
// currentClock(), so tests run a wait of minutes at once.
#include <QDateTime>
#include <QDialog>
#include <memory>

struct ErrorReport;
class ClockTimer;
class QLabel;
class QProgressBar;
class QPushButton;

class frmRetryCountdown : public QDialog
{
public:
    explicit frmRetryCountdown(const ErrorReport& report, QWidget* parent = nullptr);
    ~frmRetryCountdown() override;

    // vbRetry (chosen), vbTimedOut (the time ran out) or vbCancel.
    int Answer = 0;
    QDateTime EndTime;

    QLabel* lblReason;
    QLabel* lblCountdown;
    QProgressBar* pbTimeRemaining;
    QPushButton* cmdRetry;
    QPushButton* cmdCancel;

    void tmrCheck_Timer();
    // Escape and the close box: Cancel.
    void reject() override;

private:
    void finish(int answer);

    int m_attempt;
    int m_attempts;
    qint64 m_totalMs;
    std::unique_ptr<ClockTimer> tmrCheck;
};

// Shows the report's countdown box over the run's window (else the active one) (through the
// message-box test hook when one is set) and returns the answer; the error reporter's countdown
// window in the program.
int ShowRetryCountdownWindow(const ErrorReport& report);
