#pragma once
// A text too long to show whole, cut short where it is shown.
#include "platform/PlatformExport.h"

#include <QString>

// text when it holds at most units UTF-16 units; else its first units (one fewer where the
// last would split a surrogate pair) and an ellipsis.
PLATFORM_EXPORT QString cutWithEllipsis(const QString& text, qsizetype units);
