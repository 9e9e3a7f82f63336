#include "poster/service/modPublishJournal.h"

#include "platform/process/ResourceLimits.h"
#include "platform/text/FileNameBytes.h"

#include "poster/workflow/modApp.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QPair>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTimeZone>
#include <QVariant>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {
const QString MemoryPath = QStringLiteral(":memory:");

constexpr int SchemaVersion = 2;
constexpr int DefaultBusyTimeout = 30000;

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

// Version 2: a post published again gets a record of its own, so the table is keyed by
// the record's number, and a post's latest record is its state.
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
    " post_date TEXT NOT NULL," // the post's own date and title, for a person reading
    " title TEXT NOT NULL)",    // the file with sqlite3
    "CREATE INDEX posts_by_post ON posts (service, account, identity, id)",
    RefusalsTable,
    "PRAGMA user_version = 2",
};

// Version 1 kept one record per post (service, account, identity); its rows become the
// first records of version 2, in the order they were made.
const char* const FromVersion1[] = {
    "ALTER TABLE posts RENAME TO posts_version_1",
    Schema[0],
    "INSERT INTO posts (service, account, identity, state, nonce, entry_id, published_at,"
    " changed_at, post_date, title) SELECT service, account, identity, state, nonce, entry_id,"
    " published_at, changed_at, post_date, title FROM posts_version_1 ORDER BY rowid",
    "DROP TABLE posts_version_1",
    Schema[1],
    Schema[2],
    Schema[3],
};

// The columns of a record; rowid is the record's number in either version.
const char* const RecordColumns = "rowid, state, nonce, entry_id, published_at, changed_at";

QString errorText(const QSqlError& error)
{
    const QString text = error.databaseText().isEmpty() ? error.text() : error.databaseText();
    // SQLite's I/O and disk-full errors: a file-size limit (ulimit -f) is named when one holds.
    const int primary = error.nativeErrorCode().toInt() & 0xff;
    // SQLITE_CANTOPEN keeps its errno: the open-file limit (ulimit -n) is named when the
    // process can open no more files; and the memory limit (ulimit -v) when memory ran out.
    QString limit;
    if (primary == 10 || primary == 13)
        limit = FileSizeLimitNote();
    if (limit.isEmpty() && (primary == 10 || primary == 14))
        limit = DescriptorLimitNote();
    else if (primary == 7) // SQLITE_NOMEM
        limit = MemoryLimitNote();
    // The driver itself failed (its plugin could not be loaded): a memory or open-file
    // limit in force is named, as the likely cause.
    if (error.nativeErrorCode().isEmpty() && error.type() == QSqlError::ConnectionError) {
        limit = DescriptorLimitNote();
        if (limit.isEmpty())
            limit = MemoryLimitNote();
    }
    return text.isEmpty() ? QStringLiteral("unknown database error") : text + limit;
}

QString systemError(int number)
{
    return SystemErrorText(number);
}

QString utcText(const QDateTime& when)
{
    return when.toUTC().toString(Qt::ISODateWithMs);
}

QDateTime fromUtcText(const QVariant& value)
{
    if (value.isNull())
        return {};
    QDateTime when = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
    when.setTimeSpec(Qt::UTC);
    return when;
}

// A null text would be bound as NULL.
QString notNull(const QString& text)
{
    return text.isNull() ? QStringLiteral("") : text;
}

QString accountKey(const JournalScope& scope)
{
    return notNull(scope.account.toCaseFolded());
}

// The folder of a journal path, as text (the path may hold bytes that are not UTF-8).
QString folderOf(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QStringLiteral(".") : slash == 0 ? QStringLiteral("/") : path.left(slash);
}

// Whether anything (a dangling link too) stands at the path, named by the user's bytes.
bool pathExists(const QString& path)
{
    struct stat status
    {
    };
    return ::lstat(encodeFileName(path).constData(), &status) == 0;
}

