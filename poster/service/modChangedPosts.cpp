/*
 * Finds posts whose date matches a published record in the journal but whose identity is not among
 * the known records, which means they were changed after publishing. It picks the matching record
 * by date key and, when needed, by title. It then names the first difference by comparing the kept
 * per-line digests with the post's current ones. ChangedPostText turns the result into the line
 * shown to the user.
 */
#include "poster/service/modChangedPosts.h"

#include "platform/text/ShortText.h"

namespace {
// Keys go down to the second, so posts within one second share a key.
const QString KeyFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");
// A line quoted beyond this many characters is cut.
constexpr int QuotedLine = 80;

QString quoted(QString text)
{
    // Control characters become spaces before simplified() collapses the whitespace. The text is
    // then cut to QuotedLine characters.
    for (QChar& c : text)
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char(' ');
    return QLatin1Char('"') + cutWithEllipsis(text.simplified(), QuotedLine) + QLatin1Char('"');
}

// The first line of the post that differs from the version whose line digests are kept.
QString firstDifference(const IDiaryPost* post, const QByteArray& kept)
{
    constexpr int size = PublishJournal::LineDigestSize;
    // Kept digests that are not a whole number of LineDigestSize slices give no difference text.
    if (kept.isEmpty() || kept.size() % size != 0)
        return {};
    const QByteArray now = PublishJournal::lineDigests(post);
    if (now.isEmpty())
        return {};
    // digest(all, n) is the n-th slice of LineDigestSize bytes.
    const auto digest = [&](const QByteArray& all, qsizetype n) { return all.mid(n * size, size); };
    const qsizetype keptLines = kept.size() / size, nowLines = now.size() / size;
    // The title first, the body's lines, the adult mark last.
    if (digest(kept, 0) != digest(now, 0))
        return QStringLiteral("the title now reads %1").arg(quoted(post->Title()));
    const QString body = post->Body();
    qsizetype n = 1;
    for (QStringView line : QStringView(body).tokenize(u'\n')) {
        if (n >= keptLines - 1 || digest(kept, n) != digest(now, n))
            return QStringLiteral("line %1 now reads %2")
                .arg(n)
                .arg(quoted((line.endsWith(u'\r') ? line.chopped(1) : line).toString()));
        ++n;
    }
    // Every current body line matched, so a differing digest count is reported as removal from
    // line n on.
    if (keptLines != nowLines)
        return QStringLiteral("line %1 and those after it were removed").arg(n);
    // The last slot of each list holds the adult mark. The wording follows the post's current
    // mark.
    if (digest(kept, keptLines - 1) != digest(now, nowLines - 1))
        return post->AdultOnly() ? QStringLiteral("it is now marked for adults")
                                 : QStringLiteral("it is no longer marked for adults");
    return {};
}
} // namespace

bool FindChangedPosts(const IDiaryPostList* posts, const QList<bool>& consider,
                      const JournalScope& scope, const QHash<QByteArray, JournalRecord>& known,
                      QList<ChangedPost>* changed, QString* error)
{
    changed->clear();
    QHash<QString, QList<KeyedRecord>> published;
    // A journal error passes through as false, with its cause in error.
    if (!Journal().publishedKeys(scope, &published, error))
        return false;
    if (published.isEmpty())
        return true;
    const int count = posts->Count();
    // Counts every post in the list, including those that consider leaves out.
    QHash<QString, int> sharingASecond;
    for (int i = 0; i < count; ++i)
        ++sharingASecond[posts->Item(i)->PostDate().toString(KeyFormat)];
    for (int i = 0; i < count; ++i) {
        // An empty consider means every post. An index past its end reads as false.
        if (!consider.isEmpty() && !consider.value(i))
            continue;
        const auto post = posts->Item(i);
        const QString key = post->PostDate().toString(KeyFormat);
        const auto found = published.constFind(key);
        if (found == published.cend() || known.contains(PublishJournal::identity(post.get())))
            continue;
        // Several posts of one second (in the file, or published) are told by their titles.
        QList<KeyedRecord> candidates = *found;
        // Titles are used only when the second is shared. Two file posts at 10:00:00 are each
        // matched to a record of their own title. A lone post with one record is reported even if
        // its title changed, while a shared second with no same-titled record skips the post.
        bool severalPosts = sharingASecond.value(key) > 1;
        for (const KeyedRecord& record : candidates)
            severalPosts = severalPosts || record.identity != candidates.first().identity;
        if (severalPosts)
            candidates.removeIf(
                [&](const KeyedRecord& record) { return record.title != post->Title(); });
        if (candidates.isEmpty())
            continue;
        // The last record in the journal's list for that key is the one reported.
        const KeyedRecord& latest = candidates.last();
        changed->append(
            {i, latest.entryId, latest.publishedAt, firstDifference(post.get(), latest.lines)});
    }
    return true;
}

QString ChangedPostText(const ChangedPost& changed)
{
    // The publishing time is shown in local time, in the key's format.
    QString text = QStringLiteral("changed since it was published as entry %1 on %2")
                       .arg(changed.entryId, changed.publishedAt.toLocalTime().toString(KeyFormat));
    if (!changed.difference.isEmpty())
        text += QStringLiteral(" (%1)").arg(changed.difference);
    return text;
}
