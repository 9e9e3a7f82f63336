// The service client's pieces that need no server: escaping, the templates, the
// session reply, the nonce and the service address.
#include "platform/com/RuntimeError.h"
#include "platform/ui/MsgBox.h"
#include "poster/convert/modConverter.h"
#include "poster/service/modPostSender.h"
#include "poster/service/modServiceAddress.h"
#include "support/olvsupport0100/olvsupport0100.h"
#include "tests/TestSupport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {
// What a strict JSON reader makes of the escaped text inside a string literal.
QString readBack(const QString& escaped)
{
    // Wraps the escaped text as the value of key "s" and parses it strictly. A parse error is
    // reported as a test failure, and the value read back is then empty.
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(
        (QStringLiteral("{\"s\":\"") + escaped + QStringLiteral("\"}")).toUtf8(), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << escaped.toStdString();
    return document.object().value(QStringLiteral("s")).toString();
}
} // namespace

// Each case gives the input, JsonEscape's exact output and what a strict parser reads back. For
// example, "1\r\n2\r3\n4" has a CR LF pair, a lone CR and a lone LF, and each becomes \n.
TEST(JsonEscape, EscapesWhatJsonRequiresAndNothingElse)
{
    struct Case
    {
        QString text, escaped, readBack;
    };
    const QList<Case> cases = {
        {u("a\"b\\c"), u("a\\\"b\\\\c"), u("a\"b\\c")},
        // Every line break is sent as \n.
        {u("1\r\n2\r3\n4"), u("1\\n2\\n3\\n4"), u("1\n2\n3\n4")},
        {u("\r\r\n"), u("\\n\\n"), u("\n\n")},
        // Backslashes are doubled before any escape is added.
        {u("\\n"), u("\\\\n"), u("\\n")},
        {u("tab\there"), u("tab\\there"), u("tab\there")},
        {u("\b\f"), u("\\b\\f"), u("\b\f")},
        {QString(QChar(0)) + u("\x01\x1f"), u("\\u0000\\u0001\\u001f"),
         QString(QChar(0)) + u("\x01\x1f")},
        // Slash, DEL, non-ASCII letters and emoji pass unchanged.
        {u("</p> \x7f Привет 😀"), u("</p> \x7f Привет 😀"), u("</p> \x7f Привет 😀")},
        {QString(), QString(), QString()},
        // An unpaired surrogate has no UTF-8 form; a pair stays.
        {QString(QChar(0xDC00)) + u("a") + QString(QChar(0xD83D)), u("\uFFFDa\uFFFD"),
         u("\uFFFDa\uFFFD")},
    };
    // Checks both the exact escaped text and that a strict JSON parser accepts it.
    for (const Case& c : cases) {
        EXPECT_EQ(JsonEscape(c.text), c.escaped) << c.text.toStdString();
        EXPECT_EQ(readBack(JsonEscape(c.text)), c.readBack) << c.text.toStdString();
    }
}

TEST(Templates, StringTableHoldsBothBodies)
{
    // Placeholders take the form %NAME%. %COMMON_FEED% sits straight after the permissions object,
    // so it supplies the comma when it is not empty.
    EXPECT_EQ(LogonBodyTemplate(),
              u("{\"data\":{\"type\":\"sessions\",\"attributes\":{\"password\":\"%PASSWORD%\","
                "\"email\":\"%EMAIL%\",\"action\":\"login\"}}}"));
    EXPECT_EQ(EntryBodyTemplate(),
              u("{\"data\":{\"type\":\"entries\",\"attributes\":{\"content\":\"%POST_BODY%\","
                "\"title\":\"%POST_TITLE%\",\"state\":\"published\",\"tags\":[],\"settings\":{"
                "\"permissions\":{\"access\":[%ACCESS_TYPE%],\"comments\":[%COMMENTS_TYPE%]}%"
                "COMMON_FEED%}},\"relationships\":{\"profile\":{\"data\":{\"type\":\"profiles\","
                "\"id\":\"%PROFILE_ID%\"}}}},\"included\":[{\"type\":\"profiles\",\"id\":\"%"
                "PROFILE_ID%\",\"attributes\":{}}]}"));
}