qint64 fileSize(const QString& path)
{
    struct stat status
    {
    };
    return ::stat(encodeFileName(path).constData(), &status) == 0 ? status.st_size : -1;
}

// Makes a missing folder, 0700.
bool prepareFolder(const QString& path, QString* error)
{
    const QString folder = folderOf(path);
    if (pathExists(folder))
        return true;
    // Made from the bytes of the name: Qt's own would make a folder of another name.
    const QByteArray bytes = encodeFileName(folder);
    for (qsizetype slash = bytes.indexOf('/', 1); slash >= 0; slash = bytes.indexOf('/', slash + 1))
        ::mkdir(bytes.left(slash).constData(), 0777);
    if (::mkdir(bytes.constData(), 0777) != 0 && errno != EEXIST) {
        *error =
            QStringLiteral("its folder %1 cannot be created: %2").arg(folder, systemError(errno));
        return false;
    }
    ::chmod(bytes.constData(), 0700);
    return true;
}

// The name to give SQLite: a path with bytes that are not UTF-8 goes as a file: URI, in
// which SQLite takes %XX for the byte itself.
QString sqliteName(const QString& path)
{
    if (!holdsRawBytes(path))
        return path;
    return QStringLiteral("file:") +
           QString::fromLatin1(encodeFileName(path).toPercentEncoding("/"));
}

QString sqliteOptions(const QString& path)
{
    return holdsRawBytes(path) ? QStringLiteral("QSQLITE_OPEN_URI;") : QString();
}

// An existing journal file: a regular file, made 0600 when others could read it.
bool preparePrivateFile(const QString& path, QString* error)
{
    const QByteArray name = encodeFileName(path);
    const int fd = ::open(name.constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        *error = systemError(errno);
        return false;
    }
    struct stat status
    {
    };
    bool ok = ::fstat(fd, &status) == 0;
    if (ok && !S_ISREG(status.st_mode)) {
        *error = QStringLiteral("it is not a regular file");
        ok = false;
    } else if (ok && (status.st_mode & 0077) != 0 && ::fchmod(fd, 0600) != 0) {
        *error = systemError(errno);
        ok = false;
    }
    ::close(fd);
    return ok;
}

// What to do with a journal file that no longer knows what it recorded.
QString lostHistory(const QString& what)
{
    return what +
           QStringLiteral(", so it cannot tell which posts were published. The program does not "
                          "start a new journal in its place, which would publish them all again. "
                          "Restore the file from a backup; or, if you are sure that none of the "
                          "posts you will send is on Brivet, delete it and its -wal and -shm files "
                          "to start a new journal");
}

QSqlDatabase connection(const QString& name)
{
    return QSqlDatabase::database(name, false);
}

// A descriptor of the journal file for flushing it from another thread, one per file for
// the process and never closed: closing any descriptor of a file drops every POSIX lock
// that the process holds on it, SQLite's among them. -1 when it cannot be opened.
int flushDescriptor(const QString& path)
{
    static QHash<QPair<quint64, quint64>, int> descriptors;
    struct stat status
    {
    };
    const QByteArray name = encodeFileName(path);
    if (::stat(name.constData(), &status) != 0)
        return -1;
    const QPair<quint64, quint64> key(status.st_dev, status.st_ino);
    if (const auto found = descriptors.constFind(key); found != descriptors.cend())
        return *found;
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    struct stat opened
    {
    };
    if (fd < 0 || ::fstat(fd, &opened) != 0 || opened.st_dev != status.st_dev ||
        opened.st_ino != status.st_ino) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    descriptors.insert(key, fd);
    return fd;
}
} // namespace

PublishJournal::PublishJournal()
    : m_connection(QStringLiteral("publish-journal-%1").arg(reinterpret_cast<quintptr>(this)))
{
}

PublishJournal::~PublishJournal()
{
    close();
}

bool PublishJournal::isOpen() const
{
    return m_empty || QSqlDatabase::contains(m_connection);
}

