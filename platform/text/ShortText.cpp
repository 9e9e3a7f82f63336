/*
 * Cuts text to a unit budget, adding an ellipsis, without splitting a surrogate pair.
 */
#include "platform/text/ShortText.h"

QString cutWithEllipsis(const QString& text, qsizetype units)
{
    if (text.size() <= units)
        return text;
    const qsizetype end = units > 0 && text.at(units - 1).isHighSurrogate() ? units - 1 : units;
    return text.left(end) + QChar(0x2026);
}
