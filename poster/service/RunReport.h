#pragma once
// The report of an upload run: one line per post with what became of it, written as CSV.
// The window's "Save run report..." and brivet-post --report write the same file.
#include "support/diary/DiaryPost.h"

#include <QDateTime>
#include <QList>
#include <QString>

enum class PostOutcome {
    NotSent,
    Published,       // in this run
    PublishedBefore, // the journal held it as published; left out
    Unconfirmed,     // the journal holds it as sending; not sent in this run
    Failed,          // sent in this run and not confirmed
    Refused,         // the service refused it (error: its reason); it was not stored
    Changed,         // changed since it was published (entry id: that entry); left out
};

struct PostReport
{
    PostOutcome outcome = PostOutcome::NotSent;
    QString entryId;
    QDateTime when; // UTC: when it was published
    QString error;
};

// Writes date, title, state, entry id, time and error text of every post, with a header
// line, as CSV (RFC 4180) in UTF-8. A cell that a spreadsheet would read as a formula
// (beginning with =, +, -, @, a tab or a carriage return) starts with an apostrophe.
// False with the cause.
bool WriteRunReport(const QString& path, const IDiaryPostList* posts,
                    const QList<PostReport>& reports, QString* error);
