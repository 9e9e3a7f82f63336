#include "poster/service/modPostSender.h"

#include "platform/com/ErrorInfo.h"
#include "platform/ui/MsgBox.h"
#include "poster/convert/modConverter.h"
#include "poster/service/ErrorReporter.h"
#include "poster/service/ServiceRequest.h"
#include "poster/service/modPublishJournal.h"
#include "poster/service/modServiceAddress.h"

#include <utility>

PostSenderState& PostSender()
{
    static PostSenderState state;
    return state;
}

void ResetPostSender()
{
    PostSender() = {};
}

QString& LogonUserName = PostSender().logonUserName;
QString& LogonPassword = PostSender().logonPassword;
QString& AccessToken = PostSender().accessToken;
QString& ProfileId = PostSender().profileId;

namespace {
const QString ServiceName = QStringLiteral("Brivet");

PostFailure& LastFailure()
{
    return PostSender().lastFailure;
}
} // namespace

bool ParseSessionResponse(const QByteArray& response)
{
    try {
        const ServiceSession session = ReadSessionReply(response);
        AccessToken = session.accessToken;
        ProfileId = session.profileId;
        return true;
    } catch (const RuntimeError& error) {
        if (IsForeignReply(response))
            ErrorReporter::instance().ShowMessage(
                QStringLiteral("Can't log on %1: the logon at %2 was answered by something that "
                               "is not %1%3.")
                    .arg(ServiceName, ServiceBaseAddress(), ForeignReplyKind(response)),
                vbCritical);
        else
            ErrorReporter::instance().ShowRunTimeError(
                error, vbCritical, 0,
                QStringLiteral("Can't log on %1: error parsing server response.").arg(ServiceName),
                0);
        AccessToken.clear();
        ProfileId.clear();
        return false;
    }
}

void SetRefusedLogonHandler(RefusedLogonHandler handler)
{
    PostSender().refusedLogon = std::move(handler);
}

bool LogOn()
{
    // Each pass is a new logon request with the credentials of that moment.
    for (;;) {
        const auto request = NewServiceRequest(LogonRequestBytes(LogonUserName, LogonPassword));
        checkCall(request->put_UserAgent(UploadUserAgent), QStringLiteral("olvHTTPRequestHT"));
        checkCall(request->put_Referer(ServiceBaseAddress()), QStringLiteral("olvHTTPRequestHT"));
        SetStoredProxy(request.get());
        checkCall(request->put_URL(ServiceBaseAddress() + QStringLiteral("/v2/sessions?nonce=") +
                                   MakeNonce()),
                  QStringLiteral("olvHTTPRequestHT"));
        bool newCredentials = false;
        RetryOptions options;
        options.newCredentials = &newCredentials;
        options.askNewCredentials = PostSender().refusedLogon;
        const RequestExecuteError_Const rc =
            ExecuteWithRetry(request.get(), QStringLiteral("Can't log on %1.").arg(ServiceName),
                             options, LastFailure());
        if (newCredentials)
            continue;
        if (rc != reeSuccess)
            return false;
        QByteArray reply;
        checkCall(request->get_ReceivedData(&reply), QStringLiteral("olvHTTPRequestHT"));
        return ParseSessionResponse(reply);
    }
}

JournalScope ServiceJournalScope()
{
    return {ServiceBaseAddress(), LogonUserName};
}

namespace {
// The journal failed: the user is told which file and why, and nothing more is sent.
void ReportJournalFailure(const QString& text)
{
    ErrorReporter::instance().ShowMessage(text, vbCritical);
}
} // namespace

bool AllowPublishingAgain(const QList<QPair<const IDiaryPost*, qint64>>& posts, QString* error)
{
    QList<QPair<QByteArray, qint64>> chosen;
    for (const auto& [post, publishedRecord] : posts)
        if (post)
            chosen.append({PublishJournal::identity(post), publishedRecord});
    QString cause;
    if (!OpenJournal(&cause)) {
        if (error)
            *error = cause;
        return false;
    }
    if (Journal().choosePublishingAgain(ServiceJournalScope(), chosen, &cause))
        return true;
    if (error)
        *error = QStringLiteral("The publish journal %1 cannot record the choice: %2.")
                     .arg(Journal().path(), cause);
    return false;
}

bool AllowPublishingAgain(const IDiaryPost* post, qint64 publishedRecord, QString* error)
{
    return AllowPublishingAgain({{post, publishedRecord}}, error);
}

bool TakePostLeftOut()
{
    return std::exchange(PostSender().leftOut, false);
}

bool PublishingHalted()
{
    return PostSender().halted;
}

const PostFailure& LastPostFailure()
{
    return LastFailure();
}