TEST(Templates, EntryBodyForAdultAndOtherPosts)
{
    // The body's "<br />\r\n" must come out as "<br />\n" after escaping, and the title's quotes
    // come out escaped.
    const QString adult =
        EntryRequestBody(u("<b>x</b><br />\r\ny"), u("Say \"hi\""), true, u("4711"));
    EXPECT_TRUE(adult.contains(
        u("\"access\":[{\"type\":\"registered\"}],\"comments\":[]},\"feed\":false}")));
    EXPECT_TRUE(adult.contains(u("\"content\":\"<b>x</b><br />\\ny\"")));
    EXPECT_TRUE(adult.contains(u("\"title\":\"Say \\\"hi\\\"\"")));
    // The profile id fills both %PROFILE_ID% slots of the template: the relationship and the
    // included profile.
    EXPECT_EQ(adult.count(u("\"id\":\"4711\"")), 2);

    const QString other = EntryRequestBody(u("body"), QString(), false, u("4711"));
    // When adult is false, access is empty and no "feed" key follows the permissions object.
    EXPECT_TRUE(other.contains(u("\"access\":[],\"comments\":[]}}")));
    EXPECT_TRUE(other.contains(u("\"title\":\"\"")));

    // Parsing the adult body also proves that the filled template is valid JSON.
    const QJsonObject json = QJsonDocument::fromJson(adult.toUtf8()).object();
    const QJsonObject attributes = json[u("data")].toObject()[u("attributes")].toObject();
    EXPECT_EQ(attributes[u("settings")].toObject()[u("feed")], QJsonValue(false));
    EXPECT_EQ(attributes[u("state")].toString(), u("published"));
}

