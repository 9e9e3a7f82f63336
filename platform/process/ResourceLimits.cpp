#include "platform/process/ResourceLimits.h"

#include <cerrno>
#include <cstring>
#include <sys/resource.h>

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
} // namespace

QString FileSizeLimitNote()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return {};
    return QStringLiteral(" (the file size limit of this session, ulimit -f, is %1)")
        .arg(size(limit.rlim_cur));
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
            .arg(limitOf(RLIMIT_AS) == QLatin1String("no limit")
                     ? QStringLiteral("no limit")
                     : size(static_cast<rlim_t>(limitOf(RLIMIT_AS).toULongLong())));
    case EFBIG:
        return QString::fromLocal8Bit(std::strerror(error)) + FileSizeLimitNote();
    default:
        return QString::fromLocal8Bit(std::strerror(error));
    }
}