void PublishJournal::close()
{
    m_empty = false;
    m_hasRefusals = false;
    if (!QSqlDatabase::contains(m_connection))
        return;
    flush(nullptr);
    waitForFileFlush(nullptr);
    {
        QSqlDatabase db = connection(m_connection);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}

int PublishJournal::busyTimeout()
{
    bool ok = false;
    const int chosen = qEnvironmentVariableIntValue("BRIVET_JOURNAL_BUSY_TIMEOUT", &ok);
    return ok && chosen >= 0 ? chosen : DefaultBusyTimeout;
}

bool PublishJournal::open(const QString& path, QString* error, bool readOnly)
{
    close();
    m_path = path;
    QString cause;
    const auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        close();
        return false;
    };
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE")))
        return fail(QStringLiteral("the Qt SQLite driver (QSQLITE) is not installed"));
    if (path != MemoryPath) {
        const bool exists = pathExists(path);
        if (!exists && readOnly) {
            m_empty = true; // nothing recorded yet, and nothing to create
            return true;
        }
        if (!exists && (!prepareFolder(path, &cause) || !(cause = createJournal(path)).isEmpty()))
            return fail(cause);
        if (!readOnly && !preparePrivateFile(path, &cause))
            return fail(cause);
    }
    // The connection's objects must be gone before a failed connection is removed.
    cause = prepareDatabase(path, readOnly);
    if (!cause.isEmpty())
        return fail(cause);
    return true;
}

