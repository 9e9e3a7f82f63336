/*
 * Finds the posts of a newly read file that the queue already holds. Queued posts are bucketed by
 * their wall-clock second. Each file post is compared only with the posts in its own second's
 * bucket, on adult mark, title and body.
 */
#include "poster/run/modQueuedPosts.h"

#include <QHash>

namespace {
// The post's date and time to the second, as its wall-clock reading.
qint64 secondKey(const QDateTime& when)
{
    // Julian day times 86400 plus the seconds of the day, with milliseconds dropped; 00:01:05 on
    // day 2460000 gives 212544000065.
    return when.date().toJulianDay() * 86400 + when.time().msecsSinceStartOfDay() / 1000;
}

bool samePost(IDiaryPost* a, IDiaryPost* b)
{
    return a->AdultOnly() == b->AdultOnly() && a->Title() == b->Title() && a->Body() == b->Body();
}
} // namespace

int LeaveOutQueuedPosts(const QList<ComPtr<IDiaryPost>>& queue, IDiaryPostList* posts,
                        QList<bool>* keep)
{
    if (queue.isEmpty() || !posts)
        return 0;
    // Only posts of the same second are compared field by field.
    QMultiHash<qint64, IDiaryPost*> queued;
    queued.reserve(queue.size());
    for (const auto& post : queue)
        queued.insert(secondKey(post->PostDate()), post.get());
    int repeats = 0;
    const int count = posts->Count();
    // The loop also stops at the end of keep, so any posts beyond it are left unmarked.
    for (int i = 0; i < count && i < keep->size(); ++i) {
        const auto post = posts->Item(i);
        for (auto it = queued.constFind(secondKey(post->PostDate()));
             it != queued.cend() && it.key() == secondKey(post->PostDate()); ++it) {
            if (samePost(it.value(), post.get())) {
                (*keep)[i] = false;
                ++repeats;
                break;
            }
        }
    }
    return repeats;
}
