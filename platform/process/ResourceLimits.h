#pragma once
// Words for the refusals of the system's resource limits (ulimit), so that a message
// names the limit that stopped the program instead of a bare system error.
#include "platform/PlatformExport.h"

#include <QString>

// " (the file size limit of this session, ulimit -f, is 16 KB)" while a finite limit is
// in force, else an empty text: for messages about a write that failed.
PLATFORM_EXPORT QString FileSizeLimitNote();
// Why a program could not be started, from the errno of the failed start: the limit
// in the way for a refusal of resources (processes, open files, memory, file size),
// else the system's own words.
PLATFORM_EXPORT QString StartFailureText(int error);
// The system's words for an errno and, for a refusal by a resource limit, the limit and
// its value: "Too many open files (the open-file limit of this session, ulimit -n, is 16)".
PLATFORM_EXPORT QString SystemErrorText(int error);
// " (the open-file limit of this session, ulimit -n, is 16)" while the process can open
// no more files, else an empty text: for a failure whose errno a library keeps to itself
// (SQLite's "unable to open database file", a library that could not be loaded).
PLATFORM_EXPORT QString DescriptorLimitNote();
// " (the memory limit of this session, ulimit -v, is 200 MB)" while a finite limit is in
// force, else an empty text.
PLATFORM_EXPORT QString MemoryLimitNote();