QString PublishJournal::createJournal(const QString& path)
{
    // Made whole under a temporary name and linked into place, so that a journal file
    // that exists always holds the journal's tables: an empty one has lost its history.
    QByteArray temporary = encodeFileName(path) + ".new-XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        return systemError(errno);
    ::close(fd);
    const QString name = decodeFileName(temporary);
    const QString connectionName = m_connection + QStringLiteral("-new");
    QString cause;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
        db.setDatabaseName(sqliteName(name));
        db.setConnectOptions(sqliteOptions(name));
        if (!db.open()) {
            cause = errorText(db.lastError());
        } else {
            QSqlQuery query(db);
            // WAL mode is kept in the file; the rest of the schema goes in one transaction.
            if (!query.exec(QStringLiteral("PRAGMA journal_mode = WAL")) ||
                !query.exec(QStringLiteral("BEGIN")))
                cause = errorText(query.lastError());
            for (const char* statement : Schema)
                if (cause.isEmpty() && !query.exec(QString::fromLatin1(statement)))
                    cause = errorText(query.lastError());
            if (cause.isEmpty() && !query.exec(QStringLiteral("COMMIT")))
                cause = errorText(query.lastError());
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(connectionName);
    if (cause.isEmpty()) {
        // Closing checkpointed the log into the file; it reaches the disk before its name.
        const int sync = ::open(temporary.constData(), O_RDONLY | O_CLOEXEC);
        if (sync >= 0) {
            ::fsync(sync);
            ::close(sync);
        }
        // Another program may have made the journal meanwhile: then that one is used.
        if (::link(temporary.constData(), encodeFileName(path).constData()) != 0 && errno != EEXIST)
            cause = systemError(errno);
    }
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        ::unlink((temporary + suffix).constData());
    return cause;
}

QString PublishJournal::prepareDatabase(const QString& path, bool readOnly)
{
    const bool memory = path == MemoryPath;
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    db.setDatabaseName(sqliteName(path));
    // Another program may hold the file for a moment (a backup, sqlite3): a record waits.
    const QString timeout =
        sqliteOptions(path) + QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(busyTimeout());
    db.setConnectOptions(readOnly ? QStringLiteral("QSQLITE_OPEN_READONLY;") + timeout : timeout);
    if (!db.open())
        return errorText(db.lastError());
    QSqlQuery query(db);
    if (memory) {
        for (const char* statement : Schema)
            if (!query.exec(QString::fromLatin1(statement)))
                return errorText(query.lastError());
        m_hasRefusals = true;
        return {};
    }
    // What the file holds, read through any write-ahead log beside it.
    if (!query.exec(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND "
                                   "name = 'posts'")) ||
        !query.next()) {
        const QString cause = errorText(query.lastError());
        return cause.contains(QLatin1String("not a database"))
                   ? lostHistory(QStringLiteral("it is not a publish journal (%1)").arg(cause))
                   : cause;
    }
    if (query.value(0).toInt() != 1)
        return lostHistory(fileSize(path) == 0 ? QStringLiteral("it is empty (0 bytes)")
                                               : QStringLiteral("it holds no publish journal"));
    if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next())
        return errorText(query.lastError());
    const int version = query.value(0).toInt();
    query.finish();
    if (version > SchemaVersion)
        return QStringLiteral("it was written by a later version of the program (journal "
                              "version %1)")
            .arg(version);
    if (readOnly)
        return {};
    // WAL lets a reader (a dry run) look while a run records; every record is copied into
    // the main file at once (makeDurable).
    if (!query.exec(QStringLiteral("PRAGMA journal_mode = WAL")) || !query.next())
        return errorText(query.lastError());
    const QString mode = query.value(0).toString().toLower();
    query.finish();
    if (mode != QLatin1String("wal"))
        return QStringLiteral("its write-ahead log cannot be used (journal mode %1)").arg(mode);
    // A record's commit reaches the log (synchronised for a sending record), a checkpoint
    // copies it into the main file at once, and that file is flushed while the request
    // goes out; it is on disk before the log can start again over the frames it held.
    // One flush a post waits, where SQLite's own checkpoints would take three.
    if (!query.exec(QStringLiteral("PRAGMA synchronous = OFF")))
        return errorText(query.lastError());
    m_flushFd = flushDescriptor(path);
    if (m_flushFd < 0)
        return QStringLiteral("it cannot be opened for flushing: %1").arg(systemError(errno));
    // A journal that cannot take a write is refused now, before any request; an older
    // one is brought up to date in the same transaction.
    if (!query.exec(QStringLiteral("BEGIN IMMEDIATE")))
        return errorText(query.lastError());
    if (version < SchemaVersion)
        for (const char* statement : FromVersion1)
            if (!query.exec(QString::fromLatin1(statement))) {
                const QString cause = errorText(query.lastError());
                query.exec(QStringLiteral("ROLLBACK"));
                return QStringLiteral("it cannot be brought up to date: %1").arg(cause);
            }
    if (!query.exec(QString::fromLatin1(RefusalsTable))) {
        const QString cause = errorText(query.lastError());
        query.exec(QStringLiteral("ROLLBACK"));
        return QStringLiteral("it cannot be brought up to date: %1").arg(cause);
    }
    if (!query.exec(QStringLiteral("COMMIT")))
        return errorText(query.lastError());
    query.finish();
    m_hasRefusals = true;
    QString cause;
    if (version < SchemaVersion && !makeDurable(&cause, false))
        return cause;
    return {};
}

bool PublishJournal::makeDurable(QString* error, bool logSynchronised)
{
    QSqlDatabase db = connection(m_connection);
    if (m_path == MemoryPath)
        return true;
    m_uncopied = false;
    QSqlQuery query(db);
    // A log not yet synchronised is, before its frames are copied into the main file, as
    // SQLite's own checkpoint does it; the main file is then flushed by SQLite too.
    if (!logSynchronised)
        query.exec(QStringLiteral("PRAGMA synchronous = NORMAL"));
    const auto done = [&](bool copied) {
        query.finish();
        if (!logSynchronised)
            query.exec(QStringLiteral("PRAGMA synchronous = OFF"));
        else if (copied)
            startFileFlush();
        return copied;
    };
    for (const char* mode : {"PASSIVE", "FULL"}) {
        if (!query.exec(QStringLiteral("PRAGMA wal_checkpoint(%1)").arg(QLatin1String(mode))) ||
            !query.next()) {
            m_uncopied = true;
            *error = errorText(query.lastError());
            return done(false);
        }
        // busy, frames in the log, frames copied; a reader may hold the copy back.
        if (query.value(0).toInt() == 0 && query.value(1).toInt() == query.value(2).toInt())
            return done(true);
        query.finish();
    }
    done(false);
    m_uncopied = true;
    *error = QStringLiteral("the record cannot be copied from the write-ahead log into the "
                            "journal file (another program is reading it)");
    return false;
}

