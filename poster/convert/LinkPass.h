#pragma once
// The link pass ("[URL]" and "[URL=…]" tags) on its own, as ConvertPostBody runs it.
#include <QString>
#include <QStringView>

#include <cstdint>
#include <vector>

namespace convert {
// The link tags, as the link pass matches them (any letter case).
constexpr QStringView Opener = u"[URL";
constexpr QStringView Closer = u"[/URL]";
// Where the link openers ("[URL", any case) and closers ("[/URL]") of a text stand, in
// order, when a scan that made the text found them on its way.
struct LinkTags
{
    std::vector<uint32_t> openers, closers;
    bool found = false; // the lists are filled
};

// Writes the converted text into buffer and answers true, or answers false when the text
// stays as it is. Raises error 6 when the text would grow past limit characters. tags,
// when given, are the text's link tags, which the pass then need not look for.
bool convertLinks(QStringView text, QString& buffer, qsizetype limit, LinkTags* tags = nullptr);
} // namespace convert
