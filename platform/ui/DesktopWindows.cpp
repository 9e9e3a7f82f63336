#include "platform/ui/DesktopWindows.h"

#include "platform/PlatformExport.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace {
// Room for the title bar and borders that the window manager adds around a window not
// yet shown (a window that was shown knows its own).
QMargins frameMargins(const QWidget* window)
{
    const QRect frame = window->frameGeometry();
    const QRect client = window->geometry();
    if (window->isVisible() && frame != client)
        return {client.left() - frame.left(), client.top() - frame.top(),
                frame.right() - client.right(), frame.bottom() - client.bottom()};
    return {4, 32, 4, 4};
}

// The screen that rect is on, or nearest to: the most overlap, else the least distance.
QScreen* nearestScreen(const QRect& rect)
{
    QScreen* best = nullptr;
    qint64 bestOverlap = 0;
    qint64 bestDistance = 0;
    for (QScreen* screen : QGuiApplication::screens()) {
        const QRect area = screen->availableGeometry();
        const QRect overlap = area.intersected(rect);
        const qint64 overlapArea =
            overlap.isEmpty() ? 0 : qint64(overlap.width()) * overlap.height();
        const QPoint d = area.center() - rect.center();
        const qint64 distance = qint64(d.x()) * d.x() + qint64(d.y()) * d.y();
        if (!best || overlapArea > bestOverlap ||
            (overlapArea == bestOverlap && distance < bestDistance)) {
            best = screen;
            bestOverlap = overlapArea;
            bestDistance = distance;
        }
    }
    return best;
}
} // namespace

extern "C" PLATFORM_EXPORT QString olvWindowName(QWidget* window)
{
    return window->objectName();
}

extern "C" PLATFORM_EXPORT QRect olvWindowPlacement(QWidget* window)
{
    if (!window->isMaximized() && !window->isMinimized() && !window->isFullScreen())
        return {window->pos(), window->size()};
    // The normal geometry is that of the client area; the position kept is the frame's,
    // as move() takes it, or the window would come back a title bar lower.
    const QRect normal = window->normalGeometry();
    const QPoint frameOffset = window->geometry().topLeft() - window->pos();
    return {normal.topLeft() - frameOffset, normal.size()};
}

extern "C" PLATFORM_EXPORT bool olvPlaceWindow(QWidget* window, const QRect& rect)
{
    // A placement made at another scale, or on a screen that is gone, comes onto the
    // nearest screen there is, shrunk to fit it, so that every control is in reach.
    QScreen* screen = nearestScreen(QRect(rect.topLeft(), rect.size()));
    if (!screen)
        return false;
    const QMargins frame = frameMargins(window);
    const QRect area = screen->availableGeometry().marginsRemoved(frame);
    const QSize least = window->minimumSize();
    const QSize size(std::max(std::min(rect.width(), area.width()), least.width()),
                     std::max(std::min(rect.height(), area.height()), least.height()));
    // The frame's top left corner, where move() puts it.
    const int left = area.left() - frame.left();
    const int top = area.top() - frame.top();
    const int right =
        area.right() + 1 + frame.right() - (size.width() + frame.left() + frame.right());
    const int bottom =
        area.bottom() + 1 + frame.bottom() - (size.height() + frame.top() + frame.bottom());
    const QPoint at(std::max(left, std::min(rect.left(), right)),
                    std::max(top, std::min(rect.top(), bottom)));
    window->resize(size);
    window->move(at);
    return true;
}
