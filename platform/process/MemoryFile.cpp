#include "platform/process/MemoryFile.h"

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
std::atomic<bool> allowed{true};
}

int newMemoryFile(const char* label)
{
    int fd = memfd_create(label, MFD_CLOEXEC);
    if (fd >= 0 && fd < 3) {
        const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        ::close(fd);
        fd = moved;
    }
    if (fd >= 0 && fchmod(fd, 0600) != 0) {
        ::close(fd);
        fd = -1;
    }
    return fd;
}

bool memoryFilesAvailable()
{
    static const bool offered = [] {
        const int fd = newMemoryFile("probe");
        if (fd < 0)
            return false;
        char name[32];
        std::snprintf(name, sizeof name, "/dev/fd/%d", fd);
        struct stat byName = {}, byHandle = {};
        const bool reachable = ::stat(name, &byName) == 0 && ::fstat(fd, &byHandle) == 0 &&
                               byName.st_ino == byHandle.st_ino && byName.st_dev == byHandle.st_dev;
        ::close(fd);
        return reachable;
    }();
    return offered && allowed;
}

void setMemoryFilesAllowed(bool allow)
{
    allowed = allow;
}
