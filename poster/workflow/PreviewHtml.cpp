/*
 * Turns a post's HTML into a preview fragment in two passes. First, gumbo parses the first
 * megabyte as the content of a div, taking every allocation from a ParseArena that abandons the
 * parse by longjmp when memory or time runs out. Then Writer walks the resulting tree with an
 * explicit stack, writing each element as kept, renamed, unwrapped, made a div, dropped or
 * replaced by a placeholder. Attribute values pass through small checkers (oneOf, number, color,
 * length, style) that return an empty string for anything they reject, and an empty value is never
 * written. Every character, element and cell is charged against one layout budget weighted by
 * table depth, and the walk stops, closing what it opened, once the budget is spent.
 */
#include "poster/workflow/PreviewHtml.h"

#include "platform/text/ShortText.h"

#include <QColor>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdlib>
#include <gumbo.h>
#include <vector>

namespace {
// What the parser is given: the first MB of the converted HTML. A preview of more would
// take longer to lay out than anyone waits for a preview.
constexpr qsizetype ParsedBytes = qsizetype(1) << 20;
// A parse may use this much memory and time; the HTML parsing rules let some short
// inputs build very large trees (formatting elements copied again and again).
constexpr size_t ParseMemory = size_t(96) << 20;
// Checked only on every 1024th allocation, so a parse may run slightly past this before it is
// abandoned.
constexpr qint64 ParseMilliseconds = 700;

// The layout budget. Every character costs 1, every element 16 and every table cell
// 32, times 2 to the power of the tables around it: the rich-text engine lays out a
// nested table again for every pass over the table holding it.
constexpr qint64 LayoutBudget = 400000;
// ElementCost is charged for every HTML element met, even one that is then dropped or unwrapped;
// CellCost is charged for each row-and-column slot a kept cell spans.
constexpr qint64 ElementCost = 16;
constexpr qint64 CellCost = 32;
// Tables deeper than this are shown as plain blocks; elements nested deeper than
// MaxNesting are left out around their content.
constexpr int MaxTableDepth = 6;
// MaxNesting counts only elements that are written as tags (kept or made blocks); an unwrapped
// element adds no level.
constexpr int MaxNesting = 40;
// Upper bound for colspan and rowspan, both in the written attributes and in the layout cost.
constexpr int MaxSpan = 50;
// Characters of an address shown in a placeholder before it is cut.
constexpr qsizetype ShownAddress = 300;

// Everything gumbo allocates comes from this arena and goes with it at once. A parse
// that needs more memory or time than a preview deserves is abandoned by jumping out of
// the allocator: gumbo is C and holds nothing else, and the arena frees what it had.
class ParseArena
{
public:
    // The time budget runs from here, and SafePreviewHtml makes the arena just before parsing.
    ParseArena() { m_timer.start(); }
    ~ParseArena()
    {
        // Frees each chunk and each large block; pieces carved from a chunk are never freed on
        // their own.
        for (size_t i = 0; i < m_blockCount; ++i)
            std::free(m_blocks[i]);
    }
    // Not copyable: a copy would free the same blocks a second time.
    ParseArena(const ParseArena&) = delete;
    ParseArena& operator=(const ParseArena&) = delete;

    // gumbo's allocator hook; self is the userdata that parseFragment sets to the arena.
    static void* allocate(void* self, size_t size)
    {
        return static_cast<ParseArena*>(self)->take(size);
    }
    // gumbo's deallocator hook does nothing, so a parse's peak use is everything it ever
    // allocated, and all of it goes when the arena is destroyed.
    static void release(void*, void*) {} // the arena frees everything at the end

    // Set by parseFragment right before the parse. take and block jump to it, so they must only
    // run inside that parse.
    std::jmp_buf abandon;

private:
    // Small requests are carved from 1 MB chunks.
    static constexpr size_t Chunk = size_t(1) << 20;
    // Twice the memory limit in chunks plus two, which is 194 with 96 MB. Reaching it also
    // abandons the parse. Blocks just over a quarter chunk can do that first: 194 of them come to
    // about 50 MB.
    static constexpr size_t MaxBlocks = 2 * ParseMemory / Chunk + 2;

