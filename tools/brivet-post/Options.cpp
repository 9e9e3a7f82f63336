#include "tools/brivet-post/Options.h"

#include "poster/service/modPostSender.h"
#include "poster/service/modPublishJournal.h"
#include "poster/service/modServiceAddress.h"

#include <QCommandLineParser>
#include <QRegularExpression>
#include <cmath>

double ParseDuration(const QString& text)
{
    // Accepts a whole or decimal number, then an optional unit of seconds, minutes or hours in any
    // case, then an optional trailing dot; the pattern is anchored at both ends, so any extra text
    // fails, and signs and exponents never match.
    static const QRegularExpression form(
        QStringLiteral("\\A\\s*(\\d+(?:\\.\\d+)?)\\s*(s|sec|secs|second|seconds|m|min|mins|minute|"
                       "minutes|h|hr|hrs|hour|hours)?\\.?\\s*\\z"),
        QRegularExpression::CaseInsensitiveOption);
    const QString trimmed = text.trimmed();
    // These two words mean no pause; they are checked before the pattern, which takes only
    // numbers.
    if (trimmed.compare(QStringLiteral("No wait"), Qt::CaseInsensitive) == 0 ||
        trimmed.compare(QStringLiteral("none"), Qt::CaseInsensitive) == 0)
        return 0;
    const auto match = form.match(trimmed);
    // -1 marks text that is not a duration, since every valid result is 0 or more.
    if (!match.hasMatch())
        return -1;
    const QString unit = match.captured(2).toLower();
    const double amount = match.captured(1).toDouble();
    // The unit is chosen by its first letter: hours start with h, minutes with m, and a missing
    // unit or any unit of seconds falls through. Examples: "5 min." gives 5 × 60 = 300, "1.5 h"
    // gives 5400, and "90" gives 90.
    if (unit.startsWith(QLatin1Char('h')))
        return amount * 3600;
    if (unit.startsWith(QLatin1Char('m')))
        return amount * 60;
    return amount;
}

// The converted value is written even when this returns false; false means the text is not an
// integer, overflows int, or is negative.
bool ParseCount(const QString& text, int* value)
{
    bool ok = false;
    *value = text.toInt(&ok);
    return ok && *value >= 0;
}

bool ParsePostOptions(const QStringList& arguments, PostOptions* options, QString* error)
{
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
    // This option has no default, so the wait is converted only when given and otherwise keeps the
    // value already in options.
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
    // Only the options added here are recognised; parse reports any other as an error.
    parser.addOptions({address, caFile, user, passwordFile, remembered, retries, retryWait,
                       maxRetryWait, wait, keepGoing, skip, maxTime, dryRun, journal,
                       resendUnconfirmed, skipUnconfirmed, publishAgain, publishChanged, report});
    parser.addPositionalArgument(QStringLiteral("DIARY-FILE"),
                                 QStringLiteral("the diary export file to publish"));
    // Stores the message and returns false, so each check can end in a single return.
    const auto fail = [error](const QString& text) {
        *error = text;
        return false;
    };
    // parse is used rather than process, so help and errors come back to the caller instead of
    // ending the program.
    if (!parser.parse(arguments))
        return fail(parser.errorText());
    // Help is answered before the diary file is required, so --help alone succeeds.
    if (parser.isSet(QStringLiteral("help"))) {
        options->help = true;
        options->helpText = parser.helpText();
        return true;
    }
    if (parser.positionalArguments().size() != 1)
        return fail(QStringLiteral("give exactly one diary file (see --help)"));
    options->diaryFile = parser.positionalArguments().first();
    // Options declared with a default value return that default from value when not given, so
    // these conversions always run; the error reported is the first one in the order of these
    // checks.
    int retryCount = 0;
    if (!ParseCount(parser.value(retries), &retryCount))
        return fail(QStringLiteral("--retries takes a whole number from 0"));
    if (!ParseCount(parser.value(skip), &options->skip))
        return fail(QStringLiteral("--skip takes a whole number from 0"));
    options->retry.automaticRetries = retryCount;
    bool ok = false;
    options->retry.retryWait = parser.value(retryWait).toDouble(&ok);
    // isfinite rejects infinite and NaN results, and the sign test rejects negative waits.
    if (!ok || options->retry.retryWait < 0 || !std::isfinite(options->retry.retryWait))
        return fail(QStringLiteral("--retry-wait takes a number of seconds from 0"));
    options->retry.maxRetryWait = parser.value(maxRetryWait).toDouble(&ok);
    if (!ok || options->retry.maxRetryWait < 0 || !std::isfinite(options->retry.maxRetryWait))
        return fail(QStringLiteral("--max-retry-wait takes a number of seconds from 0"));
    options->keepGoing = parser.isSet(keepGoing);
    if (parser.isSet(wait)) {
        options->wait = ParseDuration(parser.value(wait));
        if (options->wait < 0)
            return fail(QStringLiteral("--wait takes seconds or a time such as \"5 min.\""));
    }
    // Zero is refused because PostOptions uses 0 for a time limit that was not given.
    if (parser.isSet(maxTime) &&
        (!ParseCount(parser.value(maxTime), &options->maxTime) || options->maxTime == 0))
        return fail(QStringLiteral("--max-time takes a whole number of seconds above 0"));
    // Keeps an option given with an empty value apart from an absent one; PostOptionsConflict
    // relies on this to catch an empty --journal.
    const auto given = [&parser](const QCommandLineOption& option) {
        return parser.isSet(option) ? std::optional<QString>(parser.value(option)) : std::nullopt;
    };
    options->serviceAddress = given(address);
    options->caCertificate = given(caFile);
    options->journal = given(journal);
    options->report = given(report);
    options->passwordFile = given(passwordFile);
    // value returns an empty string when --user is absent.
    options->user = parser.value(user);
    options->remembered = parser.isSet(remembered);
    options->dryRun = parser.isSet(dryRun);
    options->resendUnconfirmed = parser.isSet(resendUnconfirmed);
    options->skipUnconfirmed = parser.isSet(skipUnconfirmed);
    options->publishAgain = parser.isSet(publishAgain);
    options->publishChanged = parser.isSet(publishChanged);
    return true;
}

// The checks run in this order and the first conflict found is returned; an empty string means
// none.
QString PostOptionsConflict(const PostOptions& options)
{
    if (options.resendUnconfirmed && options.skipUnconfirmed)
        return QStringLiteral("give --resend-unconfirmed or --skip-unconfirmed, not both");
    if (options.dryRun && options.report)
        return QStringLiteral("--dry-run writes nothing, so it takes no --report");
    if (options.journal && options.journal->isEmpty())
        return QStringLiteral("--journal takes a file name");
    return {};
}
