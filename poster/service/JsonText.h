#pragma once
// The text of a JSON string literal, written straight into a caller's buffer: CR LF and a
// lone CR become LF first (LineBreaksToLF), then backslash, quote, line breaks and every
// other control character are escaped. An unpaired surrogate has no UTF-8 form and
// becomes U+FFFD. Bodies run to megabytes, so the exact length is counted first and the
// text is written once, in place.
#include <QString>
#include <QStringView>

// The length of text's JSON form as UTF-16 units, and that form written at out (which
// holds that many); returns the end of what was written.
qsizetype JsonLength(QStringView text);
QChar* WriteJson(QStringView text, QChar* out);
// The same as UTF-8 bytes, written without a UTF-16 copy of the text. breaks: text is a
// converted body without the "<br />" of its line breaks (ConvertPostBodyLeavingBreaks),
// which the writer puts before every CR LF.
qsizetype JsonUtf8Length(QStringView text, bool breaks = false);
char* WriteJsonUtf8(QStringView text, char* out, bool breaks = false);

// Safe inside a JSON string literal: backslash, quote, line breaks (as \n) and every
// other control character escaped; an unpaired surrogate becomes U+FFFD; everything
// else unchanged.
QString JsonEscape(const QString& text);
