/*
 * Runs brivet-post's upload loop on the console: CommandLineRun is the set of steps that RunUpload
 * calls, walking a queue of file indices with m_next and writing each post's outcome into the
 * plan's reports. SendFirstPost either sends the post or, in a dry run, prints its request; a
 * RuntimeError or bad_alloc becomes a console message and is kept in LastReportText. ConsoleSink
 * answers the error reporter's boxes with nobody present. UploadPosts prints the plan, runs the
 * loop, tallies published, refused and unconfirmed posts, and ends with a summary that fits how
 * the run stopped.
 */
#include "tools/brivet-post/CommandLineRun.h"

#include "platform/process/ResourceLimits.h"
#include "platform/process/TerminationSignals.h"
#include "platform/ui/MsgBox.h"
#include "poster/convert/modConverter.h"
#include "poster/service/modPostSender.h"
#include "poster/service/modPublishJournal.h"
#include "tools/brivet-post/ResumeCommand.h"
#include "tools/brivet-post/RunSummary.h"
#include "tools/common/ConsoleOutput.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <algorithm>
#include <new>

namespace {
// What the last report said, for the run's report file.
QString& LastReportText()
{
    // Shared by ConsoleSink and SendFirstPost; SendFirstPost clears it before each send, so text
    // found afterwards came from that post.
    static QString text;
    return text;
}

// Sleeps for seconds, or until the program is told to end; false then.
bool pause(double seconds)
{
    // Sleeping in slices of at most 100 ms lets a termination request end the wait within about
    // that time; 0.25 seconds sleeps 100, 100, then 50 ms.
    QElapsedTimer timer;
    timer.start();
    const qint64 total = static_cast<qint64>(seconds * 1000);
    while (timer.elapsed() < total) {
        if (TerminationRequested())
            return false;
        QThread::msleep(static_cast<unsigned long>(std::min<qint64>(100, total - timer.elapsed())));
    }
    // Checked once more so that a request made during the last slice, or with a wait of zero,
    // still gives false.
    return !TerminationRequested();
}

// Why a post could not be prepared when memory ran out on the way.
RuntimeError outOfMemory(const IDiaryPost* post)
{
    return RuntimeError(ErrOutOfMemory, QStringLiteral("brivet-post"),
                        QStringLiteral("Out of memory while preparing the post (%1 characters)%2.")
                            .arg(post->BodyLength())
                            .arg(MemoryLimitNote()));
}
} // namespace

ErrorReporter::Sink ConsoleSink(Console console)
{
    // The console is captured by value, so the sink does not depend on the caller's copy staying
    // alive.
    return [console](const ErrorReport& report) {
        writeMessage(console.err, report.text);
        // A wait or an attempt number marks an automatic retry countdown: it is slept out and
        // answered Retry, or Cancel if the program is told to end, and the text is not kept as the
        // last report.
        if (report.wait > 0 || report.attempt > 0)
            return pause(report.wait) ? vbRetry : vbCancel;
        // Any other report is kept for the report file and for a Failed outcome in SendFirstPost.
        LastReportText() = report.text;
        return report.requestUrl.isEmpty() ? vbOK : vbCancel;
    };
}

CommandLineRun::CommandLineRun(Console console, const IDiaryPostList* posts,
                               const QList<int>& queue, bool dryRun, QList<PostReport>* reports,
                               bool keepGoing, double wait)
    : m_console(console), m_posts(posts), m_queue(queue), m_dryRun(dryRun), m_reports(reports),
      m_keepGoing(keepGoing), m_wait(wait)
{
}

void CommandLineRun::ShowStatus(const QString& text)
{
    // A post left out has a line of its own (FirstPostLeftOut).
    if (text == StoppedStatus || text.startsWith(QStringLiteral("Left out post ")))
        return;
    // The loop's own uploading text is replaced by a count in which the post's place in the file
    // comes first; file index 2 of 10 posts reads as post 3 of 10.
    writeMessage(m_console.out, text.startsWith(QStringLiteral("Uploading post "))
                                    ? UploadingStatus(current() + 1, m_posts->Count())
                                    : text);
}

