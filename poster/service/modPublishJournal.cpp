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
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <system_error>
#include <unistd.h>

namespace {
const QString MemoryPath = QStringLiteral(":memory:");

constexpr int SchemaVersion = 3;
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
    "PRAGMA user_version = 3",
};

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
// Why a journal file with more than one name is not used.
QString severalNames(nlink_t links)
{
    return QStringLiteral(
               "the file has %1 names (hard links). SQLite keeps its write-ahead log beside "
               "the name it was opened by, so two programs using two names of one journal "
               "would each miss the other's records, send posts twice and damage the file. "
               "Give it a name of its own while no program uses it (copy it to a new file "
               "and rename the copy over it, e.g. cp -p FILE FILE.new && mv FILE.new FILE), or "
               "remove its other names")
        .arg(links);
}
// Whether the file at path is on a file system mounted read-only.
bool readOnlyFileSystem(const QString& path)
{
    struct statvfs status
    {
    };
    return ::statvfs(encodeFileName(path).constData(), &status) == 0 &&
           (status.f_flag & ST_RDONLY) != 0;
}
} // namespace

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
    m_hasChoices = false;
    m_keepsLines = false;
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
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE"))) {
        // Not installed, or its plugin could not be loaded: a memory or open-file limit in
        // force is named, as the likely cause.
        QString limit = DescriptorLimitNote();
        if (limit.isEmpty())
            limit = MemoryLimitNote();
        return fail(QStringLiteral("the Qt SQLite driver (QSQLITE) is not installed or cannot "
                                   "be loaded") +
                    limit);
    }
    if (path != MemoryPath && path.startsWith(QLatin1String("file:"), Qt::CaseInsensitive))
        return fail(JournalNameProblem(path));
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
        struct stat status
        {
        };
        if (::stat(encodeFileName(path).constData(), &status) == 0 && status.st_nlink > 1)
            return fail(severalNames(status.st_nlink));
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
        // Another program may have made the journal meanwhile: then that one is used. Moved
        // into place, not linked, so that the journal never has a second name, not even
        // for a moment (one with two names is refused); linked where moving without
        // replacing is not offered.
        const QByteArray target = encodeFileName(path);
        if (::renameat2(AT_FDCWD, temporary.constData(), AT_FDCWD, target.constData(),
                        RENAME_NOREPLACE) != 0 &&
            errno != EEXIST &&
            (errno != EINVAL ||
             (::link(temporary.constData(), target.constData()) != 0 && errno != EEXIST)))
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
        m_hasChoices = true;
        m_keepsLines = true;
        return {};
    }
    // What the file holds, read through any write-ahead log beside it.
    const QString tables = QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'table' "
                                          "AND name = 'posts'");
    bool read = query.exec(tables) && query.next();
    if (!read && readOnly && (query.lastError().nativeErrorCode().toInt() & 0xff) == 14 &&
        readOnlyFileSystem(path)) {
        // A reader of a journal in write-ahead mode needs the -shm file beside it, which
        // a read-only file system cannot hold; nothing can write there either, so the file
        // is read as it stands.
        query.finish();
        db.close();
        const QString absolute = path.startsWith(QLatin1Char('/'))
                                     ? path
                                     : QDir::currentPath() + QLatin1Char('/') + path;
        db.setDatabaseName(QStringLiteral("file:") +
                           QString::fromLatin1(encodeFileName(absolute).toPercentEncoding("/")) +
                           QStringLiteral("?immutable=1"));
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_OPEN_URI;") + timeout);
        if (!db.open())
            return errorText(db.lastError());
        query = QSqlQuery(db);
        read = query.exec(tables) && query.next();
    }
    if (!read) {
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
    // A journal only read (a dry run) is read as it stands, however old.
    m_keepsLines = version >= 3 || !readOnly;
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
    QList<const char*> update;
    if (version < 2)
        update.append(QList<const char*>(std::begin(FromVersion1), std::end(FromVersion1)));
    else if (version == 2)
        update.append(QList<const char*>(std::begin(FromVersion2), std::end(FromVersion2)));
    if (version < SchemaVersion)
        update.append(Schema[std::size(Schema) - 1]); // the version, last
    for (const char* statement : update)
        if (!query.exec(QString::fromLatin1(statement))) {
            const QString cause = errorText(query.lastError());
            query.exec(QStringLiteral("ROLLBACK"));
            return QStringLiteral("it cannot be brought up to date: %1").arg(cause);
        }
    if (!query.exec(QString::fromLatin1(RefusalsTable)) ||
        !query.exec(QString::fromLatin1(ChoicesTable))) {
        const QString cause = errorText(query.lastError());
        query.exec(QStringLiteral("ROLLBACK"));
        return QStringLiteral("it cannot be brought up to date: %1").arg(cause);
    }
    if (!query.exec(QStringLiteral("COMMIT")))
        return errorText(query.lastError());
    query.finish();
    m_hasRefusals = true;
    m_hasChoices = true;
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

QByteArray PublishJournal::lineDigests(const IDiaryPost* post)
{
    QByteArray digests;
    const auto add = [&](QStringView line) {
        digests += QCryptographicHash::hash(line.toUtf8(), QCryptographicHash::Blake2b_160)
                       .left(LineDigestSize);
    };
    add(post->Title());
    const QString body = post->Body();
    for (QStringView line : QStringView(body).tokenize(u'\n'))
        add(line.endsWith(u'\r') ? line.chopped(1) : line);
    add(post->AdultOnly() ? u"adult" : u"all");
    return digests;
}

bool PublishJournal::publishedKeys(const JournalScope& scope,
                                   QHash<QString, QList<KeyedRecord>>* byDate, QString* error) const
{
    byDate->clear();
    if (m_empty)
        return true;
    QSqlQuery query(connection(m_connection));
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT identity, post_date, title, entry_id, published_at, "
                                 "rowid, %1 FROM posts WHERE state = 'published' AND "
                                 "service = ? AND account = ? ORDER BY rowid")
                      .arg(m_keepsLines ? QStringLiteral("lines") : QStringLiteral("NULL")));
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
    return refusals(scope, QByteArray(), records, error) &&
           choices(scope, QByteArray(), records, error);
}

