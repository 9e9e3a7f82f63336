#include "poster/service/JsonText.h"

#include "poster/convert/modConverter.h"

#include <array>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <type_traits>

namespace {
// The escape of a control character, as JSON writes it, in either output: a CR LF
// pair is one line break, so i may step over its LF. Quote and backslash, which are
// frequent in HTML, are escaped by the writers themselves.
template <typename Char>
Char* WriteControlEscape(char16_t code, QStringView text, qsizetype& i, Char* out)
{
    static const char hex[] = "0123456789abcdef";
    const auto put = [&out](char16_t c) {
        if constexpr (std::is_same_v<Char, QChar>)
            *out++ = QChar(c);
        else
            *out++ = static_cast<char>(c);
    };
    put(u'\\');
    switch (code) {
    case u'\r':
        if (i + 1 < text.size() && text[i + 1] == u'\n')
            ++i;
        put(u'n');
        break;
    case u'\n':
        put(u'n');
        break;
    case u'\t':
        put(u't');
        break;
    case u'\b':
        put(u'b');
        break;
    case u'\f':
        put(u'f');
        break;
    default:
        put(u'u');
        put(u'0');
        put(u'0');
        put(static_cast<char16_t>(hex[code >> 4]));
        put(static_cast<char16_t>(hex[code & 0xF]));
    }
    return out;
}

// What JSON adds to an ASCII character beyond the character itself, in UTF-16 units and
// UTF-8 bytes alike, and 0xFF for the CR that may pair with an LF. Every pass over a body
// judges an ASCII character by this one look-up.
constexpr unsigned char LoneCR = 0xFF;
constexpr auto AsciiJsonExtra = [] {
    std::array<unsigned char, 0x80> extra{};
    for (int c = 0; c < 0x20; ++c)
        extra[c] = 5; // \u00XX
    for (const char c : {'\n', '\t', '\b', '\f', '"', '\\'})
        extra[static_cast<unsigned char>(c)] = 1;
    extra['\r'] = LoneCR;
    return extra;
}();

#if defined(__SSE2__)
// How many of the eight units at p, from the first, are ASCII that JSON keeps as it is
// (0x20 to 0x7F but quote and backslash); *units holds all eight.
inline int PlainAsciiPrefix(const char16_t* p, __m128i* units)
{
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Units below 0x20 wrap round to large values and fail with those from 0x80 on.
    const __m128i beyond =
        _mm_subs_epu16(_mm_sub_epi16(v, _mm_set1_epi16(0x20)), _mm_set1_epi16(0x5F));
    const __m128i escaped = _mm_or_si128(_mm_cmpeq_epi16(v, _mm_set1_epi16('"')),
                                         _mm_cmpeq_epi16(v, _mm_set1_epi16('\\')));
    *units = v;
    const unsigned plain = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_or_si128(beyond, escaped), _mm_setzero_si128())));
    return __builtin_ctz(~plain) / 2; // two mask bits a unit; bit 16 is always clear
}
#endif
} // namespace

qsizetype JsonLength(QStringView text)
{
    // One unit each, and what the table adds for an ASCII character; a surrogate pair
    // stays two units, a lone surrogate becomes one U+FFFD.
    const qsizetype size = text.size();
    qsizetype length = size;
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = text[i].unicode();
        if (c >= 0x80)
            continue;
        const unsigned char extra = AsciiJsonExtra[c];
        if (extra != LoneCR)
            length += extra;
        else if (i + 1 < size && text[i + 1] == u'\n')
            length -= 1; // the pair is one line break: CR gives nothing, LF "\\n"
        else
            length += 1;
    }
    return length;
}

QChar* WriteJson(QStringView text, QChar* out)
{
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = text[i];
        const char16_t code = c.unicode();
        if (code >= 0x20 && code != u'\\' && code != u'"') {
            if (!c.isSurrogate()) {
                *out++ = c;
            } else if (c.isHighSurrogate() && i + 1 < size && text[i + 1].isLowSurrogate()) {
                *out++ = c;
                *out++ = text[++i];
            } else {
                *out++ = QChar::ReplacementCharacter;
            }
            continue;
        }
        if (code >= 0x20) {
            *out++ = u'\\';
            *out++ = c;
        } else {
            out = WriteControlEscape(code, text, i, out);
        }
    }
    return out;
}

qsizetype JsonUtf8Length(QStringView text, bool breaks)
{
    const char16_t* p = text.utf16();
    const qsizetype size = text.size();
    qsizetype length = size;
    for (qsizetype i = 0; i < size; ++i) {
#if defined(__SSE2__)
        // One byte each, counted already.
        __m128i units;
        for (int plain = 8; plain == 8 && i + 8 <= size; i += plain)
            plain = PlainAsciiPrefix(p + i, &units);
        if (i == size)
            break;
#endif
        const char16_t c = p[i];
        if (c < 0x80) {
            const unsigned char extra = AsciiJsonExtra[c];
            if (extra != LoneCR)
                length += extra;
            else if (i + 1 < size && p[i + 1] == u'\n')
                length += breaks ? LineBreakHtml.size() - 1 : -1; // CR gives nothing, LF "\n"
            else
                length += 1;
        } else if (c < 0x800) {
            length += 1;
        } else if (QChar::isHighSurrogate(c) && i + 1 < size && QChar::isLowSurrogate(p[i + 1])) {
            length += 2; // four bytes for the two units
            ++i;
        } else {
            length += 2; // three bytes; a lone surrogate becomes U+FFFD, three bytes too
        }
    }
    return length;
}

char* WriteJsonUtf8(QStringView text, char* out, bool breaks)
{
    const char16_t* p = text.utf16();
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
#if defined(__SSE2__)
        // Eight bytes are stored however many of them are plain: the eight units make at
        // least eight bytes, so the store stays within this text's output, and what follows
        // the plain ones is written again.
        __m128i units;
        for (int plain = 8; plain == 8 && i + 8 <= size; i += plain, out += plain) {
            plain = PlainAsciiPrefix(p + i, &units);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(units, units));
        }
        if (i == size)
            break;
#endif
        char32_t c = p[i];
        if (c < 0x80) {
            const unsigned char extra = AsciiJsonExtra[c];
            if (extra == 0) {
                *out++ = static_cast<char>(c);
            } else if (c == u'\\' || c == u'"') {
                *out++ = '\\';
                *out++ = static_cast<char>(c);
            } else {
                if (breaks && c == u'\r' && i + 1 < size && p[i + 1] == u'\n')
                    for (const QChar h : LineBreakHtml)
                        *out++ = static_cast<char>(h.unicode());
                out = WriteControlEscape(static_cast<char16_t>(c), text, i, out);
            }
            continue;
        }
        if (QChar::isSurrogate(c)) {
            if (QChar::isHighSurrogate(c) && i + 1 < size && QChar::isLowSurrogate(p[i + 1]))
                c = QChar::surrogateToUcs4(static_cast<char16_t>(c), p[++i]);
            else
                c = QChar::ReplacementCharacter;
        }
        if (c < 0x800) {
            *out++ = static_cast<char>(0xC0 | (c >> 6));
        } else if (c < 0x10000) {
            *out++ = static_cast<char>(0xE0 | (c >> 12));
            *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        } else {
            *out++ = static_cast<char>(0xF0 | (c >> 18));
            *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        }
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

QString JsonEscape(const QString& text)
{
    QString result(JsonLength(text), Qt::Uninitialized);
    WriteJson(text, result.data());
    return result;
}