void CommandLineRun::ProcessInput()
{
    // Pending Qt events are handled between the loop's steps, as they would be in a window's event
    // loop.
    QCoreApplication::processEvents();
}

bool CommandLineRun::StopRequested() const
{
    return TerminationRequested();
}

bool CommandLineRun::showDryRun(const IDiaryPost* post)
{
    try {
        // The body is data, printed as it would be sent, a piece at a time: the
        // request of a long body is never held whole.
        FILE* out = m_console.out;
        // The %PROFILE_ID% placeholder stands in the request where a profile id would go, and each
        // piece is written to out as soon as it is produced.
        WriteEntryRequest(ConvertPostBodyLeavingBreaks(post->Body()), post->Title(),
                          post->AdultOnly(), QStringLiteral("%PROFILE_ID%"), true,
                          [out](const char* bytes, qsizetype size) {
                              std::fwrite(bytes, 1, static_cast<size_t>(size), out);
                          });
        // The newline separates one request from the next, and the flush makes the output complete
        // before the next step.
        std::fputc('\n', out);
        std::fflush(out);
        return true;
    } catch (const RuntimeError& error) { // a body the converter refuses
        writeMessage(m_console.err,
                     ErrorReporter::RunTimeErrorText(error, QStringLiteral("Can't send post.")));
        return false;
    } catch (const std::bad_alloc&) {
        writeMessage(m_console.err, ErrorReporter::RunTimeErrorText(
                                        outOfMemory(post), QStringLiteral("Can't send post.")));
        return false;
    }
}

bool CommandLineRun::SendFirstPost()
{
    const ComPtr<IDiaryPost> post = m_posts->Item(current());
    if (m_dryRun)
        return showDryRun(post.get());
    // A reference into the plan's reports by file index, so the reports list needs an entry for
    // every post of the file.
    PostReport& report = (*m_reports)[current()];
    // Cleared so that only a report made while sending this post can become its Failed reason.
    LastReportText().clear();
    bool published = false;
    try {
        published = SendPost(post, true, false);
    } catch (const RuntimeError& error) {
        LastReportText() =
            ErrorReporter::RunTimeErrorText(error, QStringLiteral("Can't send post."));
        writeMessage(m_console.err, LastReportText());
    } catch (const std::bad_alloc&) {
        LastReportText() = ErrorReporter::RunTimeErrorText(outOfMemory(post.get()),
                                                           QStringLiteral("Can't send post."));
        writeMessage(m_console.err, LastReportText());
    }
    JournalRecord record;
    QString error;
    if (published) {
        // A failed lookup is ignored; the report then carries the record's default entry id and
        // time.
        Journal().lookup(ServiceJournalScope(), PublishJournal::identity(post.get()), &record,
                         &error);
        report = {PostOutcome::Published, record.entryId, record.publishedAt, {}};
    } else if (LastPostFailure().unconfirmedAtRenewal ||
               (LastPostFailure().refused && LastPostFailure().maybeStored)) {
        // May have been stored: named, left unconfirmed with its nonce, and passed over.
        report = {PostOutcome::Unconfirmed,
                  {},
                  {},
                  LastPostFailure().refused
                      ? QStringLiteral("may have been stored by an attempt whose answer was "
                                       "lost; then refused: ") +
                            LastPostFailure().reason
                      : QStringLiteral("may have been stored by an attempt whose answer was "
                                       "lost; not sent again after a new logon")};
        writeMessage(m_console.out,
                     PostName(m_posts, current()) +
                         QStringLiteral(" is left unconfirmed: the service may have stored "
                                        "it (see above)."));
        // A post left unconfirmed at a renewal is always passed over; otherwise only with
        // --keep-going; each one counted here is taken out of the published total in UploadPosts.
        if ((LastPostFailure().unconfirmedAtRenewal || m_keepGoing) && !TerminationRequested()) {
            ++m_unconfirmed;
            return true;
        }
    } else if (LastPostFailure().refused) {
        report = {PostOutcome::Refused, {}, {}, LastPostFailure().reason};
        // Recorded; with --keep-going the run goes on with the next post.
        if (m_keepGoing && !TerminationRequested()) {
            ++m_refused;
            return true;
        }
    } else if (!LastReportText().isEmpty()) {
        report = {PostOutcome::Failed, {}, {}, LastReportText()};
    }
    // False stops the loop at this post.
    return published;
}