void PublishJournal::startFileFlush()
{
    const int fd = m_flushFd;
    const auto flush = [fd] { return ::fdatasync(fd) == 0 ? 0 : errno; };
    try {
        m_fileFlush = std::async(std::launch::async, flush);
    } catch (const std::system_error&) {
        // No thread to be had (a memory or process limit): the file is flushed here.
        std::promise<int> flushed;
        flushed.set_value(flush());
        m_fileFlush = flushed.get_future();
    }
}

bool PublishJournal::waitForFileFlush(QString* error)
{
    if (!m_fileFlush.valid())
        return true;
    const int number = m_fileFlush.get();
    if (number == 0)
        return true;
    if (error)
        *error = QStringLiteral("the journal file cannot be written to disk: %1")
                     .arg(systemError(number));
    return false;
}

QByteArray PublishJournal::identity(const IDiaryPost* post)
{
    QCryptographicHash hash(QCryptographicHash::Blake2b_256);
    const auto field = [&](const QString& text) {
        const QByteArray bytes = text.toUtf8();
        hash.addData(QByteArray::number(bytes.size()));
        hash.addData(QByteArrayView(":"));
        hash.addData(bytes);
    };
    hash.addData(QByteArrayView("diary-post 1\n"));
    field(post->PostDate().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")));
    field(post->Title());
    field(post->Body());
    field(post->AdultOnly() ? QStringLiteral("adult") : QStringLiteral("all"));
    return hash.result().toHex();
}

namespace {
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

bool PublishJournal::records(const JournalScope& scope, QHash<QByteArray, JournalRecord>* records,
                             QString* error) const
{
    records->clear();
    if (m_empty)
        return true;
    QSqlDatabase db = connection(m_connection);
    if (!db.isOpen()) {
        *error = QStringLiteral("the journal is not open");
        return false;
    }
    QSqlQuery query(db);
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
    return refusals(scope, QByteArray(), records, error);
}

bool PublishJournal::refusals(const JournalScope& scope, const QByteArray& identity,
                              QHash<QByteArray, JournalRecord>* records, QString* error) const
{
    QSqlQuery query(connection(m_connection));
    query.setForwardOnly(true);
    // A journal only read (a dry run) that no run has written since refusals were kept
    // has none; a journal this program writes made the table when it opened.
    if (!m_hasRefusals) {
        if (!query.exec(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = "
                                       "'table' AND name = 'refusals'")) ||
            !query.next()) {
            *error = errorText(query.lastError());
            return false;
        }
        if (query.value(0).toInt() == 0)
            return true;
    }
    query.finish();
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
        if (records->contains(key))
            continue; // sent again since: its record in posts tells the rest
        JournalRecord record;
        record.state = PublishState::Refused;
        record.nonce = query.value(1).toString();
        record.refusal = query.value(2).toString();
        record.changedAt = fromUtcText(query.value(3));
        records->insert(key, record);
    }
    return true;
}

namespace {
// The post's latest record, in a statement's WHERE clause; binds service, account and
// identity.
const char* const LatestRecord =
    "rowid = (SELECT max(rowid) FROM posts WHERE service = ? AND account = ? AND identity = ?)";

void bindPost(QSqlQuery& query, const JournalScope& scope, const QByteArray& identity)
{
    query.addBindValue(notNull(scope.service));
    query.addBindValue(accountKey(scope));
    query.addBindValue(QString::fromLatin1(identity));
}
} // namespace

