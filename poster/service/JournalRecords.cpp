/*
 * Reads and writes the publish journal's records through the JournalStore in m_store, which must
 * be opened before any other call. Posts are known by a length-prefixed Blake2b digest of their
 * fields. lookup and records rebuild each post's latest posts record, then refusals overlays
 * stored refusals and choices adds open choices to publish again, in that order, so a refusal-only
 * post can also carry a choice. Each write runs its statements inside one m_store.write or
 * writeCopiedLater call. m_choiceMaker limits every choice query and write to the choices of one
 * program.
 */
#include "poster/service/JournalRecords.h"

#include <QCryptographicHash>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimeZone>
#include <QVariant>

namespace {
// The columns of a record; rowid is the record's number in either version.
const char* const RecordColumns = "rowid, state, nonce, entry_id, published_at, changed_at";

// Converting to UTC first stores every time in one zone, as ISO 8601 text with milliseconds and a
// trailing Z.
QString utcText(const QDateTime& when)
{
    return when.toUTC().toString(Qt::ISODateWithMs);
}

// A NULL column, such as published_at before publishing, gives an invalid QDateTime rather than a
// parse of empty text.
QDateTime fromUtcText(const QVariant& value)
{
    if (value.isNull())
        return {};
    QDateTime when = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
    // The time is taken as UTC, the zone utcText wrote it in.
    when.setTimeSpec(Qt::UTC);
    return when;
}

// A null text would be bound as NULL.
QString notNull(const QString& text)
{
    // The journal's text columns are NOT NULL, and in SQL "column = NULL" never matches, so a null
    // string would make inserts fail and lookups find nothing.
    return text.isNull() ? QStringLiteral("") : text;
}

QString accountKey(const JournalScope& scope)
{
    // Case folding makes "User@Example" and "user@example" one account key in every stored row and
    // every lookup.
    return notNull(scope.account.toCaseFolded());
}

// The post's latest record, in a statement's WHERE clause; binds service, account and
// identity.
const char* const LatestRecord =
    "rowid = (SELECT max(rowid) FROM posts WHERE service = ? AND account = ? AND identity = ?)";

// Binding is positional. These three values match LatestRecord's placeholders and the first three
// INSERT columns, so any value bound before them must come earlier in the statement.
void bindPost(QSqlQuery& query, const JournalScope& scope, const QByteArray& identity)
{
    query.addBindValue(notNull(scope.service));
    query.addBindValue(accountKey(scope));
    query.addBindValue(QString::fromLatin1(identity));
}

QString errorText(const QSqlError& error)
{
    return JournalStore::errorText(error);
}
} // namespace

bool PublishJournal::open(const QString& path, QString* error, bool readOnly)
{
    return m_store.open(path, error, readOnly);
}

// The digest that knows a post.

