#pragma once
// modPostSender: the session with the Brivet service and the upload of one entry,
// through the KWQT0100 request component.
#include "poster/service/modPublishJournal.h"
#include "support/diary/DiaryPost.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <functional>

// Set by the logon window when the user proceeds; held in memory only.
extern QString LogonUserName;
extern QString LogonPassword;
// The session: empty while there is none; set and emptied together.
extern QString AccessToken;
extern QString ProfileId;
// The User-Agent text of both requests.
extern const QString UploadUserAgent;

// String resources 1000 (logon body) and 2000 (entry body).
QString LogonBodyTemplate();
QString EntryBodyTemplate();

// Creates the session with LogonUserName and LogonPassword. Failed requests offer
// Retry and Cancel; true when the token and the profile id were taken from the reply.
bool LogOn();
// Asks the user for other credentials after the service refused the logon's (HTTP 401
// or 403) and the user chose Retry: true when LogonUserName and LogonPassword now hold
// new ones to log on with, false to give up as Cancel does.
using RefusedLogonHandler = std::function<bool()>;
// Installed by the windows; without one, Retry sends the refused logon again.
void SetRefusedLogonHandler(RefusedLogonHandler handler);
// Takes the token and the profile id from the service's reply; on failure shows the
// parse-failure message, empties both and returns false.
bool ParseSessionResponse(const QByteArray& response);
// Safe inside a JSON string literal: backslash, quote, line breaks (as \n) and every
// other control character escaped; an unpaired surrogate becomes U+FFFD; everything
// else unchanged.
QString JsonEscape(const QString& text);
// 13 decimal digits, never beginning with 0.
QString MakeNonce();
// The filled entry template of a post (body already converted to HTML).
QString EntryRequestBody(const QString& htmlBody, const QString& title, bool adultOnly,
                         const QString& profileId);
// The id of the entry that the reply confirms: a JSON:API document whose primary data
// has the type "entries" and an id. Empty for any other reply.
QString ConfirmedEntryId(const QByteArray& reply);
// The service and account that the publish journal keeps this session's posts under.
JournalScope ServiceJournalScope();
// The same as UTF-8 bytes, as the request sends them (suUNICODEToUTF8, then suStrConvB),
// made without a UTF-16 copy of the whole text. With breaks, htmlBody is the converted
// body without the "<br />" of its line breaks (ConvertPostBodyLeavingBreaks), and they
// are put in as the bytes are written.
QByteArray EntryRequestBytes(const QString& htmlBody, const QString& title, bool adultOnly,
                             const QString& profileId, bool breaks = false);
// The same bytes, for an htmlBody that nobody else holds: it is read from its end and
// given back a piece at a time as its bytes are written, so that the text and the bytes
// never stand whole side by side. htmlBody is left empty.
QByteArray EntryRequestBytesReleasing(QString&& htmlBody, const QString& title, bool adultOnly,
                                      const QString& profileId, bool breaks);
// The same bytes handed to write a piece at a time, none larger than a few megabytes:
// no copy of the whole request is made.
void WriteEntryRequest(const QString& htmlBody, const QString& title, bool adultOnly,
                       const QString& profileId, bool breaks,
                       const std::function<void(const char*, qsizetype)>& write);
// Publishes one post, logging on first when there is no session. True when the service
// confirmed it, or when the publish journal holds it as published and it was not chosen
// for publishing again (then nothing is sent and TakePostLeftOut() tells so); false when
// it was not confirmed (logon failed, Cancel). The publish journal is claimed for the
// run, records the post as sending before the request and as published after the
// confirmation; a post it holds as sending goes again with its recorded nonce. A journal
// that cannot be opened, claimed or written stops it before any request. The two options
// come from the main window and do not change the request.
bool SendPost(const ComPtr<IDiaryPost>& post, bool sendWithOriginalTime, bool sendAsBackdated);
// True once when the last SendPost left its post out as published before, sending nothing.
bool TakePostLeftOut();
// True after a confirmation that the journal could not record (the user was told): every
// later SendPost of the process sends nothing and answers false.
bool PublishingHalted();
// The user chose to publish the posts again although the journal holds them as published
// (each with its latest record, publishedRecord): the choice is recorded in the journal
// before any of them is sent, so that a stopped or killed run, completed later, sends each
// once more and never a third time. Sent once more, a post gets a record of its own; a
// record made meanwhile (an identical post published) fulfils the choice. False with a
// sentence naming the journal and the cause.
bool AllowPublishingAgain(const QList<QPair<const IDiaryPost*, qint64>>& posts,
                          QString* error = nullptr);
bool AllowPublishingAgain(const IDiaryPost* post, qint64 publishedRecord, QString* error = nullptr);

// Why the last SendPost returned false.
struct PostFailure
{
    bool refused = false;     // the service refused the post (4xx but 401): it was not stored
    QString reason;           // the service's reason, when refused
    QDateTime comeBackAt;     // valid when the last answer asked for a pause (Retry-After)
    bool nothingSent = false; // stopped by the journal before the post's request went out
    // An attempt of the post's request, in this run or an earlier one, went without an
    // answer (the connection broke, a 5xx, an unconfirmed reply): the service may have
    // stored it, so the post stays unconfirmed with its nonce, refused or not.
    bool maybeStored = false;
    // The session expired after such an attempt: the post was not sent again in a new
    // session (see ServiceKeepsNoncesAcrossSessions) and stays unconfirmed.
    bool unconfirmedAtRenewal = false;
};

// Whether the service is known to recognise a request's nonce from an earlier session
// (a new logon), so that a request resent in a new session cannot be stored twice.
// Nothing tells that Brivet does (a service may keep them per session), so it is not
// counted on.
constexpr bool ServiceKeepsNoncesAcrossSessions = false;
const PostFailure& LastPostFailure();