    void* take(size_t size)
    {
        // Rounds up to a multiple of 16 so each piece starts at a multiple of 16 from its chunk:
        // 17 becomes 32, and 32 stays 32.
        size = (size + 15) & ~size_t(15);
        // The clock is read once every 1024 calls rather than on each one; past ParseMilliseconds
        // the parse is abandoned.
        if ((++m_calls & 1023) == 0 && m_timer.hasExpired(ParseMilliseconds))
            std::longjmp(abandon, 1);
        // Requests over a quarter chunk (256 KB) get a block of their own, leaving the current
        // chunk's remainder for small pieces.
        if (size > Chunk / 4)
            return block(size);
        // When a piece does not fit, the rest of the current chunk is left unused. The first call
        // starts with m_left 0 and so opens the first chunk.
        if (size > m_left) {
            m_next = static_cast<char*>(block(Chunk));
            m_left = Chunk;
        }
        void* result = m_next;
        m_next += size;
        m_left -= size;
        return result;
    }
    void* block(size_t size)
    {
        // Counted before the check, so the request that would cross the limit is itself refused.
        m_reserved += size;
        if (m_reserved > ParseMemory || m_blockCount == MaxBlocks)
            std::longjmp(abandon, 1);
        void* memory = std::malloc(size);
        // A failed malloc also abandons the parse instead of handing gumbo a null pointer.
        if (!memory)
            std::longjmp(abandon, 1);
        m_blocks[m_blockCount++] = memory;
        return memory;
    }

