/*
 * Converts between text and single-byte code pages 1251 and 1252, chosen by the caller's argument,
 * else by a pinned page, else by the system locale's script. Bytes below 0x80 pass through as
 * themselves both ways; each upper byte goes through a 128-entry table, and each table has a
 * reverse hash for encoding, both built once. Encoding writes '?' for any character the table
 * lacks; decoding never fails, as every upper byte has an entry.
 */
#include "platform/text/AnsiCodePage.h"

#include <QHash>
#include <QLocale>
#include <array>

namespace {
// Zero means nothing is pinned, so ansiCodePage follows the locale; setAnsiCodePage(0) unpins.
int pinnedCodePage = 0;

// Upper halves (0x80..0xFF); bytes the code page leaves undefined map to the C1
// control of the same value, as Windows does, so that every byte round-trips.
constexpr std::array<char16_t, 128> cp1251 = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039,
    0x040A, 0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408,
    0x00A4, 0x0490, 0x00A6, 0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB,
    0x0458, 0x0405, 0x0455, 0x0457,
    // 0xC0..0xFF: А..я
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041A, 0x041B,
    0x041C, 0x041D, 0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F, 0x0430, 0x0431, 0x0432, 0x0433,
    0x0434, 0x0435, 0x0436, 0x0437, 0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447, 0x0448, 0x0449, 0x044A, 0x044B,
    0x044C, 0x044D, 0x044E, 0x044F};

constexpr std::array<char16_t, 32> cp1252Low = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// upper is indexed by byte - 0x80; reverse maps each of those characters back to its byte.
struct Table
{
    std::array<char16_t, 128> upper{};
    QHash<char16_t, char> reverse;
};

// Any code page other than 1251 gets the 1252 table. The function-local static is built on first
// use, once per run.
const Table& table(int codePage)
{
    static const Table tables[2] = {
        [] {
            Table t;
            t.upper = cp1251;
            for (int i = 0; i < 128; ++i)
                t.reverse.insert(t.upper[i], static_cast<char>(0x80 + i));
            return t;
        }(),
        [] {
            Table t;
            for (int i = 0; i < 128; ++i)
                t.upper[i] = i < 32 ? cp1252Low[i] : static_cast<char16_t>(0x80 + i);
            for (int i = 0; i < 128; ++i)
                t.reverse.insert(t.upper[i], static_cast<char>(0x80 + i));
            return t;
        }()};
    return tables[codePage == 1251 ? 0 : 1];
}

int resolve(int codePage)
{
    // Zero asks for the current default, so a later setAnsiCodePage changes what such calls use.
    return codePage ? codePage : ansiCodePage();
}
} // namespace

int ansiCodePage()
{
    if (pinnedCodePage)
        return pinnedCodePage;
    // Every script other than Cyrillic, an unknown one included, gets 1252.
    return QLocale::system().script() == QLocale::CyrillicScript ? 1251 : 1252;
}

void setAnsiCodePage(int codePage)
{
    pinnedCodePage = codePage;
}

QByteArray toAnsi(const QString& text, int codePage)
{
    const Table& t = table(resolve(codePage));
    QByteArray bytes;
    // One byte per UTF-16 unit, so the reserve is exact.
    bytes.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x80)
            bytes.append(static_cast<char>(u));
        else
            bytes.append(t.reverse.value(u, '?'));
    }
    return bytes;
}

QString fromAnsi(const char* data, qsizetype size, int codePage)
{
    const Table& t = table(resolve(codePage));
    // One unit per byte, so the text is sized up front and each index is written once.
    QString text(size, Qt::Uninitialized);
    QChar* out = text.data();
    for (qsizetype i = 0; i < size; ++i) {
        const auto b = static_cast<unsigned char>(data[i]);
        // Byte 0xC0, for example, reads upper[0x40].
        out[i] = QChar(b < 0x80 ? char16_t(b) : t.upper[b - 0x80]);
    }
    return text;
}

QString fromAnsi(const QByteArray& bytes, int codePage)
{
    return fromAnsi(bytes.constData(), bytes.size(), codePage);
}
