#pragma once
// PublishJournal: the user's lasting record of what the program sent to the service
// and what the service confirmed, so that no post goes out twice across crashes,
// restarts and lost answers. One SQLite file per user (JournalStore); every change is
// on disk before the call returns.
//
// A post is known by a digest of its four fields as loaded, kept per service address
// and account. It is *sending* from just before its entry request starts (with that
// request's nonce) until the service confirms it, and *published* afterwards. A post
// left sending is unconfirmed: the service may or may not have stored it, and any later
// send of it goes with the recorded nonce. A published record is never changed: a post
// published again gets a record of its own, and the latest record of a post is its state.
// Every record is in the main file (not only in the write-ahead log) before the call
// returns (a confirmation with the next record), so a journal copied or left without its
// side files still knows every post.
#include "poster/service/JournalStore.h"
#include "support/diary/DiaryPost.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>

enum class PublishState {
    Unknown,   // the journal holds nothing of the post
    Sending,   // a request went out or was about to; not confirmed
    Published, // the service confirmed the entry
    Refused,   // the service refused the request (4xx): not stored, may be sent again
};

struct JournalRecord
{
    PublishState state = PublishState::Unknown;
    qint64 id = 0;            // the record's number; a later record has a higher one
    QString nonce;            // of the last entry request for the post
    QString entryId;          // the service's id of the entry, once published
    QDateTime publishedAt;    // UTC, once published
    QDateTime changedAt;      // UTC, when the record last changed
    QString refusal;          // the service's reason, when refused (also when sending: a
                              // refusal after an attempt that may have been stored)
    qint64 chosenAgainst = 0; // the published record that an open choice to publish the
                              // post again was made against; 0 without one
};

// A published record by the post's own key in the diary (its date and time, and title).
struct KeyedRecord
{
    QByteArray identity;
    QString title;
    QString entryId;
    QDateTime publishedAt;
    qint64 id = 0;
    QByteArray lines; // PublishJournal::lineDigests of the post; empty when not kept
};

// Where the posts went: the service's base address and the account's user name
// (compared without regard to case, as e-mail addresses are).
struct JournalScope
{
    QString service;
    QString account;
};

class PublishJournal
{
public:
    PublishJournal() = default;
    PublishJournal(const PublishJournal&) = delete;
    PublishJournal& operator=(const PublishJournal&) = delete;

    // Opens the journal at path, creating it (and a missing folder, 0700) when there is
    // no file; a new journal appears whole or not at all. The file is made 0600, a
    // journal of an earlier version is brought up to date in place, and a write is tried
    // so that a journal that cannot record anything is refused here. A file that exists
    // but is empty or not a journal is refused: it would take every post for new, and so
    // is a file with more than one name (hard link), or a name that SQLite reads as a URI.
    // ":memory:" keeps the journal in memory (the program itself refuses it). With
    // readOnly, a missing file is an empty journal and nothing is created or written, and
    // a journal on a read-only file system is read as it stands. False with the cause.
    bool open(const QString& path, QString* error, bool readOnly = false);
    bool isOpen() const { return m_store.isOpen(); }
    void close() { m_store.close(); }
    QString path() const { return m_store.path(); }

    // The digest of the post's date and time (to the second), title, body and adult
    // mark: the same for the same post in any file, in any run.
    static QByteArray identity(const IDiaryPost* post);

    // A digest of each line of the post, its title first and its adult mark last, of
    // LineDigestSize bytes each: what a record keeps to name the first line that differs
    // in a post edited since. Empty for a body of more than MaxDigestLines lines: a record
    // of megabytes of short lines would otherwise keep megabytes of digests, and an edit
    // of such a post is named without its line.
    static QByteArray lineDigests(const IDiaryPost* post);
    static constexpr int LineDigestSize = 8;
    static constexpr qsizetype MaxDigestLines = 50000;
    // The published records of the scope by the post's date and time ("yyyy-MM-dd
    // HH:mm:ss"), oldest first.
    bool publishedKeys(const JournalScope& scope, QHash<QString, QList<KeyedRecord>>* byDate,
                       QString* error) const;

    // The latest record of one post; false with the cause when the journal cannot be read.
    bool lookup(const JournalScope& scope, const QByteArray& identity, JournalRecord* record,
                QString* error) const;
    // The latest record of every post of the scope by identity, for a whole file at once.
    bool records(const JournalScope& scope, QHash<QByteArray, JournalRecord>* records,
                 QString* error) const;
    // Records the post as sending with the nonce of the request about to start, on disk
    // before it returns: in the post's sending record, or in a new record when the post
    // has none or its latest is published.
    bool markSending(const JournalScope& scope, const QByteArray& identity, const IDiaryPost* post,
                     const QString& nonce, QString* error);
    // Records the confirmation of the request sent with nonce in the post's sending
    // record. It reaches the main file with the next record, at flush() or at close,
    // and so always before the next request.
    bool markPublished(const JournalScope& scope, const QByteArray& identity, const QString& nonce,
                       const QString& entryId, const QDateTime& when, QString* error);

    // Copies a confirmation not yet in the main file there; false with the cause.
    bool flush(QString* error) { return m_store.flush(error); }
    // Records that the service refused the request sent with nonce, with its reason: the
    // post was not stored, so it is no longer sending. With maybeStored (an earlier attempt
    // of it went without an answer, and may have been stored), it stays sending with its
    // nonce, and the reason is kept beside it (JournalRecord::refusal).
    bool markRefused(const JournalScope& scope, const QByteArray& identity, const QString& nonce,
                     const QString& reason, QString* error, bool maybeStored = false);

    // Whose choices to publish again this journal object makes and completes: each
    // program its own ("" for the window, "brivet-post" for the command).
    void setChoiceMaker(const QString& maker) { m_choiceMaker = maker; }
    // Records the user's choice to publish each post again (identity, its latest published
    // record), in one transaction before any of them is sent; a choice made before for a
    // post gives way. The post's records then carry chosenAgainst until the choice closes.
    bool choosePublishingAgain(const JournalScope& scope,
                               const QList<QPair<QByteArray, qint64>>& posts, QString* error);
    // Closes the scope's open choices when every one of them is fulfilled (the post has a
    // published record newer than the one the choice was made against); a later choice is
    // then a new one. Called when a run has ended with every post done.
    bool closeFulfilledChoices(const JournalScope& scope, QString* error);

    // The user's journal: publish-journal.sqlite in the program's data folder.
    static QString defaultPath() { return JournalStore::defaultPath(); }
    // How long a record waits for another program's lock on the file: 30 s, unless the
    // environment's BRIVET_JOURNAL_BUSY_TIMEOUT (milliseconds) says otherwise.
    static int busyTimeout() { return JournalStore::busyTimeout(); }

private:
    // Adds the refusals of the scope (of one identity, unless empty) that records lacks.
    bool refusals(const JournalScope& scope, const QByteArray& identity,
                  QHash<QByteArray, JournalRecord>* records, QString* error) const;
    // Sets the chosenAgainst of records from the scope's open choices (of one identity,
    // unless empty).
    bool choices(const JournalScope& scope, const QByteArray& identity,
                 QHash<QByteArray, JournalRecord>* records, QString* error) const;

    JournalStore m_store;
    QString m_choiceMaker; // see setChoiceMaker
};
