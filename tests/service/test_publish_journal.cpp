// The publish journal on a real SQLite file: what it keeps, where, and how it refuses.
#include "poster/service/modPublishJournal.h"
#include "tests/TestSupport.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {
// Returns only the permission bits of path (st_mode masked with 0777, so file-type bits never
// spoil a compare with 0600), or -1 when stat fails, which never equals a mode the tests expect.
int mode(const QString& path)
{
    struct stat status
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 0777 : -1;
}

// The account has capitals, so lookups with other capitalisation must find the same records. The
// hand-built tables below store it with toCaseFolded().
const JournalScope Scope{u("https://brivet.example"), u("Writer@Brivet.example")};
} // namespace

// identity() must give the same 64-byte value for posts equal in title, body, adult flag and time
// to the second. Any change in one of the four must give another value.
TEST(PublishJournal, IdentityIsTheFourFieldsToTheSecond)
{
    // post() given only a title must yield body "body", adult false, and the same date and second
    // as the explicit post below, since both must equal this base.
    const QByteArray base = PublishJournal::identity(post(u("Title")).get());
    EXPECT_EQ(base.size(), 64);
    EXPECT_EQ(PublishJournal::identity(post(u("Title")).get()), base);
    // Milliseconds are not part of a post's time.
    EXPECT_EQ(
        PublishJournal::identity(post(u("Title"), u("body"), false,
                                      QDateTime(QDate(2010, 3, 5), QTime(19, 7, 3, 500), Qt::UTC))
                                     .get()),
        base);
    // Each post differs from the base in exactly one way: a trailing space in the title, a
    // trailing space in the body, the adult flag, one second later, or text moved across the
    // title/body boundary. An identity that joined the fields without separation would miss the
    // last one.
    const ComPtr<IDiaryPost> others[] = {
        post(u("Title ")),
        post(u("Title"), u("body ")),
        post(u("Title"), u("body"), true),
        post(u("Title"), u("body"), false, QDateTime(QDate(2010, 3, 5), QTime(19, 7, 4), Qt::UTC)),
        // The fields are kept apart: moving text from the title to the body is another post.
        post(u("Titleb"), u("ody")),
    };
    for (const auto& other : others)
        EXPECT_NE(PublishJournal::identity(other.get()), base);
}