    // Every block malloc returned, freed by the destructor; the first m_blockCount entries are in
    // use.
    std::array<void*, MaxBlocks> m_blocks{};
    size_t m_blockCount = 0;
    size_t m_reserved = 0;
    char* m_next = nullptr;
    size_t m_left = 0;
    // Allocation calls so far, used only to space out clock reads.
    unsigned m_calls = 0;
    QElapsedTimer m_timer;
};

// The parse of utf8 as the content of a div, or null when it was abandoned. Nothing
// with a destructor lives in this frame across the jump.
GumboOutput* parseFragment(ParseArena& arena, const QByteArray& utf8)
{
    // gumbo's defaults, with every allocation routed through the arena.
    GumboOptions options = kGumboDefaultOptions;
    options.allocator = &ParseArena::allocate;
    options.deallocator = &ParseArena::release;
    options.userdata = &arena;
    // A limit of zero keeps gumbo from recording parse errors, which nothing here reads.
    options.max_errors = 0;
    options.fragment_context = GUMBO_TAG_DIV;
    options.fragment_namespace = GUMBO_NAMESPACE_HTML;
    // setjmp returns nonzero only when the arena jumps back here. The half-built tree is then
    // simply forgotten, and its memory goes with the arena.
    if (setjmp(arena.abandon) != 0)
        return nullptr;
    return gumbo_parse_with_options(&options, utf8.constData(), size_t(utf8.size()));
}

// The first bytes of html as UTF-8, cut before a character that would not fit.
QByteArray parsedPart(const QString& html, bool* cut)
{
    // left counts UTF-16 units, and UTF-8 can take up to three bytes for each, so the result may
    // still exceed ParsedBytes and is cut again below.
    QByteArray utf8 = html.left(ParsedBytes).toUtf8();
    *cut = html.size() > ParsedBytes || utf8.size() > ParsedBytes;
    if (utf8.size() > ParsedBytes) {
        qsizetype end = ParsedBytes;
        // Steps back over continuation bytes (10xxxxxx) to the lead byte of the character
        // straddling the limit and cuts before it. If a three-byte character starts at ParsedBytes
        // - 2, end stops there and both of its bytes in range are dropped.
        while (end > 0 && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80)
            --end;
        utf8.truncate(end);
    }
    return utf8;
}

// The attribute's value, or an empty string when it is absent; callers treat both alike.
QString attribute(const GumboElement& element, const char* name)
{
    const GumboAttribute* found = gumbo_get_attribute(&element.attributes, name);
    return found ? QString::fromUtf8(found->value) : QString();
}

// For flags such as nowrap, whose value is usually empty and so cannot be told from absence
// through attribute().
bool hasAttribute(const GumboElement& element, const char* name)
{
    return gumbo_get_attribute(&element.attributes, name) != nullptr;
}

// One of words, in lower case, or nothing.
QString oneOf(const QString& value, std::initializer_list<const char*> words)
{
    // Trimmed and lowered first: " RTL " gives "rtl", while "auto" checked against {ltr, rtl}
    // gives an empty string.
    const QString word = value.trimmed().toLower();
    for (const char* allowed : words)
        if (word == QLatin1String(allowed))
            return word;
    return {};
}

// An integer clamped into [least, most], or empty when value is not an integer: colspan "500"
// becomes "50", and "3x" is dropped.
QString number(const QString& value, int least, int most)
{
    bool ok = false;
    const int n = value.trimmed().toInt(&ok);
    return ok ? QString::number(std::clamp(n, least, most)) : QString();
}

// The pattern admits only an optional # and up to 32 letters and digits, and QColor must also
// accept the text. So "red" and "#ff0000" pass, while "rgb(1,2,3)" and "url(x)" do not.
QString color(const QString& value)
{
    static const QRegularExpression plain(QStringLiteral("\\A#?[A-Za-z0-9]{1,32}\\z"));
    const QString text = value.trimmed();
    return plain.match(text).hasMatch() && QColor::isValidColor(text) ? text : QString();
}

// Up to six digits with an optional %, clamped to 100 for a percentage and to most otherwise.
// "150%" gives "100%", "3000" with most 2000 gives "2000", and units such as px are rejected.
QString length(const QString& value, int most)
{
    static const QRegularExpression size(QStringLiteral("\\A\\s*([0-9]{1,6})\\s*(%?)\\s*\\z"));
    const auto match = size.match(value);
    if (!match.hasMatch())
        return {};
    const bool percent = !match.captured(2).isEmpty();
    return QString::number(std::min(match.captured(1).toInt(), percent ? 100 : most)) +
           match.captured(2);
}

// The declarations of a style attribute that show text: colours, weight, style, family,
// decoration, alignment and a bounded size. Their values hold no parentheses other
// than a colour's, no quotes but a family's, no backslash and no colon, so nothing in
// them can name a resource or break out of the attribute.
QString style(const QString& value)
{
    // A declaration is kept only when its lowercased name is listed and its trimmed value matches
    // that name's pattern; kept ones are rejoined without spaces. "color: red; background:url(x);
    // font-size: 80px" gives "color:red": background is not listed, and 80px exceeds 72.
    static const QRegularExpression plainValue(QStringLiteral("\\A[-#A-Za-z0-9 .,%]*\\z"));
    static const QRegularExpression colorValue(
        QStringLiteral("\\A\\s*(?:rgba?|hsla?)\\([0-9 .,%]*\\)\\s*\\z|\\A[-#A-Za-z0-9 ]*\\z"));
    static const QRegularExpression familyValue(QStringLiteral("\\A[-A-Za-z0-9 ,'\"]*\\z"));
    static const QRegularExpression fontSize(
        QStringLiteral("\\A\\s*([0-9]{1,4}(?:\\.[0-9]+)?)\\s*(px|pt|em|%)\\s*\\z"));
    QStringList kept;
    for (const QString& declaration : value.split(QLatin1Char(';'))) {
        // A piece with no colon, such as the empty one after a trailing semicolon, is skipped.
        const qsizetype colon = declaration.indexOf(QLatin1Char(':'));
        if (colon < 0)
            continue;
        const QString name = declaration.left(colon).trimmed().toLower();
        const QString text = declaration.mid(colon + 1).trimmed();
        bool keep = false;
        if (name == QLatin1String("color") || name == QLatin1String("background-color")) {
            keep = colorValue.match(text).hasMatch();
        } else if (name == QLatin1String("font-family")) {
            keep = familyValue.match(text).hasMatch() && text.size() <= 100;
        } else if (name == QLatin1String("font-size")) {
            const auto size = fontSize.match(text);
            if (size.hasMatch()) {
                // Numeric sizes are capped per unit at 72px, 54pt, 5em or 500%; a larger value
                // drops the whole declaration instead of being clamped.
                const double n = size.captured(1).toDouble();
                const QString unit = size.captured(2);
                keep = n <= (unit == QLatin1String("px")   ? 72
                             : unit == QLatin1String("pt") ? 54
                             : unit == QLatin1String("em") ? 5
                                                           : 500);
            } else {
                // Without a number and unit, only the named relative and absolute size keywords
                // are accepted.
                keep = !oneOf(text, {"xx-small", "x-small", "small", "medium", "large", "x-large",
                                     "xx-large", "smaller", "larger"})
                            .isEmpty();
            }
        } else if (name == QLatin1String("font-weight") || name == QLatin1String("font-style") ||
                   name == QLatin1String("text-decoration") ||
                   name == QLatin1String("text-align") || name == QLatin1String("vertical-align") ||
                   name == QLatin1String("white-space") || name == QLatin1String("font-variant") ||
                   name == QLatin1String("text-transform")) {
            // These properties take keyword-like values of at most 40 characters; % is refused
            // here even though plainValue admits it.
            keep = plainValue.match(text).hasMatch() && text.size() <= 40 &&
                   !text.contains(QLatin1Char('%'));
        }
        if (keep)
            kept << name + QLatin1Char(':') + text;
    }
    return kept.join(QLatin1Char(';'));
}

enum class Action {
    Keep,      // written with its checked attributes
    Unwrap,    // its content is written, the element is not
    Block,     // written as a div
    Drop,      // neither it nor its content is shown
    Picture,   // a placeholder naming its address
    Embedded,  // a placeholder naming its address; the content is not shown
    TablePart, // kept, or made a block when the tables are too deep
};

// An Action plus, for Keep, the tag to write in place of the parsed one; a null name keeps the
// parsed tag's own name.
struct Shown
{
    Action action;
    const char* name = nullptr; // the element written, when not the parsed one
};

// Tags not listed, unknown ones included, are unwrapped: their markup goes and their text stays.
// Drop removes the content too, so script, style or option text never appears.
Shown shownAs(GumboTag tag)
{
    switch (tag) {
    case GUMBO_TAG_A:
    case GUMBO_TAG_ADDRESS:
    case GUMBO_TAG_B:
    case GUMBO_TAG_BIG:
    case GUMBO_TAG_BLOCKQUOTE:
    case GUMBO_TAG_BR:
    case GUMBO_TAG_CENTER:
    case GUMBO_TAG_CITE:
    case GUMBO_TAG_CODE:
    case GUMBO_TAG_DD:
    case GUMBO_TAG_DFN:
    case GUMBO_TAG_DIV:
    case GUMBO_TAG_DL:
    case GUMBO_TAG_DT:
    case GUMBO_TAG_EM:
    case GUMBO_TAG_FONT:
    case GUMBO_TAG_H1:
    case GUMBO_TAG_H2:
    case GUMBO_TAG_H3:
    case GUMBO_TAG_H4:
    case GUMBO_TAG_H5:
    case GUMBO_TAG_H6:
    case GUMBO_TAG_HR:
    case GUMBO_TAG_I:
    case GUMBO_TAG_KBD:
    case GUMBO_TAG_LI:
    case GUMBO_TAG_NOBR:
    case GUMBO_TAG_OL:
    case GUMBO_TAG_P:
    case GUMBO_TAG_PRE:
    case GUMBO_TAG_S:
    case GUMBO_TAG_SAMP:
    case GUMBO_TAG_SMALL:
    case GUMBO_TAG_SPAN:
    case GUMBO_TAG_STRONG:
    case GUMBO_TAG_SUB:
    case GUMBO_TAG_SUP:
    case GUMBO_TAG_TT:
    case GUMBO_TAG_U:
    case GUMBO_TAG_UL:
    case GUMBO_TAG_VAR:
        return {Action::Keep};
    // Renamed to tags the engine draws: strike and del become s, ins becomes u, the old
    // preformatted forms become pre, and dir and menu become ul.
    case GUMBO_TAG_STRIKE:
    case GUMBO_TAG_DEL:
        return {Action::Keep, "s"};
    case GUMBO_TAG_INS:
        return {Action::Keep, "u"};
    case GUMBO_TAG_LISTING:
    case GUMBO_TAG_XMP:
    case GUMBO_TAG_PLAINTEXT:
    case GUMBO_TAG_TEXTAREA:
        return {Action::Keep, "pre"};
    case GUMBO_TAG_DIR:
    case GUMBO_TAG_MENU:
        return {Action::Keep, "ul"};
    // Whether these stay tables is decided in Writer::element, from how many tables surround them.
    case GUMBO_TAG_TABLE:
    case GUMBO_TAG_TBODY:
    case GUMBO_TAG_THEAD:
    case GUMBO_TAG_TFOOT:
    case GUMBO_TAG_TR:
    case GUMBO_TAG_TD:
    case GUMBO_TAG_TH:
        return {Action::TablePart};
    // Sectioning and form elements become plain divs, so their content still sits on lines of its
    // own.
    case GUMBO_TAG_ARTICLE:
    case GUMBO_TAG_SECTION:
    case GUMBO_TAG_NAV:
    case GUMBO_TAG_ASIDE:
    case GUMBO_TAG_HGROUP:
    case GUMBO_TAG_HEADER:
    case GUMBO_TAG_FOOTER:
    case GUMBO_TAG_FIGURE:
    case GUMBO_TAG_FIGCAPTION:
    case GUMBO_TAG_MAIN:
    case GUMBO_TAG_FORM:
    case GUMBO_TAG_FIELDSET:
    case GUMBO_TAG_LEGEND:
    case GUMBO_TAG_DETAILS:
    case GUMBO_TAG_SUMMARY:
    case GUMBO_TAG_CAPTION:
    case GUMBO_TAG_MARQUEE:
    case GUMBO_TAG_MULTICOL:
        return {Action::Block};
    case GUMBO_TAG_IMG:
    case GUMBO_TAG_IMAGE:
        return {Action::Picture};
    case GUMBO_TAG_IFRAME:
    case GUMBO_TAG_EMBED:
    case GUMBO_TAG_OBJECT:
    case GUMBO_TAG_VIDEO:
    case GUMBO_TAG_AUDIO:
    case GUMBO_TAG_APPLET:
        return {Action::Embedded};
    case GUMBO_TAG_HEAD:
    case GUMBO_TAG_TITLE:
    case GUMBO_TAG_BASE:
    case GUMBO_TAG_LINK:
    case GUMBO_TAG_META:
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_NOSCRIPT:
    case GUMBO_TAG_TEMPLATE:
    case GUMBO_TAG_PARAM:
    case GUMBO_TAG_SOURCE:
    case GUMBO_TAG_TRACK:
    case GUMBO_TAG_AREA:
    case GUMBO_TAG_MAP:
    case GUMBO_TAG_CANVAS:
    case GUMBO_TAG_COLGROUP:
    case GUMBO_TAG_COL:
    case GUMBO_TAG_INPUT:
    case GUMBO_TAG_SELECT:
    case GUMBO_TAG_DATALIST:
    case GUMBO_TAG_OPTGROUP:
    case GUMBO_TAG_OPTION:
    case GUMBO_TAG_KEYGEN:
    case GUMBO_TAG_PROGRESS:
    case GUMBO_TAG_METER:
    case GUMBO_TAG_FRAMESET:
    case GUMBO_TAG_FRAME:
    case GUMBO_TAG_NOFRAMES:
    case GUMBO_TAG_NOEMBED:
    case GUMBO_TAG_ISINDEX:
    case GUMBO_TAG_NEXTID:
    case GUMBO_TAG_BGSOUND:
    case GUMBO_TAG_BASEFONT:
    case GUMBO_TAG_MENUITEM:
    case GUMBO_TAG_WBR:
    case GUMBO_TAG_RP:
        return {Action::Drop};
    default:
        return {Action::Unwrap};
    }
}

// The checked attributes of an element that is written, as text to put in its tag.
QString attributes(const GumboElement& element)
{
    // Each value passes through a checker, and add skips empty results, so a rejected value leaves
    // no attribute at all. What is kept is HTML-escaped inside double quotes.
    QString text;
    const auto add = [&](const char* name, const QString& value) {
        if (!value.isEmpty())
            text += QLatin1Char(' ') + QLatin1String(name) + QStringLiteral("=\"") +
                    value.toHtmlEscaped() + QLatin1Char('"');
    };
    const GumboTag tag = element.tag;
    const bool cell = tag == GUMBO_TAG_TD || tag == GUMBO_TAG_TH;
    // dir and style are checked on every written element.
    add("dir", oneOf(attribute(element, "dir"), {"ltr", "rtl"}));
    add("style", style(attribute(element, "style")));
    // align only on these block-level tags, and only as one of four keywords.
    switch (tag) {
    case GUMBO_TAG_P:
    case GUMBO_TAG_DIV:
    case GUMBO_TAG_H1:
    case GUMBO_TAG_H2:
    case GUMBO_TAG_H3:
    case GUMBO_TAG_H4:
    case GUMBO_TAG_H5:
    case GUMBO_TAG_H6:
    case GUMBO_TAG_TABLE:
    case GUMBO_TAG_TR:
    case GUMBO_TAG_TD:
    case GUMBO_TAG_TH:
    case GUMBO_TAG_HR:
        add("align", oneOf(attribute(element, "align"), {"left", "right", "center", "justify"}));
        break;
    default:
        break;
    }
    if (tag == GUMBO_TAG_A) {
        // Link target and anchor name are cut to 2048 and 128 characters; add escapes them like
        // every other value.
        add("href", attribute(element, "href").left(2048));
        add("name", attribute(element, "name").left(128));
    } else if (tag == GUMBO_TAG_FONT) {
        add("color", color(attribute(element, "color")));
        // A size from 1 to 7, optionally signed: "+2" passes, while "8" and "12px" do not.
        static const QRegularExpression size(QStringLiteral("\\A[+-]?[1-7]\\z"));
        const QString given = attribute(element, "size").trimmed();
        add("size", size.match(given).hasMatch() ? given : QString());
        static const QRegularExpression face(QStringLiteral("\\A[-A-Za-z0-9 ,_']{1,64}\\z"));
        const QString family = attribute(element, "face");
        add("face", face.match(family).hasMatch() ? family : QString());
    } else if (tag == GUMBO_TAG_TABLE) {
        // Border is clamped to 0–10 and spacing and padding to 0–40; width goes through length
        // with a cap of 2000.
        add("border", number(attribute(element, "border"), 0, 10));
        add("cellspacing", number(attribute(element, "cellspacing"), 0, 40));
        add("cellpadding", number(attribute(element, "cellpadding"), 0, 40));
        add("width", length(attribute(element, "width"), 2000));
        add("bgcolor", color(attribute(element, "bgcolor")));
    } else if (tag == GUMBO_TAG_TR || cell) {
        add("bgcolor", color(attribute(element, "bgcolor")));
        add("valign", oneOf(attribute(element, "valign"), {"top", "middle", "bottom", "baseline"}));
        if (cell) {
            add("colspan", number(attribute(element, "colspan"), 1, MaxSpan));
            add("rowspan", number(attribute(element, "rowspan"), 1, MaxSpan));
            add("width", length(attribute(element, "width"), 2000));
            // nowrap is written bare whenever it is present, whatever its value.
            if (hasAttribute(element, "nowrap"))
                text += QStringLiteral(" nowrap");
        }
    } else if (tag == GUMBO_TAG_OL) {
        // type only as one of the five numbering letters, and start within plus or minus 1000000.
        static const QRegularExpression type(QStringLiteral("\\A[1aAiI]\\z"));
        const QString given = attribute(element, "type");
        add("type", type.match(given).hasMatch() ? given : QString());
        add("start", number(attribute(element, "start"), -1000000, 1000000));
    } else if (tag == GUMBO_TAG_UL) {
        add("type", oneOf(attribute(element, "type"), {"disc", "circle", "square"}));
    } else if (tag == GUMBO_TAG_HR) {
        add("width", length(attribute(element, "width"), 2000));
    }
    return text;
}

// A cell's share of the layout: the grid places it in every row and column it spans.
qint64 cellArea(const GumboElement& element)
{
    const auto span = [&](const char* name) {
        bool ok = false;
        const int n = attribute(element, name).trimmed().toInt(&ok);
        return ok ? std::clamp(n, 1, MaxSpan) : 1;
    };
    return qint64(span("colspan")) * span("rowspan");
}

QString escapedText(const char* utf8, qsizetype maxCharacters, bool* cut)
{
    QString text = QString::fromUtf8(utf8);
    *cut = text.size() > maxCharacters;
    if (*cut) {
        qsizetype end = std::max<qsizetype>(0, maxCharacters);
        if (end > 0 && text.at(end - 1).isHighSurrogate())
            --end;
        text.truncate(end);
    }
    return text.toHtmlEscaped();
}

// Writes the parsed tree out again, depth first without recursion, within the budget.
class Writer
{
public:
    // The root is pushed with no tag of its own, so only its children are written. Each pass
    // writes the next child of the innermost open element, or, when it has none left, writes that
    // element's closing text and pops it.
    PreviewHtml write(const GumboNode* root)
    {
        m_stack.push_back({root, 0, QString(), 0, 0});
        // Stops as soon as the budget is spent; whatever is still open is closed below.
        while (!m_stack.empty() && !m_result.shortened) {
            Open& top = m_stack.back();
            const GumboVector& children = top.node->v.element.children;
            if (top.next == children.length) {
                m_result.html += top.close;
                m_stack.pop_back();
                continue;
            }
            // The index is advanced inside the argument, before visit runs: visit may push onto
            // m_stack, which can reallocate it and leave top dangling.
            visit(static_cast<const GumboNode*>(children.data[top.next++]));
        }
        // Closes from the innermost outward, so a shortened fragment is still well nested.
        for (auto open = m_stack.rbegin(); open != m_stack.rend(); ++open)
            m_result.html += open->close;
        return m_result;
    }

private:
    // One open element. next indexes its next child, and close is written when it is done: empty
    // for an unwrapped element, a space for a cell of a too-deep table. tableDepth counts the kept
    // tables around its children, and nesting the written elements around them.
    struct Open
    {
        const GumboNode* node;
        unsigned next;
        QString close;
        int tableDepth;
        int nesting;
    };

