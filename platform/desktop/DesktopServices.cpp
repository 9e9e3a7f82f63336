#include "platform/desktop/DesktopServices.h"

#include "platform/process/SiblingLibrary.h"

#include <unistd.h>

namespace {
template <typename Function> Function desktopFunction(const char* symbol)
{
    return reinterpret_cast<Function>(
        siblingSymbol(reinterpret_cast<const void*>(&notifyDesktop), DesktopLibrary, symbol));
}
} // namespace

bool notifyDesktop(const QString& appName, const QString& summary, const QString& body)
{
    static const auto function = desktopFunction<DesktopNotifyFunction>(DesktopNotifySymbol);
    return function && function(appName, summary, body);
}

SleepInhibitor::SleepInhibitor(const QString& who, const QString& why)
{
    static const auto function = desktopFunction<DesktopInhibitFunction>(DesktopInhibitSymbol);
    if (function)
        m_fd = function(who, why);
}

SleepInhibitor::~SleepInhibitor()
{
    if (m_fd >= 0)
        ::close(m_fd);
}
