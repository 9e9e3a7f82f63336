/*
 * Builds the text lines that report a run: a post's name, the description of the plan before
 * sending, and one summary for each way a run can end. The notes on refused, unconfirmed and
 * left-out posts begin with a space and are empty for a count of zero, so they can be appended
 * straight after a sentence. The end summaries take their counts from a RunTally and never change
 * it.
 */
#include "tools/brivet-post/RunSummary.h"

namespace {
// Each part appears only when its count is above zero, so the note is empty when nothing was
// refused or left unconfirmed.
QString refusedNote(const RunTally& tally)
{
    QString note = tally.refused > 0
                       ? QStringLiteral(" %1 refused by the service (see above), not published.")
                             .arg(tally.refused)
                       : QString();
    if (tally.unconfirmed > 0)
        note += QStringLiteral(" %1 left unconfirmed: the service may have stored them "
                               "(see above); check them on Brivet, then send them again "
                               "with --resend-unconfirmed or leave them out with "
                               "--skip-unconfirmed.")
                    .arg(tally.unconfirmed);
    return note;
}

// Counted apart: posts that the journal found published when their turn came.
QString leftOutNote(const RunTally& tally)
{
    return tally.leftOut > 0
               ? QStringLiteral(" %1 more were not sent: published before.").arg(tally.leftOut)
               : QString();
}
} // namespace

QString PostName(const IDiaryPostList* posts, int index)
{
    const auto post = posts->Item(index);
    // Positions are shown counting from 1, and the title part, with its leading comma, is left out
    // when the title is empty.
    return QStringLiteral("Post %1 of %2 (%3%4)")
        .arg(index + 1)
        .arg(posts->Count())
        .arg(post->PostDate().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
             post->Title().isEmpty() ? QString() : QStringLiteral(", \"%1\"").arg(post->Title()));
}

QStringList PlanSummary(const IDiaryPostList* posts, const JournalPlan& plan, bool publishAgain,
                        bool publishChanged)
{
    QStringList lines;
    // This line and the next use the same lastPublished, the latest over the posts queued again
    // and the posts left out taken together.
    if (plan.publishingAgain > 0)
        lines << QStringLiteral("Publishing again %1 posts published before (the last of "
                                "them on %2).")
                     .arg(plan.publishingAgain)
                     .arg(plan.lastPublished.toLocalTime().toString(Qt::ISODate));
    // With publishAgain set, PlanRun leaves a published post out only when an earlier run already
    // fulfilled its choice, which is what the added sentence says.
    if (plan.publishedBefore > 0)
        lines << QStringLiteral("Left out %1 posts published before (the last of them on %2).")
                         .arg(plan.publishedBefore)
                         .arg(plan.lastPublished.toLocalTime().toString(Qt::ISODate)) +
                     (publishAgain ? QStringLiteral(" They were published again already, by a "
                                                    "run of this choice that did not end.")
                                   : QString());
    // One line is written per changed post, whether or not it was queued.
    for (const ChangedPost& changed : plan.changed)
        lines << PostName(posts, changed.index) + QStringLiteral(" was ") +
                     ChangedPostText(changed) +
                     (publishChanged
                          ? QStringLiteral(": published as a new entry (--publish-changed); "
                                           "the entry published before stays.")
                          : QStringLiteral(": left out. To publish it as a new entry beside "
                                           "that one, run again with --publish-changed."));
    if (plan.unconfirmedLeftOut > 0)
        lines << QStringLiteral("Left out %1 unconfirmed posts (--skip-unconfirmed).")
                     .arg(plan.unconfirmedLeftOut);
    return lines;
}

QString FinishedSummary(const RunTally& tally, bool dryRun, int queued)
{
    // A dry run reports the queued posts, since none are published, and adds no notes.
    return dryRun
               ? QStringLiteral("Dry run: %1 of %2 posts shown, nothing sent.")
                     .arg(queued)
                     .arg(tally.total)
               : QStringLiteral("Published %1 of %2 posts.").arg(tally.published).arg(tally.total) +
                     leftOutNote(tally) + refusedNote(tally);
}

QString HaltedSummary(const RunTally& tally, int lastSent)
{
    // lastSent is an index from 0 and is shown from 1.
    return QStringLiteral("Stopped after post %1 of %2: it was published, but the "
                          "publish journal could not record it (see above), so nothing "
                          "more is sent. Published %3 posts in this run.%4 The journal "
                          "holds the post as unconfirmed: do not send it again, but "
                          "run again with --skip-unconfirmed once the journal can be "
                          "written.")
        .arg(lastSent + 1)
        .arg(tally.total)
        .arg(tally.published)
        .arg(leftOutNote(tally));
}

QString NotPublishedSummary(const RunTally& tally, int index, const QString& advice)
{
    // The advice is joined with + after all substitutions, so it goes through no arg replacement.
    return QStringLiteral("Post %1 of %2 was not published; %3 published in this run.%4 ")
               .arg(index + 1)
               .arg(tally.total)
               .arg(tally.published)
               .arg(refusedNote(tally)) +
           advice;
}

QString UnconfirmedStopSummary(const QString& postName, const QString& resendCommand,
                               const QString& skipCommand)
{
    // Both commands are substituted in one arg call, so text in the first that looks like %2 is
    // not replaced by the second.
    return postName +
           QStringLiteral(" is unconfirmed: the program stopped or lost the service's answer "
                          "while sending it, so Brivet may have stored it. Check it on "
                          "Brivet, then send it again with the same request (a service "
                          "that recognises the request's nonce does not store it twice): "
                          "%1\nor leave it out: %2")
               .arg(resendCommand, skipCommand);
}