bool PublishJournal::markRefused(const JournalScope& scope, const QByteArray& identity,
                                 const QString& nonce, const QString& reason, QString* error)
{
    return writeSynchronised(error, [&](QSqlQuery& query) {
        // The sending record of this request goes: the service did not store the post.
        query.prepare(
            QStringLiteral("DELETE FROM posts WHERE state = 'sending' AND nonce = ? AND %1")
                .arg(QLatin1String(LatestRecord)));
        query.addBindValue(nonce);
        bindPost(query, scope, identity);
        if (!query.exec())
            return false;
        query.prepare(QStringLiteral("INSERT OR REPLACE INTO refusals (service, account, identity,"
                                     " nonce, reason, refused_at) VALUES (?, ?, ?, ?, ?, ?)"));
        bindPost(query, scope, identity);
        query.addBindValue(nonce);
        query.addBindValue(notNull(reason));
        query.addBindValue(utcText(QDateTime::currentDateTimeUtc()));
        return query.exec();
    });
}

bool PublishJournal::writeSynchronised(QString* error,
                                       const std::function<bool(QSqlQuery& query)>& statements)
{
    QSqlDatabase db = connection(m_connection);
    if (m_empty || !db.isOpen()) {
        *error = QStringLiteral("the journal is not open for writing");
        return false;
    }
    // The log may start again over frames whose copy is still being flushed.
    if (!waitForFileFlush(error))
        return false;
    // The record is on disk before the next request: the commit synchronises the log.
    QSqlQuery(db).exec(QStringLiteral("PRAGMA synchronous = FULL"));
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("BEGIN IMMEDIATE")) || !statements(query) ||
        !query.exec(QStringLiteral("COMMIT"))) {
        *error = errorText(query.lastError());
        query.finish();
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        QSqlQuery(db).exec(QStringLiteral("PRAGMA synchronous = OFF"));
        return false;
    }
    QSqlQuery(db).exec(QStringLiteral("PRAGMA synchronous = OFF"));
    return makeDurable(error, true);
}

bool PublishJournal::lookup(const JournalScope& scope, const QByteArray& identity,
                            JournalRecord* record, QString* error) const
{
    *record = {};
    if (m_empty)
        return true;
    QSqlDatabase db = connection(m_connection);
    if (!db.isOpen()) {
        *error = QStringLiteral("the journal is not open");
        return false;
    }
    QSqlQuery query(db);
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
        *record = recordOf(query, 0);
        return true;
    }
    QHash<QByteArray, JournalRecord> refused;
    if (!refusals(scope, identity, &refused, error))
        return false;
    *record = refused.value(identity);
    return true;
}

