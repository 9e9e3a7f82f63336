// brivet-post: publishes the posts of one diary file on Brivet without a window, with
// the same client code as the program. Reports go to standard error instead of boxes.
#include "platform/com/ClassRegistry.h"
#include "platform/process/ProcessTempFolder.h"
#include "platform/process/ResourceLimits.h"
#include "platform/process/TerminationSignals.h"
#include "platform/text/ControlCharacters.h"
#include "platform/text/FileNameBytes.h"
#include "platform/ui/MsgBox.h"
#include "poster/convert/modConverter.h"
#include "poster/service/ErrorReporter.h"
#include "poster/service/RetryPolicy.h"
#include "poster/service/modPasswordCryptor.h"
#include "poster/service/modPostSender.h"
#include "poster/service/modServiceAddress.h"
#include "poster/workflow/UploadRun.h"
#include "poster/workflow/modApp.h"
#include "support/diary/DiaryFileReader.h"
#include "support/settings/SettingsStore.h"
#include "tools/brivet-post/JournalPlan.h"
#include "tools/common/SecretInput.h"
#include "tools/common/ShellQuote.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <termios.h>
#include <unistd.h>

namespace {
constexpr int ExitPublished = 0;
constexpr int ExitPostsLeft = 1;
constexpr int ExitBadArguments = 2;

void write(FILE* stream, const QString& text)
{
    // In pieces: a dry run's body may be hundreds of megabytes, and a whole copy of it in
    // the local encoding could be the allocation that runs out of memory. A piece never
    // ends between the halves of a surrogate pair, so the bytes are those of the whole.
    constexpr qsizetype Piece = qsizetype(1) << 20;
    for (qsizetype done = 0; done < text.size();) {
        qsizetype length = std::min(Piece, text.size() - done);
        if (done + length < text.size() && text[done + length - 1].isHighSurrogate())
            ++length;
        const QByteArray bytes = QStringView(text).sliced(done, length).toLocal8Bit();
        std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
        done += length;
    }
    std::fputc('\n', stream);
    std::fflush(stream);
}

// Why a post could not be prepared when memory ran out on the way.
RuntimeError outOfMemory(const IDiaryPost* post)
{
    return RuntimeError(ErrOutOfMemory, QStringLiteral("brivet-post"),
                        QStringLiteral("Out of memory while preparing the post (%1 characters)%2.")
                            .arg(post->BodyLength())
                            .arg(MemoryLimitNote()));
}

// A message line. Its texts may come from the server or the diary file, so their control
// characters are shown as escapes rather than obeyed by the terminal.
void out(FILE* stream, const QString& text)
{
    write(stream, escapeControlCharacters(text, true));
}

int bad(const QString& text)
{
    out(stderr, QStringLiteral("brivet-post: ") + text);
    return ExitBadArguments;
}

// Reads a line from the terminal with echo off; false when there is no terminal.
bool askPassword(const QString& prompt, QString* password)
{
    FILE* tty = std::fopen("/dev/tty", "r+");
    if (!tty)
        return false;
    termios saved{};
    const int fd = fileno(tty);
    if (tcgetattr(fd, &saved) != 0) {
        std::fclose(tty);
        return false;
    }
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(fd, TCSAFLUSH, &quiet);
    std::fputs(escapeControlCharacters(prompt).toLocal8Bit().constData(), tty);
    std::fflush(tty);
    QByteArray line;
    for (int c = std::fgetc(tty); c != EOF && c != '\n'; c = std::fgetc(tty))
        line.append(static_cast<char>(c));
    tcsetattr(fd, TCSAFLUSH, &saved);
    std::fputc('\n', tty);
    std::fclose(tty);
    *password = QString::fromLocal8Bit(line);
    line.fill('\0');
    return true;
}

// What the last report said, for the run's report file.
QString& LastReportText()
{
    static QString text;
    return text;
}

// Sleeps for seconds, or until the program is told to end; false then.
bool pause(double seconds)
{
    QElapsedTimer timer;
    timer.start();
    const qint64 total = static_cast<qint64>(seconds * 1000);
    while (timer.elapsed() < total) {
        if (TerminationRequested())
            return false;
        QThread::msleep(static_cast<unsigned long>(std::min<qint64>(100, total - timer.elapsed())));
    }
    return !TerminationRequested();
}

// Waits out a countdown (the client's automatic retries of a transient failure) and
// answers Retry; every other box, with nobody to answer it, gives up.
ErrorReporter::Sink consoleSink()
{
    return [](const ErrorReport& report) {
        out(stderr, report.text);
        if (report.wait > 0 || report.attempt > 0)
            return pause(report.wait) ? vbRetry : vbCancel;
        LastReportText() = report.text;
        return report.requestUrl.isEmpty() ? vbOK : vbCancel;
    };
}

// A duration in seconds: "90", "2.5", "30 s", "5 min.", "1 hr.", "No wait"; -1 when it
// is none of these.
double parseDuration(const QString& text)
{
    static const QRegularExpression form(
        QStringLiteral("\\A\\s*(\\d+(?:\\.\\d+)?)\\s*(s|sec|secs|second|seconds|m|min|mins|minute|"
                       "minutes|h|hr|hrs|hour|hours)?\\.?\\s*\\z"),
        QRegularExpression::CaseInsensitiveOption);
    const QString trimmed = text.trimmed();
    if (trimmed.compare(QStringLiteral("No wait"), Qt::CaseInsensitive) == 0 ||
        trimmed.compare(QStringLiteral("none"), Qt::CaseInsensitive) == 0)
        return 0;
    const auto match = form.match(trimmed);
    if (!match.hasMatch())
        return -1;
    const QString unit = match.captured(2).toLower();
    const double amount = match.captured(1).toDouble();
    if (unit.startsWith(QLatin1Char('h')))
        return amount * 3600;
    if (unit.startsWith(QLatin1Char('m')))
        return amount * 60;
    return amount;
}

// The program's arguments, each file name as the bytes the user gave.
QStringList& Arguments()
{
    static QStringList arguments;
    return arguments;
}

// This run's command line with the options changed as given: each of drop taken out
// (with its value when it takes one), each of add put in before the diary file.
QString commandLine(const QStringList& drop, const QStringList& add)
{
    static const QStringList takesValue = {QStringLiteral("--service-address"),
                                           QStringLiteral("--ca-certificate"),
                                           QStringLiteral("--user"),
                                           QStringLiteral("--password-file"),
                                           QStringLiteral("--retries"),
                                           QStringLiteral("--retry-wait"),
                                           QStringLiteral("--max-retry-wait"),
                                           QStringLiteral("--wait"),
                                           QStringLiteral("--skip"),
                                           QStringLiteral("--max-time"),
                                           QStringLiteral("--journal"),
                                           QStringLiteral("--report")};
    const QStringList& arguments = Arguments();
    QStringList words{arguments.value(0)};
    QStringList rest;
    bool optionsEnded = false;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        const QString name = argument.section(QLatin1Char('='), 0, 0);
        if (optionsEnded || !argument.startsWith(QLatin1Char('-')) ||
            argument == QLatin1String("-")) {
            rest << argument;
            continue;
        }
        if (argument == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        const bool separateValue =
            takesValue.contains(name) && !argument.contains(QLatin1Char('='));
        if (drop.contains(name)) {
            if (separateValue)
                ++i;
            continue;
        }
        words << argument;
        if (separateValue && i + 1 < arguments.size())
            words << arguments[++i];
    }
    for (const QString& option : add)
        if (!words.contains(option))
            words << option;
    if (!rest.isEmpty())
        words << QStringLiteral("--") << rest;
    return ShellAdvice(words);
}

QString postName(const IDiaryPostList* posts, int index)
{
    const auto post = posts->Item(index);
    return QStringLiteral("Post %1 of %2 (%3%4)")
        .arg(index + 1)
        .arg(posts->Count())
        .arg(post->PostDate().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
             post->Title().isEmpty() ? QString() : QStringLiteral(", \"%1\"").arg(post->Title()));
}

// The run over the queued posts of the file; a published post is passed over from then
// on, as the window's queue drops it. Posts are numbered by their place in the file.
class CommandLineRun : public UploadRunSteps
{
public:
    CommandLineRun(const IDiaryPostList* posts, const QList<int>& queue, bool dryRun,
                   QList<PostReport>* reports, bool keepGoing, double wait)
        : m_posts(posts), m_queue(queue), m_dryRun(dryRun), m_reports(reports),
          m_keepGoing(keepGoing), m_wait(wait)
    {
    }
    int PostsLeft() const override { return static_cast<int>(m_queue.size()) - m_next; }
    void SelectFirstPost() override {}
    void ShowStatus(const QString& text) override
    {
        // A post left out has a line of its own (FirstPostLeftOut).
        if (text == StoppedStatus || text.startsWith(QStringLiteral("Left out post ")))
            return;
        out(stdout, text.startsWith(QStringLiteral("Uploading post "))
                        ? UploadingStatus(current() + 1, m_posts->Count())
                        : text);
    }
    void ProcessInput() override { QCoreApplication::processEvents(); }
    bool StopRequested() const override { return TerminationRequested(); }
    bool SendFirstPost() override
    {
        const ComPtr<IDiaryPost> post = m_posts->Item(current());
        if (m_dryRun) {
            try {
                // The body is data, printed as it would be sent, a piece at a time: the
                // request of a long body is never held whole.
                WriteEntryRequest(ConvertPostBodyLeavingBreaks(post->Body()), post->Title(),
                                  post->AdultOnly(), QStringLiteral("%PROFILE_ID%"), true,
                                  [](const char* bytes, qsizetype size) {
                                      std::fwrite(bytes, 1, static_cast<size_t>(size), stdout);
                                  });
                std::fputc('\n', stdout);
                std::fflush(stdout);
                return true;
            } catch (const RuntimeError& error) { // a body the converter refuses
                out(stderr,
                    ErrorReporter::RunTimeErrorText(error, QStringLiteral("Can't send post.")));
                return false;
            } catch (const std::bad_alloc&) {
                out(stderr, ErrorReporter::RunTimeErrorText(outOfMemory(post.get()),
                                                            QStringLiteral("Can't send post.")));
                return false;
            }
        }
        PostReport& report = (*m_reports)[current()];
        LastReportText().clear();
        bool published = false;
        try {
            published = SendPost(post, true, false);
        } catch (const RuntimeError& error) {
            LastReportText() =
                ErrorReporter::RunTimeErrorText(error, QStringLiteral("Can't send post."));
            out(stderr, LastReportText());
        } catch (const std::bad_alloc&) {
            LastReportText() = ErrorReporter::RunTimeErrorText(outOfMemory(post.get()),
                                                               QStringLiteral("Can't send post."));
            out(stderr, LastReportText());
        }
        JournalRecord record;
        QString error;
        if (published) {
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
            out(stdout, postName(m_posts, current()) +
                            QStringLiteral(" is left unconfirmed: the service may have stored "
                                           "it (see above)."));
            if ((LastPostFailure().unconfirmedAtRenewal || m_keepGoing) &&
                !TerminationRequested()) {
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
        return published;
    }
    bool FirstPostLeftOut() override
    {
        if (m_dryRun || !TakePostLeftOut())
            return false;
        // Published meanwhile: an identical post of the file went out in this run.
        JournalRecord record;
        QString error;
        const auto post = m_posts->Item(current());
        Journal().lookup(ServiceJournalScope(), PublishJournal::identity(post.get()), &record,
                         &error);
        (*m_reports)[current()] = {
            PostOutcome::PublishedBefore, record.entryId, record.publishedAt, {}};
        out(stdout, postName(m_posts, current()) +
                        QStringLiteral(" was not sent: the publish journal holds it as published "
                                       "(entry %1), as an identical post of the file was.")
                            .arg(record.entryId));
        return true;
    }
    bool SendingHalted() const override { return PublishingHalted(); }
    void RemoveFirstPost() override { ++m_next; }
    bool WaitBeforeNextPost() override { return pause(m_wait); }

    // Posts that the service refused and the run passed over (--keep-going).
    int refused() const { return m_refused; }
    // Posts that may have been stored and the run passed over, left unconfirmed.
    int unconfirmed() const { return m_unconfirmed; }

    // The file index of the first post left.
    int current() const { return m_queue.at(m_next); }
    // The file index of the post that left the queue last.
    int lastSent() const { return m_queue.at(m_next - 1); }

private:
    const IDiaryPostList* m_posts;
    QList<int> m_queue;
    int m_next = 0;
    bool m_dryRun;
    QList<PostReport>* m_reports;
    bool m_keepGoing;
    double m_wait;
    int m_refused = 0;
    int m_unconfirmed = 0;
};

// How the run goes beyond the journal's plan.
struct RunOptions
{
    bool dryRun = false;
    bool publishAgain = false;
    bool publishChanged = false;
    bool keepGoing = false; // a refused post is recorded and the run goes on
    double wait = 0;        // seconds between two posts
};

// Uploads the planned posts in order, stopping at the first that is not published (with
// keepGoing, at the first that is not published for another reason than a refusal).
// False when posts are left. Advice to go on names the exact command that does.
bool uploadPosts(const IDiaryPostList* posts, JournalPlan* plan, const RunOptions& options)
{
    const int total = posts->Count();
    if (plan->publishingAgain > 0)
        out(stdout, QStringLiteral("Publishing again %1 posts published before (the last of "
                                   "them on %2).")
                        .arg(plan->publishingAgain)
                        .arg(plan->lastPublished.toLocalTime().toString(Qt::ISODate)));
    if (plan->publishedBefore > 0)
        out(stdout, QStringLiteral("Left out %1 posts published before (the last of them on %2).")
                            .arg(plan->publishedBefore)
                            .arg(plan->lastPublished.toLocalTime().toString(Qt::ISODate)) +
                        (options.publishAgain ? QStringLiteral(" They were published again "
                                                               "already, by a run of this "
                                                               "choice that did not end.")
                                              : QString()));
    for (const ChangedPost& changed : plan->changed)
        out(stdout, postName(posts, changed.index) + QStringLiteral(" was ") +
                        ChangedPostText(changed) +
                        (options.publishChanged
                             ? QStringLiteral(": published as a new entry (--publish-changed); "
                                              "the entry published before stays.")
                             : QStringLiteral(": left out. To publish it as a new entry beside "
                                              "that one, run again with --publish-changed.")));
    if (plan->unconfirmedLeftOut > 0)
        out(stdout, QStringLiteral("Left out %1 unconfirmed posts (--skip-unconfirmed).")
                        .arg(plan->unconfirmedLeftOut));
    CommandLineRun steps(posts, plan->queue, options.dryRun, &plan->reports, options.keepGoing,
                         options.wait);
    const UploadRunResult result = RunUpload(steps, options.wait > 0 ? 2 : 1);
    const int published = result.published - steps.refused() - steps.unconfirmed();
    QString refusedNote =
        steps.refused() > 0
            ? QStringLiteral(" %1 refused by the service (see above), not published.")
                  .arg(steps.refused())
            : QString();
    if (steps.unconfirmed() > 0)
        refusedNote += QStringLiteral(" %1 left unconfirmed: the service may have stored them "
                                      "(see above); check them on Brivet, then send them again "
                                      "with --resend-unconfirmed or leave them out with "
                                      "--skip-unconfirmed.")
                           .arg(steps.unconfirmed());
    // Counted apart: posts that the journal found published when their turn came.
    const QString leftOut =
        result.leftOut > 0
            ? QStringLiteral(" %1 more were not sent: published before.").arg(result.leftOut)
            : QString();
    if (result.end == UploadRunEnd::Halted) {
        out(stdout, QStringLiteral("Stopped after post %1 of %2: it was published, but the "
                                   "publish journal could not record it (see above), so nothing "
                                   "more is sent. Published %3 posts in this run.%4 The journal "
                                   "holds the post as unconfirmed: do not send it again, but "
                                   "run again with --skip-unconfirmed once the journal can be "
                                   "written.")
                        .arg(steps.lastSent() + 1)
                        .arg(total)
                        .arg(published)
                        .arg(leftOut));
        return false;
    }
    if (result.end != UploadRunEnd::AllDone) {
        const int index = steps.current();
        JournalRecord record;
        QString error;
        Journal().lookup(ServiceJournalScope(), PublishJournal::identity(posts->Item(index).get()),
                         &record, &error);
        const PostFailure failure = LastPostFailure();
        QString advice;
        if (failure.nothingSent) {
            // The journal stopped it before its request: nothing of it can be on the service.
            advice = QStringLiteral("Nothing was sent for post %1. To go on once the publish "
                                    "journal can be written, run: %2")
                         .arg(index + 1)
                         .arg(commandLine({QStringLiteral("--publish-again")}, {}));
        } else if (record.state == PublishState::Sending && !record.refusal.isEmpty()) {
            advice =
                QStringLiteral("Post %1 is unconfirmed: the service may have stored it (an "
                               "answer was lost), and then refused it (%2). Check it on "
                               "Brivet; to send it again with the same request, run: %3")
                    .arg(index + 1)
                    .arg(record.refusal, commandLine({QStringLiteral("--skip-unconfirmed")},
                                                     {QStringLiteral("--resend-unconfirmed")}));
        } else if (record.state == PublishState::Refused || failure.refused) {
            advice = QStringLiteral("The service refused post %1, so sending it again as it is "
                                    "cannot help: change it in the file. To publish the posts "
                                    "after it, run: %2")
                         .arg(index + 1)
                         .arg(commandLine({QStringLiteral("--publish-again")},
                                          {QStringLiteral("--keep-going")}));
        } else if (record.state == PublishState::Sending) {
            advice = QStringLiteral("Post %1 is unconfirmed: the service may have stored it. To "
                                    "go on, sending it again with the same request (a service "
                                    "that recognises the request does not store it twice), "
                                    "run: %2")
                         .arg(index + 1)
                         .arg(commandLine({QStringLiteral("--skip-unconfirmed"),
                                           QStringLiteral("--publish-again")},
                                          {QStringLiteral("--resend-unconfirmed")}));
        } else {
            advice = QStringLiteral("To go on, run: %1")
                         .arg(commandLine({QStringLiteral("--publish-again")}, {}));
        }
        if (failure.comeBackAt.isValid())
            advice = QStringLiteral("The service asked for a pause: go on not before %1. ")
                         .arg(ComeBackText(failure.comeBackAt, QDateTime::currentDateTimeUtc())) +
                     advice;
        out(stdout, QStringLiteral("Post %1 of %2 was not published; %3 published in this run.%4 ")
                            .arg(index + 1)
                            .arg(total)
                            .arg(published)
                            .arg(refusedNote) +
                        advice);
        return false;
    }
    if (plan->stopAt >= 0) {
        out(stdout,
            postName(posts, plan->stopAt) +
                QStringLiteral(" is unconfirmed: the program stopped or lost the service's answer "
                               "while sending it, so Brivet may have stored it. Check it on "
                               "Brivet, then send it again with the same request (a service "
                               "that recognises the request's nonce does not store it twice): "
                               "%1\nor leave it out: %2")
                    .arg(commandLine({QStringLiteral("--skip-unconfirmed"),
                                      QStringLiteral("--publish-again")},
                                     {QStringLiteral("--resend-unconfirmed")}),
                         commandLine({QStringLiteral("--resend-unconfirmed"),
                                      QStringLiteral("--publish-again")},
                                     {QStringLiteral("--skip-unconfirmed")})));
        if (published > 0)
            out(stdout, QStringLiteral("Published %1 posts before it.").arg(published));
        return false;
    }
    out(stdout, options.dryRun
                    ? QStringLiteral("Dry run: %1 of %2 posts shown, nothing sent.")
                          .arg(plan->queue.size())
                          .arg(total)
                    : QStringLiteral("Published %1 of %2 posts.").arg(published).arg(total) +
                          leftOut + refusedNote);
    return steps.refused() == 0 && steps.unconfirmed() == 0;
}

// A value that the logon window stored in the program's main settings section.
QString rememberedValue(const QString& key)
{
    QVariant value;
    const auto store = createObject<ISettingsStore>(CLSID_SettingsStore);
    if (FAILED(store->GetValue(QString(), key, skText, QString(), App(), true, &value)))
        return {};
    return value.toString();
}

bool parseCount(const QString& text, int* value)
{
    bool ok = false;
    *value = text.toInt(&ok);
    return ok && *value >= 0;
}
} // namespace

int runProgram(int argc, char* argv[])
{
    // Taken out of the environment at once, so that no child (wget) inherits it.
    const QString environmentPassword = takeEnvironmentSecret("BRIVET_PASSWORD");
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(App().EXEName);
    QCoreApplication::setOrganizationName(App().CompanyName);
    // SIGTERM, SIGINT and SIGHUP stop the request in flight and the run; the temporary
    // files go as the program exits.
    InstallTerminationHandlers();
    RemoveStaleTempFolders();
    RegisterComponentClasses();

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Publishes every post of a diary export file on Brivet, in file order, and stops at "
        "the first post that is not published.\nThe password comes from the environment "
        "variable BRIVET_PASSWORD, from --password-file, or is asked on the terminal."));
    parser.addHelpOption();
    const QCommandLineOption address(QStringLiteral("service-address"),
                                     QStringLiteral("the service's address (http or https, no "
                                                    "trailing slash) instead of %1")
                                         .arg(ServiceBaseAddress()),
                                     QStringLiteral("URL"));
    const QCommandLineOption caFile(QStringLiteral("ca-certificate"),
                                    QStringLiteral("also trust the authority in this PEM file "
                                                   "for the service's certificate"),
                                    QStringLiteral("FILE"));
    const QCommandLineOption user(QStringLiteral("user"), QStringLiteral("the account's e-mail"),
                                  QStringLiteral("EMAIL"));
    const QCommandLineOption passwordFile(QStringLiteral("password-file"),
                                          QStringLiteral("read the password from this file"),
                                          QStringLiteral("FILE"));
    const QCommandLineOption retries(
        QStringLiteral("retries"),
        QStringLiteral("send a request that failed for a passing reason (no answer, the time "
                       "limit, HTTP 408, 429, 500, 502, 503, 504) again by itself, up to N "
                       "times, after a wait that doubles each time (default 0)"),
        QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption retryWait(
        QStringLiteral("retry-wait"),
        QStringLiteral("the wait before the first of those retries, in seconds; the k-th waits "
                       "W times 2^(k-1), at most 600 (default 10)"),
        QStringLiteral("W"), QStringLiteral("10"));
    const QCommandLineOption maxRetryWait(
        QStringLiteral("max-retry-wait"),
        QStringLiteral("wait as long as the service asks (Retry-After) up to S seconds; when "
                       "it asks for longer the run stops (default 3600)"),
        QStringLiteral("S"), QStringLiteral("3600"));
    const QCommandLineOption wait(
        QStringLiteral("wait"),
        QStringLiteral("pause between two posts, in seconds or as \"30 sec.\", \"5 min.\", "
                       "\"1 hr.\" (none after the last post; default none)"),
        QStringLiteral("DURATION"));
    const QCommandLineOption keepGoing(
        QStringLiteral("keep-going"),
        QStringLiteral("record a post that the service refuses and go on with the next; the "
                       "exit status is then 1"));
    const QCommandLineOption skip(QStringLiteral("skip"),
                                  QStringLiteral("start after the first N posts"),
                                  QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption maxTime(
        QStringLiteral("max-time"),
        QStringLiteral("stop a service request that has not ended after SECONDS (default %1)")
            .arg(ServiceTimeLimit()),
        QStringLiteral("SECONDS"));
    const QCommandLineOption dryRun(QStringLiteral("dry-run"),
                                    QStringLiteral("print each post's request body; send nothing"));
    const QCommandLineOption remembered(
        QStringLiteral("remembered"),
        QStringLiteral("use the user name and password that the logon window remembered "
                       "where none is given"));
    const QCommandLineOption journal(QStringLiteral("journal"),
                                     QStringLiteral("the publish journal to use instead of %1")
                                         .arg(PublishJournal::defaultPath()),
                                     QStringLiteral("FILE"));
    const QCommandLineOption resendUnconfirmed(
        QStringLiteral("resend-unconfirmed"),
        QStringLiteral("send a post that the journal holds as unconfirmed again, with the "
                       "request it went with"));
    const QCommandLineOption skipUnconfirmed(
        QStringLiteral("skip-unconfirmed"),
        QStringLiteral("leave out the posts that the journal holds as unconfirmed"));
    const QCommandLineOption publishAgain(
        QStringLiteral("publish-again"),
        QStringLiteral("publish again the posts that the journal holds as published (each "
                       "goes out once more and gets a record of its own)"));
    const QCommandLineOption publishChanged(
        QStringLiteral("publish-changed"),
        QStringLiteral("publish as new entries the posts changed since they were published "
                       "(the same date and time, other content); the entries published "
                       "before stay"));
    const QCommandLineOption report(QStringLiteral("report"),
                                    QStringLiteral("write a CSV line for every post of the file "
                                                   "after the run"),
                                    QStringLiteral("FILE"));
    parser.addOptions({address, caFile, user, passwordFile, remembered, retries, retryWait,
                       maxRetryWait, wait, keepGoing, skip, maxTime, dryRun, journal,
                       resendUnconfirmed, skipUnconfirmed, publishAgain, publishChanged, report});
    parser.addPositionalArgument(QStringLiteral("DIARY-FILE"),
                                 QStringLiteral("the diary export file to publish"));
    // Qt decodes the arguments as UTF-8 and loses every other byte of a file name.
    Arguments() = programArguments(argc, argv);
    if (!parser.parse(Arguments()))
        return bad(parser.errorText());
    if (parser.isSet(QStringLiteral("help"))) {
        out(stdout, parser.helpText());
        return ExitPublished;
    }
    if (parser.positionalArguments().size() != 1)
        return bad(QStringLiteral("give exactly one diary file (see --help)"));
    int retryCount = 0, skipCount = 0;
    if (!parseCount(parser.value(retries), &retryCount))
        return bad(QStringLiteral("--retries takes a whole number from 0"));
    if (!parseCount(parser.value(skip), &skipCount))
        return bad(QStringLiteral("--skip takes a whole number from 0"));
    RetrySettings retrySettings;
    retrySettings.automaticRetries = retryCount;
    bool ok = false;
    retrySettings.retryWait = parser.value(retryWait).toDouble(&ok);
    if (!ok || retrySettings.retryWait < 0 || !std::isfinite(retrySettings.retryWait))
        return bad(QStringLiteral("--retry-wait takes a number of seconds from 0"));
    retrySettings.maxRetryWait = parser.value(maxRetryWait).toDouble(&ok);
    if (!ok || retrySettings.maxRetryWait < 0 || !std::isfinite(retrySettings.maxRetryWait))
        return bad(QStringLiteral("--max-retry-wait takes a number of seconds from 0"));
    CurrentRetrySettings() = retrySettings;
    RunOptions runOptions;
    runOptions.keepGoing = parser.isSet(keepGoing);
    if (parser.isSet(wait)) {
        runOptions.wait = parseDuration(parser.value(wait));
        if (runOptions.wait < 0)
            return bad(QStringLiteral("--wait takes seconds or a time such as \"5 min.\""));
    }
    if (parser.isSet(maxTime)) {
        int seconds = 0;
        if (!parseCount(parser.value(maxTime), &seconds) || seconds == 0)
            return bad(QStringLiteral("--max-time takes a whole number of seconds above 0"));
        SetServiceTimeLimit(seconds);
    }
    QString error;
    if (parser.isSet(address) && !SetServiceBaseAddress(parser.value(address), &error))
        return bad(error);
    if (parser.isSet(caFile) && !SetExtraCACertificate(parser.value(caFile), &error))
        return bad(error);

    const auto reader = createObject<IDiaryFileReader>(CLSID_DiaryFileReader);
    const QString diary = parser.positionalArguments().first();
    if (!reader->LoadFile(diary))
        return bad(diary + QStringLiteral(": ") + reader->LastError());
    const ComPtr<IDiaryPostList> posts = reader->Posts();
    if (skipCount > posts->Count())
        return bad(QStringLiteral("--skip %1 is more than the file's %2 posts")
                       .arg(skipCount)
                       .arg(posts->Count()));

    const bool dry = parser.isSet(dryRun);
    if (parser.isSet(resendUnconfirmed) && parser.isSet(skipUnconfirmed))
        return bad(QStringLiteral("give --resend-unconfirmed or --skip-unconfirmed, not both"));
    if (dry && parser.isSet(report))
        return bad(QStringLiteral("--dry-run writes nothing, so it takes no --report"));
    if (parser.isSet(journal)) {
        if (parser.value(journal).isEmpty())
            return bad(QStringLiteral("--journal takes a file name"));
        if (const QString problem = JournalNameProblem(parser.value(journal)); !problem.isEmpty())
            return bad(QStringLiteral("--journal %1: %2").arg(parser.value(journal), problem));
        SetJournalPath(parser.value(journal));
    }
    if (dry) {
        LogonUserName = parser.value(user);
        if (LogonUserName.isEmpty() && parser.isSet(remembered))
            LogonUserName = rememberedValue(QStringLiteral("Username"));
        if (LogonUserName.isEmpty())
            out(stderr, QStringLiteral("brivet-post: no account given, so the publish journal "
                                       "cannot say which posts were published before"));
    } else {
        const bool useRemembered = parser.isSet(remembered);
        LogonUserName = parser.value(user);
        if (LogonUserName.isEmpty() && useRemembered)
            LogonUserName = rememberedValue(QStringLiteral("Username"));
        if (LogonUserName.isEmpty())
            return bad(useRemembered
                           ? QStringLiteral("no user name is remembered; give --user EMAIL")
                           : QStringLiteral("give the account with --user EMAIL"));
        if (parser.isSet(passwordFile)) {
            QString warning;
            if (!readPasswordFile(parser.value(passwordFile), &LogonPassword, &error, &warning))
                return bad(error);
            if (!warning.isEmpty())
                out(stderr, QStringLiteral("brivet-post: warning: ") + warning);
        } else if (!environmentPassword.isNull()) {
            LogonPassword = environmentPassword;
        } else if (useRemembered) {
            LogonPassword = DecodePassword(rememberedValue(QStringLiteral("Password")));
            if (LogonPassword.isEmpty())
                return bad(QStringLiteral("no password is remembered for this user; set "
                                          "BRIVET_PASSWORD or use --password-file"));
        } else if (!askPassword(QStringLiteral("Password for %1: ").arg(LogonUserName),
                                &LogonPassword)) {
            return bad(QStringLiteral("no password: set BRIVET_PASSWORD, use --password-file, "
                                      "or run on a terminal"));
        }
    }
    ErrorReporter::instance().setSink(consoleSink());

    // The program never publishes without its record, and only one program at a time
    // publishes with a journal; a dry run only reads it. The choices to publish again
    // that it completes are those made by a command, not in the window.
    Journal().setChoiceMaker(QStringLiteral("brivet-post"));
    JournalPlan plan;
    if (!OpenJournal(&error, dry) || (!dry && !ClaimJournal(&error))) {
        out(stderr, QStringLiteral("brivet-post: ") + error + QStringLiteral(" Nothing was sent."));
        return ExitPostsLeft;
    }
    if (!PlanRun(posts.get(), skipCount, ServiceJournalScope(), parser.isSet(resendUnconfirmed),
                 parser.isSet(skipUnconfirmed), parser.isSet(publishAgain),
                 parser.isSet(publishChanged), &plan, &error)) {
        out(stderr, QStringLiteral("brivet-post: the publish journal %1 cannot be read: %2. "
                                   "Nothing was sent.")
                        .arg(Journal().path(), error));
        return ExitPostsLeft;
    }
    runOptions.dryRun = dry;
    runOptions.publishAgain = parser.isSet(publishAgain);
    runOptions.publishChanged = parser.isSet(publishChanged);
    // The choice to publish again is the journal's before any post goes out.
    if (!dry && !AllowPublishingAgain(plan.chosen, &error)) {
        out(stderr, QStringLiteral("brivet-post: ") + error + QStringLiteral(" Nothing was sent."));
        return ExitPostsLeft;
    }
    const bool stopped = !uploadPosts(posts.get(), &plan, runOptions);
    // A run that ended by itself with every choice fulfilled closes them: the same
    // command again is then a new choice. A stopped run leaves them, so that its advice
    // or the same command completes them.
    if (!dry && !TerminationRequested() &&
        !Journal().closeFulfilledChoices(ServiceJournalScope(), &error))
        out(stderr, QStringLiteral("brivet-post: the publish journal %1 cannot record that the "
                                   "posts chosen to be published again were: %2.")
                        .arg(Journal().path(), error));
    if (parser.isSet(report) &&
        !WriteRunReport(parser.value(report), posts.get(), plan.reports, &error)) {
        out(stderr, QStringLiteral("brivet-post: cannot write the report %1: %2")
                        .arg(parser.value(report), error));
        return ExitPostsLeft;
    }
    if (TerminationRequested()) {
        out(stderr, QStringLiteral("brivet-post: stopped by signal %1.").arg(TerminationSignal()));
        return 128 + TerminationSignal();
    }
    return stopped ? ExitPostsLeft : ExitPublished;
}

int main(int argc, char* argv[])
{
    // Memory may run out anywhere a post's body is copied; where nothing nearer can say
    // which post it was, the program still ends with a message rather than an abort.
    try {
        return runProgram(argc, argv);
    } catch (const std::bad_alloc&) {
        // Nothing to spare for words: the limit's note is a few bytes, tried last.
        std::fputs("brivet-post: out of memory", stderr);
        try {
            std::fputs(MemoryLimitNote().toLocal8Bit().constData(), stderr);
        } catch (const std::bad_alloc&) {
        }
        std::fputs("\n", stderr);
        return ExitPostsLeft;
    }
}
