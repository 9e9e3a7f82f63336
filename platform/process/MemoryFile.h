#pragma once
// Memory files (memfd) that a child process opens by name, "/dev/fd/N": a file with no
// folder, gone with the last descriptor, so that nothing of it reaches a disk or
// outlives a killed program.
#include "platform/PlatformExport.h"

// Whether the system offers memory files that a child can open by name (memfd_create
// and /proc); asked once per process.
PLATFORM_EXPORT bool memoryFilesAvailable();
// Test seam: false makes memoryFilesAvailable() answer false, as on a system without
// them; true goes back to what the system offers.
PLATFORM_EXPORT void setMemoryFilesAllowed(bool allowed);
// A new empty memory file, readable and writable by the user only, closed on exec, its
// descriptor 3 or above (never a standard handle); -1 when none can be made.
PLATFORM_EXPORT int newMemoryFile(const char* label);