    // Once the budget is crossed, shortened stays set. The crossing cost is still added, and the
    // caller sees false and writes nothing more.
    bool spend(qint64 cost)
    {
        m_spent += cost;
        if (m_spent > LayoutBudget)
            m_result.shortened = true;
        return !m_result.shortened;
    }
    // 2 to the power of the table depth, capped at MaxTableDepth: 1 outside tables, 4 inside two,
    // and 64 from six on.
    qint64 weight() const
    {
        return qint64(1) << std::min(m_stack.back().tableDepth, MaxTableDepth);
    }

    void visit(const GumboNode* node)
    {
        switch (node->type) {
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_CDATA:
        case GUMBO_NODE_WHITESPACE: {
            // Characters that still fit at this depth: with 399000 spent and weight 4, room is
            // 250, so a longer text is cut at 250 characters.
            const qint64 room = (LayoutBudget - m_spent) / weight();
            bool cut = false;
            m_result.html += escapedText(node->v.text.text, room, &cut);
            // A cut text ends the walk; a whole one is charged its UTF-8 byte length times the
            // weight.
            if (cut)
                m_result.shortened = true;
            else
                spend(qsizetype(std::strlen(node->v.text.text)) * weight());
            return;
        }
        case GUMBO_NODE_ELEMENT:
            element(node);
            return;
        default: // comments, templates
            return;
        }
    }

