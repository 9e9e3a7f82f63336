/*
 * Builds the command lines suggested when a run stops by rewriting this run's arguments.
 * ResumeCommand drops and adds options and moves every positional argument behind "--".
 * ResumeAdvice picks one such command from what is known of the stopped post and wraps it in an
 * explanation. Quoting for the shell is done by ShellAdvice.
 */
#include "tools/brivet-post/ResumeCommand.h"

#include "poster/service/RetryPolicy.h"
#include "tools/common/ShellQuote.h"

QString ResumeCommand(const QStringList& arguments, const QStringList& drop, const QStringList& add)
{
    // These options may take their value as the next argument; for them, the next word is kept or
    // dropped together with the option.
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
    QStringList words{arguments.value(0)};
    QStringList rest;
    bool optionsEnded = false;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        // For "--skip=3" the name is "--skip", so drop matches both the joined and the separate
        // form.
        const QString name = argument.section(QLatin1Char('='), 0, 0);
        // Positional arguments, a lone "-", and everything after "--" are collected apart.
        if (optionsEnded || !argument.startsWith(QLatin1Char('-')) ||
            argument == QLatin1String("-")) {
            rest << argument;
            continue;
        }
        if (argument == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        // A value joined with '=' is already inside the argument, so only the separate form takes
        // the next one.
        const bool separateValue =
            takesValue.contains(name) && !argument.contains(QLatin1Char('='));
        if (drop.contains(name)) {
            if (separateValue)
                ++i;
            continue;
        }
        words << argument;
        // The next argument is taken as the value even if it begins with '-'; the bound check
        // stops an option given last without its value from reading past the end.
        if (separateValue && i + 1 < arguments.size())
            words << arguments[++i];
    }
    // An option already present is not added twice.
    for (const QString& option : add)
        if (!words.contains(option))
            words << option;
    // Positional arguments go last, behind "--", so added options come before the diary file and a
    // file name starting with '-' is not read as an option. Example: "prog --skip 3
    // --publish-again f", with --publish-again dropped and --keep-going added, gives prog --skip 3
    // --keep-going -- f.
    if (!rest.isEmpty())
        words << QStringLiteral("--") << rest;
    return ShellAdvice(words);
}

QString ResendUnconfirmedCommand(const QStringList& arguments)
{
    // Dropping --skip-unconfirmed avoids the pair that PostOptionsConflict refuses; dropping
    // --publish-again stops posts already published from being chosen again by PlanRun.
    return ResumeCommand(arguments,
                         {QStringLiteral("--skip-unconfirmed"), QStringLiteral("--publish-again")},
                         {QStringLiteral("--resend-unconfirmed")});
}

QString SkipUnconfirmedCommand(const QStringList& arguments)
{
    return ResumeCommand(
        arguments, {QStringLiteral("--resend-unconfirmed"), QStringLiteral("--publish-again")},
        {QStringLiteral("--skip-unconfirmed")});
}

QString ResumeAdvice(const QStringList& arguments, const StoppedPost& post, const QDateTime& now)
{
    // The order of the branches matters: a post stopped before its request comes first, and an
    // unconfirmed post with a later refusal is handled before a plain refusal.
    QString advice;
    if (post.nothingSent) {
        // The journal stopped it before its request: nothing of it can be on the service.
        advice = QStringLiteral("Nothing was sent for post %1. To go on once the publish "
                                "journal can be written, run: %2")
                     .arg(post.index + 1)
                     .arg(ResumeCommand(arguments, {QStringLiteral("--publish-again")}, {}));
    } else if (post.journalSending && !post.journalRefusal.isEmpty()) {
        // arg with two strings substitutes in one pass, so a % sequence inside the refusal text is
        // not replaced in turn.
        advice = QStringLiteral("Post %1 is unconfirmed: the service may have stored it (an "
                                "answer was lost), and then refused it (%2). Check it on "
                                "Brivet; to send it again with the same request, run: %3")
                     .arg(post.index + 1)
                     .arg(post.journalRefusal,
                          ResumeCommand(arguments, {QStringLiteral("--skip-unconfirmed")},
                                        {QStringLiteral("--resend-unconfirmed")}));
    } else if (post.journalRefused || post.refused) {
        // Adding --keep-going lets the next run record the refused post and go on past it, since
        // sending it unchanged would be refused again.
        advice = QStringLiteral("The service refused post %1, so sending it again as it is "
                                "cannot help: change it in the file. To publish the posts "
                                "after it, run: %2")
                     .arg(post.index + 1)
                     .arg(ResumeCommand(arguments, {QStringLiteral("--publish-again")},
                                        {QStringLiteral("--keep-going")}));
    } else if (post.journalSending) {
        advice = QStringLiteral("Post %1 is unconfirmed: the service may have stored it. To "
                                "go on, sending it again with the same request (a service "
                                "that recognises the request does not store it twice), "
                                "run: %2")
                     .arg(post.index + 1)
                     .arg(ResendUnconfirmedCommand(arguments));
    } else {
        advice = QStringLiteral("To go on, run: %1")
                     .arg(ResumeCommand(arguments, {QStringLiteral("--publish-again")}, {}));
    }
    // The pause notice is put in front of whichever advice was chosen.
    if (post.comeBackAt.isValid())
        advice = QStringLiteral("The service asked for a pause: go on not before %1. ")
                     .arg(ComeBackText(post.comeBackAt, now)) +
                 advice;
    return advice;
}
