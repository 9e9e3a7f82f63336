#pragma once
// modPostSender: the session with the Brivet service and the upload of one entry,
// through the KWQT0100 request component.
#include "poster/service/JsonText.h"
#include "poster/service/PostFailure.h"
#include "poster/service/RequestTemplates.h"
#include "poster/service/ServiceReplies.h"
#include "poster/service/ServiceRequest.h"
#include "poster/service/modPublishJournal.h"
#include "support/diary/DiaryPost.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <functional>

// Asks the user for other credentials after the service refused the logon's (HTTP 401
// or 403) and the user chose Retry: true when LogonUserName and LogonPassword now hold
// new ones to log on with, false to give up as Cancel does.
using RefusedLogonHandler = std::function<bool()>;

// The state of this process's sending, in one object so that a test can start afresh.
struct PostSenderState
{
    // Set by the logon window when the user proceeds; held in memory only.
    QString logonUserName;
    QString logonPassword;
    // The session: empty while there is none; set and emptied together.
    QString accessToken;
    QString profileId;
    // Asks for other credentials after a refused logon (SetRefusedLogonHandler).
    RefusedLogonHandler refusedLogon;
    PostFailure lastFailure; // why the last SendPost returned false
    bool leftOut = false;    // the last SendPost found its post published and sent nothing
    bool halted = false;     // a confirmation could not be recorded: nothing more goes out
};
PostSenderState& PostSender();
// Everything back to how a new process starts: no credentials, no session, no handler,
// not halted.
void ResetPostSender();

// The members of PostSender() under the names that callers know.
extern QString& LogonUserName;
extern QString& LogonPassword;
extern QString& AccessToken;
extern QString& ProfileId;

// Creates the session with LogonUserName and LogonPassword. Failed requests offer
// Retry and Cancel; true when the token and the profile id were taken from the reply.
bool LogOn();
// Installed by the windows; without one, Retry sends the refused logon again.
void SetRefusedLogonHandler(RefusedLogonHandler handler);
// Takes the token and the profile id from the service's reply; on failure shows the
// parse-failure message, empties both and returns false.
bool ParseSessionResponse(const QByteArray& response);
// The service and account that the publish journal keeps this session's posts under.
JournalScope ServiceJournalScope();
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
const PostFailure& LastPostFailure();
