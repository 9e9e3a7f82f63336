#pragma once
#include "support/diary/DiaryPost.h"

#include <QList>

// Clears, in keep (one mark per post of the newly read file), the posts that are in the
// queue already: the same date and time to the second, title, body and adult mark as a
// queued post. Posts of the file that equal each other are both kept. Returns how many
// it cleared.
int LeaveOutQueuedPosts(const QList<ComPtr<IDiaryPost>>& queue, IDiaryPostList* posts,
                        QList<bool>* keep);
