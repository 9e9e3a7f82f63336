#include "platform/process/ChildWaitHook.h"

namespace {
std::function<void()> g_hook;
bool g_running = false;
} // namespace

void SetChildWaitHook(std::function<void()> hook)
{
    g_hook = std::move(hook);
}

bool HasChildWaitHook()
{
    return static_cast<bool>(g_hook);
}

void RunChildWaitHook()
{
    if (!g_hook || g_running)
        return;
    g_running = true;
    // A copy: the hook may remove itself.
    const std::function<void()> hook = g_hook;
    hook();
    g_running = false;
}
