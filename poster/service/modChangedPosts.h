#pragma once
// Posts edited since they were published: a loaded post whose content the publish journal
// does not know, but whose own key in the diary (its date and time, to the second, with its
// title where two posts share that second) the journal holds as published with other
// content. Sent by default, it would put a second version of one diary post on the blog.
#include "poster/service/modPublishJournal.h"
#include "support/diary/DiaryPost.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

struct ChangedPost
{
    int index = -1;        // in the file
    QString entryId;       // the entry it was published as (its latest version)
    QDateTime publishedAt; // UTC
    QString difference;    // the first line that differs, as the file has it now; empty
                           // when the journal kept no lines of the version published
};

// The changed posts among the posts marked in consider (every post when consider is
// empty), in file order, given the journal's records of the scope by identity
// (PublishJournal::records). False with the cause when the journal cannot be read.
bool FindChangedPosts(const IDiaryPostList* posts, const QList<bool>& consider,
                      const JournalScope& scope, const QHash<QByteArray, JournalRecord>& known,
                      QList<ChangedPost>* changed, QString* error);

// "changed since it was published as entry 17 on 2024-01-02 03:04:05 (line 3 now reads
// "...")": one sentence piece for messages and reports.
QString ChangedPostText(const ChangedPost& changed);
