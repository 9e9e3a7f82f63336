#pragma once
// brivet-post's command line, parsed into plain values; nothing is applied here.
#include "poster/service/RetryPolicy.h"

#include <QString>
#include <QStringList>
#include <optional>

struct PostOptions
{
    bool help = false;
    QString helpText;
    QString diaryFile;
    RetrySettings retry;
    int skip = 0;
    bool keepGoing = false;
    double wait = 0; // seconds between two posts
    int maxTime = 0; // seconds; 0 when not given
    std::optional<QString> serviceAddress, caCertificate, journal, report, passwordFile;
    QString user;
    bool remembered = false;
    bool dryRun = false;
    bool resendUnconfirmed = false;
    bool skipUnconfirmed = false;
    bool publishAgain = false;
    bool publishChanged = false;
};

// The options of the arguments (the program's name first). False with the message for the
// user when one is wrong, in the order the options are checked; help only fills helpText.
bool ParsePostOptions(const QStringList& arguments, PostOptions* options, QString* error);
// What is wrong with the options taken together (checked once the diary file is read);
// empty when nothing is.
QString PostOptionsConflict(const PostOptions& options);
// A duration in seconds: "90", "2.5", "30 s", "5 min.", "1 hr.", "No wait"; -1 when it
// is none of these.
double ParseDuration(const QString& text);
// A whole number from 0.
bool ParseCount(const QString& text, int* value);
