#pragma once
// brivet-post's view of the publish journal: which posts of the file go out in this run,
// with what its report says of each post.
#include "poster/service/RunReport.h"
#include "poster/service/modChangedPosts.h"
#include "poster/service/modPublishJournal.h"
#include "support/diary/DiaryPost.h"

#include <QList>
#include <QPair>
#include <QString>

struct JournalPlan
{
    QList<int> queue;          // indexes of the posts to send, in file order
    QList<PostReport> reports; // one per post of the file, from the journal
    int publishedBefore = 0;   // left out of the queue
    int publishingAgain = 0;   // queued to be published again, chosen now or before
    QList<QPair<const IDiaryPost*, qint64>> chosen; // the choices to record before sending
    QDateTime lastPublished;                        // the last of both
    int unconfirmedLeftOut = 0;                     // with skipUnconfirmed
    QList<ChangedPost> changed; // changed since published: left out unless publishChanged
    int stopAt = -1;            // the first unconfirmed post, when neither option is given
};

// Plans the run over the posts from index skip on. A post published before is left out,
// or queued and chosen for publishing again (publishAgain: chosen unless a choice of an
// earlier run is open for it); a post whose choice an earlier run recorded and did not
// fulfil is queued whatever publishAgain says. The new choices are in plan->chosen, for
// the caller to record before any post goes out. An unconfirmed post is sent
// again (resend), left out (skipUnconfirmed), or ends the queue before it (stopAt). A post
// changed since it was published is left out, or queued as a new post (publishChanged).
// False with the cause when the journal cannot be read.
bool PlanRun(const IDiaryPostList* posts, int skip, const JournalScope& scope, bool resend,
             bool skipUnconfirmed, bool publishAgain, bool publishChanged, JournalPlan* plan,
             QString* error);