    void element(const GumboNode* node)
    {
        const GumboElement& element = node->v.element;
        if (element.tag_namespace != GUMBO_NAMESPACE_HTML)
            return; // SVG and MathML draw nothing here
        const Open& parent = m_stack.back();
        Shown shown = shownAs(element.tag);
        // Charged before the action is known, so dropped and unwrapped elements use budget too; if
        // this crosses the budget, the element is not written.
        if (!spend(ElementCost * weight()))
            return;
        int tableDepth = parent.tableDepth;
        // From MaxTableDepth kept tables on, no table is written as a table, so the depth and the
        // weight stop growing.
        const bool deepTables = tableDepth >= MaxTableDepth;
        if (shown.action == Action::TablePart) {
            const bool table = element.tag == GUMBO_TAG_TABLE;
            const bool cell = element.tag == GUMBO_TAG_TD || element.tag == GUMBO_TAG_TH;
            if (deepTables) {
                // A cell's content is set apart from the next by a space, a row's by a
                // block of its own.
                if (table || element.tag == GUMBO_TAG_TR)
                    shown = {Action::Block};
                else if (cell)
                    return push(node, QString(), QStringLiteral(" "), parent.nesting);
                else
                    shown = {Action::Unwrap};
            } else {
                // Only table raises the depth. Its own tag is charged at the parent's weight,
                // while its rows and cells are weighed with it included.
                shown = {Action::Keep};
                if (table)
                    ++tableDepth;
                // Charged per spanned slot: colspan 3 and rowspan 2 inside one table cost 32 × 6 ×
                // 2 = 384.
                if (cell && !spend(CellCost * cellArea(element) * weight()))
                    return;
            }
        }
        // At MaxNesting written elements, anything that would be written, placeholders included,
        // is unwrapped instead, so nesting never passes 40.
        if (shown.action != Action::Unwrap && shown.action != Action::Drop &&
            parent.nesting >= MaxNesting)
            shown = {Action::Unwrap};
        switch (shown.action) {
        case Action::Drop:
            return;
        case Action::Unwrap:
            return push(node, QString(), QString(), parent.nesting);
        case Action::Picture:
            // Only the src address is shown, as escaped text; the element's other attributes are
            // not written.
            m_result.html += PicturePlaceholder(attribute(element, "src"));
            return;
        case Action::Embedded: {
            // src, or else data for object, gives the address. Nothing is pushed, so the content,
            // fallback included, is never visited.
            QString address = attribute(element, "src");
            if (address.isEmpty())
                address = attribute(element, "data");
            m_result.html += QStringLiteral("<span style=\"background-color:#eeeeee; "
                                            "color:#555555;\">[embedded: %1]</span>")
                                 .arg(shownAddress(address));
            return;
        }
        // Passes tableDepth unchanged: a too-deep table or row made a div raises no depth.
        case Action::Block:
            return push(node, QStringLiteral("<div>"), QStringLiteral("</div>"), parent.nesting + 1,
                        tableDepth);
        case Action::Keep:
        case Action::TablePart:
            break;
        }
        // The name chosen in shownAs, or else gumbo's normalized name for the parsed tag.
        const QString name =
            QLatin1String(shown.name ? shown.name : gumbo_normalized_tagname(element.tag));
        // br and hr are void elements: they are written self-closing and not pushed.
        if (element.tag == GUMBO_TAG_BR || element.tag == GUMBO_TAG_HR) {
            m_result.html += QLatin1Char('<') + name + attributes(element) + QStringLiteral(" />");
            return;
        }
        push(node, QLatin1Char('<') + name + attributes(element) + QLatin1Char('>'),
             QStringLiteral("</") + name + QLatin1Char('>'), parent.nesting + 1, tableDepth);
    }

