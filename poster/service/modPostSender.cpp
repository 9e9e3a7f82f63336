#include "poster/service/modPostSender.h"

#include "platform/com/ClassRegistry.h"
#include "platform/com/ErrorInfo.h"
#include "platform/ui/MsgBox.h"
#include "poster/convert/modConverter.h"
#include "poster/service/ErrorReporter.h"
#include "poster/service/RetryPolicy.h"
#include "poster/service/modPublishJournal.h"
#include "poster/service/modServiceAddress.h"
#include "poster/service/modSimpleRegExp.h"
#include "poster/workflow/modApp.h"
#include "request/KWQT0100.h"
#include "support/olvsupport0100/olvsupport0100.h"
#include "support/olvsupportfbe0100/olvsupportfbe0100.h"
#include "support/settings/SettingsStore.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <array>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cmath>
#include <functional>
#include <type_traits>
#include <utility>

QString LogonUserName;
QString LogonPassword;
QString AccessToken;
QString ProfileId;
const QString UploadUserAgent = QStringLiteral(
    "Mozilla/5.0 (Windows NT 6.1; Win64; x64; rv:109.0) Gecko/20100101 Firefox/115.0");

static void initStringTable()
{
    Q_INIT_RESOURCE(strings);
}

namespace {
const QString ServiceName = QStringLiteral("Brivet");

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

// JSON string content: CR LF and a lone CR become LF first (LineBreaksToLF), then
// backslash, quote, line breaks and every other control character are escaped. An
// unpaired surrogate has no UTF-8 form and becomes U+FFFD. Bodies run to megabytes, so
// the exact length is counted first and the text is written once, in place.
qsizetype JsonLength(QStringView text)
{
    qsizetype length = 0;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = text[i].unicode();
        if (c >= 0x20)
            length += c == u'\\' || c == u'"' ? 2 : 1;
        else if (c == u'\r' && i + 1 < size && text[i + 1] == u'\n')
            continue; // the pair is one line break
        else if (c == u'\n' || c == u'\r' || c == u'\t' || c == u'\b' || c == u'\f')
            length += 2;
        else
            length += 6;
    }
    return length;
}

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

// The same escaped text as UTF-8, written straight from the UTF-16 text: a body of
// megabytes then goes to the request without a UTF-16 copy of it. Both passes run over
// every character of the body, so an ASCII character is judged by one table look-up:
// the bytes it adds beyond its own, and 0xFF for the CR that may pair with an LF.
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

// breaks: text is a converted body without the "<br />" of its line breaks
// (ConvertPostBodyLeavingBreaks), which the writer puts before every CR LF.
qsizetype JsonUtf8Length(QStringView text, bool breaks = false)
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

char* WriteJsonUtf8(QStringView text, char* out, bool breaks = false)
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
            // A piece never ends inside a surrogate pair or a CR LF pair, which are
            // escaped as one.
            const QChar last = value[done + length - 1];
            if (done + length < value.size() && (last.isHighSurrogate() || last == u'\r'))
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

// The component beside the program, unless this run uses one of its own.
void UseRequestComponent()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    const QString library =
        QCoreApplication::applicationDirPath() + QStringLiteral("/libKWQT0100.so");
    setDefaultServerLibrary(CLSID_olvHTTPRequestHT, library);
    setDefaultServerLibrary(CLSID_ProxySettings, library);
}

void AddHeader(_olvHTTPRequestHT* request, const QString& line)
{
    ComPtr<ICollection> headers;
    checkCall(request->get_AdditionalHeaders(headers.put()), QStringLiteral("olvHTTPRequestHT"));
    headers->Add(line);
}

