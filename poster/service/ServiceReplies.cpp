/*
 * Reads the service's replies. A logon reply must round-trip as UTF-8 before its token and profile
 * id are pulled out by pattern, and any defect raises an error through ParseFailure. An upload
 * reply is read as JSON:API for the id of the entry it confirms. IsForeignReply and
 * ForeignReplyKind sort out replies that are readable text but not JSON.
 */
#include "poster/service/ServiceReplies.h"

#include "platform/com/ErrorInfo.h"
#include "poster/service/modSimpleRegExp.h"
#include "support/olvsupport0100/olvsupport0100.h"
#include "support/olvsupportfbe0100/olvsupportfbe0100.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>

namespace {
[[noreturn]] void ParseFailure(const QString& description)
{
    raiseError(ErrInvalidProcedureCall, QStringLiteral("modPostSender"), description);
}
} // namespace

bool HoldsLineBreak(const QString& text)
{
    return text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n'));
}

bool IsForeignReply(const QByteArray& reply)
{
    // A blank reply, or one whose bytes change on a round trip through QString, is never counted
    // as foreign. Only readable text that fails to parse as JSON is: "<html>…" gives true, "{}"
    // gives false.
    if (reply.trimmed().isEmpty() || QString::fromUtf8(reply).toUtf8() != reply)
        return false;
    QJsonParseError parsed{};
    QJsonDocument::fromJson(reply, &parsed);
    return parsed.error != QJsonParseError::NoError;
}

QString ForeignReplyKind(const QByteArray& reply)
{
    // Only the first 64 trimmed bytes are looked at, lowered so that "<!DOCTYPE HTML" matches too.
    // A page that begins with anything else, such as an XML prolog, gives empty.
    const QByteArray start = reply.trimmed().left(64).toLower();
    return start.startsWith("<!doctype html") || start.startsWith("<html") ||
                   start.startsWith("<head") || start.startsWith("<body")
               ? QStringLiteral(" (it sent a web page)")
               : QString();
}

ServiceSession ReadSessionReply(const QByteArray& reply)
{
    QString bytes;
    checkStatus(suStrConvW(reply, &bytes), "suStrConvW");
    // The decoder would quietly turn broken UTF-8 into U+FFFD, and a token with those in
    // it is not the one the service issued.
    if (QString::fromUtf8(reply).toUtf8() != reply)
        ParseFailure(QStringLiteral("The reply is not valid UTF-8 text."));
    QString text;
    checkStatus(suUTF8ToUNICODE(bytes, &text), "suUTF8ToUNICODE");
    ServiceSession session;
    // The pattern needs the key and value with no spaces around the colon, and the lazy group ends
    // at the next quote mark.
    const auto token =
        RegExpExecute(text, QStringLiteral("\"access-token\":\"(.*?)\""), true, true, true, true);
    session.accessToken = token->Item(0)->SubMatches().value(0);
    // An empty token would go out as a bare "Authorization: Bearer" and hold no session.
    if (session.accessToken.isEmpty())
        ParseFailure(QStringLiteral("The reply's access token is empty."));
    // A token that cannot stand in a header line would be refused at every upload.
    if (HoldsLineBreak(session.accessToken))
        ParseFailure(QStringLiteral("The reply's access token holds a line break."));
    const auto profile =
        RegExpExecute(text, QStringLiteral("\"profile\":(\\d+)"), true, true, true, true);
    // The profile must be bare digits, so a quoted id such as "profile":"12" does not match this
    // pattern.
    session.profileId = profile->Item(0)->SubMatches().value(0);
    return session;
}

QString ConfirmedEntryId(const QByteArray& reply)
{
    QJsonParseError parsed{};
    const QJsonDocument document = QJsonDocument::fromJson(reply, &parsed);
    // A parse error or a top level that is not an object gives empty, as does anything below that
    // lacks the expected shape.
    if (parsed.error != QJsonParseError::NoError || !document.isObject())
        return {};
    const QJsonValue data = document.object().value(QLatin1String("data"));
    if (!data.isObject())
        return {};
    const QJsonObject entry = data.toObject();
    if (entry.value(QLatin1String("type")).toString() != QLatin1String("entries"))
        return {};
    const QJsonValue id = entry.value(QLatin1String("id"));
    // A string id is trimmed. A number is taken only when it is whole: 42.0 gives "42", 42.5 gives
    // empty.
    if (id.isString())
        return id.toString().trimmed();
    if (id.isDouble() && id.toDouble() == std::floor(id.toDouble()))
        return QString::number(id.toInteger());
    return {};
}
