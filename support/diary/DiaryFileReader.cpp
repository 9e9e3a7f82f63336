/*
 * Loads a diary export file into a list of posts behind a COM-style reader object. LoadFile reads
 * the raw bytes with readBytes, which accepts only regular files up to MaxFileSize. toUtf8 then
 * brings the bytes to UTF-8: it drops a UTF-8 mark, decodes UTF-16 with a mark, refuses UTF-32 and
 * data holding NUL bytes, and reads plainly non-UTF-8 text as Windows-1251. Parser then walks the
 * lines: a header line, then POST blocks, each with header lines up to BODY and a body closed by a
 * lone "." line. On failure only the error text changes and the posts already loaded stay; on
 * success the new list replaces them.
 */
#include "support/diary/DiaryFileReader.h"

#include "platform/com/ClassRegistry.h"
#include "platform/process/ResourceLimits.h"
#include "platform/text/AnsiCodePage.h"
#include "platform/text/FileNameBytes.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr QByteArrayView Magic = "DIARY-EXPORT";
constexpr int FormatVersion = 1;
// Far above any real diary (100,000 long posts take about 110 MB), and low enough that
// reading it stays within a desktop's memory.
constexpr qint64 MaxFileSize = qint64(256) << 20;

// Checks the whole text as strict UTF-8: it refuses overlong forms (C0 80 decodes to 0, below
// 0x80), surrogates (ED A0 80 gives 0xD800), values above 0x10FFFF, stray continuation bytes and
// lead bytes F8 to FF.
bool isValidUtf8(const QByteArray& bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const auto* end = p + bytes.size();
    while (p < end) {
        if (end - p >= 8) {
            // The eight bytes are copied so that they can be tested at once whatever their
            // alignment; the mask keeps each byte's top bit, so zero means all eight are ASCII.
            std::uint64_t block;
            std::memcpy(&block, p, 8);
            if ((block & 0x8080808080808080ull) == 0) {
                p += 8;
                continue;
            }
        }
        if (*p < 0x80) {
            ++p;
            continue;
        }
        int length;
        std::uint32_t code;
        if ((*p & 0xE0) == 0xC0) {
            length = 2;
            code = *p & 0x1F;
        } else if ((*p & 0xF0) == 0xE0) {
            length = 3;
            code = *p & 0x0F;
        } else if ((*p & 0xF8) == 0xF0) {
            length = 4;
            code = *p & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is invalid.
        if (end - p < length)
            return false;
        for (int i = 1; i < length; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            code = code << 6 | (p[i] & 0x3F);
        }
        if ((length == 2 && code < 0x80) ||
            (length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
            (length == 4 && (code < 0x10000 || code > 0x10FFFF)))
            return false;
        p += length;
    }
    return true;
}

// Filled by censusUtf8; firstInvalid is the byte offset of the first bad byte, or -1 when there is
// none.
struct Utf8Census
{
    qsizetype sequences = 0; // valid sequences of two to four bytes
    qsizetype invalid = 0;   // bytes that begin no valid sequence
    qsizetype firstInvalid = -1;
};

// Counts what a text that failed isValidUtf8 holds: many valid sequences and a stray
// invalid byte make a damaged UTF-8 file, few or none a single-byte one.
Utf8Census censusUtf8(const QByteArray& bytes)
{
    Utf8Census census;
    const auto* begin = reinterpret_cast<const unsigned char*>(bytes.constData());
    const auto* end = begin + bytes.size();
    for (const auto* p = begin; p < end;) {
        if (*p < 0x80) {
            ++p;
            continue;
        }
        const int length = (*p & 0xE0) == 0xC0   ? 2
                           : (*p & 0xF0) == 0xE0 ? 3
                           : (*p & 0xF8) == 0xF0 ? 4
                                                 : 0;
        // Each candidate sequence is checked on its own, without a copy; a failing one counts only
        // its lead byte, and the scan goes on at the next byte. For C3 41, C3 is invalid and 41 is
        // then read as ASCII.
        if (length > 0 && end - p >= length &&
            isValidUtf8(QByteArray::fromRawData(reinterpret_cast<const char*>(p), length))) {
            ++census.sequences;
            p += length;
            continue;
        }
        if (census.firstInvalid < 0)
            census.firstInvalid = p - begin;
        ++census.invalid;
        ++p;
    }
    return census;
}

// What a file with NUL bytes and no byte order mark most likely is: UTF-32 or UTF-16
// text saved without the mark, or binary data.
QString describeNulBytes(const QByteArray& raw)
{
    // At most the first 64 KiB are looked at, rounded down to whole groups of four bytes; zeros[k]
    // counts the NUL bytes at offset k within each group.
    const qsizetype n = std::min<qsizetype>(raw.size(), 65536) & ~qsizetype(3);
    qsizetype zeros[4] = {};
    for (qsizetype i = 0; i < n; ++i)
        if (raw[i] == 0)
            ++zeros[i % 4];
    const qsizetype groups = n / 4;
    const auto most = [&](qsizetype count) { return groups > 0 && count * 10 >= groups * 9; };
    const auto none = [&](qsizetype count) { return count * 20 <= groups; };
    // "A" in UTF-32 is 41 00 00 00 little-endian (NULs at offsets 1 to 3) or 00 00 00 41
    // big-endian (offsets 0 to 2). most means at least 90% of the groups and none at most 5%: with
    // 1000 groups, zeros[2] = 950 passes and zeros[0] = 60 fails.
    if ((most(zeros[2]) && most(zeros[3]) && none(zeros[0])) ||
        (most(zeros[0]) && most(zeros[1]) && none(zeros[3])))
        return QStringLiteral("the file is UTF-32 text, which cannot be read; save it as UTF-8");
    const qsizetype even = zeros[0] + zeros[2], odd = zeros[1] + zeros[3];
    // A quarter of the high bytes or more are zero, and next to none of the low ones.
    const auto utf16 = [&](qsizetype high, qsizetype low) {
        // groups counts two code units each: with 100 groups (200 units), 60 zero high bytes pass,
        // since 120 >= 100, as long as no more than 3 low bytes are zero. Four groups, 16 bytes,
        // is the least that is judged.
        return groups >= 4 && high * 2 >= groups && low * 20 <= high;
    };
    if (utf16(odd, even) || utf16(even, odd))
        return QStringLiteral("the file seems to be UTF-16 text without a byte order mark; save "
                              "it as UTF-8, or as UTF-16 with a byte order mark");
    return QStringLiteral("the file holds binary data, not a diary export");
}

// Everything is parsed as UTF-8: UTF-16 files (with a byte order mark) and
// Windows-1251 files (single-byte text that is not UTF-8) are converted first.
bool toUtf8(QByteArray& raw, QString* error)
{
    const auto starts = [&](QByteArrayView mark) { return raw.startsWith(mark); };
    const bool utf8Mark = starts("\xEF\xBB\xBF");
    // Tested before the UTF-16 marks, because the little-endian UTF-32 mark begins with FF FE.
    if (starts(QByteArrayView("\xFF\xFE\x00\x00", 4)) ||
        starts(QByteArrayView("\x00\x00\xFE\xFF", 4))) {
        *error = QStringLiteral("the file is UTF-32 text, which cannot be read; save it as UTF-8");
        return false;
    }
    // The mark is removed here, but utf8Mark is still used below: text that carries it is never
    // read as Windows-1251.
    if (utf8Mark) {
        raw.remove(0, 3);
    } else if (starts("\xFF\xFE") || starts("\xFE\xFF")) {
        const bool little = raw.at(0) == '\xFF';
        // The size includes the two mark bytes, so an odd size means the last code unit has only
        // one byte.
        if (raw.size() % 2 != 0) {
            *error =
                QStringLiteral("the UTF-16 text ends in half a character; the file is truncated");
            return false;
        }
        const qsizetype units = (raw.size() - 2) / 2;
        QString text(units, Qt::Uninitialized);
        const auto* bytes = reinterpret_cast<const unsigned char*>(raw.constData()) + 2;
        for (qsizetype i = 0; i < units; ++i) {
            // Each code unit is put together from its two bytes in the order the mark gives;
            // surrogate pairs are kept as two units in the QString.
            const char16_t hi = bytes[2 * i + (little ? 1 : 0)];
            const char16_t lo = bytes[2 * i + (little ? 0 : 1)];
            text[i] = QChar(static_cast<char16_t>(hi << 8 | lo));
        }
        // The original bytes are released before the UTF-8 copy is made, so at that point only the
        // decoded text and the new copy are held.
        raw = QByteArray();
        // A NUL code unit is taken as binary data.
        if (text.contains(QChar(0))) {
            *error = QStringLiteral("the file holds binary data, not a diary export");
            return false;
        }
        raw = text.toUtf8();
        return true;
    }
    // Reached only by text without a UTF-16 mark; any NUL byte stops the load, and
    // describeNulBytes words the error.
    if (std::memchr(raw.constData(), 0, static_cast<size_t>(raw.size()))) {
        *error = describeNulBytes(raw);
        return false;
    }
    // Valid UTF-8 is kept as it is, apart from the mark already removed.
    if (isValidUtf8(raw))
        return true;
    // A stray byte in a UTF-8 file must not turn every Cyrillic letter into two wrong
    // ones: only text that is plainly not UTF-8 is read as Windows-1251.
    const Utf8Census census = censusUtf8(raw);
    // Since the whole text failed isValidUtf8, the census found at least one bad byte, so
    // firstInvalid is an offset here. 500 Cyrillic letters (500 sequences) and one stray byte make
    // a damaged UTF-8 file; Windows-1251 "Привет" (CF F0 E8 E2 E5 F2) has 0 sequences and 6 bad
    // bytes.
    if (utf8Mark || census.sequences >= census.invalid) {
        const QByteArrayView before(raw.constData(), census.firstInvalid);
        const qsizetype lineStart = before.lastIndexOf('\n') + 1;
        *error =
            QStringLiteral("line %1: the file is UTF-8 text, but it holds a byte that is "
                           "not valid UTF-8 (hexadecimal %2, column %3); the file may be "
                           "damaged")
                .arg(before.count('\n') + 1)
                .arg(static_cast<unsigned char>(raw[census.firstInvalid]), 2, 16, QLatin1Char('0'))
                .arg(census.firstInvalid - lineStart + 1);
        return false;
    }
    raw = fromAnsi(raw, 1251).toUtf8();
    return true;
}

// "yyyy-mm-dd hh:mm:ss"
bool parseDateTime(QByteArrayView text, QDateTime* result)
{
    // Needs exactly 19 bytes with the separators in place; digits are checked one by one, so signs
    // and spaces are refused.
    if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != ' ' ||
        text[13] != ':' || text[16] != ':')
        return false;
    const auto number = [&](int first, int count, int* value) {
        *value = 0;
        for (int i = first; i < first + count; ++i) {
            if (text[i] < '0' || text[i] > '9')
                return false;
            *value = *value * 10 + (text[i] - '0');
        }
        return true;
    };
    int y, mo, d, h, mi, s;
    if (!number(0, 4, &y) || !number(5, 2, &mo) || !number(8, 2, &d) || !number(11, 2, &h) ||
        !number(14, 2, &mi) || !number(17, 2, &s))
        return false;
    const QDate date(y, mo, d);
    const QTime time(h, mi, s);
    // Years below 100 are refused; QDate and QTime reject impossible values such as 2010-02-30 or
    // 24:00:00. The result is read as UTC.
    if (y < 100 || !date.isValid() || !time.isValid())
        return false;
    *result = QDateTime(date, time, Qt::UTC);
    return true;
}

// Shows at most the first 40 bytes of a line in quotes, with "..." after a longer one.
QString quoted(QByteArrayView line)
{
    QString text = QString::fromUtf8(line.first(qMin<qsizetype>(40, line.size())));
    if (line.size() > 40)
        text += QStringLiteral("...");
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// Holds a reference to the UTF-8 bytes, which must outlive it. m_pos is the offset of the next
// line and m_line the number of the line read last, which fail reports.
class Parser
{
public:
    Parser(const QByteArray& utf8, const QString& sourceFile) : m_data(utf8), m_file(sourceFile) {}

    bool run(QList<ComPtr<IDiaryPost>>* posts, QString* error)
    {
        QByteArrayView line;
        // next keeps the whole text as one line when it has no LF and cuts off only a final CR, so
        // a CR left inside the first line means the file uses CR alone.
        if (next(&line) && line.contains('\r')) {
            *error = QStringLiteral("the lines of this file end in a carriage return alone (as "
                                    "on old Macintosh systems); save it with LF or CR LF line "
                                    "ends");
            return false;
        }
        if (line.isNull() || !line.startsWith(Magic)) {
            *error = QStringLiteral("this is not a diary export file (line 1 must read \"%1 %2\")")
                         .arg(QString::fromLatin1(Magic.toByteArray()))
                         .arg(FormatVersion);
            return false;
        }
        if (line.trimmed() != QByteArray(Magic.toByteArray() + " 1"))
            return fail(error, QStringLiteral("unsupported format %1").arg(quoted(line)));

        while (next(&line)) {
            // Blank lines and lines starting with # are allowed between posts.
            if (line.trimmed().isEmpty() || line.startsWith('#'))
                continue;
            if (!line.startsWith("POST "))
                return fail(error,
                            QStringLiteral("expected a POST line, found %1").arg(quoted(line)));
            DiaryPostData post;
            // index counts the posts from 1 in file order; sourceLine is the POST line's number,
            // which readBody's error cites.
            post.index = static_cast<int>(posts->size()) + 1;
            post.sourceLine = m_line;
            if (!parseDateTime(line.sliced(5).trimmed(), &post.postDate))
                return fail(error, QStringLiteral("the date and time %1 are not valid "
                                                  "(expected yyyy-mm-dd hh:mm:ss)")
                                       .arg(quoted(line.sliced(5))));
            if (!readHeaders(&post, error) || !readBody(&post, error))
                return false;
            posts->append(newDiaryPost(std::move(post), m_file));
        }
        return true;
    }

private:
    // m_pos moves past the LF; a last line without one leaves m_pos at size + 1, so the next call
    // returns false. Dropping one CR makes CR LF lines read like LF lines.
    bool next(QByteArrayView* line)
    {
        if (m_pos >= m_data.size())
            return false;
        const char* begin = m_data.constData() + m_pos;
        const void* newline = std::memchr(begin, '\n', static_cast<size_t>(m_data.size() - m_pos));
        const qsizetype length =
            newline ? static_cast<const char*>(newline) - begin : m_data.size() - m_pos;
        m_pos += length + 1;
        ++m_line;
        *line = QByteArrayView(begin, length);
        if (line->endsWith('\r'))
            line->chop(1);
        return true;
    }

    bool fail(QString* error, const QString& what) const
    {
        *error = QStringLiteral("line %1: %2").arg(m_line).arg(what);
        return false;
    }

    bool readHeaders(DiaryPostData* post, QString* error)
    {
        const int start = m_line;
        bool titled = false;
        QByteArrayView line;
        while (next(&line)) {
            if (line == "BODY")
                return true;
            // A bare "TITLE" gives an empty title; ADULT may repeat, and the header lines may come
            // in any order until BODY.
            if (line == "TITLE" || line.startsWith("TITLE ")) {
                if (titled)
                    return fail(error, QStringLiteral("the post has a second TITLE line"));
                titled = true;
                post->title = QString::fromUtf8(line.sliced(qMin<qsizetype>(6, line.size())));
            } else if (line == "ADULT") {
                post->adultOnly = true;
            } else {
                return fail(
                    error,
                    QStringLiteral("expected TITLE, ADULT or BODY, found %1").arg(quoted(line)));
            }
        }
        // start was read on entry, so it is the line of the POST that opened this post.
        return fail(error, QStringLiteral("the file ends before the BODY line of the post that "
                                          "starts at line %1; the file is truncated")
                               .arg(start));
    }

    // Body lines always come out joined by CR LF, whatever the file's line ends are. A line that
    // is "." alone ends the body, and a leading dot is removed from any other line, so ".." gives
    // ".".
    bool readBody(DiaryPostData* post, QString* error)
    {
        QByteArrayView line;
        m_body.resize(0);
        bool first = true;
        // While every line ends in CR LF and none is dot-stuffed, the body is the file's
        // own bytes from its first line on: it is decoded from there, with no copy
        // joined line by line (which for a body of short lines doubles what loading
        // takes).
        const qsizetype bodyStart = m_pos;
        bool inPlace = true;
        for (qsizetype lineStart = m_pos; next(&line); lineStart = m_pos) {
            if (line == ".") {
                post->body =
                    inPlace ? QString::fromUtf8(QByteArrayView(m_data).sliced(
                                  bodyStart, std::max<qsizetype>(0, lineStart - 2 - bodyStart)))
                            : QString::fromUtf8(m_body);
                return true;
            }
            if (inPlace) {
                // m_pos - 2 >= lineStart means the line had at least one byte, and m_pos <= size
                // means an LF was found; only then are the last two bytes checked.
                const bool crLf = m_pos - 2 >= lineStart && m_pos <= m_data.size() &&
                                  m_data[m_pos - 1] == '\n' && m_data[m_pos - 2] == '\r';
                if (crLf && !line.startsWith('.')) {
                    first = false;
                    continue;
                }
                inPlace = false;
                // On leaving the in-place path, the lines taken so far, which all ended in CR LF,
                // are copied without their last CR LF, and the joined copy goes on from the
                // current line.
                if (!first)
                    m_body.append(
                        QByteArrayView(m_data).sliced(bodyStart, lineStart - 2 - bodyStart));
            }
            if (!first)
                m_body.append("\r\n");
            first = false;
            if (line.startsWith('.'))
                line = line.sliced(1); // a body line that begins with a dot is written with two
            m_body.append(line);
        }
        return fail(error, QStringLiteral("the body of the post that starts at line %1 has no "
                                          "closing \".\" line; the file is truncated")
                               .arg(post->sourceLine));
    }

    const QByteArray& m_data;
    QByteArray m_body; // reused for every post
    QString m_file;
    qsizetype m_pos = 0;
    int m_line = 0;
};

class DiaryFileReader : public ComObject<IDiaryFileReader>
{
public:
    QString LastError() const override { return m_lastError; }
    ComPtr<IDiaryPostList> Posts() const override { return m_posts; }

    // A std::bad_alloc anywhere in the read becomes an error message; on any failure m_posts keeps
    // the posts of the last successful load.
    bool LoadFile(const QString& path) override
    {
        QList<ComPtr<IDiaryPost>> posts;
        QString error;
        bool ok = false;
        try {
            ok = read(path, &posts, &error);
        } catch (const std::bad_alloc&) {
            posts.clear();
            error = QStringLiteral("There is not enough memory to read the file.");
        }
        if (!ok) {
            m_lastError = error;
            return false;
        }
        m_lastError.clear();
        m_posts = newDiaryPostList(std::move(posts));
        return true;
    }

private:
    // With the resource limit in the way named (ulimit -n, -f).
    static QString systemError(int code) { return SystemErrorText(code); }

    // Only regular files are read: a device or a pipe could hang the program or never
    // end. The size is checked before and while reading, as a file may grow.
    static bool readBytes(const QString& path, QByteArray* bytes, QString* error)
    {
        // The bytes the user gave, also where they are not UTF-8.
        const QByteArray name = encodeFileName(path);
        struct stat info = {};
        // The name's encoded bytes are passed to stat; ENOENT gets its own message.
        if (::stat(name.constData(), &info) != 0) {
            *error = errno == ENOENT
                         ? QStringLiteral("The file does not exist.")
                         : QStringLiteral("The file cannot be opened: %1.").arg(systemError(errno));
            return false;
        }
        if (S_ISDIR(info.st_mode)) {
            *error = QStringLiteral("This is a folder, not a file.");
            return false;
        }
        const auto tooLarge = [&] {
            *error = QStringLiteral("The file is larger than %1 MB, far larger than any diary "
                                    "export; it cannot be loaded.")
                         .arg(MaxFileSize >> 20);
            return false;
        };
        const auto notAFile = [&] {
            *error = QStringLiteral("This is not a regular file (it is a device, a pipe or a "
                                    "socket); only files can be loaded.");
            return false;
        };
        if (!S_ISREG(info.st_mode))
            return notAFile();
        // The size reported before opening is checked first, so a file over the limit is never
        // read.
        if (info.st_size > MaxFileSize)
            return tooLarge();
        // O_NONBLOCK: should a pipe take the file's place meanwhile, open does not wait.
        const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) {
            *error = QStringLiteral("The file cannot be opened: %1.").arg(systemError(errno));
            return false;
        }
        // Closes the descriptor on every return from here on.
        struct Closer
        {
            int fd;
            ~Closer() { ::close(fd); }
        } closer{fd};
        // fstat checks the file that was actually opened, since the path may name something else
        // by now.
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
            return notAFile();
        // One byte more than the expected size is allocated: a 1000-byte file fills 1000 bytes,
        // and the next read returns 0 with room to spare. If the file grew, the buffer doubles up
        // to MaxFileSize + 1, and filling that means the file is too large; a file of exactly
        // MaxFileSize bytes is accepted.
        bytes->resize(std::min<qint64>(info.st_size, MaxFileSize) + 1);
        qsizetype done = 0;
        while (true) {
            if (done == bytes->size()) {
                if (done > MaxFileSize)
                    return tooLarge();
                bytes->resize(std::min<qint64>(2 * done, MaxFileSize + 1));
            }
            const ssize_t n =
                ::read(fd, bytes->data() + done, static_cast<size_t>(bytes->size() - done));
            // A read interrupted by a signal is retried.
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                *error = QStringLiteral("The file cannot be read: %1.").arg(systemError(errno));
                return false;
            }
            if (n == 0)
                break;
            done += n;
        }
        // Trims the buffer to the bytes actually read, for a file that shrank or grew.
        bytes->truncate(done);
        return true;
    }

    static bool read(const QString& path, QList<ComPtr<IDiaryPost>>* posts, QString* error)
    {
        QByteArray bytes;
        if (!readBytes(path, &bytes, error))
            return false;
        if (bytes.isEmpty()) {
            *error = QStringLiteral("The file is empty.");
            return false;
        }
        QString problem;
        // The parser gets the absolute path, which newDiaryPost stores with each post.
        if (!toUtf8(bytes, &problem) ||
            !Parser(bytes, QFileInfo(path).absoluteFilePath()).run(posts, &problem)) {
            *error = problem;
            return false;
        }
        return true;
    }

    QString m_lastError;
    // Starts as an empty list, which Posts gives before any successful load.
    ComPtr<IDiaryPostList> m_posts = newDiaryPostList({});
};

// The factory that registerDiaryFileReaderClass registers: it makes a new reader and asks it for
// the interface iid names.
HRESULT createReader(const GUID& iid, void** object)
{
    return newDiaryFileReader()->QueryInterface(iid, object);
}
} // namespace

void registerDiaryFileReaderClass()
{
    registerLocalClass(CLSID_DiaryFileReader, createReader);
}

ComPtr<IDiaryFileReader> newDiaryFileReader()
{
    return ComPtr<IDiaryFileReader>::adopt(new DiaryFileReader);
}