TEST(Templates, PlaceholdersInsideTheUsersTextStayAsWritten)
{
    // The user's text holds the placeholder names and a lone "%". Both fields must read back
    // unchanged, so filling must not substitute again inside text it has already inserted.
    const QString text = u("%ACCESS_TYPE% %PROFILE_ID% %COMMON_FEED% %POST_TITLE% 100%");
    const QString body = EntryRequestBody(text, text, true, u("7"));
    QJsonParseError error;
    const QJsonObject json = QJsonDocument::fromJson(body.toUtf8(), &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << body.toStdString();
    const QJsonObject attributes = json[u("data")].toObject()[u("attributes")].toObject();
    EXPECT_EQ(attributes[u("content")].toString(), text);
    EXPECT_EQ(attributes[u("title")].toString(), text);
}

// The request's bytes are made straight from the UTF-16 texts; they must be exactly the
// filled template's UTF-8, as the support library's two conversions give it.
TEST(Templates, EntryBytesAreTheFilledTemplatesUtf8)
{
    // The texts cover the empty string, every escape, CR/LF mixes, runs around block lengths of 7
    // and 8, non-ASCII, lone surrogates and placeholder names.
    const QString texts[] = {
        QString(),
        u("plain ascii"),
        u("quote \" backslash \\ slash / tab\t bell\a formfeed\f backspace\b"),
        u("CR LF\r\nlone CR\rlone LF\n\x01\x1f\x7f"),
        u("\r\r\n\n\r ends in a CR\r"),
        u("runs of plain text longer than eight characters\", split by \\ and\r\nand\x01 "
          "and Юникод at every place of a block: 1234567\"12345678\\1234567\r\n123456\x7f"),
        u("Русский текст, é, €, 😀 and 𝄞"),
        QString(QChar(0xD83D)) + u("lone high, then lone low") + QChar(0xDE00),
        u("ends in a high surrogate ") + QChar(0xD800),
        u("%POST_BODY% %PROFILE_ID% 100% %COMMON_FEED%"),
    };
    for (const QString& text : texts) {
        for (const bool adult : {false, true}) {
            // The expected bytes come from the support library's two conversions, UTF-16 to a
            // UTF-8 string and then to bytes, each returning 0 on success.
            const QString filled = EntryRequestBody(text, text, adult, u("4711"));
            QString utf8;
            ASSERT_EQ(suUNICODEToUTF8(filled, &utf8), 0);
            QByteArray expected;
            ASSERT_EQ(suStrConvB(utf8, &expected), 0);
            EXPECT_EQ(EntryRequestBytes(text, text, adult, u("4711")), expected)
                << text.toStdString();
        }
    }
}

// The line breaks' "<br />" put in as the bytes are written, and the bytes handed over a
// piece at a time, give the very bytes of the whole conversion escaped at once: with
// pieces that end next to a surrogate pair or a CR LF pair, and with the converter's
// bound still counting the breaks.
TEST(Templates, EntryBytesWithBreaksPutInAsWrittenAreTheSame)
{
    // piece is 2^20 = 1,048,576 characters. With piece − 1 'a's in front, the pair that follows
    // starts at index 1,048,575 and straddles that boundary.
    const qsizetype piece = qsizetype(1) << 20;
    const QString bodies[] = {
        u("[b]a[/b]\r\nb\rc\n[J]nick[/J]\r\n\r\n\"x\" 😀\r\n"),
        QString(piece - 1, u'a') + u("\r\nafter the piece's end"),
        QString(piece - 1, u'a') + u("😀 a pair across it"),
        QString(piece - 1, u'a') + u("\r\r\na lone CR, then a pair across it"),
        QString(10, u'a') + u("\r\n") + QString(4 * piece - 1, u'b'), // pieces of 4 Mi from the end
        QString(10, u'a') + u("😀") + QString(4 * piece - 1, u'b'),
        QString(u("a\r\n")).repeated(piece / 2) + u("[L]x[/L]"),
    };
    for (const QString& body : bodies) {
        // The reference bytes come from the body converted with its breaks in one pass.
        const QByteArray whole =
            EntryRequestBytes(ConvertPostBody(body, true), u("T"), true, u("7"));
        const QString leaving = ConvertPostBodyLeavingBreaks(body);
        // The extra true argument means the breaks' "<br />" is added while writing; the bytes
        // must still match.
        EXPECT_EQ(EntryRequestBytes(leaving, u("T"), true, u("7"), true), whole);
        QByteArray pieces;
        int calls = 0;
        // The callback gathers the pieces in order and counts the calls.
        WriteEntryRequest(leaving, u("T"), true, u("7"), true,
                          [&](const char* bytes, qsizetype size) {
                              pieces.append(bytes, size);
                              ++calls;
                          });
        EXPECT_EQ(pieces, whole);
        QString owned(leaving.constData(), leaving.size()); // held by nobody else
        // The releasing form consumes an unshared string and must give the same bytes.
        EXPECT_EQ(EntryRequestBytesReleasing(std::move(owned), u("T"), true, u("7"), true), whole);
        // A body longer than one piece needs at least 3 calls; any other body needs at least 2.
        EXPECT_GE(calls, body.size() > piece ? 3 : 2);
    }
    // A body that the breaks' "<br />" alone take past the bound is refused as before:
    // journal tags that grow to just within it, and line breaks.
    const qsizetype grown = ConvertPostBody(u("[J]x[/J]"), false).size() - 32;
    // Adding one to the integer quotient makes tags × grown exceed ConvertedTextLimit(0).
    const qsizetype tags = ConvertedTextLimit(0) / grown + 1;
    const QString breaks =
        QString(u("[J]x[/J]")).repeated(tags) + QString(u("\r\n")).repeated(tags * grown / 6 + 1);
    EXPECT_NO_THROW(ConvertPostBody(breaks, false));
    EXPECT_THROW(ConvertPostBody(breaks, true), RuntimeError);
    EXPECT_THROW(ConvertPostBodyLeavingBreaks(breaks), RuntimeError);
}

// SetUp fills the global AccessToken and ProfileId with non-empty values so each test can see
// whether parsing replaced or cleared them. boxes records the message boxes that were raised.
class SessionReply : public ::testing::Test
{
protected:
    void SetUp() override
    {
        AccessToken = u("old");
        ProfileId = u("1");
    }
    MsgBoxScript boxes;
};

TEST_F(SessionReply, TakesTheFirstTokenAndProfile)
{
    // Two token and profile candidates are present, and the first wins. The token key matches here
    // as "Access-Token", and the unquoted profile 4711 is taken from relationships, not 99 from
    // meta.
    const QByteArray reply =
        R"({"data":{"type":"sessions","attributes":{"Access-Token":"tok.\u00e9n-1"},)"
        R"("relationships":{"profile":4711}},"meta":{"access-token":"second","profile":99}})";
    EXPECT_TRUE(ParseSessionResponse(reply));
    EXPECT_EQ(AccessToken, u("tok.\\u00e9n-1")); // no JSON unescaping
    EXPECT_EQ(ProfileId, u("4711"));
    EXPECT_TRUE(boxes.shown().isEmpty());
}

TEST_F(SessionReply, FailuresEmptyTheSessionAndSayWhy)
{
    // Each reply must be refused: a quoted profile, a space before the number, a missing or empty
    // token, an empty reply, and bytes that are not valid UTF-8.
    const QList<QByteArray> replies = {
        R"({"access-token":"abc","profile":"123"})", // profile in quotes
        R"({"access-token":"abc","profile": 123})",  // space after the colon
        R"({"profile":123})",                        // no token
        R"({"access-token":"","profile":123})",      // an empty token
        "",
        // Not UTF-8: a Latin-1 byte inside the token.
        "{\"access-token\":\"ab\xe9\",\"profile\":5}",
        // A truncated sequence.
        "{\"access-token\":\"ab\",\"profile\":5}\xd0",
    };
    // The globals are reset before every case because each failure empties them.
    for (const QByteArray& reply : replies) {
        AccessToken = u("old");
        ProfileId = u("1");
        boxes.clear();
        EXPECT_FALSE(ParseSessionResponse(reply)) << reply.constData();
        EXPECT_TRUE(AccessToken.isEmpty());
        EXPECT_TRUE(ProfileId.isEmpty());
        // Each failure must raise exactly one critical box with the parsing message.
        ASSERT_EQ(boxes.shown().size(), 1);
        EXPECT_TRUE(boxes.shown()[0].prompt.startsWith(
            u("Can't log on Brivet: error parsing server response.")));
        EXPECT_EQ(boxes.shown()[0].style, vbCritical);
    }
}

TEST(MakeNonce, ThirteenDigitsNeverLeadingZeroAndFresh)
{
    // Thirteen digits, with the first and the seventh in 1–9.
    static const QRegularExpression form(u("^[1-9][0-9]{5}[1-9][0-9]{6}$"));
    QSet<QString> seen;
    for (int i = 0; i < 200; ++i) {
        const QString nonce = MakeNonce();
        EXPECT_TRUE(form.match(nonce).hasMatch()) << nonce.toStdString();
        seen.insert(nonce);
    }
    // More than 195 distinct values out of 200 tolerates a few repeats.
    EXPECT_GT(seen.size(), 195);
}

TEST(ServiceAddress, AcceptsHostsAndRefusesEverythingElse)
{
    // The address is global state, so the original is saved and put back at the end for later
    // tests.
    const QString original = ServiceBaseAddress();
    EXPECT_TRUE(original.startsWith(u("https://")));
    EXPECT_FALSE(original.endsWith(u("/")));
    EXPECT_EQ(EntryEditorAddress(), original + u("/blog/diary/0/edit"));

    QString error;
    for (const QString& good : {u("http://127.0.0.1:8080"), u("https://staging.brivet.example"),
                                u("HTTPS://[::1]:443")}) {
        EXPECT_TRUE(SetServiceBaseAddress(good, &error)) << good.toStdString();
        EXPECT_EQ(ServiceBaseAddress().compare(good, Qt::CaseInsensitive), 0);
    }
    EXPECT_EQ(ServiceBaseAddress(), u("https://[::1]:443"));
    const QString kept = ServiceBaseAddress();
    // Each bad address must fail, fill error and leave the previously accepted address in place.
    // The cases are a trailing slash, another scheme, a path, no scheme, a query, user info, a
    // port above 65535, a space, embedded CR LF and the empty string.
    for (const QString& bad :
         {u("http://127.0.0.1:8080/"), u("ftp://host"), u("https://host/path"), u("host"),
          u("https://host?x=1"), u("https://user@host"), u("https://host:99999"),
          u("https://ho st"), u("https://host\r\nX-Evil: 1"), QString()}) {
        error.clear();
        EXPECT_FALSE(SetServiceBaseAddress(bad, &error)) << bad.toStdString();
        EXPECT_FALSE(error.isEmpty());
        EXPECT_EQ(ServiceBaseAddress(), kept);
    }
    // The error left by the last case, the empty address, mentions http.
    EXPECT_TRUE(error.contains(u("http")));
    ASSERT_TRUE(SetServiceBaseAddress(original, &error));
}

TEST(ServiceRequest, ANewBearerTokenReplacesTheOldWhereverItStands)
{
    const auto request = NewServiceRequest("{}");
    SetBearerToken(request.get(), u("old"));
    AddHeader(request.get(), u("X-Later: kept"));
    // A second token set after an unrelated header must leave exactly one Authorization line,
    // carrying the new token.
    SetBearerToken(request.get(), u("new"));
    ComPtr<ICollection> headers;
    request->get_AdditionalHeaders(headers.put());
    QStringList lines;
    // The header collection is read with indices from 1 to Count().
    for (int i = 1; i <= headers->Count(); ++i)
        lines << headers->Item(i).toString();
    EXPECT_EQ(lines.filter(QRegularExpression(u("^Authorization:"))),
              QStringList{u("Authorization: Bearer new")});
    EXPECT_TRUE(lines.contains(u("X-Later: kept")));
    EXPECT_TRUE(lines.contains(u("Content-Type: application/vnd.api+json")));
}