bool PublishJournal::hasTable(const char* name, bool made, bool* found, QString* error) const
{
    *found = made;
    if (made)
        return true;
    // A journal only read (a dry run) may be older than the table.
    QSqlQuery query(connection(m_connection));
    query.prepare(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND "
                                 "name = ?"));
    query.addBindValue(QString::fromLatin1(name));
    if (!query.exec() || !query.next()) {
        *error = errorText(query.lastError());
        return false;
    }
    *found = query.value(0).toInt() != 0;
    return true;
}

bool PublishJournal::choices(const JournalScope& scope, const QByteArray& identity,
                             QHash<QByteArray, JournalRecord>* records, QString* error) const
{
    bool found = false;
    if (!hasTable("choices", m_hasChoices, &found, error))
        return false;
    if (!found || records->isEmpty())
        return true;
    QSqlQuery query(connection(m_connection));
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

bool PublishJournal::choosePublishingAgain(const JournalScope& scope,
                                           const QList<QPair<QByteArray, qint64>>& posts,
                                           QString* error)
{
    if (posts.isEmpty())
        return true;
    const QString now = utcText(QDateTime::currentDateTimeUtc());
    return writeSynchronised(error, [&](QSqlQuery& query) {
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
        QSqlQuery open(connection(m_connection));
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
    return writeSynchronised(error, [&](QSqlQuery& query) {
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
        if (const auto found = records->find(key); found != records->end()) {
            // Refused after an attempt that may have been stored: still sending, with the
            // reason beside it. Otherwise sent again since: its record tells the rest.
            if (found->state == PublishState::Sending && found->nonce == query.value(1).toString())
                found->refusal = query.value(2).toString();
            continue;
        }
        JournalRecord record;
        record.state = PublishState::Refused;
        record.nonce = query.value(1).toString();
        record.refusal = query.value(2).toString();
        record.changedAt = fromUtcText(query.value(3));
        records->insert(key, record);
    }
    return true;
}

bool PublishJournal::markRefused(const JournalScope& scope, const QByteArray& identity,
                                 const QString& nonce, const QString& reason, QString* error,
                                 bool maybeStored)
{
    return writeSynchronised(error, [&](QSqlQuery& query) {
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
        QHash<QByteArray, JournalRecord> found{{identity, recordOf(query, 0)}};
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

bool PublishJournal::markSending(const JournalScope& scope, const QByteArray& identity,
                                 const IDiaryPost* post, const QString& nonce, QString* error)
{
    const QString now = utcText(QDateTime::currentDateTimeUtc());
    bool inserted = false;
    if (writeSynchronised(error, [&](QSqlQuery& query) {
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
            query.prepare(QStringLiteral("INSERT INTO posts (service, account, identity, state, "
                                         "nonce, changed_at, post_date, title, lines) VALUES "
                                         "(?, ?, ?, 'sending', ?, ?, ?, ?, ?)"));
            bindPost(query, scope, identity);
            query.addBindValue(nonce);
            query.addBindValue(now);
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
        QSqlQuery undo(connection(m_connection));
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
    if (const QString problem = JournalNameProblem(path); !problem.isEmpty()) {
        if (error)
            *error =
                QStringLiteral("The publish journal %1 cannot be used: %2.").arg(path, problem);
        return false;
    }
    if (path == PublishJournal::defaultPath()) {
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
// This process's claim on a journal: a whole-file lock (flock) on the journal file itself,
// through its descriptor that is never closed (flushDescriptor). A lock on the file, not on
// a name beside it, is one claim for every name of the file, and no one can delete it.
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

// Whether process pid has the file of status open.
bool holdsFileOpen(qint64 pid, const struct stat& status)
{
    const QDir descriptors(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString& name : descriptors.entryList(QDir::Files | QDir::System)) {
        struct stat open
        {
        };
        if (::stat(QFile::encodeName(descriptors.filePath(name)).constData(), &open) == 0 &&
            open.st_dev == status.st_dev && open.st_ino == status.st_ino)
            return true;
    }
    return false;
}

// "brivet-post (process 1234)": the process that holds the whole-file lock on the file of
// status, as the system's table of locks names it and only when that process really has
// the file open (a process id can be reused); empty when there is none such.
QString claimHolder(const struct stat& status)
{
    QFile table(QStringLiteral("/proc/locks"));
    if (!table.open(QIODevice::ReadOnly))
        return {};
    // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; the device may be that of a file
    // system below this one (an overlay), so the inode is compared here and the device by
    // the descriptor's own test.
    const QByteArray inode = ':' + QByteArray::number(static_cast<quint64>(status.st_ino));
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 6 || fields[1] != "FLOCK" || fields[3] != "WRITE" ||
            !fields[5].endsWith(inode))
            continue;
        const qint64 pid = fields[4].toLongLong();
        if (pid <= 0 || pid == ::getpid() || !holdsFileOpen(pid, status))
            continue;
        const QString program =
            QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid))).fileName();
        return QStringLiteral("%1 (process %2)")
            .arg(program.isEmpty() ? QStringLiteral("a program") : program)
            .arg(pid);
    }
    return {};
}

// Takes the lock; on EWOULDBLOCK *holder names the program that holds it, when known. A
// program that died may leave the lock held for a moment by a child of its own that has
// not yet run its program (and so not yet closed the descriptor); a program that lives
// holds it.
bool takeClaim(int fd, const struct stat& status, QString* holder)
{
    for (int attempt = 0; attempt < 150; ++attempt) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno != EWOULDBLOCK)
            return false;
        *holder = claimHolder(status);
        if (!holder->isEmpty())
            break;
        ::usleep(20000);
    }
    errno = EWOULDBLOCK;
    return false;
}

} // namespace

QString JournalNameProblem(const QString& path)
{
    if (path.isEmpty())
        return QStringLiteral("no file is named");
    if (path == MemoryPath)
        return QStringLiteral("\":memory:\" is no file: a journal in memory forgets every "
                              "post when the program ends, and the next run would publish "
                              "them again");
    if (path.startsWith(QLatin1String("file:"), Qt::CaseInsensitive))
        return QStringLiteral("a name beginning with \"file:\" is read by SQLite as an "
                              "address (URI), which may name no file at all; give a path, "
                              "e.g. ./%1")
            .arg(path);
    return {};
}

bool ClaimJournal(QString* error)
{
    const QString path = JournalPath();
    HeldClaim& held = heldClaim();
    if (held.fd >= 0 && held.path == path)
        return true;
    ReleaseJournalClaim();
    const auto fail = [&](const QString& cause) {
        if (error)
            *error = QStringLiteral("The publish journal %1 cannot be claimed for this run: %2.")
                         .arg(path, cause);
        return false;
    };
    if (const QString problem = JournalNameProblem(path); !problem.isEmpty())
        return fail(problem);
    const int fd = flushDescriptor(path);
    if (fd < 0)
        return fail(systemError(errno));
    struct stat status
    {
    };
    if (::fstat(fd, &status) != 0)
        return fail(systemError(errno));
    QString holder;
    if (!takeClaim(fd, status, &holder)) {
        const int number = errno;
        if (number != EWOULDBLOCK)
            return fail(systemError(number));
        if (error)
            *error = QStringLiteral("The publish journal %1 is in use: %2 is publishing with it. "
                                    "One program at a time publishes with a journal, so that no "
                                    "post goes out twice. Let it finish, or stop it, and try "
                                    "again.")
                         .arg(path, holder.isEmpty() ? QStringLiteral("another program") : holder);
        return false;
    }
    // Held now: the file has one name, and it is still the one this run opened.
    struct stat named
    {
    };
    QString cause;
    if (::fstat(fd, &status) != 0 || ::stat(encodeFileName(path).constData(), &named) != 0)
        cause = systemError(errno);
    else if (status.st_nlink > 1)
        cause = severalNames(status.st_nlink);
    else if (named.st_dev != status.st_dev || named.st_ino != status.st_ino)
        cause = QStringLiteral("another file took its name while it was being claimed");
    if (!cause.isEmpty()) {
        ::flock(fd, LOCK_UN);
        return fail(cause);
    }
    held = {fd, path};
    return true;
}

bool JournalClaimed()
{
    return heldClaim().fd >= 0;
}

void ReleaseJournalClaim()
{
    HeldClaim& held = heldClaim();
    if (held.fd < 0)
        return;
    // The next program finds every record of this run in the journal file.
    Journal().flush(nullptr);
    // Unlocked, never closed: closing a descriptor of the file would drop SQLite's locks.
    ::flock(held.fd, LOCK_UN);
    held = {};
}
