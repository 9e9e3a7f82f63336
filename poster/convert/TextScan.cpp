/*
 * Shared scanning and writing helpers for the converter. findAngleBracket finds the next '<' or
 * '>', eight UTF-16 units at a time under SSE2 and then one by one, and charges tally with the
 * units it examined. Writer::grow enlarges the output and raises the overflow error past the
 * limit. BracketWriter turns angle brackets not next to a tag character into entities, carrying
 * the last character and a pending '<' across writes so that chunk boundaries do not change the
 * result.
 */
#include "poster/convert/TextScan.h"

#include "platform/com/RuntimeError.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace convert {
// Each thread keeps its own counter, so conversions on different threads do not add to one
// another's.
thread_local constinit qint64 workDone __attribute__((tls_model("initial-exec"))) = 0;

void raiseTooLong(qsizetype limit)
{
    raiseError(ErrOverflow, QStringLiteral("modConverter"),
               QStringLiteral("The converted post would be longer than %1 characters; it holds "
                              "too much markup that grows when converted (such as [J] and [L] "
                              "tags) to be converted.")
                   .arg(limit));
}

qsizetype findAngleBracket(QStringView text, qsizetype from)
{
    const auto* data = reinterpret_cast<const char16_t*>(text.data());
    const qsizetype n = text.size();
    qsizetype i = from;
#ifdef __SSE2__
    const __m128i less = _mm_set1_epi16(u'<');
    const __m128i greater = _mm_set1_epi16(u'>');
    for (; i + 8 <= n; i += 8) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        const int mask = _mm_movemask_epi8(
            _mm_or_si128(_mm_cmpeq_epi16(units, less), _mm_cmpeq_epi16(units, greater)));
        if (mask != 0) {
            // The mask has two bits per 16-bit unit, so halving the trailing-zero count gives the
            // unit: a match at unit 3 sets bits 6 and 7, ctz is 6, offset 3.
            const qsizetype found = i + (__builtin_ctz(static_cast<unsigned>(mask)) >> 1);
            tally(found + 1 - from);
            return found;
        }
    }
#endif
    for (; i < n; ++i)
        if (data[i] == u'<' || data[i] == u'>') {
            tally(i + 1 - from);
            return i;
        }
    tally(n - from);
    return -1;
}

void Writer::grow(qsizetype count)
{
    const qsizetype needed = m_size + count;
    if (needed > m_limit)
        raiseTooLong(m_limit);
    // Capacity at least doubles but never passes the limit: size 100, capacity 128, count 200
    // gives needed 300, max(300, 256) is 300, then capped by m_limit.
    m_capacity = std::min(std::max(needed, 2 * m_capacity), m_limit);
    m_buffer.resize(m_capacity);
    m_data = reinterpret_cast<char16_t*>(m_buffer.data());
}

void BracketWriter::resumeAfter(QStringView start)
{
    m_out.put(start);
    if (!start.isEmpty())
        m_last = start.back();
}

void BracketWriter::write(QStringView text)
{
    const qsizetype n = text.size();
    if (n == 0)
        return;
    settlePending(text.front());
    const QChar* data = text.data();
    qsizetype done = 0;
    forEachAngleBracket(
        text, [&](qsizetype i) __attribute__((always_inline)) {
            if (data[i] == u'>') {
                if (isTagCharacter(i == 0 ? m_last : data[i - 1]))
                    return;
                m_out.put(data + done, i - done);
                m_out.put(u"&gt;");
            } else if (i == n - 1) {
                // Judged by what comes next.
                m_out.put(data + done, i - done);
                // A '<' ending the chunk cannot see its neighbour; settlePending decides it from
                // the next write's first character.
                m_pendingLess = true;
            } else {
                if (isTagCharacter(data[i + 1]))
                    return;
                m_out.put(data + done, i - done);
                m_out.put(u"&lt;");
            }
            done = i + 1;
        });
    m_out.put(data + done, n - done);
    // Kept so that a '>' opening the next write is judged by the character before it.
    m_last = text.back();
}
} // namespace convert
