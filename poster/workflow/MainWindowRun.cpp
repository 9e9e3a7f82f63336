#include "poster/workflow/MainWindowRun.h"

#include "platform/com/ErrorInfo.h"
#include "platform/process/TerminationSignals.h"
#include "platform/ui/QuietWindows.h"
#include "poster/run/Clock.h"
#include "poster/run/modPostListLine.h"
#include "poster/service/ErrorReporter.h"
#include "poster/service/modPostSender.h"
#include "poster/service/modPublishJournal.h"
#include "poster/workflow/frmMain.h"
#include "poster/workflow/frmWait.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QListWidget>
#include <QScopeGuard>
#include <QStatusBar>
#include <new>

MainWindowRun::MainWindowRun(frmMain& form) : m_form(form), m_total(form.LoadedPosts.size())
{
    m_form.RunPosts = m_form.LoadedPosts;
    m_form.RunReports = QList<PostReport>(m_form.RunPosts.size());
    // A post the service refused may be left out, as brivet-post --keep-going does.
    // Not a refused logon: leaving the post out would not help the next one.
    ErrorReporter::instance().setLeaveOutOffer([](const ErrorReport& report) {
        return LastPostFailure().refused &&
               report.requestUrl.contains(QStringLiteral("/v2/entries"));
    });
}

MainWindowRun::~MainWindowRun()
{
    ErrorReporter::instance().setLeaveOutOffer({});
}

int MainWindowRun::PostsLeft() const
{
    return m_form.LoadedPosts.size() - m_head;
}

void MainWindowRun::SelectFirstPost()
{
    m_form.lstPosts->setCurrentRow(m_head);
    m_form.ShowRunProgress(m_total - PostsLeft() + 1, m_total);
}

void MainWindowRun::ShowStatus(const QString& text)
{
    m_form.ShowStatus(text);
}

void MainWindowRun::ProcessInput()
{
    QCoreApplication::processEvents();
    // When wget answers at once, one pass a post does not always let the list show.
    // So the window is painted outright now and then, which costs a run little.
    if (m_form.RunPaintIntervalMs < 0)
        return;
    const QDateTime now = currentClock().now();
    if (!m_painted.isValid() || m_painted.msecsTo(now) >= m_form.RunPaintIntervalMs) {
        // What a run changes: the list and the status; the rest follows its input.
        m_form.lstPosts->repaint();
        m_form.stStatus->repaint();
        m_painted = now;
    }
}

bool MainWindowRun::StopRequested() const
{
    return m_form.StopRequested || TerminationRequested();
}

bool MainWindowRun::SendFirstPost()
{
    if (!m_form.SendPostFunction)
        raiseError(ErrCantCreateObject, QStringLiteral("modPostSender"));
    // The run holds the post while it is sent.
    const ComPtr<IDiaryPost> post = m_form.LoadedPosts.at(m_head);
    // Every failure box of this upload names the post first, as its list line shows it.
    ErrorReporter::instance().setSubject(PostListLine(post.get()));
    const auto noSubject = qScopeGuard([] { ErrorReporter::instance().setSubject({}); });
    PostReport& report = m_form.RunReports[m_sent];
    try {
        if (m_form.SendPostFunction(post, m_form.chkSendWithOriginalTime->isChecked(),
                                    m_form.chkSendAsBackdated->isChecked()))
            return true;
        // Given up after a failure the user saw; a post left without one (a logon
        // given up, say) was not sent.
        const QString said = ErrorReporter::instance().lastReportText();
        m_passOver = ErrorReporter::instance().LeaveOutChosen();
        if (m_passOver)
            report = {PostOutcome::Refused, {}, {}, LastPostFailure().reason};
        else if (!said.isEmpty())
            report = {PostOutcome::Failed, {}, {}, said};
        m_form.MarkPost(m_head,
                        m_passOver ? QStringLiteral("left out") : QStringLiteral("not sent"),
                        report.error);
        return false;
    } catch (const RuntimeError& error) {
        report = {PostOutcome::Failed, {}, {}, error.description()};
        m_form.MarkPost(m_head, QStringLiteral("not sent"), error.description());
        // Say which post failed (a body the converter refuses, say); it stays queued.
        raiseError(error.number(), error.source(),
                   QStringLiteral("The post \"%1\" was not sent: %2")
                       .arg(PostListLine(post.get()), error.description()));
    } catch (const std::bad_alloc&) {
        report = {PostOutcome::Failed, {}, {}, QStringLiteral("Out of memory")};
        // Unwinding has freed what the post took; there is room for the message.
        raiseError(ErrOutOfMemory, QStringLiteral("modPostSender"),
                   QStringLiteral("The post \"%1\" was not sent: Out of memory while "
                                  "preparing the post (%2 characters).")
                       .arg(PostListLine(post.get()))
                       .arg(post->BodyLength()));
    }
}

void MainWindowRun::PassOverFirstPost()
{
    ++m_head;
    ++m_sent;
    m_passOver = false;
}

bool MainWindowRun::FirstPostLeftOut()
{
    const bool leftOut = TakePostLeftOut();
    if (leftOut)
        m_form.RunReports[m_sent].outcome = PostOutcome::PublishedBefore;
    return leftOut;
}

bool MainWindowRun::SendingHalted() const
{
    return PublishingHalted();
}

void MainWindowRun::RemoveFirstPost()
{
    PostReport& report = m_form.RunReports[m_sent++];
    if (report.outcome == PostOutcome::NotSent)
        report.outcome = PostOutcome::Published;
    m_form.LoadedPosts.removeAt(m_head);
    delete m_form.lstPosts->takeItem(m_head);
    m_form.UpdateControls();
}

bool MainWindowRun::WaitBeforeNextPost()
{
    // A fresh window for every wait, dropped as soon as it has answered.
    frmWait wait(&m_form);
    if (wait.IsWaiting())
        execDialog(&wait);
    return wait.DoProceed;
}