bool PublishJournal::markSending(const JournalScope& scope, const QByteArray& identity,
                                 const IDiaryPost* post, const QString& nonce, QString* error)
{
    const QString now = utcText(QDateTime::currentDateTimeUtc());
    return writeSynchronised(error, [&](QSqlQuery& query) {
        // A post still sending keeps its record; a published one is never changed.
        query.prepare(QStringLiteral("UPDATE posts SET nonce = ?, changed_at = ? WHERE state = "
                                     "'sending' AND %1")
                          .arg(QLatin1String(LatestRecord)));
        query.addBindValue(nonce);
        query.addBindValue(now);
        bindPost(query, scope, identity);
        if (!query.exec())
            return false;
        if (query.numRowsAffected() != 0)
            return true;
        query.prepare(QStringLiteral(
            "INSERT INTO posts (service, account, identity, state, nonce, changed_at, post_date,"
            " title) VALUES (?, ?, ?, 'sending', ?, ?, ?, ?)"));
        bindPost(query, scope, identity);
        query.addBindValue(nonce);
        query.addBindValue(now);
        query.addBindValue(post->PostDate().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
        query.addBindValue(notNull(post->Title()));
        return query.exec();
    });
}

bool PublishJournal::markPublished(const JournalScope& scope, const QByteArray& identity,
                                   const QString& nonce, const QString& entryId,
                                   const QDateTime& when, QString* error)
{
    QSqlDatabase db = connection(m_connection);
    if (m_empty || !db.isOpen()) {
        *error = QStringLiteral("the journal is not open for writing");
        return false;
    }
    if (!waitForFileFlush(error))
        return false;
    QSqlQuery query(db);
    query.prepare(QStringLiteral("UPDATE posts SET state = 'published', entry_id = ?, "
                                 "published_at = ?, changed_at = ? WHERE state = 'sending' AND "
                                 "nonce = ? AND %1")
                      .arg(QLatin1String(LatestRecord)));
    query.addBindValue(notNull(entryId));
    query.addBindValue(utcText(when));
    query.addBindValue(utcText(QDateTime::currentDateTimeUtc()));
    query.addBindValue(nonce);
    bindPost(query, scope, identity);
    if (!query.exec()) {
        *error = errorText(query.lastError());
        return false;
    }
    if (query.numRowsAffected() != 1) {
        *error = QStringLiteral("the post's sending record is missing");
        return false;
    }
    // Copied into the main file with the next record, before the next request, or when
    // the journal closes: one copy per post instead of two. Until then a journal without
    // its side files holds the post as sending, never as published wrongly.
    m_uncopied = true;
    return true;
}

bool PublishJournal::flush(QString* error)
{
    QString cause;
    if (!m_uncopied || !QSqlDatabase::contains(m_connection))
        return true;
    return waitForFileFlush(error ? error : &cause) && makeDurable(error ? error : &cause, false);
}

QString PublishJournal::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QLatin1Char('/') + App().CompanyName + QLatin1Char('/') + App().EXEName +
           QStringLiteral("/publish-journal.sqlite");
}

namespace {
QString& journalPathSetting()
{
    static QString path;
    return path;
}
} // namespace

PublishJournal& Journal()
{
    // Closed with the application, while Qt SQL still stands; never destroyed.
    static PublishJournal* const journal = [] {
        auto* created = new PublishJournal;
        qAddPostRoutine([] { Journal().close(); });
        return created;
    }();
    return *journal;
}

QString JournalPath()
{
    const QString& chosen = journalPathSetting();
    return chosen.isEmpty() ? PublishJournal::defaultPath() : chosen;
}

void SetJournalPath(const QString& path)
{
    ReleaseJournalClaim();
    Journal().close();
    journalPathSetting() = path;
}

bool OpenJournal(QString* error, bool readOnly)
{
    if (Journal().isOpen())
        return true;
    const QString path = JournalPath();
    if (path != MemoryPath && path == PublishJournal::defaultPath()) {
        // The program's own folder: only the user may look into it.
        const QString folder = QFileInfo(path).absolutePath();
        if (!readOnly && QDir().mkpath(folder))
            ::chmod(QFile::encodeName(folder).constData(), 0700);
    }
    QString cause;
    if (Journal().open(path, &cause, readOnly))
        return true;
    if (error)
        *error = QStringLiteral("The publish journal %1 cannot be opened: %2.").arg(path, cause);
    return false;
}

