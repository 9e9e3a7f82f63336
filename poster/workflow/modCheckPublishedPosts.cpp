/*
 * Goes through the publish journal's record of each post that keep still marks, and clears the
 * marks of the posts the user chooses to leave out. CheckPublishedPosts opens the journal and
 * reads every record for the current service scope in one query. It then splits the marked posts
 * into those published before and those whose sending was never confirmed. It asks up to three
 * questions in a fixed order: published posts, changed posts (askAboutChangedPosts), then
 * unconfirmed posts. Each question sees the marks the previous one left. listing and shortTitle
 * build the bounded post lists the boxes show.
 */
#include "poster/workflow/modCheckPublishedPosts.h"

#include "platform/text/ShortText.h"
#include "platform/ui/MsgBox.h"
#include "poster/run/modDateFormat.h"
#include "poster/service/modApp.h"
#include "poster/service/modChangedPosts.h"
#include "poster/service/modPostSender.h"
#include "poster/service/modPublishJournal.h"

namespace {
// Line ending of every box text; listing ends each of its lines with it, which
// askAboutChangedPosts relies on when it chops one off.
const QString Crlf = QStringLiteral("\r\n");
// A box names at most this many posts; the rest are counted.
constexpr int ListedPosts = 20;
// A title beyond this many characters is cut in the listing.
constexpr int ListedTitle = 60;

// The post's title on one line, bounded; the beginning of the body when it has none.
QString shortTitle(const IDiaryPost* post)
{
    // Only ListedTitle + 1 characters of the body are taken, one past the bound. A long body
    // therefore still reaches cutWithEllipsis longer than ListedTitle, unless simplifying removes
    // characters.
    QString text = post->Title().isEmpty() ? post->Body().left(ListedTitle + 1) : post->Title();
    // Control characters and line or paragraph separators become spaces so the title stays on one
    // line. simplified then collapses the runs: "A\r\n\tB" becomes "A   B" and then "A B".
    for (QChar& c : text)
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    return cutWithEllipsis(text.simplified(), ListedTitle);
}

// "• #n - date - title" for each post, as the duplicate warning lists them, bounded.
QString listing(IDiaryPostList* posts, const QList<int>& indexes)
{
    QString text;
    // At most ListedPosts lines are written. With 23 indexes, 20 posts are named and the last line
    // reads "…and 3 more".
    for (int i = 0; i < indexes.size() && i < ListedPosts; ++i) {
        // indexes are 0-based positions in posts; the text numbers them from 1.
        const auto post = posts->Item(indexes[i]);
        text += QStringLiteral("\u2022 #%1 - %2")
                    .arg(indexes[i] + 1)
                    .arg(GeneralDateText(post->PostDate()));
        const QString title = shortTitle(post.get());
        // A post with neither title nor body gets no title part, so its line ends after the date.
        if (!title.isEmpty())
            text += QStringLiteral(" - ") + title;
        text += Crlf;
    }
    if (indexes.size() > ListedPosts)
        text += QStringLiteral("\u2022 \u2026and %1 more").arg(indexes.size() - ListedPosts) + Crlf;
    return text;
}

// Shows the error with the consequence added; each caller returns right after it, so no further
// question is asked about the file.
void journalUnreadable(const QString& error)
{
    msgBox(error + Crlf + Crlf +
               QStringLiteral("Posts published before cannot be recognised, and no post "
                              "can be sent until the journal can be used."),
           vbExclamation, App().Title);
}

// Shared label of the leave-out button. It is button 1 in two questions and button 2 in the
// unconfirmed one, so the answer number that means "leave out" differs from box to box.
const QString LeaveOut = QStringLiteral("Leave out");

// Posts changed since they were published: left out ("Leave out", the default, Escape and
// the close box) or published as new entries beside the old ones ("Publish as new").
void askAboutChangedPosts(IDiaryPostList* posts, const QHash<QByteArray, JournalRecord>& known,
                          QList<bool>* keep)
{
    // FindChangedPosts receives the marks as the published-before question left them and the
    // records the caller already read, so no second journal query is made.
    QList<ChangedPost> changed;
    QString error;
    if (!FindChangedPosts(posts, *keep, ServiceJournalScope(), known, &changed, &error)) {
        journalUnreadable(QStringLiteral("The publish journal %1 cannot be read: %2.")
                              .arg(Journal().path(), error));
        // Unknown whether they are new: none of them goes out unasked.
        for (int i = 0; i < keep->size(); ++i)
            (*keep)[i] = false;
        return;
    }
    // Nothing changed: no box, and keep stays as it is.
    if (changed.isEmpty())
        return;
    QString text = QStringLiteral("%1 of the posts in this file were changed since they were "
                                  "published on Brivet: the journal holds a post of the same "
                                  "date and time as published, with other content.")
                       .arg(changed.size()) +
                   Crlf + Crlf;
    // Each changed post is listed on its own through listing with a single index. chopped removes
    // listing's line ending so the entry id joins the same line, e.g. "• #5 - date - title - entry
    // 812".
    for (int n = 0; n < changed.size() && n < ListedPosts; ++n) {
        const ChangedPost& post = changed[n];
        text += listing(posts, {post.index}).chopped(Crlf.size()) +
                QStringLiteral(" - entry %1").arg(post.entryId) + Crlf;
        // The difference, when FindChangedPosts gives one, goes indented on the next line under
        // its post.
        if (!post.difference.isEmpty())
            text += QStringLiteral("    ") + post.difference + Crlf;
    }
    if (changed.size() > ListedPosts)
        text += QStringLiteral("\u2022 \u2026and %1 more").arg(changed.size() - ListedPosts) + Crlf;
    text += Crlf + QStringLiteral("Leave them out of the queue, or publish each as a new entry "
                                  "(the entry published before stays, so the blog then has both "
                                  "versions)?");
    // Button 1 is the default. Only answer 2 ("Publish as new") keeps the posts; any other answer
    // clears the mark of every changed post, including those beyond the twenty listed.
    if (msgBoxChoice(text, vbExclamation, App().Title, {LeaveOut, QStringLiteral("Publish as new")},
                     1) != 2)
        for (const ChangedPost& post : changed)
            (*keep)[post.index] = false;
}
} // namespace

