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