QByteArray PublishJournal::identity(const IDiaryPost* post)
{
    // Each field goes in as "<byte length>:<bytes>", so field boundaries cannot shift. A title
    // "ab" with body "c" hashes "2:ab1:c", and a title "a" with body "bc" hashes "1:a2:bc". The
    // hex result is 64 ASCII characters, so the Latin-1 conversions elsewhere round-trip it.
    QCryptographicHash hash(QCryptographicHash::Blake2b_256);
    const auto field = [&](const QString& text) {
        const QByteArray bytes = text.toUtf8();
        hash.addData(QByteArray::number(bytes.size()));
        hash.addData(QByteArrayView(":"));
        hash.addData(bytes);
    };
    // The header line tags the digest's layout, so a different layout cannot collide with this
    // one.
    hash.addData(QByteArrayView("diary-post 1\n"));
    // The format has no zone and no milliseconds: two posts in the same second with equal fields
    // share an identity.
    field(post->PostDate().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")));
    field(post->Title());
    field(post->Body());
    field(post->AdultOnly() ? QStringLiteral("adult") : QStringLiteral("all"));
    return hash.result().toHex();
}

QByteArray PublishJournal::lineDigests(const IDiaryPost* post)
{
    // A body has a line for every few dozen characters: one hash serves them all. The
    // bytes hashed are toUtf8()'s, whose '?' for a lone surrogate journals on disk keep.
    const QString body = post->Body();
    // A body with n newline characters has n+1 lines. Bodies with 50000 or more newlines get no
    // digests.
    const qsizetype breaks = QStringView(body).count(u'\n');
    if (breaks >= MaxDigestLines)
        return {};
    QCryptographicHash hash(QCryptographicHash::Blake2b_160);
    QByteArray digests;
    // Title, n+1 body lines and the adult mark make n+3 digests. For "a\nb", 1 break reserves 4 ×
    // 8 = 32 bytes.
    digests.reserve((breaks + 3) * LineDigestSize);
    const auto add = [&](QStringView line) {
        // The hash is reused for every line and must be reset, or each digest would cover all
        // earlier lines too.
        hash.reset();
        hash.addData(line.toUtf8());
        // Only the first 8 of Blake2b_160's 20 bytes are kept per line.
        digests += hash.resultView().first(LineDigestSize);
    };
    add(post->Title());
    for (QStringView line : QStringView(body).tokenize(u'\n'))
        add(line.endsWith(u'\r') ? line.chopped(1) : line);
    add(post->AdultOnly() ? u"adult" : u"all");
    return digests;
}

// Reading.

namespace {
// Reads six columns from index first, in RecordColumns order. Any state text other than
// "published" becomes Sending, and a posts row never yields Refused.
JournalRecord recordOf(const QSqlQuery& query, int first)
{
    JournalRecord record;
    record.id = query.value(first).toLongLong();
    record.state = query.value(first + 1).toString() == QLatin1String("published")
                       ? PublishState::Published
                       : PublishState::Sending;
    record.nonce = query.value(first + 2).toString();
    record.entryId = query.value(first + 3).toString();
    record.publishedAt = fromUtcText(query.value(first + 4));
    record.changedAt = fromUtcText(query.value(first + 5));
    return record;
}
} // namespace

// An empty store answers Unknown without error. Only the first branch applies choices, because the
// second branch has no posts record; there a refusal alone gives Refused, and otherwise the record
// stays Unknown.
bool PublishJournal::lookup(const JournalScope& scope, const QByteArray& identity,
                            JournalRecord* record, QString* error) const
{
    *record = {};
    if (m_store.empty())
        return true;
    if (!m_store.ready(false, error))
        return false;
    QSqlQuery query(m_store.database());
    query.prepare(QStringLiteral("SELECT %1 FROM posts WHERE service = ? AND account = ? AND "
                                 "identity = ? ORDER BY rowid DESC LIMIT 1")
                      .arg(QLatin1String(RecordColumns)));
    query.addBindValue(notNull(scope.service));
    query.addBindValue(accountKey(scope));
    query.addBindValue(QString::fromLatin1(identity));
    if (!query.exec()) {
        *error = errorText(query.lastError());
        return false;
    }
    if (query.next()) {
        QHash<QByteArray, JournalRecord> found{{identity, recordOf(query, 0)}};
        // Finishing the statement releases it before refusals and choices run their own queries on
        // the same connection.
        query.finish();
        if (!refusals(scope, identity, &found, error) || !choices(scope, identity, &found, error))
            return false;
        *record = found.value(identity);
        return true;
    }
    QHash<QByteArray, JournalRecord> refused;
    if (!refusals(scope, identity, &refused, error))
        return false;
    *record = refused.value(identity);
    return true;
}

// Rows come in rowid order and insert overwrites, so the highest rowid of each identity is the one
// left. An empty identity then makes refusals and choices cover the whole scope.
bool PublishJournal::records(const JournalScope& scope, QHash<QByteArray, JournalRecord>* records,
                             QString* error) const
{
    records->clear();
    if (m_store.empty())
        return true;
    if (!m_store.ready(false, error))
        return false;
    QSqlQuery query(m_store.database());
    query.setForwardOnly(true);
    // In the order they were made, so that a post's latest record is the one kept.
    query.prepare(QStringLiteral("SELECT identity, %1 FROM posts WHERE service = ? AND "
                                 "account = ? ORDER BY rowid")
                      .arg(QLatin1String(RecordColumns)));
    query.addBindValue(notNull(scope.service));
    query.addBindValue(accountKey(scope));
    if (!query.exec()) {
        *error = errorText(query.lastError());
        return false;
    }
    while (query.next())
        records->insert(query.value(0).toString().toLatin1(), recordOf(query, 1));
    return refusals(scope, QByteArray(), records, error) &&
           choices(scope, QByteArray(), records, error);
}

// Every published record comes back, not only the latest, grouped by post_date as markSending
// wrote it. When the store keeps no lines column, NULL is selected and lines comes back empty.
bool PublishJournal::publishedKeys(const JournalScope& scope,
                                   QHash<QString, QList<KeyedRecord>>* byDate, QString* error) const
{
    byDate->clear();
    if (m_store.empty())
        return true;
    QSqlQuery query(m_store.database());
    query.setForwardOnly(true);
    query.prepare(
        QStringLiteral("SELECT identity, post_date, title, entry_id, published_at, "
                       "rowid, %1 FROM posts WHERE state = 'published' AND "
                       "service = ? AND account = ? ORDER BY rowid")
            .arg(m_store.keepsLines() ? QStringLiteral("lines") : QStringLiteral("NULL")));
    query.addBindValue(notNull(scope.service));
    query.addBindValue(accountKey(scope));
    if (!query.exec()) {
        *error = errorText(query.lastError());
        return false;
    }
    while (query.next())
        (*byDate)[query.value(1).toString()].append(
            {query.value(0).toString().toLatin1(), query.value(2).toString(),
             query.value(3).toString(), fromUtcText(query.value(4)), query.value(5).toLongLong(),
             query.value(6).toByteArray()});
    return true;
}

// The refusals table has one row per post (its primary key), and markRefused's INSERT OR REPLACE
// leaves the latest.
bool PublishJournal::refusals(const JournalScope& scope, const QByteArray& identity,
                              QHash<QByteArray, JournalRecord>* records, QString* error) const
{
    // A journal only read (a dry run) that no run has written since refusals were kept
    // has none.
    bool found = false;
    if (!m_store.hasTable("refusals", &found, error))
        return false;
    if (!found)
        return true;
    QSqlQuery query(m_store.database());
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT identity, nonce, reason, refused_at FROM refusals"
                                 " WHERE service = ? AND account = ?") +
                  (identity.isEmpty() ? QString() : QStringLiteral(" AND identity = ?")));
    query.addBindValue(notNull(scope.service));
    query.addBindValue(accountKey(scope));
    if (!identity.isEmpty())
        query.addBindValue(QString::fromLatin1(identity));
    if (!query.exec()) {
        *error = errorText(query.lastError());
        return false;
    }
    while (query.next()) {
        const QByteArray key = query.value(0).toString().toLatin1();
        // Example: a posts record sending with nonce N and a refusal with nonce N gives Sending
        // with the reason. A refusal with nonce M leaves the record untouched.
        if (const auto found = records->find(key); found != records->end()) {
            // Refused after an attempt that may have been stored: still sending, with the
            // reason beside it. Otherwise sent again since: its record tells the rest.
            if (found->state == PublishState::Sending && found->nonce == query.value(1).toString())
                found->refusal = query.value(2).toString();
            continue;
        }
        // A post with no posts record becomes Refused, with id 0 and no entryId.
        JournalRecord record;
        record.state = PublishState::Refused;
        record.nonce = query.value(1).toString();
        record.refusal = query.value(2).toString();
        record.changedAt = fromUtcText(query.value(3));
        records->insert(key, record);
    }
    return true;
}

