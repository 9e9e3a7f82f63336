/*
 * Shows a transient failure's reason with a countdown and ends by itself when the wait runs out.
 * The constructor sets EndTime from the report's wait on currentClock(), starts a 250 ms timer and
 * runs one tick at once, so the countdown and bar are filled before the first timeout. Ticks,
 * Retry, Cancel, Escape and the close box all go through finish, which keeps the first answer and
 * stops the timer. ShowRetryCountdownWindow runs the dialog through msgBoxCustom and turns a
 * missing answer into vbCancel.
 */
#include "poster/workflow/frmRetryCountdown.h"

#include "platform/ui/MsgBox.h"
#include "platform/ui/QuietWindows.h"
#include "poster/run/Clock.h"
#include "poster/service/ErrorReporter.h"
#include "poster/service/modApp.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <cmath>

namespace {
constexpr int TickMs = 250;
}

// The wait is clamped at zero and rounded up to whole milliseconds: a wait of 1.0004 s gives 1001
// ms, a negative one gives 0.
frmRetryCountdown::frmRetryCountdown(const ErrorReport& report, QWidget* parent)
    : QDialog(parent), m_attempt(report.attempt), m_attempts(report.attempts),
      m_totalMs(static_cast<qint64>(std::ceil(std::max(0.0, report.wait) * 1000)))
{
    setObjectName(QStringLiteral("frmRetryCountdown"));
    setWindowTitle(App().Title);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    auto* icon = new QLabel(this);
    const int size = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(size, size));
    lblReason = new QLabel(report.reason, this);
    lblReason->setObjectName(QStringLiteral("lblReason"));
    lblReason->setTextFormat(Qt::PlainText); // the server's words are never markup
    lblReason->setWordWrap(true);
    lblReason->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lblReason->setMinimumWidth(360);
    lblReason->setMaximumWidth(560);
    lblCountdown = new QLabel(this);
    lblCountdown->setObjectName(QStringLiteral("lblCountdown"));
    QFont bold = lblCountdown->font();
    bold.setBold(true);
    lblCountdown->setFont(bold);
    pbTimeRemaining = new QProgressBar(this);
    pbTimeRemaining->setObjectName(QStringLiteral("pbTimeRemaining"));
    pbTimeRemaining->setTextVisible(false);
    // A range of 1000 steps lets the bar move smoothly at each 250 ms tick rather than in whole
    // percents.
    pbTimeRemaining->setRange(0, 1000);
    pbTimeRemaining->setValue(1000);

    auto* buttons = new QDialogButtonBox(this);
    cmdRetry = buttons->addButton(QStringLiteral("Retry now"), QDialogButtonBox::AcceptRole);
    cmdRetry->setObjectName(QStringLiteral("cmdRetry"));
    cmdCancel = buttons->addButton(QDialogButtonBox::Cancel);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    cmdRetry->setDefault(true);
    connect(cmdRetry, &QPushButton::clicked, this, [this] { finish(vbRetry); });
    connect(cmdCancel, &QPushButton::clicked, this, [this] { finish(vbCancel); });

    auto* layout = new QGridLayout(this);
    layout->addWidget(icon, 0, 0, 3, 1, Qt::AlignTop);
    layout->addWidget(lblReason, 0, 1);
    layout->addWidget(lblCountdown, 1, 1);
    layout->addWidget(pbTimeRemaining, 2, 1);
    layout->addWidget(buttons, 3, 0, 1, 2);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    EndTime = currentClock().now().addMSecs(m_totalMs);
    tmrCheck = currentClock().createTimer();
    tmrCheck->timeout = [this] { tmrCheck_Timer(); };
    tmrCheck->start(TickMs);
    // With a zero wait this first tick finds nothing left and answers vbTimedOut while the dialog
    // is still being built.
    tmrCheck_Timer();
}

frmRetryCountdown::~frmRetryCountdown() = default;

void frmRetryCountdown::tmrCheck_Timer()
{
    const qint64 left = std::max<qint64>(currentClock().now().msecsTo(EndTime), 0);
    lblCountdown->setText(ErrorReporter::CountdownLine(left / 1000.0, m_attempt, m_attempts));
    // For a 20 s wait with 5000 ms left the bar is at 5000 * 1000 / 20000 = 250; a zero total
    // shows an empty bar instead of dividing by zero.
    pbTimeRemaining->setValue(m_totalMs > 0 ? static_cast<int>(left * 1000 / m_totalMs) : 0);
    if (left == 0)
        finish(vbTimedOut);
}

void frmRetryCountdown::reject()
{
    finish(vbCancel);
}

void frmRetryCountdown::finish(int answer)
{
    // A tick or a click that arrives after the dialog has answered leaves the first answer
    // standing.
    if (Answer != 0)
        return;
    Answer = answer;
    tmrCheck->stop();
    // Retry and a timed-out wait both accept; only Cancel rejects.
    done(answer == vbCancel ? QDialog::Rejected : QDialog::Accepted);
}

int ShowRetryCountdownWindow(const ErrorReport& report)
{
    return msgBoxCustom(report.text, report.style, QString(), [&report] {
        // Over the run's window, as the plain Retry/Cancel box it stands for; the
        // active window may be none for a moment after the wait window closed.
        QWidget* owner = runWindow();
        if (!owner)
            owner = QApplication::activeWindow();
        if (!owner)
            owner = QApplication::activeModalWidget();
        frmRetryCountdown box(report, owner);
        showQuietlyWhenUnattended(&box);
        execDialog(&box);
        // An answer still at 0 counts as Cancel.
        return box.Answer != 0 ? box.Answer : vbCancel;
    });
}
