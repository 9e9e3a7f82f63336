#pragma once
// The bodies of the service's requests, filled from the program's string table, and the
// nonce that names a request to the service.
#include <QByteArray>
#include <QString>
#include <functional>

// String resources 1000 (logon body) and 2000 (entry body).
QString LogonBodyTemplate();
QString EntryBodyTemplate();

// The filled logon template, as UTF-8 bytes.
QByteArray LogonRequestBytes(const QString& userName, const QString& password);
// The filled entry template of a post (body already converted to HTML).
QString EntryRequestBody(const QString& htmlBody, const QString& title, bool adultOnly,
                         const QString& profileId);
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

// 13 decimal digits, never beginning with 0.
QString MakeNonce();
// Whether text is such a nonce.
bool IsNonce(const QString& text);
