/*
 * Escapes the characters a terminal would act on. isControlCharacter defines that set, and
 * isUndecodedByte spots lone U+DC80..U+DCFF units left by decodeFileName. escapeControlCharacters
 * walks the text once and tests for undecoded bytes first, so they come out as the byte they stand
 * for.
 */
#include "platform/text/ControlCharacters.h"

bool isControlCharacter(char16_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
           (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool isUndecodedByte(const QString& text, qsizetype i)
{
    const char16_t c = text.at(i).unicode();
    // A unit that follows a high surrogate is the low half of a pair, not a byte.
    return c >= 0xDC80 && c <= 0xDCFF && (i == 0 || !text.at(i - 1).isHighSurrogate());
}

QString escapeControlCharacters(const QString& text, bool keepLineFeeds)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar ch = text.at(i);
        const char16_t c = ch.unicode();
        if (isUndecodedByte(text, i)) {
            // A byte of a file name that is not UTF-8 (decodeFileName), as that byte.
            out.append(QLatin1String("\\x"));
            // U+DCE9 becomes "\xE9": the range gives exactly two hex digits.
            out.append(QString::number(uint(c - 0xDC00), 16).toUpper());
        } else if (!isControlCharacter(c) || c == u'\t' || (c == u'\n' && keepLineFeeds)) {
            out.append(ch);
        } else if (c == u'\r' && keepLineFeeds && i + 1 < text.size() && text.at(i + 1) == u'\n') {
            // The CR is dropped; the LF is kept on the next pass.
            continue; // a CR LF line end is a line end
        } else if (c == u'\r') {
            out.append(QLatin1String("\\r"));
        } else if (c == u'\n') {
            out.append(QLatin1String("\\n"));
        } else {
            const int digits = c < 0x100 ? 2 : 4;
            out.append(QLatin1String(c < 0x100 ? "\\x" : "\\u"));
            out.append(
                QString::number(uint(c), 16).toUpper().rightJustified(digits, QLatin1Char('0')));
        }
    }
    return out;
}
