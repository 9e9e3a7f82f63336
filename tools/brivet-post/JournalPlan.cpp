/*
 * Plans one run from the publish journal. It reads every record for the scope, finds the posts
 * changed since they were published, then walks the posts in file order. For each post it fills a
 * report from the journal, and for each post from index skip on it decides whether the post is
 * queued, counted as left out, or ends the queue. The plan holds only indexes, counts and choices,
 * and the caller records the choices and does the sending.
 */
#include "tools/brivet-post/JournalPlan.h"

#include "poster/service/modPostSender.h"

#include <QHash>

bool PlanRun(const IDiaryPostList* posts, int skip, const JournalScope& scope, bool resend,
             bool skipUnconfirmed, bool publishAgain, bool publishChanged, JournalPlan* plan,
             QString* error)
{
    *plan = {};
    QHash<QByteArray, JournalRecord> known;
    if (!Journal().records(scope, &known, error))
        return false;
    const int count = posts->Count();
    // Posts before skip are marked so that change detection does not look at them.
    QList<bool> considered(count, true);
    for (int i = 0; i < skip && i < count; ++i)
        considered[i] = false;
    QList<ChangedPost> changed;
    if (!FindChangedPosts(posts, considered, scope, known, &changed, error))
        return false;
    QHash<int, ChangedPost> changedAt;
    for (const ChangedPost& post : changed)
        changedAt.insert(post.index, post);
    plan->reports.resize(count);
    for (int i = 0; i < count; ++i) {
        // A changed post is handled only in this branch and gets no journal report or count below;
        // once a stop has been set, it is not even listed.
        if (const auto found = changedAt.constFind(i); found != changedAt.cend()) {
            if (plan->stopAt >= 0)
                continue;
            plan->changed << *found;
            if (publishChanged)
                plan->queue << i;
            else
                plan->reports[i] = {PostOutcome::Changed, found->entryId, found->publishedAt,
                                    ChangedPostText(*found)};
            continue;
        }
        // With no journal records the identity is not computed at all; a post the journal lacks
        // gets a default-constructed record.
        const JournalRecord record =
            known.isEmpty() ? JournalRecord()
                            : known.value(PublishJournal::identity(posts->Item(i).get()));
        // Reports are filled before the skip and stop checks, so posts before skip and after a
        // stop still show their journal state.
        PostReport& report = plan->reports[i];
        if (record.state == PublishState::Published) {
            report = {PostOutcome::PublishedBefore, record.entryId, record.publishedAt, {}};
        } else if (record.state == PublishState::Sending) {
            report.outcome = PostOutcome::Unconfirmed;
            report.error = QStringLiteral("not confirmed: the program stopped or lost the "
                                          "service's answer while sending it");
            if (!record.refusal.isEmpty())
                report.error += QStringLiteral("; then refused: ") + record.refusal;
        } else if (record.state == PublishState::Refused) {
            // Refused in an earlier run: it goes again, and keeps its reason until then.
            report = {PostOutcome::Refused, {}, {}, record.refusal};
        }
        if (i < skip || plan->stopAt >= 0)
            continue;
        if (record.state == PublishState::Published) {
            // lastPublished is the latest publishedAt among the published posts considered,
            // whether they are queued again or left out.
            if (!plan->lastPublished.isValid() || record.publishedAt > plan->lastPublished)
                plan->lastPublished = record.publishedAt;
            // A choice recorded before and not yet fulfilled is completed, with the option
            // or without; one fulfilled and still open (its run was stopped or killed) is
            // not made again, so that the same command again sends no third copy.
            const bool waiting = record.chosenAgainst == record.id;
            if (waiting || (publishAgain && record.chosenAgainst == 0)) {
                ++plan->publishingAgain;
                if (!waiting)
                    plan->chosen.append({posts->Item(i).get(), record.id});
                plan->queue << i;
            } else {
                ++plan->publishedBefore;
            }
        } else if (record.state == PublishState::Sending && !resend) {
            if (skipUnconfirmed)
                ++plan->unconfirmedLeftOut;
            else
                plan->stopAt = i;
        } else {
            // Every other post is queued here, among them refused posts and, with resend,
            // unconfirmed ones.
            plan->queue << i;
        }
    }
    return true;
}
