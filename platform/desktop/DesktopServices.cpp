#include "platform/desktop/DesktopServices.h"

#include "platform/process/SiblingLibrary.h"

#include <QFileInfo>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <unistd.h>

namespace {
// Whether a bus may be there to answer: its address is given, or its usual socket
// exists. Without one the D-Bus library is not even loaded (it would start a thread of
// its own and try to launch a session bus, for nothing).
bool busMayAnswer(const char* variable, const QString& usualSocket)
{
    return !qEnvironmentVariableIsEmpty(variable) ||
           (!usualSocket.isEmpty() && QFileInfo::exists(usualSocket));
}

bool sessionBusMayAnswer()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return busMayAnswer("DBUS_SESSION_BUS_ADDRESS",
                        runtime.isEmpty() ? QString() : runtime + QStringLiteral("/bus"));
}

bool systemBusMayAnswer()
{
    return busMayAnswer("DBUS_SYSTEM_BUS_ADDRESS", QStringLiteral("/run/dbus/system_bus_socket"));
}

template <typename Function> Function desktopFunction(const char* symbol)
{
    return reinterpret_cast<Function>(
        siblingSymbol(reinterpret_cast<const void*>(&notifyDesktop), DesktopLibrary, symbol));
}
} // namespace

QString shortenedText(const QString& text, qsizetype maxCharacters)
{
    if (text.size() <= maxCharacters)
        return text;
    // Room for the ellipsis; the cut goes back to the boundary of a character.
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, text);
    characters.setPosition(std::max<qsizetype>(0, maxCharacters - 1));
    if (!characters.isAtBoundary())
        characters.toPreviousBoundary();
    return text.left(std::max<qsizetype>(0, characters.position())) + QChar(0x2026);
}

bool notifyDesktop(const QString& appName, const QString& summary, const QString& body)
{
    if (!sessionBusMayAnswer())
        return false;
    static const auto function = desktopFunction<DesktopNotifyFunction>(DesktopNotifySymbol);
    // A summary is one line of text; the body's markup, if any, is escaped on the bus's
    // side, where the server's capabilities are known.
    QString line = summary;
    line.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    return function && function(appName, shortenedText(line, NotificationSummaryLength),
                                shortenedText(body, NotificationBodyLength));
}

SleepInhibitor::SleepInhibitor(const QString& who, const QString& why)
{
    if (!systemBusMayAnswer())
        return;
    static const auto function = desktopFunction<DesktopInhibitFunction>(DesktopInhibitSymbol);
    if (function)
        m_fd = function(who, why);
}

SleepInhibitor::~SleepInhibitor()
{
    if (m_fd >= 0)
        ::close(m_fd);
}
