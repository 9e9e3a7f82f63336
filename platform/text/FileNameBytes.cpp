/*
 * Turns file-name bytes into a QString and back without losing a byte. decodeFileName reads each
 * well-formed UTF-8 sequence as text and writes each other byte as U+DC00 + byte. encodeFileName
 * turns the text between such escapes back into UTF-8 and each escape back into its byte. Bytes
 * below 0x80 are always a sequence of their own, so only bytes 0x80..0xFF are ever escaped.
 */
#include "platform/text/FileNameBytes.h"

namespace {
constexpr char16_t EscapeBase = 0xDC00;

bool isEscape(char16_t c)
{
    return c >= 0xDC80 && c <= 0xDCFF;
}

// The length of the well-formed UTF-8 sequence at i (no overlong form, no surrogate,
// nothing above U+10FFFF), 0 when there is none.
qsizetype sequenceLength(const QByteArray& bytes, qsizetype i)
{
    const auto at = [&](qsizetype k) { return static_cast<unsigned char>(bytes[k]); };
    const unsigned char lead = at(i);
    if (lead < 0x80)
        return 1;
    qsizetype length = 0;
    // These bounds apply only to the second byte: E0 needs A0 or more (no overlong form), ED at
    // most 9F (no surrogate), F0 at least 90, and F4 at most 8F (nothing above U+10FFFF).
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    // In a sequence cut short by the end, each byte becomes an escape of its own, one per step.
    if (i + length > bytes.size())
        return 0;
    if (at(i + 1) < low || at(i + 1) > high)
        return 0;
    for (qsizetype k = 2; k < length; ++k)
        if (at(i + k) < 0x80 || at(i + k) > 0xBF)
            return 0;
    return length;
}
} // namespace

QString decodeFileName(const QByteArray& bytes)
{
    QString name;
    name.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size();) {
        const qsizetype length = sequenceLength(bytes, i);
        if (length == 0) {
            // A lone 0xFF, for example, becomes U+DCFF.
            name.append(QChar(char16_t(EscapeBase + static_cast<unsigned char>(bytes[i]))));
            ++i;
        } else {
            name.append(QString::fromUtf8(bytes.constData() + i, length));
            i += length;
        }
    }
    return name;
}

QByteArray encodeFileName(const QString& name)
{
    QByteArray bytes;
    bytes.reserve(name.size());
    qsizetype run = 0;
    // The extra pass at i == size flushes the last run of plain text.
    for (qsizetype i = 0; i <= name.size(); ++i) {
        if (i < name.size() && !isEscape(name[i].unicode()))
            continue;
        // A pair's low half is no escape.
        if (i < name.size() && i > 0 && name[i - 1].isHighSurrogate())
            continue;
        bytes.append(QStringView(name).sliced(run, i - run).toUtf8());
        if (i < name.size())
            bytes.append(static_cast<char>(name[i].unicode() - EscapeBase));
        // The next run starts after the escape just written.
        run = i + 1;
    }
    return bytes;
}

bool holdsRawBytes(const QString& name)
{
    for (qsizetype i = 0; i < name.size(); ++i)
        if (isEscape(name[i].unicode()) && (i == 0 || !name[i - 1].isHighSurrogate()))
            return true;
    return false;
}

QStringList programArguments(int argc, char* argv[])
{
    QStringList arguments;
    // QByteArray(argv[i]) stops at the terminating NUL of each argument.
    for (int i = 0; i < argc; ++i)
        arguments << decodeFileName(QByteArray(argv[i]));
    return arguments;
}