// Journals on disk keep these bytes: each line's Blake2b-160 of its UTF-8, first 8 bytes.
TEST(PublishJournal, LineDigestsKeepTheirStoredForm)
{
    // Builds the expected digests apart from lineDigests. Each expected line is hashed from its
    // toUtf8 bytes, cut to LineDigestSize bytes and appended without separators, so n lines give n
    // × LineDigestSize bytes.
    const auto kept = [](QStringList lines) {
        QByteArray digests;
        for (const QString& line : lines)
            digests += QCryptographicHash::hash(line.toUtf8(), QCryptographicHash::Blake2b_160)
                           .left(PublishJournal::LineDigestSize);
        return digests;
    };
    // An unpaired high surrogate. Both sides convert it with toUtf8, so whatever bytes Qt yields
    // are the ones lineDigests must hash, and splitting must neither drop it nor merge it.
    const QString lone = QString(QChar(0xD800));
    // One character outside the Basic Multilingual Plane: two UTF-16 units that must stay together
    // within one line.
    const QString pair = QString::fromUcs4(U"\U0001F600");
    struct Case
    {
        QString title, body;
        bool adult;
        // Expected lines in order: the title, then the body split at \r\n and \n, then "adult" or
        // "all" from the flag. A lone \r stays inside its line, and a trailing \n leaves an empty
        // last line. For example, "\r\n\r\nлиния\rещё\n" gives two empty lines, then "линия\rещё",
        // then one more empty line. An empty body still gives one empty line.
        QStringList lines;
    } cases[] = {
        {u("Title"), u("one\r\ntwo"), false, {u("Title"), u("one"), u("two"), u("all")}},
        {QString(), QString(), true, {QString(), QString(), u("adult")}},
        {u("Тема"),
         u("\r\n\r\nлиния\rещё\n"),
         false,
         {u("Тема"), QString(), QString(), u("линия\rещё"), QString(), u("all")}},
        {lone,
         lone + u("x\r\n") + pair + lone,
         false,
         {lone, lone + u("x"), pair + lone, u("all")}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PublishJournal::lineDigests(post(c.title, c.body, c.adult).get()), kept(c.lines))
            << c.title.toStdString();

    // Megabytes of short lines keep no digests at all, rather than megabytes of them.
    const QString most = u("a\r\n").repeated(PublishJournal::MaxDigestLines - 1) + u("a");
    // most has MaxDigestLines body lines (MaxDigestLines − 1 copies of "a\r\n" and a final "a").
    // With the title and the marker that is MaxDigestLines + 2 digests, the largest result
    // lineDigests gives.
    EXPECT_EQ(PublishJournal::lineDigests(post(u("T"), most).get()).size(),
              (PublishJournal::MaxDigestLines + 2) * PublishJournal::LineDigestSize);
    // One body line more and the result is empty rather than cut short. The cap counts body lines
    // only, and going past it drops every digest, the title's too.
    EXPECT_EQ(PublishJournal::lineDigests(post(u("T"), most + u("\r\na")).get()), QByteArray());
}
TEST(PublishJournal, KeepsStatesPerServiceAndAccountAcrossReopening)
{
    QTemporaryDir home;
    // The folders on this path do not exist yet, so open must create them; their mode is checked
    // once the journal is closed.
    const QString path = home.filePath(u("new/folder/journal.sqlite"));
    const auto first = post(u("First"));
    const QByteArray id = PublishJournal::identity(first.get());
    // A fixed UTC time to the second, compared exactly after reopening, so the stored form must
    // keep both the second and the zone.
    const QDateTime when(QDate(2024, 5, 6), QTime(7, 8, 9), Qt::UTC);
    QString error;
    {
        PublishJournal journal;
        ASSERT_TRUE(journal.open(path, &error)) << error.toStdString();
        JournalRecord record;
        // Looking up a post never recorded succeeds and reports Unknown: absence is a state, not
        // an error.
        ASSERT_TRUE(journal.lookup(Scope, id, &record, &error));
        EXPECT_EQ(record.state, PublishState::Unknown);
        ASSERT_TRUE(journal.markSending(Scope, id, first.get(), u("1234567890123"), &error));
        // Only the request that was recorded can be confirmed.
        EXPECT_FALSE(journal.markPublished(Scope, id, u("9999999999999"), u("5"), when, &error));
        ASSERT_TRUE(journal.markPublished(Scope, id, u("1234567890123"), u("5"), when, &error));
        // The second post stays in Sending, so reopening must also bring back an unconfirmed
        // record with its nonce.
        ASSERT_TRUE(journal.markSending(Scope, PublishJournal::identity(post(u("Second")).get()),
                                        post(u("Second")).get(), u("2234567890123"), &error));
    }
    // Runs after the journal object left scope at the closing brace. The folder must be 0700 and
    // each journal file 0600. The -wal and -shm files are checked only when present, since they
    // need not exist once the journal is closed.
    EXPECT_EQ(mode(QFileInfo(path).absolutePath()), 0700);
    for (const char* suffix : {"", "-wal", "-shm"})
        if (QFileInfo::exists(path + u(suffix))) {
            EXPECT_EQ(mode(path + u(suffix)), 0600) << suffix;
        }

    PublishJournal journal;
    ASSERT_TRUE(journal.open(path, &error)) << error.toStdString();
    JournalRecord record;
    // Only the account's capitalisation differs from Scope, and the published record is still
    // found. Accounts match without regard to case, while service and identity match exactly.
    ASSERT_TRUE(journal.lookup({Scope.service, u("writer@brivet.EXAMPLE")}, id, &record, &error));
    EXPECT_EQ(record.state, PublishState::Published);
    EXPECT_EQ(record.entryId, u("5"));
    EXPECT_EQ(record.publishedAt, when);
    EXPECT_EQ(record.nonce, u("1234567890123"));
    ASSERT_TRUE(
        journal.lookup(Scope, PublishJournal::identity(post(u("Second")).get()), &record, &error));
    EXPECT_EQ(record.state, PublishState::Sending);
    EXPECT_EQ(record.nonce, u("2234567890123"));
    // The same identity under another service or another account is Unknown, so each record
    // belongs to one service-and-account pair.
    for (const JournalScope& other : {JournalScope{u("https://other.example"), Scope.account},
                                      JournalScope{Scope.service, u("someone@brivet.example")}}) {
        ASSERT_TRUE(journal.lookup(other, id, &record, &error));
        EXPECT_EQ(record.state, PublishState::Unknown);
    }
    // Sent again on purpose, a published post is sending again with the new nonce.
    ASSERT_TRUE(journal.markSending(Scope, id, first.get(), u("3234567890123"), &error));
    ASSERT_TRUE(journal.lookup(Scope, id, &record, &error));
    EXPECT_EQ(record.state, PublishState::Sending);
    // The new Sending record carries no entry id over from the published one; the next test shows
    // it is a row of its own.
    EXPECT_TRUE(record.entryId.isEmpty());
}

TEST(PublishJournal, ReadOnlyCreatesNothingAndWritesNothing)
{
    QTemporaryDir home;
    const QString path = home.filePath(u("journal.sqlite"));
    PublishJournal journal;
    QString error;
    // A read-only open on a path with no file succeeds, so a dry run works before any journal
    // exists.
    ASSERT_TRUE(journal.open(path, &error, true)) << error.toStdString();
    JournalRecord record;
    // "x" stands as any identity; with no file, a lookup answers Unknown.
    EXPECT_TRUE(journal.lookup(Scope, "x", &record, &error));
    EXPECT_EQ(record.state, PublishState::Unknown);
    // The write is refused, and the last check shows no file appeared at the path.
    EXPECT_FALSE(journal.markSending(Scope, "x", post(u("t")).get(), u("1234567890123"), &error));
    EXPECT_FALSE(QFileInfo::exists(path));
}

TEST(PublishJournal, RefusesWhatCannotHoldARecord)
{
    // A regular file serves as the journal's folder, so no folder can be made there.
    const QString blocker = writeTestFile(u("journal-blocker"), "a file, not a folder");
    // 8192 bytes that do not begin like an SQLite database.
    const QString garbage = writeTestFile(u("garbage.sqlite"), QByteArray(8192, 'g'));
    for (const QString& path : {blocker + u("/journal.sqlite"), garbage}) {
        PublishJournal journal;
        QString error;
        EXPECT_FALSE(journal.open(path, &error)) << path.toStdString();
        EXPECT_FALSE(error.isEmpty());
        // A failed open leaves the journal closed and sets an error text.
        EXPECT_FALSE(journal.isOpen());
    }
    PublishJournal memory;
    QString error;
    // SQLite's in-memory name opens too, though it names no file on disk.
    EXPECT_TRUE(memory.open(u(":memory:"), &error)) << error.toStdString();
}

TEST(PublishJournal, APublishedRecordStaysAndTheFileAloneKnowsEveryRecord)
{
    QTemporaryDir home;
    const QString path = home.filePath(u("journal.sqlite"));
    const auto first = post(u("First"));
    const QByteArray id = PublishJournal::identity(first.get());
    const QDateTime when(QDate(2024, 5, 6), QTime(7, 8, 9), Qt::UTC);
    PublishJournal journal;
    QString error;
    ASSERT_TRUE(journal.open(path, &error)) << error.toStdString();
    ASSERT_TRUE(journal.markSending(Scope, id, first.get(), u("1234567890123"), &error));
    ASSERT_TRUE(journal.markPublished(Scope, id, u("1234567890123"), u("5"), when, &error));
    JournalRecord published;
    ASSERT_TRUE(journal.lookup(Scope, id, &published, &error));
    // Published again: a record of its own, the first one untouched.
    ASSERT_TRUE(journal.markSending(Scope, id, first.get(), u("2234567890123"), &error));
    // A copy of the journal file alone, as a backup that leaves the side files behind.
    const QString copy = home.filePath(u("copy.sqlite"));
    // Only the main file is copied, while the writer is still open. The copy must still hold both
    // rows, so each write has to reach the main file rather than stay only in the -wal file.
    ASSERT_TRUE(QFile::copy(path, copy));
    PublishJournal copied;
    // Opened read-only, so the copy is read as copied and nothing is created beside it.
    ASSERT_TRUE(copied.open(copy, &error, true)) << error.toStdString();
    JournalRecord record;
    ASSERT_TRUE(copied.lookup(Scope, id, &record, &error));
    EXPECT_EQ(record.state, PublishState::Sending);
    EXPECT_EQ(record.nonce, u("2234567890123"));
    // lookup returns the newest row for an identity: the later markSending got a larger id than
    // the published row.
    EXPECT_GT(record.id, published.id);

    // Raw SQL through a separately named Qt connection to inspect the table itself. The name keeps
    // it apart from any connection the journal holds.
    QSqlDatabase db = QSqlDatabase::addDatabase(u("QSQLITE"), u("inspect"));
    db.setDatabaseName(copy);
    ASSERT_TRUE(db.open());
    {
        // Rows come in id order, which is the order written. The published row comes first with
        // its nonce and entry id intact, then the sending row.
        QSqlQuery query(u("SELECT state, nonce, entry_id FROM posts ORDER BY id"), db);
        ASSERT_TRUE(query.next());
        EXPECT_EQ(query.value(0).toString(), u("published"));
        EXPECT_EQ(query.value(1).toString(), u("1234567890123"));
        EXPECT_EQ(query.value(2).toString(), u("5"));
        ASSERT_TRUE(query.next());
        EXPECT_EQ(query.value(0).toString(), u("sending"));
        EXPECT_FALSE(query.next());
    }
    // Close, drop the last handle, and only then call removeDatabase. Qt warns and keeps the
    // connection while a QSqlDatabase still refers to it.
    db.close();
    db = {};
    QSqlDatabase::removeDatabase(u("inspect"));
}

// A file at user_version 1, keyed one row per (service, account, identity). A read-only open must
// read it as it is, and a writable open must upgrade it without losing rows.
TEST(PublishJournal, AJournalOfTheFirstVersionIsBroughtUpToDateInPlace)
{
    QTemporaryDir home;
    const QString path = home.filePath(u("old.sqlite"));
    const auto kept = post(u("Kept"));
    const auto open = post(u("Open"));
    {
        // The file as the program's first journal version wrote it.
        QSqlDatabase db = QSqlDatabase::addDatabase(u("QSQLITE"), u("old"));
        db.setDatabaseName(path);
        ASSERT_TRUE(db.open());
        QSqlQuery query(db);
        for (const QString& statement :
             {u("PRAGMA journal_mode = WAL"),
              u("CREATE TABLE posts (service TEXT NOT NULL, account TEXT NOT NULL, identity TEXT "
                "NOT NULL, state TEXT NOT NULL CHECK (state IN ('sending', 'published')), nonce "
                "TEXT NOT NULL, entry_id TEXT, published_at TEXT, changed_at TEXT NOT NULL, "
                "post_date TEXT NOT NULL, title TEXT NOT NULL, PRIMARY KEY (service, account, "
                "identity))"),
              u("PRAGMA user_version = 1")})
            ASSERT_TRUE(query.exec(statement)) << query.lastError().text().toStdString();
        // Inserts one row, binding the ten columns in table order. The account is case-folded, as
        // the journal stores it, and entry may be a null QVariant for a post not yet published.
        const auto add = [&](const QByteArray& identity, const char* state, const char* nonce,
                             const QVariant& entry) {
            query.prepare(u("INSERT INTO posts VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
            for (const QVariant& value :
                 {QVariant(Scope.service), QVariant(Scope.account.toCaseFolded()),
                  QVariant(QString::fromLatin1(identity)), QVariant(u(state)), QVariant(u(nonce)),
                  entry, QVariant(u("2024-05-06T07:08:09.000Z")),
                  QVariant(u("2024-05-06T07:08:09.000Z")), QVariant(u("2010-03-05 19:07:03")),
                  QVariant(u("t"))})
                query.addBindValue(value);
            ASSERT_TRUE(query.exec()) << query.lastError().text().toStdString();
        };
        add(PublishJournal::identity(kept.get()), "published", "1234567890123", u("9"));
        // The unconfirmed post gets a NULL entry_id, which the table allows.
        add(PublishJournal::identity(open.get()), "sending", "2234567890123", QVariant());
        db.close();
    }
    // Called after db left its scope, so no handle refers to the connection any more.
    QSqlDatabase::removeDatabase(u("old"));

    QString error;
    {
        // A dry run reads it as it is.
        PublishJournal reader;
        // Read-only: the user_version 1 table is read in place, not upgraded.
        ASSERT_TRUE(reader.open(path, &error, true)) << error.toStdString();
        QHash<QByteArray, JournalRecord> records;
        // records() fills a hash keyed by identity for the whole scope.
        ASSERT_TRUE(reader.records(Scope, &records, &error));
        EXPECT_EQ(records.value(PublishJournal::identity(kept.get())).entryId, u("9"));
    }
    PublishJournal journal;
    // A writable open upgrades the file; the lookups below show both rows kept their state, nonce
    // and entry id.
    ASSERT_TRUE(journal.open(path, &error)) << error.toStdString();
    JournalRecord record;
    ASSERT_TRUE(journal.lookup(Scope, PublishJournal::identity(kept.get()), &record, &error));
    EXPECT_EQ(record.state, PublishState::Published);
    EXPECT_EQ(record.entryId, u("9"));
    ASSERT_TRUE(journal.lookup(Scope, PublishJournal::identity(open.get()), &record, &error));
    EXPECT_EQ(record.state, PublishState::Sending);
    EXPECT_EQ(record.nonce, u("2234567890123"));
    // The kept post published again gets a second record.
    ASSERT_TRUE(journal.markSending(Scope, PublishJournal::identity(kept.get()), kept.get(),
                                    u("3234567890123"), &error))
        << error.toStdString();
    // The upgraded table takes a second row for the same identity, which the one-row key above
    // would have refused, and lookup returns that newer row.
    ASSERT_TRUE(journal.lookup(Scope, PublishJournal::identity(kept.get()), &record, &error));
    EXPECT_EQ(record.nonce, u("3234567890123"));
    // Brought up to date once: opened again, it is the same journal.
    journal.close();
    ASSERT_TRUE(journal.open(path, &error)) << error.toStdString();
    ASSERT_TRUE(journal.lookup(Scope, PublishJournal::identity(kept.get()), &record, &error))
        << error.toStdString();
    EXPECT_EQ(record.nonce, u("3234567890123"));
}

// A zero-byte file and an SQLite file with an unrelated table are both refused, writable or
// read-only. The error tells the user to delete the files, and neither is taken over as a fresh
// journal.
TEST(PublishJournal, AnEmptyFileOrAnotherDatabaseIsNeverANewJournal)
{
    QTemporaryDir home;
    const QString empty = home.filePath(u("empty.sqlite"));
    // Opening WriteOnly creates the file with zero bytes; the temporary QFile closes it at once.
    QFile(empty).open(QIODevice::WriteOnly);
    const QString other = home.filePath(u("other.sqlite"));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(u("QSQLITE"), u("other"));
        db.setDatabaseName(other);
        ASSERT_TRUE(db.open());
        // A QSqlQuery built with text and a database runs the statement right away.
        QSqlQuery(u("CREATE TABLE notes (text TEXT)"), db);
        db.close();
    }
    QSqlDatabase::removeDatabase(u("other"));
    for (const QString& path : {empty, other})
        for (const bool readOnly : {false, true}) {
            PublishJournal journal;
            QString error;
            EXPECT_FALSE(journal.open(path, &error, readOnly)) << path.toStdString();
            EXPECT_TRUE(error.contains(u("delete it and its -wal and -shm files")))
                << error.toStdString();
        }
    // The empty file is still empty, so even the writable attempt wrote nothing into it.
    EXPECT_EQ(QFileInfo(empty).size(), 0);
}

// A file at user_version 2, whose rows have ids but no line digests. A dry run must leave it byte
// for byte, and a writable open must lift it to user_version 3. Old rows keep empty digests, and
// new rows get them.
TEST(PublishJournal, AJournalOfTheSecondVersionKeepsLinesFromNowOn)
{
    QTemporaryDir home;
    const QString path = home.filePath(u("second.sqlite"));
    const auto old = post(u("Old"), u("old body"));
    {
        // The file as the program's second journal version wrote it.
        QSqlDatabase db = QSqlDatabase::addDatabase(u("QSQLITE"), u("second"));
        db.setDatabaseName(path);
        ASSERT_TRUE(db.open());
        QSqlQuery query(db);
        for (const QString& statement :
             {u("PRAGMA journal_mode = WAL"),
              u("CREATE TABLE posts (id INTEGER PRIMARY KEY, service TEXT NOT NULL, account TEXT "
                "NOT NULL, identity TEXT NOT NULL, state TEXT NOT NULL CHECK (state IN "
                "('sending', 'published')), nonce TEXT NOT NULL, entry_id TEXT, published_at "
                "TEXT, changed_at TEXT NOT NULL, post_date TEXT NOT NULL, title TEXT NOT NULL)"),
              u("CREATE INDEX posts_by_post ON posts (service, account, identity, id)"),
              u("PRAGMA user_version = 2")})
            ASSERT_TRUE(query.exec(statement)) << query.lastError().text().toStdString();
        // One published row; id is left out so SQLite assigns it.
        query.prepare(u("INSERT INTO posts (service, account, identity, state, nonce, entry_id, "
                        "published_at, changed_at, post_date, title) VALUES (?, ?, ?, "
                        "'published', '1234567890123', '9', '2024-05-06T07:08:09.000Z', "
                        "'2024-05-06T07:08:09.000Z', '2010-03-05 19:07:03', 'Old')"));
        query.addBindValue(Scope.service);
        query.addBindValue(Scope.account.toCaseFolded());
        query.addBindValue(QString::fromLatin1(PublishJournal::identity(old.get())));
        ASSERT_TRUE(query.exec()) << query.lastError().text().toStdString();
        db.close();
    }
    QSqlDatabase::removeDatabase(u("second"));
    // The file's bytes before the read-only open, compared afterwards to show nothing was written.
    const QByteArray original = [&] {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();

    QString error;
    QHash<QString, QList<KeyedRecord>> keyed;
    {
        // A dry run reads it as it is, and changes nothing.
        PublishJournal reader;
        ASSERT_TRUE(reader.open(path, &error, true)) << error.toStdString();
        // publishedKeys groups published records by their post-date text. The user_version 2 row
        // has no digests, so its lines are empty.
        ASSERT_TRUE(reader.publishedKeys(Scope, &keyed, &error)) << error.toStdString();
        ASSERT_EQ(keyed.value(u("2010-03-05 19:07:03")).size(), 1);
        EXPECT_TRUE(keyed.value(u("2010-03-05 19:07:03")).first().lines.isEmpty());
    }
    QFile unchanged(path);
    ASSERT_TRUE(unchanged.open(QIODevice::ReadOnly));
    EXPECT_EQ(unchanged.readAll(), original);
    unchanged.close();

    PublishJournal journal;
    ASSERT_TRUE(journal.open(path, &error)) << error.toStdString();
    // A post on another date, so its key differs from the old row's. Its body has one \n and so
    // gives two lines.
    const auto fresh = post(u("New"), u("new body\nsecond line"), false,
                            QDateTime(QDate(2010, 3, 6), QTime(8, 0, 0), Qt::UTC));
    const QByteArray id = PublishJournal::identity(fresh.get());
    ASSERT_TRUE(journal.markSending(Scope, id, fresh.get(), u("2234567890123"), &error));
    ASSERT_TRUE(journal.markPublished(Scope, id, u("2234567890123"), u("10"),
                                      QDateTime::currentDateTimeUtc(), &error));
    ASSERT_TRUE(journal.publishedKeys(Scope, &keyed, &error)) << error.toStdString();
    // After the upgrade, the old row is still keyed by its date, with entry id 9.
    EXPECT_EQ(keyed.value(u("2010-03-05 19:07:03")).first().entryId, u("9"));
    EXPECT_EQ(keyed.value(u("2010-03-06 08:00:00")).first().lines,
              PublishJournal::lineDigests(fresh.get()));
    EXPECT_EQ(PublishJournal::lineDigests(fresh.get()).size(),
              4 * PublishJournal::LineDigestSize); // title, two lines, adult mark
    journal.close();
    QSqlDatabase db = QSqlDatabase::addDatabase(u("QSQLITE"), u("inspect-second"));
    db.setDatabaseName(path);
    ASSERT_TRUE(db.open());
    QSqlQuery version(db);
    ASSERT_TRUE(version.exec(u("PRAGMA user_version")) && version.next());
    // The writable open left user_version 3, and integrity_check must answer ok.
    EXPECT_EQ(version.value(0).toInt(), 3);
    ASSERT_TRUE(version.exec(u("PRAGMA integrity_check")) && version.next());
    EXPECT_EQ(version.value(0).toString(), u("ok"));
    // The query is released before close, so no statement keeps the connection in use.
    version = QSqlQuery();
    db.close();
    db = {};
    QSqlDatabase::removeDatabase(u("inspect-second"));
}
