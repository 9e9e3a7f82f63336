#pragma once
// The commands that brivet-post advises when a run stops: this run's command line with
// options changed, and the advice that names the one that goes on.
#include <QDateTime>
#include <QString>
#include <QStringList>

// The command line of arguments (the program's name first; file names as the bytes the
// user gave) with the options changed: each of drop taken out (with its value when it
// takes one), each of add put in before the diary file. Quoted for the shell.
QString ResumeCommand(const QStringList& arguments, const QStringList& drop,
                      const QStringList& add);

// What is known of the post that a run stopped at.
struct StoppedPost
{
    int index = 0;               // in the file
    bool nothingSent = false;    // the journal stopped it before its request
    bool refused = false;        // the service refused it in this run
    bool journalSending = false; // the journal holds it as unconfirmed
    bool journalRefused = false; // the journal holds it as refused
    QString journalRefusal;      // why the service refused it after it may have been stored
    QDateTime comeBackAt;        // UTC; when the service asked for a pause
};

// The advice on how to go on after the post, with the command that does.
QString ResumeAdvice(const QStringList& arguments, const StoppedPost& post, const QDateTime& now);
// The two commands for a post left unconfirmed by an earlier run: the one that sends it
// again, and the one that leaves it out.
QString ResendUnconfirmedCommand(const QStringList& arguments);
QString SkipUnconfirmedCommand(const QStringList& arguments);
