#pragma once
// What brivet-post says before and after a run over the posts of a diary file.
#include "support/diary/DiaryPost.h"
#include "tools/brivet-post/JournalPlan.h"

#include <QString>
#include <QStringList>

// "Post 2 of 5 (2010-03-06 10:00:00, "Title")", numbered by the post's place in the file.
QString PostName(const IDiaryPostList* posts, int index);

// The lines before a run: posts published again or left out, changed, unconfirmed left out.
QStringList PlanSummary(const IDiaryPostList* posts, const JournalPlan& plan, bool publishAgain,
                        bool publishChanged);

// The counts of a run that has ended.
struct RunTally
{
    int total = 0;       // posts of the file
    int published = 0;   // in this run
    int refused = 0;     // refused and passed over (--keep-going)
    int unconfirmed = 0; // may have been stored and passed over
    int leftOut = 0;     // found published when their turn came
};

// The last line of a run that published every post of its queue (or showed it: dryRun).
QString FinishedSummary(const RunTally& tally, bool dryRun, int queued);
// A run that stopped because the journal could not record the post that went out last.
QString HaltedSummary(const RunTally& tally, int lastSent);
// A run that stopped at a post that was not published, with the advice how to go on.
QString NotPublishedSummary(const RunTally& tally, int index, const QString& advice);
// A run that stopped before a post that an earlier run left unconfirmed.
QString UnconfirmedStopSummary(const QString& postName, const QString& resendCommand,
                               const QString& skipCommand);
