#pragma once
// What the service's replies say: the session of a logon, the entry of an upload, and
// whether a reply came from the service's API at all.
#include <QByteArray>
#include <QString>

struct ServiceSession
{
    QString accessToken;
    QString profileId;
};

// The first token and profile id of a logon's reply. Raises run-time error 5 saying why
// when the reply is not UTF-8, holds neither, or its token is empty or holds a line break.
ServiceSession ReadSessionReply(const QByteArray& reply);
// The id of the entry that the reply confirms: a JSON:API document whose primary data
// has the type "entries" and an id. Empty for any other reply.
QString ConfirmedEntryId(const QByteArray& reply);
// A reply in UTF-8 that is not JSON at all did not come from the service's API: a web
// page of a network's sign-in, a proxy or another server at that address.
bool IsForeignReply(const QByteArray& reply);
// " (it sent a web page)" when the reply is a web page, else empty.
QString ForeignReplyKind(const QByteArray& reply);
// A CR or an LF, which cannot stand in a header line.
bool HoldsLineBreak(const QString& text);
