#include "tools/brivet-post/JournalPlan.h"

#include "poster/service/modPostSender.h"

#include <QHash>

bool PlanRun(const IDiaryPostList* posts, int skip, const JournalScope& scope, bool resend,
             bool skipUnconfirmed, bool publishAgain, JournalPlan* plan, QString* error)
{
    *plan = {};
    QHash<QByteArray, JournalRecord> known;
    if (!Journal().records(scope, &known, error))
        return false;
    const int count = posts->Count();
    plan->reports.resize(count);
    for (int i = 0; i < count; ++i) {
        const JournalRecord record =
            known.isEmpty() ? JournalRecord()
                            : known.value(PublishJournal::identity(posts->Item(i).get()));
        PostReport& report = plan->reports[i];
        if (record.state == PublishState::Published) {
            report = {PostOutcome::PublishedBefore, record.entryId, record.publishedAt, {}};
        } else if (record.state == PublishState::Sending) {
            report.outcome = PostOutcome::Unconfirmed;
            report.error = QStringLiteral("not confirmed: the program stopped or lost the "
                                          "service's answer while sending it");
        } else if (record.state == PublishState::Refused) {
            // Refused in an earlier run: it goes again, and keeps its reason until then.
            report = {PostOutcome::Refused, {}, {}, record.refusal};
        }
        if (i < skip || plan->stopAt >= 0)
            continue;
        if (record.state == PublishState::Published) {
            ++plan->publishedBefore;
            if (!plan->lastPublished.isValid() || record.publishedAt > plan->lastPublished)
                plan->lastPublished = record.publishedAt;
            if (publishAgain) {
                AllowPublishingAgain(posts->Item(i).get(), record.id);
                plan->queue << i;
            }
        } else if (record.state == PublishState::Sending && !resend) {
            if (skipUnconfirmed)
                ++plan->unconfirmedLeftOut;
            else
                plan->stopAt = i;
        } else {
            plan->queue << i;
        }
    }
    return true;
}