// keep is dereferenced and must not be null, and it needs an entry for each post index it is asked
// about. When no post is marked, the journal is never opened.
void CheckPublishedPosts(IDiaryPostList* posts, QList<bool>* keep)
{
    if (!posts || posts->Count() == 0 || !keep->contains(true))
        return;
    QString error;
    // A journal that cannot be opened leaves every mark as it is, after the user is told.
    if (!OpenJournal(&error)) {
        journalUnreadable(error);
        return;
    }
    // One query for the whole file; a file that the journal cannot know costs no digests.
    QHash<QByteArray, JournalRecord> known;
    // known maps each post identity, as PublishJournal::identity computes it, to its record for
    // this service scope.
    if (!Journal().records(ServiceJournalScope(), &known, &error)) {
        journalUnreadable(QStringLiteral("The publish journal %1 cannot be read: %2.")
                              .arg(Journal().path(), error));
        return;
    }
    // An empty journal for this scope means no post of the file is known: no question is asked,
    // and the changed-post check is skipped too.
    if (known.isEmpty())
        return;
    const int count = posts->Count();
    QList<int> published, unconfirmed;
    QList<qint64> publishedRecords;
    QDateTime last;
    for (int i = 0; i < count; ++i) {
        // keep->value gives false for an index past the list's end, so such a post is skipped.
        if (!keep->value(i))
            continue;
        // An identity the journal lacks gives a default-constructed record.
        const JournalRecord record = known.value(PublishJournal::identity(posts->Item(i).get()));
        if (record.state == PublishState::Published && record.chosenAgainst == record.id) {
            // Chosen to be published again in an earlier run that did not get to it: the
            // choice stands.
            continue;
        }
        // published and publishedRecords are parallel lists: entry n of one is the post index,
        // entry n of the other its record id.
        if (record.state == PublishState::Published) {
            published << i;
            publishedRecords << record.id;
            // last is the latest publication time among them; it is shown in local time.
            if (!last.isValid() || record.publishedAt > last)
                last = record.publishedAt;
        } else if (record.state == PublishState::Sending) {
            unconfirmed << i;
        }
    }

    if (!published.isEmpty()) {
        const QString text =
            QStringLiteral("%1 of the %2 posts in this file were published on Brivet before, "
                           "the last of them on %3.")
                .arg(published.size())
                .arg(count)
                .arg(GeneralDateText(last.toLocalTime())) +
            Crlf + Crlf + QStringLiteral("Published before: ") + Crlf + Crlf +
            listing(posts, published) + Crlf +
            QStringLiteral("Leave them out of the queue, or publish each of them on Brivet a "
                           "second time?");
        // Answer 1 (the default) leaves the posts out; 2 publishes them again.
        int answer = msgBoxChoice(text, vbExclamation, App().Title,
                                  {LeaveOut, QStringLiteral("Publish again")}, 1);
        // The choice is the journal's before any of them is sent; a choice that cannot be
        // recorded leaves them out.
        QList<QPair<const IDiaryPost*, qint64>> chosen;
        // Pairs each published post with its record id, so the journal can tie the choice to the
        // entry it was made against.
        for (int n = 0; n < published.size(); ++n)
            chosen.append({posts->Item(published[n]).get(), publishedRecords[n]});
        // Publishing again takes effect only once the journal has stored the choice. If storing
        // fails, the answer falls back to 1 and the posts are left out.
        if (answer == 2 && !AllowPublishingAgain(chosen, &error)) {
            msgBox(error + Crlf + Crlf +
                       QStringLiteral("The posts published before are left out of the queue."),
                   vbExclamation, App().Title);
            answer = 1;
        }
        if (answer != 2)
            for (int i : published)
                (*keep)[i] = false;
    }
    // Asked after the published-before question, so keep already has the marks that question
    // cleared.
    askAboutChangedPosts(posts, known, keep);
    if (!unconfirmed.isEmpty()) {
        const QString text =
            QStringLiteral("The program stopped, or lost the service's answer, while sending "
                           "%1 of the posts in this file, so Brivet may or may not have "
                           "stored them.")
                .arg(unconfirmed.size()) +
            Crlf + Crlf + QStringLiteral("Not confirmed: ") + Crlf + Crlf +
            listing(posts, unconfirmed) + Crlf +
            QStringLiteral("Sent again, they go out with the same request, which a service "
                           "that recognises its nonce does not store twice. Check them on "
                           "Brivet afterwards.") +
            Crlf + Crlf + QStringLiteral("Send them again, or leave them out of the queue?");
        // Here button 1 is "Send again" and the default is 2. Only an explicit 1 keeps the
        // unconfirmed posts marked.
        if (msgBoxChoice(text, vbExclamation, App().Title, {QStringLiteral("Send again"), LeaveOut},
                         2) != 1)
            for (int i : unconfirmed)
                (*keep)[i] = false;
    }
}
