#include "poster/service/RequestTemplates.h"

#include "platform/com/ErrorInfo.h"
#include "poster/service/JsonText.h"
#include "support/olvsupportfbe0100/olvsupportfbe0100.h"

#include <QFile>
#include <QHash>
#include <QList>
#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <functional>
#include <type_traits>

static void initStringTable()
{
    Q_INIT_RESOURCE(strings);
}

namespace {
// The program's string table, read once.
QString LoadResString(int id)
{
    static const QHash<int, QString> table = [] {
        initStringTable();
        QHash<int, QString> strings;
        QFile file(QStringLiteral(":/strings/StringTable.txt"));
        if (file.open(QIODevice::ReadOnly)) {
            const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
            for (const QString& line : lines) {
                const qsizetype tab = line.indexOf(QLatin1Char('\t'));
                if (!line.startsWith(QLatin1Char('#')) && tab > 0)
                    strings.insert(line.left(tab).toInt(), line.mid(tab + 1));
            }
        }
        return strings;
    }();
    return table.value(id);
}

// What a placeholder becomes: the user's text escaped for JSON, or a fixed text as is.
struct FillIn
{
    QString text;
    bool escaped = false;
    bool breaks = false; // escaped, with "<br />" put before every CR LF (JsonUtf8Length)
    qsizetype length() const { return escaped ? JsonLength(text) : text.size(); }
    QChar* write(QChar* out) const
    {
        if (escaped)
            return WriteJson(text, out);
        return std::copy(text.cbegin(), text.cend(), out);
    }
    qsizetype utf8Length() const
    {
        return escaped ? JsonUtf8Length(text, breaks) : text.toUtf8().size();
    }
    char* write(char* out) const
    {
        if (escaped)
            return WriteJsonUtf8(text, out, breaks);
        const QByteArray bytes = text.toUtf8();
        return std::copy(bytes.cbegin(), bytes.cend(), out);
    }
};

struct TemplatePiece
{
    QStringView literal;
    const FillIn* value;
};

// The template cut at its placeholders: each literal piece with the value that follows
// it (none after the last).
QList<TemplatePiece> TemplatePieces(const QString& text, const QHash<QString, FillIn>& values)
{
    QList<TemplatePiece> pieces;
    qsizetype from = 0;
    while (from < text.size()) {
        const qsizetype start = text.indexOf(QLatin1Char('%'), from);
        const qsizetype end = start < 0 ? -1 : text.indexOf(QLatin1Char('%'), start + 1);
        const auto found =
            end < 0 ? values.constEnd() : values.constFind(text.mid(start + 1, end - start - 1));
        if (end < 0) {
            pieces.append({QStringView(text).mid(from), nullptr});
            from = text.size();
        } else if (found == values.constEnd()) {
            pieces.append({QStringView(text).mid(from, end - from), nullptr});
            from = end;
        } else {
            pieces.append({QStringView(text).mid(from, start - from), &*found});
            from = end + 1;
        }
    }
    return pieces;
}

// The filled template as a text (QString) or as UTF-8 bytes (QByteArray): the exact
// size is counted first, a value that stands twice measured once, and the result is
// written once.
template <typename Result>
Result FillPieces(const QString& text, const QHash<QString, FillIn>& values)
{
    constexpr bool utf8 = std::is_same_v<Result, QByteArray>;
    const QList<TemplatePiece> pieces = TemplatePieces(text, values);
    QList<Result> literals;
    QHash<const FillIn*, qsizetype> lengths;
    qsizetype total = 0;
    for (const TemplatePiece& piece : pieces) {
        if constexpr (utf8)
            literals.append(piece.literal.toUtf8());
        else
            literals.append(piece.literal.toString());
        total += literals.last().size();
        if (piece.value) {
            if (!lengths.contains(piece.value))
                lengths.insert(piece.value,
                               utf8 ? piece.value->utf8Length() : piece.value->length());
            total += lengths.value(piece.value);
        }
    }
    Result result(total, Qt::Uninitialized);
    auto* out = result.data();
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        out = std::copy(literals[i].cbegin(), literals[i].cend(), out);
        if (pieces[i].value)
            out = pieces[i].value->write(out);
    }
    return result;
}

// Whether a piece of text ending (or beginning) at at would split a surrogate pair or a
// CR LF pair, which are escaped as one.
bool SplitsPair(QStringView text, qsizetype at)
{
    return at > 0 && at < text.size() &&
           ((text[at].isLowSurrogate() && text[at - 1].isHighSurrogate()) ||
            (text[at] == u'\n' && text[at - 1] == u'\r'));
}

// FillTemplateUtf8's bytes handed to write in pieces of about Piece characters of the
// text: a long value is escaped a piece at a time, never whole.
void WriteTemplateUtf8(const QString& text, const QHash<QString, FillIn>& values,
                       const std::function<void(const char*, qsizetype)>& write)
{
    constexpr qsizetype Piece = qsizetype(1) << 20;
    QByteArray buffer;
    for (const TemplatePiece& piece : TemplatePieces(text, values)) {
        const QByteArray literal = piece.literal.toUtf8();
        write(literal.constData(), literal.size());
        if (!piece.value)
            continue;
        if (!piece.value->escaped) {
            const QByteArray bytes = piece.value->text.toUtf8();
            write(bytes.constData(), bytes.size());
            continue;
        }
        const QStringView value = piece.value->text;
        for (qsizetype done = 0; done < value.size();) {
            qsizetype length = std::min(Piece, value.size() - done);
            if (SplitsPair(value, done + length))
                ++length;
            const QStringView part = value.sliced(done, length);
            buffer.resize(JsonUtf8Length(part, piece.value->breaks));
            WriteJsonUtf8(part, buffer.data(), piece.value->breaks);
            write(buffer.constData(), buffer.size());
            done += length;
        }
    }
}