// The request's proxy object, filled from the stored proxy settings. A store that
// cannot be read leaves the defaults.
void SetStoredProxy(_olvHTTPRequestHT* request)
{
    const auto proxy = createObject<_ProxySettings>(CLSID_ProxySettings);
    checkCall(request->putref_ProxySettings(proxy.get()), QStringLiteral("olvHTTPRequestHT"));
    try {
        const auto store = createObject<ISettingsStore>(CLSID_SettingsStore);
        store->LoadObject(QStringLiteral("Proxy HT"), proxy.get(), App(), true);
    } catch (const RuntimeError&) {
    }
}

RefusedLogonHandler& RefusedLogon()
{
    static RefusedLogonHandler handler;
    return handler;
}

// The service turned down the credentials themselves: the request failed with HTTP 401
// or 403 (the last status in wget's log, after any redirect).
bool CredentialsRefused(_olvHTTPRequestHT* request)
{
    QString log;
    request->get_OutputLog(&log);
    const int status = LastHttpStatus(log);
    return status == 401 || status == 403;
}

PostFailure& LastFailure()
{
    static PostFailure failure;
    return failure;
}

// "14:32:05", with the date when it is not today.
QString LocalTimeText(const QDateTime& when)
{
    const QDateTime local = when.toLocalTime();
    return local.date() == QDate::currentDate()
               ? local.toString(QStringLiteral("HH:mm:ss"))
               : local.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// What ExecuteWithRetry may do beyond sending the same request again.
struct RetryOptions
{
    // A Retry after refused credentials asks for other ones instead and ends the loop:
    // *newCredentials tells whether the user gave them.
    bool* newCredentials = nullptr;
    // A success counts only when the reply passes it; any other reply is offered Retry and
    // Cancel like a failure, and gives reeUnknownError after Cancel.
    std::function<bool(const QByteArray& reply)> confirmed;
    // Called once, on an expired session (401): logs on again and puts the new token on
    // the request; false when that failed (the user has been told). Not called after an
    // attempt of the session that may have been stored, unless the service knows nonces
    // across sessions: the failure then says unconfirmedAtRenewal.
    std::function<bool()> renewSession;
};

// wget's log says that the connection was never made, so nothing reached the service.
bool NeverConnected(const QString& log)
{
    for (const char* cause : {"failed: Connection refused", "failed: No route to host",
                              "failed: Network is unreachable", "unable to resolve host address"})
        if (log.contains(QLatin1String(cause)))
            return true;
    return false;
}

// Sends the request until it succeeds, is cancelled, or the user gives up. A transient
// failure is sent again by itself after a wait that doubles each time (or as long as
// the service asked in Retry-After), shown counting down, up to the run's automatic
// retries; after those, and for any other failure, the plain Retry/Cancel box waits for
// the user. The request, its nonce included, is the same every time. LastFailure() says
// how the last failure was sorted.
RequestExecuteError_Const ExecuteWithRetry(_olvHTTPRequestHT* request, const QString& leadingText,
                                           const RetryOptions& options = {})
{
    const RetrySettings settings = CurrentRetrySettings();
    int automatic = 0;
    bool renewed = false;
    // An attempt of this session went without an answer that says what became of it.
    bool maybeStored = false;
    LastFailure() = {};
    for (;;) {
        RequestExecuteError_Const rc = reeUnknownError;
        checkCall(request->Execute(&rc), QStringLiteral("olvHTTPRequestHT"));
        checkCall(request->get_LastRC(&rc), QStringLiteral("olvHTTPRequestHT"));
        if (rc == reeCancelled)
            return rc;
        if (rc == reeSuccess) {
            QByteArray reply;
            if (options.confirmed)
                checkCall(request->get_ReceivedData(&reply), QStringLiteral("olvHTTPRequestHT"));
            if (!options.confirmed || options.confirmed(reply)) {
                LastFailure() = {};
                return rc;
            }
            LastFailure() = {};
            maybeStored = true; // accepted with a reply that does not say what was stored
            LastFailure().maybeStored = true;
            if (ErrorReporter::instance().ShowUnconfirmedReply(request, vbRetryCancel | vbCritical,
                                                               leadingText) == vbCancel)
                return reeUnknownError;
            continue;
        }
        std::int32_t wgetCode = 0;
        QString log;
        request->get_WGetReturnCode(&wgetCode);
        request->get_OutputLog(&log);
        const RequestFailure failure =
            ClassifyFailure(rc, wgetCode, log, QDateTime::currentDateTimeUtc());
        LastFailure() = {failure.kind == FailureClass::Refused,
                         failure.kind == FailureClass::Refused
                             ? ErrorReporter::RefusalReason(request)
                             : QString(),
                         failure.retryAfter > 0 ? failure.retryAfterTime : QDateTime()};
        // Only a 4xx answer, or a connection never made, says that the request was not
        // stored.
        const bool answered = (failure.status >= 400 && failure.status < 500) ||
                              (failure.status == 0 && NeverConnected(log));
        LastFailure().maybeStored = maybeStored || !answered;
        if (failure.kind == FailureClass::SessionExpired && options.renewSession && !renewed &&
            maybeStored && !ServiceKeepsNoncesAcrossSessions) {
            LastFailure().unconfirmedAtRenewal = true;
            return rc;
        }
        maybeStored = maybeStored || !answered;
        if (failure.kind == FailureClass::SessionExpired && options.renewSession && !renewed) {
            renewed = true;
            if (!options.renewSession())
                return rc;
            continue;
        }
        if (failure.kind == FailureClass::Transient && automatic < settings.automaticRetries) {
            ++automatic;
            double wait = BackoffSeconds(automatic, settings.retryWait);
            if (failure.retryAfter > settings.maxRetryWait) {
                ErrorReporter::instance().ShowMessage(
                    ErrorReporter::RequestErrorText(request, leadingText) +
                        QStringLiteral("\n\nThe service asked to be sent nothing before %1, "
                                       "longer than the longest wait allowed (%2 s), so the "
                                       "run stops. Go on after that time.")
                            .arg(LocalTimeText(failure.retryAfterTime))
                            .arg(settings.maxRetryWait),
                    vbCritical);
                return rc;
            }
            wait = std::max(wait, failure.retryAfter);
            if (ErrorReporter::instance().ShowRetryCountdown(request, leadingText, wait, automatic,
                                                             settings.automaticRetries) == vbCancel)
                return rc;
            continue;
        }
        // A session refused right after the service opened it: the password was fine.
        const int context = renewed && failure.kind == FailureClass::SessionExpired
                                ? ErrorReporter::AfterNewSession
                                : 0;
        if (ErrorReporter::instance().ShowRequestError(request, vbRetryCancel | vbCritical, context,
                                                       leadingText, 0) == vbCancel)
            return rc;
        if (options.newCredentials && RefusedLogon() && CredentialsRefused(request)) {
            *options.newCredentials = RefusedLogon()();
            return rc;
        }
    }
}

// A request with the headers and settings that both requests share.
ComPtr<_olvHTTPRequestHT> NewServiceRequest(const QByteArray& body)
{
    UseRequestComponent();
    auto request = createObject<_olvHTTPRequestHT>(CLSID_olvHTTPRequestHT);
    checkCall(request->put_HTTPVerb(QStringLiteral("POST")), QStringLiteral("olvHTTPRequestHT"));
    AddHeader(request.get(), QStringLiteral("Content-Type: application/vnd.api+json"));
    checkCall(request->put_OptionalData(body), QStringLiteral("olvHTTPRequestHT"));
    AddHeader(request.get(), QStringLiteral("Origin: ") + ServiceBaseAddress());
    checkCall(request->put_TimeLimit(ServiceTimeLimit()), QStringLiteral("olvHTTPRequestHT"));
    checkCall(request->put_ReceivedDataLimit(ServiceReplySizeLimit()),
              QStringLiteral("olvHTTPRequestHT"));
    return request;
}

[[noreturn]] void ParseFailure(const QString& description)
{
    raiseError(ErrInvalidProcedureCall, QStringLiteral("modPostSender"), description);
}

bool HoldsLineBreak(const QString& text)
{
    return text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n'));
}

// A reply in UTF-8 that is not JSON at all did not come from the service's API: a web
// page of a network's sign-in, a proxy or another server at that address.
bool IsForeignReply(const QByteArray& reply)
{
    if (reply.trimmed().isEmpty() || QString::fromUtf8(reply).toUtf8() != reply)
        return false;
    QJsonParseError parsed{};
    QJsonDocument::fromJson(reply, &parsed);
    return parsed.error != QJsonParseError::NoError;
}

QString ForeignReplyKind(const QByteArray& reply)
{
    const QByteArray start = reply.trimmed().left(64).toLower();
    return start.startsWith("<!doctype html") || start.startsWith("<html") ||
                   start.startsWith("<head") || start.startsWith("<body")
               ? QStringLiteral(" (it sent a web page)")
               : QString();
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

QString JsonEscape(const QString& text)
{
    QString result(JsonLength(text), Qt::Uninitialized);
    WriteJson(text, result.data());
    return result;
}

QString MakeNonce()
{
    int high = 0, low = 0;
    checkStatus(sxGetRnd(100000, 999999, 0, &high), "sxGetRnd");
    checkStatus(sxGetRnd(1000000, 9999999, 0, &low), "sxGetRnd");
    return QString::number(high) + QString::number(low);
}

bool ParseSessionResponse(const QByteArray& response)
{
    try {
        QString bytes;
        checkStatus(suStrConvW(response, &bytes), "suStrConvW");
        // The decoder would quietly turn broken UTF-8 into U+FFFD, and a token with
        // those in it is not the one the service issued.
        if (QString::fromUtf8(response).toUtf8() != response)
            ParseFailure(QStringLiteral("The reply is not valid UTF-8 text."));
        QString text;
        checkStatus(suUTF8ToUNICODE(bytes, &text), "suUTF8ToUNICODE");
        const auto token = RegExpExecute(text, QStringLiteral("\"access-token\":\"(.*?)\""), true,
                                         true, true, true);
        AccessToken = token->Item(0)->SubMatches().value(0);
        // An empty token would go out as a bare "Authorization: Bearer" and hold no session.
        if (AccessToken.isEmpty())
            ParseFailure(QStringLiteral("The reply's access token is empty."));
        // A token that cannot stand in a header line would be refused at every upload.
        if (HoldsLineBreak(AccessToken))
            ParseFailure(QStringLiteral("The reply's access token holds a line break."));
        const auto profile =
            RegExpExecute(text, QStringLiteral("\"profile\":(\\d+)"), true, true, true, true);
        ProfileId = profile->Item(0)->SubMatches().value(0);
        return true;
    } catch (const RuntimeError& error) {
        if (IsForeignReply(response))
            ErrorReporter::instance().ShowMessage(
                QStringLiteral("Can't log on %1: the logon at %2 was answered by something that "
                               "is not %1%3.")
                    .arg(ServiceName, ServiceBaseAddress(), ForeignReplyKind(response)),
                vbCritical);
        else
            ErrorReporter::instance().ShowRunTimeError(
                error, vbCritical, 0,
                QStringLiteral("Can't log on %1: error parsing server response.").arg(ServiceName),
                0);
        AccessToken.clear();
        ProfileId.clear();
        return false;
    }
}

void SetRefusedLogonHandler(RefusedLogonHandler handler)
{
    RefusedLogon() = std::move(handler);
}

bool LogOn()
{
    // Each pass is a new logon request with the credentials of that moment.
    for (;;) {
        const auto request = NewServiceRequest(FillTemplateUtf8(
            LogonBodyTemplate(), {{QStringLiteral("EMAIL"), {LogonUserName, true}},
                                  {QStringLiteral("PASSWORD"), {LogonPassword, true}}}));
        checkCall(request->put_UserAgent(UploadUserAgent), QStringLiteral("olvHTTPRequestHT"));
        checkCall(request->put_Referer(ServiceBaseAddress()), QStringLiteral("olvHTTPRequestHT"));
        SetStoredProxy(request.get());
        checkCall(request->put_URL(ServiceBaseAddress() + QStringLiteral("/v2/sessions?nonce=") +
                                   MakeNonce()),
                  QStringLiteral("olvHTTPRequestHT"));
        bool newCredentials = false;
        RetryOptions options;
        options.newCredentials = &newCredentials;
        const RequestExecuteError_Const rc = ExecuteWithRetry(
            request.get(), QStringLiteral("Can't log on %1.").arg(ServiceName), options);
        if (newCredentials)
            continue;
        if (rc != reeSuccess)
            return false;
        QByteArray reply;
        checkCall(request->get_ReceivedData(&reply), QStringLiteral("olvHTTPRequestHT"));
        return ParseSessionResponse(reply);
    }
}

namespace {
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
    const qsizetype length = JsonUtf8Length(htmlBody, breaks);
    QByteArray bytes(head.size() + length + tail.size(), Qt::Uninitialized);
    char* data = bytes.data();
    std::copy(head.cbegin(), head.cend(), data);
    std::copy(tail.cbegin(), tail.cend(), data + head.size() + length);
    // From the end, a piece at a time, each piece's text given back once it is written.
    constexpr qsizetype Piece = qsizetype(4) << 20;
    qsizetype end = head.size() + length;
    while (!htmlBody.isEmpty()) {
        qsizetype from = std::max<qsizetype>(0, htmlBody.size() - Piece);
        // A piece never begins inside a surrogate pair or a CR LF pair.
        if (from > 0 &&
            ((htmlBody[from].isLowSurrogate() && htmlBody[from - 1].isHighSurrogate()) ||
             (htmlBody[from] == u'\n' && htmlBody[from - 1] == u'\r')))
            --from;
        const QStringView part = QStringView(htmlBody).sliced(from);
        end -= JsonUtf8Length(part, breaks);
        WriteJsonUtf8(part, data + end, breaks);
        htmlBody.truncate(from);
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

QString ConfirmedEntryId(const QByteArray& reply)
{
    QJsonParseError parsed{};
    const QJsonDocument document = QJsonDocument::fromJson(reply, &parsed);
    if (parsed.error != QJsonParseError::NoError || !document.isObject())
        return {};
    const QJsonValue data = document.object().value(QLatin1String("data"));
    if (!data.isObject())
        return {};
    const QJsonObject entry = data.toObject();
    if (entry.value(QLatin1String("type")).toString() != QLatin1String("entries"))
        return {};
    const QJsonValue id = entry.value(QLatin1String("id"));
    if (id.isString())
        return id.toString().trimmed();
    if (id.isDouble() && id.toDouble() == std::floor(id.toDouble()))
        return QString::number(id.toInteger());
    return {};
}

JournalScope ServiceJournalScope()
{
    return {ServiceBaseAddress(), LogonUserName};
}

namespace {
// The journal failed: the user is told which file and why, and nothing more is sent.
void ReportJournalFailure(const QString& text)
{
    ErrorReporter::instance().ShowMessage(text, vbCritical);
}

bool IsNonce(const QString& text)
{
    static const QRegularExpression nonce(QStringLiteral("\\A[1-9][0-9]{12}\\z"));
    return nonce.match(text).hasMatch();
}

struct SendPostState
{
    bool leftOut = false; // the last SendPost found its post published and sent nothing
    bool halted = false;  // a confirmation could not be recorded: nothing more goes out
};

SendPostState& LastSend()
{
    static SendPostState state;
    return state;
}
} // namespace

bool AllowPublishingAgain(const QList<QPair<const IDiaryPost*, qint64>>& posts, QString* error)
{
    QList<QPair<QByteArray, qint64>> chosen;
    for (const auto& [post, publishedRecord] : posts)
        if (post)
            chosen.append({PublishJournal::identity(post), publishedRecord});
    QString cause;
    if (!OpenJournal(&cause)) {
        if (error)
            *error = cause;
        return false;
    }
    if (Journal().choosePublishingAgain(ServiceJournalScope(), chosen, &cause))
        return true;
    if (error)
        *error = QStringLiteral("The publish journal %1 cannot record the choice: %2.")
                     .arg(Journal().path(), cause);
    return false;
}

bool AllowPublishingAgain(const IDiaryPost* post, qint64 publishedRecord, QString* error)
{
    return AllowPublishingAgain({{post, publishedRecord}}, error);
}

bool TakePostLeftOut()
{
    return std::exchange(LastSend().leftOut, false);
}

bool PublishingHalted()
{
    return LastSend().halted;
}

const PostFailure& LastPostFailure()
{
    return LastFailure();
}

bool SendPost(const ComPtr<IDiaryPost>& post, bool /*sendWithOriginalTime*/,
              bool /*sendAsBackdated*/)
{
    if (!post)
        raiseError(ErrInvalidProcedureCall, QStringLiteral("modPostSender"));
    LastSend().leftOut = false;
    LastFailure() = {};
    // The user was told why; the run ends before the next request.
    if (LastSend().halted)
        return false;
    // The program never publishes without its record, and only one program at a time
    // publishes with a journal.
    QString error;
    if (!OpenJournal(&error) || !ClaimJournal(&error)) {
        ReportJournalFailure(QStringLiteral("Can't send post.\n\n") + error +
                             QStringLiteral("\nNothing was sent."));
        LastFailure().nothingSent = true;
        return false;
    }
    // The journal decides, at the moment of sending, whether the post may go out.
    const JournalScope scope = ServiceJournalScope();
    const QByteArray identity = PublishJournal::identity(post.get());
    JournalRecord record;
    const auto journalFailed = [&] {
        ReportJournalFailure(QStringLiteral("Can't send post.\n\nThe publish journal %1 cannot "
                                            "be read or written: %2.\nNothing was sent.")
                                 .arg(Journal().path(), error));
        LastFailure().nothingSent = true;
        return false;
    };
    if (!Journal().lookup(scope, identity, &record, &error))
        return journalFailed();
    if (record.state == PublishState::Published && record.chosenAgainst != record.id) {
        // Published before (in an earlier run, or as an identical post of this one), and
        // not chosen for publishing again: it leaves the queue unsent.
        LastSend().leftOut = true;
        return true;
    }
    if (AccessToken.isEmpty() && !LogOn()) {
        LastFailure().refused = false; // the logon's failure, not the post's
        return false;
    }
    // The UTF-8 bytes of the filled template (suUNICODEToUTF8, then suStrConvB), made
    // straight from the converted body.
    // The line breaks' "<br />" are put in as the bytes are written: a body of many short
    // lines then has no converted copy three times its size.
    const QByteArray bytes =
        EntryRequestBytesReleasing(ConvertPostBodyLeavingBreaks(post->Body()), post->Title(),
                                   post->AdultOnly(), ProfileId, true);

    // A post left unconfirmed, in this run or an earlier one, may have been stored: it goes
    // again with the nonce it went with, so that the service hands back what it stored
    // instead of publishing it twice.
    const QString nonce =
        record.state == PublishState::Sending && IsNonce(record.nonce) ? record.nonce : MakeNonce();
    const auto request = NewServiceRequest(bytes);
    AddHeader(request.get(), QStringLiteral("Authorization: Bearer ") + AccessToken);
    checkCall(request->put_UserAgent(UploadUserAgent), QStringLiteral("olvHTTPRequestHT"));
    checkCall(request->put_Referer(EntryEditorAddress()), QStringLiteral("olvHTTPRequestHT"));
    SetStoredProxy(request.get());
    checkCall(request->put_URL(ServiceBaseAddress() + QStringLiteral("/v2/entries?nonce=") + nonce),
              QStringLiteral("olvHTTPRequestHT"));
    // The request component would refuse a token holding a line break only as the request
    // runs: refused here, before the journal records a send that never happens.
    if (HoldsLineBreak(AccessToken))
        raiseError(ErrInvalidProcedureCall, QStringLiteral("modPostSender"),
                   QStringLiteral("The access token holds a line break; nothing was sent."));
    if (!Journal().markSending(scope, identity, post.get(), nonce, &error))
        return journalFailed();
    QString entryId;
    RetryOptions options;
    options.confirmed = [&](const QByteArray& reply) {
        entryId = ConfirmedEntryId(reply);
        return !entryId.isEmpty();
    };
    // The session expired mid-run: one new logon with this run's credentials, and the same
    // request (the same nonce) goes again with the new token.
    options.renewSession = [&] {
        AccessToken.clear();
        ProfileId.clear();
        if (!LogOn()) {
            LastFailure().refused = false;
            return false;
        }
        ComPtr<ICollection> headers;
        checkCall(request->get_AdditionalHeaders(headers.put()),
                  QStringLiteral("olvHTTPRequestHT"));
        headers->Remove(headers->Count()); // the Authorization line, added last
        headers->Add(QStringLiteral("Authorization: Bearer ") + AccessToken);
        return true;
    };
    const bool published =
        ExecuteWithRetry(request.get(), QStringLiteral("Can't send post."), options) == reeSuccess;
    // An attempt before this call (an earlier run's) went without a confirmation too.
    if (!published && record.state == PublishState::Sending)
        LastFailure().maybeStored = true;
    if (!published && LastFailure().unconfirmedAtRenewal) {
        // The next post logs on anew; this one is not sent again in the new session.
        AccessToken.clear();
        ProfileId.clear();
        ReportJournalFailure(
            QStringLiteral("The post of %1 \"%2\" is unconfirmed: Brivet may have stored it (an "
                           "answer was lost), and then the session expired. Sent again after a "
                           "new logon, it could be stored twice, as Brivet may not know the "
                           "request from the old session, so it was not sent again. Check it "
                           "on Brivet, then send it again or leave it out.")
                .arg(post->PostDate().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                     post->Title()));
    }
    if (!published && LastFailure().refused) {
        // Not stored by this request; but when an earlier attempt may have been, the post
        // stays unconfirmed with its nonce, and the reason is kept beside it. Otherwise it
        // may be sent again later, and the reason is kept.
        if (!Journal().markRefused(scope, identity, nonce, LastFailure().reason, &error,
                                   LastFailure().maybeStored))
            ReportJournalFailure(QStringLiteral("The service refused the post, and the publish "
                                                "journal %1 cannot record it: %2.")
                                     .arg(Journal().path(), error));
    }
    if (published && !Journal().markPublished(scope, identity, nonce, entryId,
                                              QDateTime::currentDateTimeUtc(), &error)) {
        // The entry is on the service, and the journal holds the post as unconfirmed: a
        // later send would go with the same nonce, which a service that ignores it stores
        // twice. Nothing more goes out in this run.
        LastSend().halted = true;
        ReportJournalFailure(
            QStringLiteral("The post of %1 \"%2\" was published on Brivet (entry %3), but the "
                           "publish journal %4 cannot record it: %5.\n\nThe journal still "
                           "holds the post as not confirmed. Do not send it again: when the "
                           "program asks about it, leave it out. Nothing more is sent in this "
                           "run.")
                .arg(post->PostDate().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                     post->Title(), entryId, Journal().path(), error));
    }
    return published;
}