bool CommandLineRun::FirstPostLeftOut()
{
    // A dry run never leaves a post out.
    if (m_dryRun || !TakePostLeftOut())
        return false;
    // Published meanwhile: an identical post of the file went out in this run.
    JournalRecord record;
    QString error;
    const auto post = m_posts->Item(current());
    Journal().lookup(ServiceJournalScope(), PublishJournal::identity(post.get()), &record, &error);
    (*m_reports)[current()] = {
        PostOutcome::PublishedBefore, record.entryId, record.publishedAt, {}};
    writeMessage(m_console.out,
                 PostName(m_posts, current()) +
                     QStringLiteral(" was not sent: the publish journal holds it as published "
                                    "(entry %1), as an identical post of the file was.")
                         .arg(record.entryId));
    return true;
}

bool CommandLineRun::SendingHalted() const
{
    return PublishingHalted();
}

bool CommandLineRun::WaitBeforeNextPost()
{
    return pause(m_wait);
}

bool UploadPosts(Console console, const IDiaryPostList* posts, JournalPlan* plan,
                 const RunOptions& options, const QStringList& arguments)
{
    for (const QString& line :
         PlanSummary(posts, *plan, options.publishAgain, options.publishChanged))
        writeMessage(console.out, line);
    CommandLineRun steps(console, posts, plan->queue, options.dryRun, &plan->reports,
                         options.keepGoing, options.wait);
    const UploadRunResult result = RunUpload(steps, options.wait > 0 ? 2 : 1);
    RunTally tally;
    tally.total = posts->Count();
    // Refused and unconfirmed posts that were passed over also returned true, so the loop counted
    // them as published; 6 counted with 1 refused and 2 unconfirmed leaves 3 published.
    tally.published = result.published - steps.refused() - steps.unconfirmed();
    tally.refused = steps.refused();
    tally.unconfirmed = steps.unconfirmed();
    tally.leftOut = result.leftOut;
    // A halt ends the run with a summary that names the last post sent.
    if (result.end == UploadRunEnd::Halted) {
        writeMessage(console.out, HaltedSummary(tally, steps.lastSent()));
        return false;
    }
    // When the run stopped before the end, the resume advice is built from the stopped post's
    // journal state and its last failure, with the current time to measure the service's
    // comeBackAt against.
    if (result.end != UploadRunEnd::AllDone) {
        StoppedPost stopped;
        stopped.index = steps.current();
        JournalRecord record;
        QString error;
        Journal().lookup(ServiceJournalScope(),
                         PublishJournal::identity(posts->Item(stopped.index).get()), &record,
                         &error);
        const PostFailure failure = LastPostFailure();
        stopped.nothingSent = failure.nothingSent;
        stopped.refused = failure.refused;
        stopped.comeBackAt = failure.comeBackAt;
        stopped.journalSending = record.state == PublishState::Sending;
        stopped.journalRefused = record.state == PublishState::Refused;
        stopped.journalRefusal = record.refusal;
        writeMessage(
            console.out,
            NotPublishedSummary(tally, stopped.index,
                                ResumeAdvice(arguments, stopped, QDateTime::currentDateTimeUtc())));
        return false;
    }
    // A stop index in the plan means it ends at an unconfirmed post; the user is offered the exact
    // commands to resend it or to skip it.
    if (plan->stopAt >= 0) {
        writeMessage(console.out, UnconfirmedStopSummary(PostName(posts, plan->stopAt),
                                                         ResendUnconfirmedCommand(arguments),
                                                         SkipUnconfirmedCommand(arguments)));
        if (tally.published > 0)
            writeMessage(console.out,
                         QStringLiteral("Published %1 posts before it.").arg(tally.published));
        return false;
    }
    writeMessage(console.out, FinishedSummary(tally, options.dryRun, plan->queue.size()));
    // True only when the run finished with no post refused or left unconfirmed.
    return steps.refused() == 0 && steps.unconfirmed() == 0;
}