// FillTemplate's text as UTF-8 bytes, written once.
QByteArray FillTemplateUtf8(const QString& text, const QHash<QString, FillIn>& values)
{
    return FillPieces<QByteArray>(text, values);
}

// Replaces every %NAME% of the template in one pass, so that a placeholder written
// inside a title or body reaches the service as the user wrote it.
QString FillTemplate(const QString& text, const QHash<QString, FillIn>& values)
{
    return FillPieces<QString>(text, values);
}

QHash<QString, FillIn> EntryFillIns(const QString& htmlBody, const QString& title, bool adultOnly,
                                    const QString& profileId, bool breaks = false)
{
    return {{QStringLiteral("POST_BODY"), {htmlBody, true, breaks}},
            {QStringLiteral("POST_TITLE"), {title, true}},
            {QStringLiteral("PROFILE_ID"), {profileId}},
            {QStringLiteral("COMMENTS_TYPE"), {}},
            {QStringLiteral("ACCESS_TYPE"),
             {adultOnly ? QStringLiteral("{\"type\":\"registered\"}") : QString()}},
            {QStringLiteral("COMMON_FEED"),
             {adultOnly ? QStringLiteral(",\"feed\":false") : QString()}}};
}
} // namespace

QString LogonBodyTemplate()
{
    return LoadResString(1000);
}

QString EntryBodyTemplate()
{
    return LoadResString(2000);
}

QByteArray LogonRequestBytes(const QString& userName, const QString& password)
{
    return FillTemplateUtf8(LogonBodyTemplate(), {{QStringLiteral("EMAIL"), {userName, true}},
                                                  {QStringLiteral("PASSWORD"), {password, true}}});
}

QString EntryRequestBody(const QString& htmlBody, const QString& title, bool adultOnly,
                         const QString& profileId)
{
    return FillTemplate(EntryBodyTemplate(), EntryFillIns(htmlBody, title, adultOnly, profileId));
}

QByteArray EntryRequestBytes(const QString& htmlBody, const QString& title, bool adultOnly,
                             const QString& profileId, bool breaks)
{
    return FillTemplateUtf8(EntryBodyTemplate(),
                            EntryFillIns(htmlBody, title, adultOnly, profileId, breaks));
}

QByteArray EntryRequestBytesReleasing(QString&& htmlBody, const QString& title, bool adultOnly,
                                      const QString& profileId, bool breaks)
{
    const QString text = EntryBodyTemplate();
    const QLatin1String body("%POST_BODY%");
    const qsizetype at = text.indexOf(body);
    // Held elsewhere too, its memory would not go; a template of another form is filled
    // as a whole.
    if (!htmlBody.isDetached() || at < 0 || text.indexOf(body, at + 1) >= 0 ||
        text.left(at).contains(QLatin1Char('%')))
        return EntryRequestBytes(htmlBody, title, adultOnly, profileId, breaks);
    // The template is read left to right, so its part after the body fills alike alone.
    const auto fills = EntryFillIns(QString(), title, adultOnly, profileId);
    const QByteArray head = text.left(at).toUtf8();
    const QByteArray tail = FillTemplateUtf8(text.mid(at + body.size()), fills);
    // The body is written from the end, a piece at a time, each piece's text given back
    // once it is written; each piece's length is counted once, before anything is written.
    constexpr qsizetype Piece = qsizetype(4) << 20;
    struct Part
    {
        qsizetype from;
        qsizetype length;
    };
    QList<Part> parts;
    qsizetype length = 0;
    const QStringView whole = htmlBody;
    for (qsizetype to = whole.size(); to > 0;) {
        qsizetype from = std::max<qsizetype>(0, to - Piece);
        if (SplitsPair(whole, from))
            --from;
        parts.append({from, JsonUtf8Length(whole.sliced(from, to - from), breaks)});
        length += parts.last().length;
        to = from;
    }
    QByteArray bytes(head.size() + length + tail.size(), Qt::Uninitialized);
    char* data = bytes.data();
    std::copy(head.cbegin(), head.cend(), data);
    std::copy(tail.cbegin(), tail.cend(), data + head.size() + length);
    qsizetype end = head.size() + length;
    for (const Part& part : parts) {
        end -= part.length;
        WriteJsonUtf8(QStringView(htmlBody).sliced(part.from), data + end, breaks);
        htmlBody.truncate(part.from);
        htmlBody.squeeze();
    }
    return bytes;
}

void WriteEntryRequest(const QString& htmlBody, const QString& title, bool adultOnly,
                       const QString& profileId, bool breaks,
                       const std::function<void(const char*, qsizetype)>& write)
{
    WriteTemplateUtf8(EntryBodyTemplate(),
                      EntryFillIns(htmlBody, title, adultOnly, profileId, breaks), write);
}

QString MakeNonce()
{
    int high = 0, low = 0;
    checkStatus(sxGetRnd(100000, 999999, 0, &high), "sxGetRnd");
    checkStatus(sxGetRnd(1000000, 9999999, 0, &low), "sxGetRnd");
    return QString::number(high) + QString::number(low);
}

bool IsNonce(const QString& text)
{
    static const QRegularExpression nonce(QStringLiteral("\\A[1-9][0-9]{12}\\z"));
    return nonce.match(text).hasMatch();
}
