#pragma once
// Work that a thread waiting on a child (a request's wget) does now and then: the main
// window uses it during an upload to keep itself painted and to see a Stop at once.
// None by default. A hook must not start another request; it is never re-entered.
#include "platform/PlatformExport.h"

#include <functional>

// How often, at least, the hook runs while a child runs.
constexpr int ChildWaitHookIntervalMs = 50;

// Installs hook; an empty hook removes it.
PLATFORM_EXPORT void SetChildWaitHook(std::function<void()> hook);
PLATFORM_EXPORT bool HasChildWaitHook();
// Runs the hook when one is installed and it is not running already.
PLATFORM_EXPORT void RunChildWaitHook();