namespace {
// This process's claim on a journal: the open lock file, flock()ed.
struct HeldClaim
{
    int fd = -1;
    QString path;
};

HeldClaim& heldClaim()
{
    static HeldClaim claim;
    return claim;
}

// The process id that the claiming program wrote into the lock file, 0 when none.
qint64 claimHolderPid(int fd)
{
    char text[64] = {};
    const ssize_t size = ::pread(fd, text, sizeof text - 1, 0);
    return QByteArray(text, size > 0 ? size : 0).split(' ').value(0).trimmed().toLongLong();
}

// Takes the lock. A program that died may leave it held for a moment by a child of its
// own that has not yet run its program (and so not yet closed the descriptor); a
// program that lives holds it.
bool takeClaim(int fd)
{
    for (int attempt = 0; attempt < 150; ++attempt) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno != EWOULDBLOCK)
            return false;
        const qint64 pid = claimHolderPid(fd);
        if (pid <= 0 || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) {
            errno = EWOULDBLOCK;
            if (pid > 0)
                return false;
        }
        ::usleep(20000);
    }
    errno = EWOULDBLOCK;
    return false;
}

// "brivet-post (process 1234)", as the claiming program wrote it into the lock file.
QString claimHolder(int fd)
{
    // The holder writes its name just after it took the lock.
    for (int attempt = 0; attempt < 50; ++attempt) {
        char text[256] = {};
        const ssize_t size = ::pread(fd, text, sizeof text - 1, 0);
        const QStringList words = QString::fromLocal8Bit(text, size > 0 ? size : 0)
                                      .trimmed()
                                      .split(QLatin1Char(' '), Qt::SkipEmptyParts);
        bool number = false;
        const qint64 pid = words.value(0).toLongLong(&number);
        if (number && words.size() >= 2)
            return QStringLiteral("%1 (process %2)")
                .arg(words.mid(1).join(QLatin1Char(' ')))
                .arg(pid);
        ::usleep(10000);
    }
    return QStringLiteral("another program");
}
} // namespace

bool ClaimJournal(QString* error)
{
    const QString path = JournalPath();
    HeldClaim& held = heldClaim();
    if (path == MemoryPath || (held.fd >= 0 && held.path == path))
        return true;
    ReleaseJournalClaim();
    const auto fail = [&](const QString& cause) {
        if (error)
            *error = QStringLiteral("The publish journal %1 cannot be claimed for this run: %2.")
                         .arg(path, cause);
        return false;
    };
    QString cause;
    if (!prepareFolder(path, &cause))
        return fail(cause);
    const QByteArray lockName = encodeFileName(path) + ".lock";
    // Close-on-exec: a child (wget) must not keep the claim alive after its parent.
    const int fd = ::open(lockName.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(systemError(errno));
    if (!takeClaim(fd)) {
        const int number = errno;
        if (number != EWOULDBLOCK) {
            ::close(fd);
            return fail(systemError(number));
        }
        const QString holder = claimHolder(fd);
        ::close(fd);
        if (error)
            *error = QStringLiteral("The publish journal %1 is in use: %2 is publishing with it. "
                                    "One program at a time publishes with a journal, so that no "
                                    "post goes out twice. Let it finish, or stop it, and try "
                                    "again.")
                         .arg(path, holder);
        return false;
    }
    const QByteArray name =
        QFile::encodeName(QFileInfo(QCoreApplication::applicationFilePath()).fileName());
    const QByteArray text = QByteArray::number(static_cast<qint64>(::getpid())) + ' ' +
                            (name.isEmpty() ? QByteArray("a program") : name) + '\n';
    // Without the name the claim still holds; another program then says "another program".
    if (::ftruncate(fd, 0) == 0)
        static_cast<void>(::pwrite(fd, text.constData(), static_cast<size_t>(text.size()), 0) ==
                          text.size());
    held = {fd, path};
    return true;
}

bool JournalClaimed()
{
    return heldClaim().fd >= 0 || JournalPath() == MemoryPath;
}

void ReleaseJournalClaim()
{
    HeldClaim& held = heldClaim();
    if (held.fd < 0)
        return;
    // The next program finds every record of this run in the journal file.
    Journal().flush(nullptr);
    // Emptied first, so that a program that reads the name after the lock sees none.
    static_cast<void>(::ftruncate(held.fd, 0) == 0);
    ::close(held.fd);
    held = {};
}