bool SendPost(const ComPtr<IDiaryPost>& post, bool /*sendWithOriginalTime*/,
              bool /*sendAsBackdated*/)
{
    if (!post)
        raiseError(ErrInvalidProcedureCall, QStringLiteral("modPostSender"));
    PostSender().leftOut = false;
    LastFailure() = {};
    // The user was told why; the run ends before the next request.
    if (PostSender().halted)
        return false;
    // The program never publishes without its record, and only one program at a time
    // publishes with a journal.
    QString error;
    if (!OpenJournal(&error) || !ClaimJournal(&error)) {
        ReportJournalFailure(QStringLiteral("Can't send post.\n\n") + error +
                             QStringLiteral("\nNothing was sent."));
        LastFailure().nothingSent = true;
        return false;
    }
    // The journal decides, at the moment of sending, whether the post may go out.
    const JournalScope scope = ServiceJournalScope();
    const QByteArray identity = PublishJournal::identity(post.get());
    JournalRecord record;
    const auto journalFailed = [&] {
        ReportJournalFailure(QStringLiteral("Can't send post.\n\nThe publish journal %1 cannot "
                                            "be read or written: %2.\nNothing was sent.")
                                 .arg(Journal().path(), error));
        LastFailure().nothingSent = true;
        return false;
    };
    if (!Journal().lookup(scope, identity, &record, &error))
        return journalFailed();
    if (record.state == PublishState::Published && record.chosenAgainst != record.id) {
        // Published before (in an earlier run, or as an identical post of this one), and
        // not chosen for publishing again: it leaves the queue unsent.
        PostSender().leftOut = true;
        return true;
    }
    if (AccessToken.isEmpty() && !LogOn()) {
        LastFailure().refused = false; // the logon's failure, not the post's
        return false;
    }
    // The UTF-8 bytes of the filled template (suUNICODEToUTF8, then suStrConvB), made
    // straight from the converted body.
    // The line breaks' "<br />" are put in as the bytes are written: a body of many short
    // lines then has no converted copy three times its size.
    const QByteArray bytes =
        EntryRequestBytesReleasing(ConvertPostBodyLeavingBreaks(post->Body()), post->Title(),
                                   post->AdultOnly(), ProfileId, true);

    // A post left unconfirmed, in this run or an earlier one, may have been stored: it goes
    // again with the nonce it went with, so that the service hands back what it stored
    // instead of publishing it twice.
    const QString nonce =
        record.state == PublishState::Sending && IsNonce(record.nonce) ? record.nonce : MakeNonce();
    const auto request = NewServiceRequest(bytes);
    SetBearerToken(request.get(), AccessToken);
    checkCall(request->put_UserAgent(UploadUserAgent), QStringLiteral("olvHTTPRequestHT"));
    checkCall(request->put_Referer(EntryEditorAddress()), QStringLiteral("olvHTTPRequestHT"));
    SetStoredProxy(request.get());
    checkCall(request->put_URL(ServiceBaseAddress() + QStringLiteral("/v2/entries?nonce=") + nonce),
              QStringLiteral("olvHTTPRequestHT"));
    // The request component would refuse a token holding a line break only as the request
    // runs: refused here, before the journal records a send that never happens.
    if (HoldsLineBreak(AccessToken))
        raiseError(ErrInvalidProcedureCall, QStringLiteral("modPostSender"),
                   QStringLiteral("The access token holds a line break; nothing was sent."));
    if (!Journal().markSending(scope, identity, post.get(), nonce, &error))
        return journalFailed();
    QString entryId;
    RetryOptions options;
    options.confirmed = [&](const QByteArray& reply) {
        entryId = ConfirmedEntryId(reply);
        return !entryId.isEmpty();
    };
    // The session expired mid-run: one new logon with this run's credentials, and the same
    // request (the same nonce) goes again with the new token.
    options.renewSession = [&] {
        AccessToken.clear();
        ProfileId.clear();
        if (!LogOn()) {
            LastFailure().refused = false;
            return false;
        }
        SetBearerToken(request.get(), AccessToken);
        return true;
    };
    const bool published = ExecuteWithRetry(request.get(), QStringLiteral("Can't send post."),
                                            options, LastFailure()) == reeSuccess;
    // An attempt before this call (an earlier run's) went without a confirmation too.
    if (!published && record.state == PublishState::Sending)
        LastFailure().maybeStored = true;
    if (!published && LastFailure().unconfirmedAtRenewal) {
        // The next post logs on anew; this one is not sent again in the new session.
        AccessToken.clear();
        ProfileId.clear();
        ReportJournalFailure(
            QStringLiteral("The post of %1 \"%2\" is unconfirmed: Brivet may have stored it (an "
                           "answer was lost), and then the session expired. Sent again after a "
                           "new logon, it could be stored twice, as Brivet may not know the "
                           "request from the old session, so it was not sent again. Check it "
                           "on Brivet, then send it again or leave it out.")
                .arg(post->PostDate().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                     post->Title()));
    }
    if (!published && LastFailure().refused) {
        // Not stored by this request; but when an earlier attempt may have been, the post
        // stays unconfirmed with its nonce, and the reason is kept beside it. Otherwise it
        // may be sent again later, and the reason is kept.
        if (!Journal().markRefused(scope, identity, nonce, LastFailure().reason, &error,
                                   LastFailure().maybeStored))
            ReportJournalFailure(QStringLiteral("The service refused the post, and the publish "
                                                "journal %1 cannot record it: %2.")
                                     .arg(Journal().path(), error));
    }
    if (published && !Journal().markPublished(scope, identity, nonce, entryId,
                                              QDateTime::currentDateTimeUtc(), &error)) {
        // The entry is on the service, and the journal holds the post as unconfirmed: a
        // later send would go with the same nonce, which a service that ignores it stores
        // twice. Nothing more goes out in this run.
        PostSender().halted = true;
        ReportJournalFailure(
            QStringLiteral("The post of %1 \"%2\" was published on Brivet (entry %3), but the "
                           "publish journal %4 cannot record it: %5.\n\nThe journal still "
                           "holds the post as not confirmed. Do not send it again: when the "
                           "program asks about it, leave it out. Nothing more is sent in this "
                           "run.")
                .arg(post->PostDate().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                     post->Title(), entryId, Journal().path(), error));
    }
    return published;
}
