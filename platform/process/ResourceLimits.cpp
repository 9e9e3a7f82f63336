#include "platform/process/ResourceLimits.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {
// "16 KB", "200 KB", "3 MB", "512 bytes".
QString size(rlim_t bytes)
{
    if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0)
        return QStringLiteral("%1 MB").arg(bytes / (1024 * 1024));
    if (bytes >= 1024 && bytes % 1024 == 0)
        return QStringLiteral("%1 KB").arg(bytes / 1024);
    return QStringLiteral("%1 bytes").arg(bytes);
}

// The soft limit as a number, or "no limit".
QString limitOf(int resource)
{
    rlimit limit{};
    if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return QStringLiteral("no limit");
    return QString::number(limit.rlim_cur);
}

// The memory limit (ulimit -v) as a size, or "no limit".
QString memoryLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return QStringLiteral("no limit");
    return size(limit.rlim_cur);
}
} // namespace

QString FileSizeLimitNote()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return {};
    return QStringLiteral(" (the file size limit of this session, ulimit -f, is %1)")
        .arg(size(limit.rlim_cur));
}

QString MemoryLimitNote()
{
    const QString limit = memoryLimit();
    if (limit == QLatin1String("no limit"))
        return {};
    return QStringLiteral(" (the memory limit of this session, ulimit -v, is %1)").arg(limit);
}

QString DescriptorLimitNote()
{
    // Tried rather than counted: descriptors that cannot be had are the proof. Two, as a
    // library that failed may have given back the one it held.
    int fds[2] = {-1, -1};
    int error = 0;
    for (int& fd : fds) {
        fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            error = errno;
            break;
        }
    }
    for (const int fd : fds)
        if (fd >= 0)
            ::close(fd);
    if (error != EMFILE)
        return {};
    return QStringLiteral(" (the open-file limit of this session, ulimit -n, is %1)")
        .arg(limitOf(RLIMIT_NOFILE));
}

QString SystemErrorText(int error)
{
    const QString words = QString::fromLocal8Bit(std::strerror(error));
    switch (error) {
    case EMFILE:
        return words + QStringLiteral(" (the open-file limit of this session, ulimit -n, is %1)")
                           .arg(limitOf(RLIMIT_NOFILE));
    case EFBIG:
        return words + FileSizeLimitNote();
    case ENOMEM:
        return words + QStringLiteral(" (the memory limit of this session, ulimit -v, is %1)")
                           .arg(memoryLimit());
    case EAGAIN:
        return words + QStringLiteral(" (the process limit of this session, ulimit -u, is %1)")
                           .arg(limitOf(RLIMIT_NPROC));
    default:
        return words;
    }
}

QString StartFailureText(int error)
{
    switch (error) {
    case EAGAIN:
        return QStringLiteral("the system allows no more processes for this user now (the "
                              "process limit, ulimit -u, is %1)")
            .arg(limitOf(RLIMIT_NPROC));
    case EMFILE:
        return QStringLiteral("the program has as many files open as it may (the open-file "
                              "limit, ulimit -n, is %1)")
            .arg(limitOf(RLIMIT_NOFILE));
    case ENFILE:
        return QStringLiteral("the system has as many files open as it may");
    case ENOMEM:
        return QStringLiteral("there is not enough memory to start it (the memory limit, "
                              "ulimit -v, is %1)")
            .arg(memoryLimit());
    case EFBIG:
        return QString::fromLocal8Bit(std::strerror(error)) + FileSizeLimitNote();
    default:
        return QString::fromLocal8Bit(std::strerror(error));
    }
}
