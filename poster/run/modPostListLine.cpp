#include "poster/run/modPostListLine.h"

#include "platform/text/ShortText.h"
#include "poster/run/modDateFormat.h"

namespace {
// Wider than any screen shows in the list's font; a longer title is cut, as laying out
// megabytes of title on every repaint would freeze the window.
constexpr qsizetype ShownTitle = 1000;

QString shownTitle(const QString& title)
{
    return cutWithEllipsis(title, ShownTitle);
}
} // namespace

QString PostListLine(IDiaryPost* post)
{
    const QString title = post->Title();
    return ListDateText(post->PostDate()) +
           (post->AdultOnly() ? QStringLiteral(" * ") : QStringLiteral("   ")) +
           (title.isEmpty() ? post->Body().left(50) : shownTitle(title));
}
