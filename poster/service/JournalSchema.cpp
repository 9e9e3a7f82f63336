#include "poster/service/JournalSchema.h"

#include <QByteArray>

#include <iterator>

namespace {
// A post that the service refused was not stored: it has no record in posts (a later run
// may send it again) and its refusal is kept here, with the service's reason. Made in any
// journal that lacks it.
const char* const RefusalsTable = "CREATE TABLE IF NOT EXISTS refusals ("
                                  " service TEXT NOT NULL,"
                                  " account TEXT NOT NULL,"
                                  " identity TEXT NOT NULL,"
                                  " nonce TEXT NOT NULL,"
                                  " reason TEXT NOT NULL,"
                                  " refused_at TEXT NOT NULL,"
                                  " PRIMARY KEY (service, account, identity))";

// The user's choices to publish a post again, each made against the post's latest
// published record at that moment and recorded before any of them is sent: a stopped or
// killed run, and the same command again, complete the choice without a third copy. A
// choice is open until every open choice of the scope is fulfilled (a published record
// newer than the one it was made against) and a run has ended with all of them done.
// Each program keeps its own (maker): the window completes what was chosen in the window,
// brivet-post what a command chose. Made in any journal that lacks it.
const char* const ChoicesTable = "CREATE TABLE IF NOT EXISTS choices ("
                                 " id INTEGER PRIMARY KEY,"
                                 " service TEXT NOT NULL,"
                                 " account TEXT NOT NULL,"
                                 " identity TEXT NOT NULL,"
                                 " against INTEGER NOT NULL,"
                                 " made_at TEXT NOT NULL,"
                                 " maker TEXT NOT NULL,"
                                 " closed INTEGER NOT NULL DEFAULT 0)";

// Version 2: a post published again gets a record of its own, so the table is keyed by
// the record's number, and a post's latest record is its state. Version 3: a record keeps
// a short digest of each line of the post (lines), so that a post edited since it was
// published can be shown with the first line that differs.
const char* const Schema[] = {
    "CREATE TABLE posts ("
    " id INTEGER PRIMARY KEY,"
    " service TEXT NOT NULL,"
    " account TEXT NOT NULL,"
    " identity TEXT NOT NULL,"
    " state TEXT NOT NULL CHECK (state IN ('sending', 'published')),"
    " nonce TEXT NOT NULL,"
    " entry_id TEXT,"
    " published_at TEXT,"
    " changed_at TEXT NOT NULL,"
    " post_date TEXT NOT NULL," // the post's own date and title (its key in the diary),
    " title TEXT NOT NULL,"     // also for a person reading the file with sqlite3
    " lines BLOB)",
    "CREATE INDEX posts_by_post ON posts (service, account, identity, id)",
    RefusalsTable,
    ChoicesTable,
};

// The last statement of a new journal and of every update.
const QByteArray VersionStatement =
    "PRAGMA user_version = " + QByteArray::number(JournalSchema::Version);

// Version 1 kept one record per post (service, account, identity); its rows become the
// first records, in the order they were made.
const char* const FromVersion1[] = {
    "ALTER TABLE posts RENAME TO posts_version_1",
    Schema[0],
    "INSERT INTO posts (service, account, identity, state, nonce, entry_id, published_at,"
    " changed_at, post_date, title) SELECT service, account, identity, state, nonce, entry_id,"
    " published_at, changed_at, post_date, title FROM posts_version_1 ORDER BY rowid",
    "DROP TABLE posts_version_1",
    Schema[1],
};

// Version 2's records have no line digests; they stay without.
const char* const FromVersion2[] = {
    "ALTER TABLE posts ADD COLUMN lines BLOB",
};
} // namespace

namespace JournalSchema {
QList<const char*> NewJournal()
{
    return QList<const char*>(std::begin(Schema), std::end(Schema)) << VersionStatement.constData();
}

QList<const char*> Update(int from)
{
    QList<const char*> update;
    if (from < 2)
        update = QList<const char*>(std::begin(FromVersion1), std::end(FromVersion1));
    else if (from == 2)
        update = QList<const char*>(std::begin(FromVersion2), std::end(FromVersion2));
    if (from < Version)
        update.append(VersionStatement.constData());
    return update;
}

QList<const char*> LaterTables()
{
    return {RefusalsTable, ChoicesTable};
}
} // namespace JournalSchema
