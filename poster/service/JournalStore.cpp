#include "poster/service/JournalStore.h"

#include "platform/process/ResourceLimits.h"
#include "platform/text/FileNameBytes.h"
#include "poster/service/JournalSchema.h"
#include "poster/service/ProgramFolder.h"

#include <QDir>
#include <QHash>
#include <QList>
#include <QPair>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <system_error>
#include <unistd.h>

namespace {
const QString MemoryPath = QStringLiteral(":memory:");

constexpr int DefaultBusyTimeout = 30000;
} // namespace

QString JournalStore::errorText(const QSqlError& error)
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

namespace {
QString systemError(int number)
{
    return SystemErrorText(number);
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

JournalStore::JournalStore()
    : m_connection(QStringLiteral("publish-journal-%1").arg(reinterpret_cast<quintptr>(this)))
{
}

JournalStore::~JournalStore()
{
    close();
}

QSqlDatabase JournalStore::database() const
{
    return QSqlDatabase::database(m_connection, false);
}

// One descriptor per file for the process, never closed: see the header. The flush of
// the main file runs on it in another thread.
int JournalStore::fileDescriptor(const QString& path)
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

QString JournalStore::severalNames(unsigned long long links)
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

bool JournalStore::isOpen() const
{
    return m_empty || QSqlDatabase::contains(m_connection);
}

void JournalStore::close()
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
        QSqlDatabase db = database();
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}

int JournalStore::busyTimeout()
{
    bool ok = false;
    const int chosen = qEnvironmentVariableIntValue("BRIVET_JOURNAL_BUSY_TIMEOUT", &ok);
    return ok && chosen >= 0 ? chosen : DefaultBusyTimeout;
}

bool JournalStore::open(const QString& path, QString* error, bool readOnly)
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

QString JournalStore::createJournal(const QString& path)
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
            for (const char* statement : JournalSchema::NewJournal())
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

QString JournalStore::prepareDatabase(const QString& path, bool readOnly)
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
        for (const char* statement : JournalSchema::NewJournal())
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
    if (version > JournalSchema::Version)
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
    // Each write makes itself durable in the order of the durability steps below.
    if (!query.exec(QStringLiteral("PRAGMA synchronous = OFF")))
        return errorText(query.lastError());
    m_flushFd = fileDescriptor(path);
    if (m_flushFd < 0)
        return QStringLiteral("it cannot be opened for flushing: %1").arg(systemError(errno));
    // A journal that cannot take a write is refused now, before any request; an older
    // one is brought up to date in the same transaction.
    if (!query.exec(QStringLiteral("BEGIN IMMEDIATE")))
        return errorText(query.lastError());
    for (const char* statement : JournalSchema::Update(version) + JournalSchema::LaterTables())
        if (!query.exec(QString::fromLatin1(statement))) {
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
    if (version < JournalSchema::Version && !makeDurable(&cause, false))
        return cause;
    return {};
}

bool JournalStore::hasTable(const char* name, bool* found, QString* error) const
{
    // A journal this program writes made the tables when it opened.
    *found = qstrcmp(name, "refusals") == 0 ? m_hasRefusals : m_hasChoices;
    if (*found)
        return true;
    // A journal only read (a dry run) may be older than the table.
    QSqlQuery query(database());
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

bool JournalStore::ready(bool forWriting, QString* error) const
{
    if (forWriting ? !m_empty && database().isOpen() : database().isOpen())
        return true;
    *error = QStringLiteral("the journal is not open") +
             (forWriting ? QStringLiteral(" for writing") : QString());
    return false;
}

// Durability. The connection runs with synchronous = OFF (set when it opens), and each
// write goes through these steps, in this order:
//  1. wait for the background flush of the main file (waitForFileFlush): the log may
//     start again over frames whose copy is still being flushed;
//  2. commit with synchronous = FULL, so the log is on disk before the request goes out
//     (write); a confirmation skips this and waits for the next write (writeCopiedLater);
//  3. checkpoint: copy the log into the main file (makeDurable);
//  4. flush the main file in the background while the request goes out (startFileFlush),
//     or at once when the log was not synchronised (flush, close, an update at open).
// One flush a post waits, where SQLite's own checkpoints would take three.

bool JournalStore::write(QString* error, const std::function<bool(QSqlQuery& query)>& statements)
{
    if (!ready(true, error) || !waitForFileFlush(error))
        return false;
    QSqlDatabase db = database();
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

bool JournalStore::writeCopiedLater(
    QString* error, const std::function<bool(QSqlQuery& query, QString* error)>& statement)
{
    if (!ready(true, error) || !waitForFileFlush(error))
        return false;
    QSqlQuery query(database());
    if (!statement(query, error))
        return false;
    // Copied into the main file with the next record, before the next request, or when
    // the journal closes: one copy per post instead of two.
    m_uncopied = true;
    return true;
}

bool JournalStore::flush(QString* error)
{
    QString cause;
    if (!m_uncopied || !QSqlDatabase::contains(m_connection))
        return true;
    return waitForFileFlush(error ? error : &cause) && makeDurable(error ? error : &cause, false);
}

bool JournalStore::makeDurable(QString* error, bool logSynchronised)
{
    QSqlDatabase db = database();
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

void JournalStore::startFileFlush()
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

bool JournalStore::waitForFileFlush(QString* error)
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

QString JournalStore::defaultPath()
{
    return ProgramDataFolder() + QStringLiteral("/publish-journal.sqlite");
}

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
