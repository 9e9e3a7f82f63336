#pragma once
// JournalStore: the publish journal's SQLite file. It opens or creates the file, brings
// a journal of an earlier version up to date, and makes every write durable: a record is
// in the main file, on disk, before the write returns (a confirmation with the next
// record), so a journal copied or left without its side files still knows every post.
// What a record holds is PublishJournal's business (JournalRecords.h).
#include <QString>
#include <functional>
#include <future>

class QSqlDatabase;
class QSqlError;
class QSqlQuery;

// Why path cannot be the program's journal (":memory:", which forgets every post when
// the program ends, or a name that SQLite reads as a URI); empty when it can.
QString JournalNameProblem(const QString& path);

class JournalStore
{
public:
    JournalStore();
    ~JournalStore();
    JournalStore(const JournalStore&) = delete;
    JournalStore& operator=(const JournalStore&) = delete;

    // See PublishJournal::open.
    bool open(const QString& path, QString* error, bool readOnly);
    bool isOpen() const;
    void close();
    QString path() const { return m_path; }

    // Read-only on a file that does not exist: nothing recorded, nothing to read.
    bool empty() const { return m_empty; }
    // Whether the records have line digests (version 3 on).
    bool keepsLines() const { return m_keepsLines; }
    QSqlDatabase database() const;
    // Whether the journal holds the table "refusals" or "choices" (a journal only read
    // may be older than either).
    bool hasTable(const char* name, bool* found, QString* error) const;
    // True when the journal can be read (forWriting: written); else false with the cause.
    bool ready(bool forWriting, QString* error) const;

    // Runs statements in one transaction whose commit synchronises the log, then copies the
    // record into the main file; false with the cause when any step fails (rolled back).
    bool write(QString* error, const std::function<bool(QSqlQuery& query)>& statements);
    // Runs statement (which gives its own cause when it returns false) without waiting for
    // the disk: what it wrote reaches the main file with the next write, at flush() or at
    // close, and so before the next request.
    bool writeCopiedLater(QString* error,
                          const std::function<bool(QSqlQuery& query, QString* error)>& statement);
    // Copies a write not yet in the main file there; false with the cause.
    bool flush(QString* error);

    // The user's journal: publish-journal.sqlite in the program's data folder.
    static QString defaultPath();
    // How long a record waits for another program's lock on the file: 30 s, unless the
    // environment's BRIVET_JOURNAL_BUSY_TIMEOUT (milliseconds) says otherwise.
    static int busyTimeout();
    // SQLite's cause of a failure, with a resource limit named when one likely caused it.
    static QString errorText(const QSqlError& error);

    // A descriptor of the journal file at path for this process, one per file (by its
    // device and inode) and never closed: closing any descriptor of a file drops every
    // POSIX lock that the process holds on it, SQLite's among them. Also the descriptor
    // that the claim locks. -1 with errno when it cannot be opened.
    static int fileDescriptor(const QString& path);
    // Why a journal file with links names (hard links) is not used.
    static QString severalNames(unsigned long long links);

private:
    // Opens the connection and readies the file; the cause of a failure, else empty.
    QString prepareDatabase(const QString& path, bool readOnly);
    // Writes a new journal beside path and moves it into place; the cause, else empty.
    QString createJournal(const QString& path);
    // Copies the log into the main file. With logSynchronised (the last commit flushed
    // it), the main file is flushed in the background (startFileFlush), else at once.
    bool makeDurable(QString* error, bool logSynchronised);
    void startFileFlush();
    // Waits for the background flush of the main file; false with the cause.
    bool waitForFileFlush(QString* error);

    QString m_connection;
    QString m_path;
    bool m_empty = false;       // read-only on a file that does not exist
    bool m_uncopied = false;    // a write is in the write-ahead log only
    bool m_hasRefusals = false; // the refusals table was made by this connection
    bool m_hasChoices = false;  // and the choices table
    bool m_keepsLines = false;  // the records have line digests (version 3 on)
    int m_flushFd = -1;
    std::future<int> m_fileFlush; // errno of the background flush, 0 when done
};
