// brivet-post: publishes the posts of one diary file on Brivet without a window, with
// the same client code as the program. Reports go to standard error instead of boxes.
// Its pieces beside this file: Options (the command line), JournalPlan (which posts go
// out), CommandLineRun (the run), RunSummary (what it says) and ResumeCommand (how to go
// on).
#include "platform/com/ClassRegistry.h"
#include "platform/process/ProcessTempFolder.h"
#include "platform/process/ResourceLimits.h"
#include "platform/process/TerminationSignals.h"
#include "platform/text/FileNameBytes.h"
#include "poster/service/ErrorReporter.h"
#include "poster/service/modApp.h"
#include "poster/service/modPasswordCryptor.h"
#include "poster/service/modPostSender.h"
#include "poster/service/modPublishJournal.h"
#include "poster/service/modServiceAddress.h"
#include "support/diary/DiaryFileReader.h"
#include "support/settings/SettingsStore.h"
#include "tools/brivet-post/CommandLineRun.h"
#include "tools/brivet-post/JournalPlan.h"
#include "tools/brivet-post/Options.h"
#include "tools/common/ConsoleOutput.h"
#include "tools/common/SecretInput.h"

#include <QCoreApplication>
#include <cstdio>
#include <new>

namespace {
constexpr int ExitPublished = 0;
constexpr int ExitPostsLeft = 1;
constexpr int ExitBadArguments = 2;

int bad(const QString& text)
{
    writeMessage(stderr, QStringLiteral("brivet-post: ") + text);
    return ExitBadArguments;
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

    // Qt decodes the arguments as UTF-8 and loses every other byte of a file name.
    const QStringList arguments = programArguments(argc, argv);
    PostOptions options;
    QString error;
    if (!ParsePostOptions(arguments, &options, &error))
        return bad(error);
    if (options.help) {
        writeMessage(stdout, options.helpText);
        return ExitPublished;
    }
    CurrentRetrySettings() = options.retry;
    if (options.maxTime > 0)
        SetServiceTimeLimit(options.maxTime);
    if (options.serviceAddress && !SetServiceBaseAddress(*options.serviceAddress, &error))
        return bad(error);
    if (options.caCertificate && !SetExtraCACertificate(*options.caCertificate, &error))
        return bad(error);

    const auto reader = createObject<IDiaryFileReader>(CLSID_DiaryFileReader);
    if (!reader->LoadFile(options.diaryFile))
        return bad(options.diaryFile + QStringLiteral(": ") + reader->LastError());
    const ComPtr<IDiaryPostList> posts = reader->Posts();
    if (options.skip > posts->Count())
        return bad(QStringLiteral("--skip %1 is more than the file's %2 posts")
                       .arg(options.skip)
                       .arg(posts->Count()));

    const bool dry = options.dryRun;
    if (const QString conflict = PostOptionsConflict(options); !conflict.isEmpty())
        return bad(conflict);
    if (options.journal) {
        if (const QString problem = JournalNameProblem(*options.journal); !problem.isEmpty())
            return bad(QStringLiteral("--journal %1: %2").arg(*options.journal, problem));
        SetJournalPath(*options.journal);
    }
    LogonUserName = options.user;
    if (LogonUserName.isEmpty() && options.remembered)
        LogonUserName = rememberedValue(QStringLiteral("Username"));
    if (dry) {
        if (LogonUserName.isEmpty())
            writeMessage(stderr, QStringLiteral("brivet-post: no account given, so the publish "
                                                "journal cannot say which posts were published "
                                                "before"));
    } else {
        if (LogonUserName.isEmpty())
            return bad(options.remembered
                           ? QStringLiteral("no user name is remembered; give --user EMAIL")
                           : QStringLiteral("give the account with --user EMAIL"));
        if (options.passwordFile) {
            QString warning;
            if (!readPasswordFile(*options.passwordFile, &LogonPassword, &error, &warning))
                return bad(error);
            if (!warning.isEmpty())
                writeMessage(stderr, QStringLiteral("brivet-post: warning: ") + warning);
        } else if (!environmentPassword.isNull()) {
            LogonPassword = environmentPassword;
        } else if (options.remembered) {
            LogonPassword = DecodePassword(rememberedValue(QStringLiteral("Password")));
            if (LogonPassword.isEmpty())
                return bad(QStringLiteral("no password is remembered for this user; set "
                                          "BRIVET_PASSWORD or use --password-file"));
        } else if (!askTerminalSecret(QStringLiteral("Password for %1: ").arg(LogonUserName),
                                      &LogonPassword)) {
            return bad(QStringLiteral("no password: set BRIVET_PASSWORD, use --password-file, "
                                      "or run on a terminal"));
        }
    }
    const Console console;
    ErrorReporter::instance().setSink(ConsoleSink(console));

    // The program never publishes without its record, and only one program at a time
    // publishes with a journal; a dry run only reads it. The choices to publish again
    // that it completes are those made by a command, not in the window.
    Journal().setChoiceMaker(QStringLiteral("brivet-post"));
    JournalPlan plan;
    if (!OpenJournal(&error, dry) || (!dry && !ClaimJournal(&error))) {
        writeMessage(stderr, QStringLiteral("brivet-post: ") + error +
                                 QStringLiteral(" Nothing was sent."));
        return ExitPostsLeft;
    }
    if (!PlanRun(posts.get(), options.skip, ServiceJournalScope(), options.resendUnconfirmed,
                 options.skipUnconfirmed, options.publishAgain, options.publishChanged, &plan,
                 &error)) {
        writeMessage(stderr, QStringLiteral("brivet-post: the publish journal %1 cannot be read: "
                                            "%2. Nothing was sent.")
                                 .arg(Journal().path(), error));
        return ExitPostsLeft;
    }
    RunOptions runOptions;
    runOptions.dryRun = dry;
    runOptions.publishAgain = options.publishAgain;
    runOptions.publishChanged = options.publishChanged;
    runOptions.keepGoing = options.keepGoing;
    runOptions.wait = options.wait;
    // The choice to publish again is the journal's before any post goes out.
    if (!dry && !AllowPublishingAgain(plan.chosen, &error)) {
        writeMessage(stderr, QStringLiteral("brivet-post: ") + error +
                                 QStringLiteral(" Nothing was sent."));
        return ExitPostsLeft;
    }
    const bool stopped = !UploadPosts(console, posts.get(), &plan, runOptions, arguments);
    // A run that ended by itself with every choice fulfilled closes them: the same
    // command again is then a new choice. A stopped run leaves them, so that its advice
    // or the same command completes them.
    if (!dry && !TerminationRequested() &&
        !Journal().closeFulfilledChoices(ServiceJournalScope(), &error))
        writeMessage(stderr, QStringLiteral("brivet-post: the publish journal %1 cannot record "
                                            "that the posts chosen to be published again were: "
                                            "%2.")
                                 .arg(Journal().path(), error));
    if (options.report && !WriteRunReport(*options.report, posts.get(), plan.reports, &error)) {
        writeMessage(stderr, QStringLiteral("brivet-post: cannot write the report %1: %2")
                                 .arg(*options.report, error));
        return ExitPostsLeft;
    }
    if (TerminationRequested()) {
        writeMessage(stderr,
                     QStringLiteral("brivet-post: stopped by signal %1.").arg(TerminationSignal()));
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