// Choices of other makers are ignored, and a choice whose identity has no entry in records is
// dropped.
bool PublishJournal::choices(const JournalScope& scope, const QByteArray& identity,
                             QHash<QByteArray, JournalRecord>* records, QString* error) const
{
    bool found = false;
    if (!m_store.hasTable("choices", &found, error))
        return false;
    if (!found || records->isEmpty())
        return true;
    QSqlQuery query(m_store.database());
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT identity, against FROM choices WHERE closed = 0 AND "
                                 "service = ? AND account = ? AND maker = ?") +
                  (identity.isEmpty() ? QString() : QStringLiteral(" AND identity = ?")));
    query.addBindValue(notNull(scope.service));
    query.addBindValue(accountKey(scope));
    query.addBindValue(notNull(m_choiceMaker));
    if (!identity.isEmpty())
        query.addBindValue(QString::fromLatin1(identity));
    if (!query.exec()) {
        *error = errorText(query.lastError());
        return false;
    }
    while (query.next())
        if (const auto record = records->find(query.value(0).toString().toLatin1());
            record != records->end())
            record->chosenAgainst = query.value(1).toLongLong();
    return true;
}

// Writing, each through the durability steps of JournalStore.

bool PublishJournal::markSending(const JournalScope& scope, const QByteArray& identity,
                                 const IDiaryPost* post, const QString& nonce, QString* error)
{
    // now is computed once so the undo below can match this exact changed_at.
    const QString now = utcText(QDateTime::currentDateTimeUtc());
    bool inserted = false;
    if (m_store.write(error, [&](QSqlQuery& query) {
            // A post still sending keeps its record; a published one is never changed.
            query.prepare(QStringLiteral("UPDATE posts SET nonce = ?, changed_at = ? WHERE state = "
                                         "'sending' AND %1")
                              .arg(QLatin1String(LatestRecord)));
            query.addBindValue(nonce);
            query.addBindValue(now);
            bindPost(query, scope, identity);
            if (!query.exec())
                return false;
            // No row changed means the post has no record or its latest is published, so a new
            // record is made.
            if (query.numRowsAffected() != 0)
                return true;
            query.prepare(QStringLiteral("INSERT INTO posts (service, account, identity, state, "
                                         "nonce, changed_at, post_date, title, lines) VALUES "
                                         "(?, ?, ?, 'sending', ?, ?, ?, ?, ?)"));
            bindPost(query, scope, identity);
            query.addBindValue(nonce);
            query.addBindValue(now);
            // This format is the post_date key that publishedKeys groups by.
            query.addBindValue(post->PostDate().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
            query.addBindValue(notNull(post->Title()));
            query.addBindValue(lineDigests(post));
            inserted = query.exec();
            return inserted;
        }))
        return true;
    // Committed but not copied into the file (a full disk): the request does not go out,
    // so a record of it would later say that the post may have been stored.
    if (inserted) {
        QSqlQuery undo(m_store.database());
        undo.prepare(QStringLiteral("DELETE FROM posts WHERE state = 'sending' AND nonce = ? "
                                    "AND changed_at = ? AND %1")
                         .arg(QLatin1String(LatestRecord)));
        undo.addBindValue(nonce);
        undo.addBindValue(now);
        bindPost(undo, scope, identity);
        undo.exec();
    }
    return false;
}

// The update needs the latest record to be sending with this nonce. If a later markSending changed
// the nonce, or the record is already published, no row changes, and the write fails with the
// cause below.
bool PublishJournal::markPublished(const JournalScope& scope, const QByteArray& identity,
                                   const QString& nonce, const QString& entryId,
                                   const QDateTime& when, QString* error)
{
    // Until the next record copies it into the main file, a journal without its side
    // files holds the post as sending, never as published wrongly.
    return m_store.writeCopiedLater(error, [&](QSqlQuery& query, QString* cause) {
        query.prepare(QStringLiteral("UPDATE posts SET state = 'published', entry_id = ?, "
                                     "published_at = ?, changed_at = ? WHERE state = 'sending' "
                                     "AND nonce = ? AND %1")
                          .arg(QLatin1String(LatestRecord)));
        query.addBindValue(notNull(entryId));
        query.addBindValue(utcText(when));
        query.addBindValue(utcText(QDateTime::currentDateTimeUtc()));
        query.addBindValue(nonce);
        bindPost(query, scope, identity);
        if (!query.exec()) {
            *cause = errorText(query.lastError());
            return false;
        }
        if (query.numRowsAffected() != 1) {
            *cause = QStringLiteral("the post's sending record is missing");
            return false;
        }
        return true;
    });
}

// The delete removes only the post's latest record, and only when it is still sending with this
// nonce; otherwise nothing is deleted and the refusal is still stored.
bool PublishJournal::markRefused(const JournalScope& scope, const QByteArray& identity,
                                 const QString& nonce, const QString& reason, QString* error,
                                 bool maybeStored)
{
    return m_store.write(error, [&](QSqlQuery& query) {
        // The sending record of this request goes: the service did not store the post.
        if (!maybeStored) {
            query.prepare(
                QStringLiteral("DELETE FROM posts WHERE state = 'sending' AND nonce = ? AND %1")
                    .arg(QLatin1String(LatestRecord)));
            query.addBindValue(nonce);
            bindPost(query, scope, identity);
            if (!query.exec())
                return false;
        }
        // With maybeStored, the sending record keeps this nonce, and refusals() later attaches the
        // reason because the nonces match.
        query.prepare(QStringLiteral("INSERT OR REPLACE INTO refusals (service, account, identity,"
                                     " nonce, reason, refused_at) VALUES (?, ?, ?, ?, ?, ?)"));
        bindPost(query, scope, identity);
        query.addBindValue(nonce);
        query.addBindValue(notNull(reason));
        query.addBindValue(utcText(QDateTime::currentDateTimeUtc()));
        return query.exec();
    });
}

// An empty list writes nothing. One write covers all posts, so any failing statement returns false
// from the lambda and none of the choices is recorded.
bool PublishJournal::choosePublishingAgain(const JournalScope& scope,
                                           const QList<QPair<QByteArray, qint64>>& posts,
                                           QString* error)
{
    if (posts.isEmpty())
        return true;
    const QString now = utcText(QDateTime::currentDateTimeUtc());
    return m_store.write(error, [&](QSqlQuery& query) {
        for (const auto& [identity, against] : posts) {
            // A choice made before for the post gives way to this one.
            query.prepare(QStringLiteral("UPDATE choices SET closed = 1 WHERE closed = 0 AND "
                                         "service = ? AND account = ? AND identity = ? AND "
                                         "maker = ?"));
            bindPost(query, scope, identity);
            query.addBindValue(notNull(m_choiceMaker));
            if (!query.exec())
                return false;
            query.prepare(QStringLiteral("INSERT INTO choices (service, account, identity, "
                                         "against, made_at, maker) VALUES (?, ?, ?, ?, ?, ?)"));
            bindPost(query, scope, identity);
            // against is the id of the post's latest published record; closeFulfilledChoices
            // compares posts.id with it.
            query.addBindValue(against);
            query.addBindValue(now);
            query.addBindValue(notNull(m_choiceMaker));
            if (!query.exec())
                return false;
        }
        return true;
    });
}

bool PublishJournal::closeFulfilledChoices(const JournalScope& scope, QString* error)
{
    {
        // Most runs have no choice to close, and write nothing.
        QSqlQuery open(m_store.database());
        open.prepare(QStringLiteral("SELECT 1 FROM choices WHERE closed = 0 AND service = ? AND "
                                    "account = ? AND maker = ? LIMIT 1"));
        open.addBindValue(notNull(scope.service));
        open.addBindValue(accountKey(scope));
        open.addBindValue(notNull(m_choiceMaker));
        if (!open.exec()) {
            *error = errorText(open.lastError());
            return false;
        }
        if (!open.next())
            return true;
    }
    // Example: open choices for A against 5 and B against 7. A has a published record 9, but B's
    // newest published record is still 7, so nothing closes. Once B gets record 10, both close in
    // one statement.
    return m_store.write(error, [&](QSqlQuery& query) {
        // All or none: while one chosen post waits, a repeated command completes the rest
        // of the choice instead of making a new one.
        query.prepare(QStringLiteral(
            "UPDATE choices SET closed = 1 WHERE closed = 0 AND service = ? AND account = ? AND "
            "maker = ? AND NOT EXISTS (SELECT 1 FROM choices AS waiting WHERE waiting.closed = 0 "
            "AND waiting.service = choices.service AND waiting.account = choices.account AND "
            "waiting.maker = choices.maker AND NOT "
            "EXISTS (SELECT 1 FROM posts WHERE posts.service = waiting.service AND "
            "posts.account = waiting.account AND posts.identity = waiting.identity AND "
            "posts.id > waiting.against AND posts.state = 'published'))"));
        query.addBindValue(notNull(scope.service));
        query.addBindValue(accountKey(scope));
        query.addBindValue(notNull(m_choiceMaker));
        return query.exec();
    });
}