    // Writes the opening text now and the closing text once the children are done. A tableDepth of
    // -1 takes the depth of the current innermost element.
    void push(const GumboNode* node, const QString& open, const QString& close, int nesting,
              int tableDepth = -1)
    {
        if (tableDepth < 0)
            tableDepth = m_stack.back().tableDepth;
        m_result.html += open;
        m_stack.push_back({node, 0, close, tableDepth, nesting});
    }

public:
    // Shortened by cutWithEllipsis to ShownAddress characters, then escaped so it shows as text
    // and never as markup.
    static QString shownAddress(const QString& address)
    {
        return cutWithEllipsis(address, ShownAddress).toHtmlEscaped();
    }

private:
    // The open elements, outermost first; the walk's depth lives here, not on the call stack.
    std::vector<Open> m_stack;
    qint64 m_spent = 0;
    PreviewHtml m_result;
};
} // namespace

// Grey text in a span, so a picture's address is shown without anything being fetched.
QString PicturePlaceholder(const QString& address)
{
    return QStringLiteral("<span style=\"background-color:#eeeeee; color:#555555;\">"
                          "[picture: %1]</span>")
        .arg(Writer::shownAddress(address));
}

PreviewHtml SafePreviewHtml(const QString& html)
{
    bool cut = false;
    const QByteArray utf8 = parsedPart(html, &cut);
    // Made after parsedPart, so the parse's clock starts with the parse itself.
    ParseArena arena;
    // parsed points into the arena's memory, so the Writer must finish while arena is in scope; no
    // gumbo_destroy_output call is made, since the arena frees the tree.
    const GumboOutput* parsed = parseFragment(arena, utf8);
    if (!parsed) {
        PreviewHtml tooComplex;
        tooComplex.tooComplex = true;
        return tooComplex;
    }
    PreviewHtml result = Writer().write(parsed->root);
    // Shortened when the writer ran out of budget or the input was cut at ParsedBytes before
    // parsing.
    result.shortened = result.shortened || cut;
    return result;
}
