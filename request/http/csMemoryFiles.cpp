/*
 * Hands out memory files under "/dev/fd/N" names, keeps their descriptors until the object is
 * destroyed, and reads a file back while shrinking it. NewFile records each descriptor. handleOf
 * maps a name back only to a descriptor this object holds, so Holds and Take turn down any other
 * "/dev/fd/" name.
 */
#include "request/http/csMemoryFiles.h"

#include "platform/process/MemoryFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const QString Prefix = QStringLiteral("/dev/fd/");
}

csMemoryFiles::~csMemoryFiles()
{
    for (const int fd : m_handles)
        ::close(fd);
}

bool csMemoryFiles::Available()
{
    return memoryFilesAvailable();
}

QString csMemoryFiles::NewFile(const char* label)
{
    const int fd = newMemoryFile(label);
    if (fd < 0)
        return {};
    m_handles.push_back(fd);
    return Prefix + QString::number(fd);
}

int csMemoryFiles::handleOf(const QString& name) const
{
    if (!name.startsWith(Prefix))
        return -1;
    bool ok = false;
    // toInt fails on trailing text: "/dev/fd/7x" sets ok false and gives -1.
    const int fd = name.mid(Prefix.size()).toInt(&ok);
    for (const int held : m_handles)
        if (ok && held == fd)
            return fd;
    return -1;
}

bool csMemoryFiles::Holds(const QString& name) const
{
    return handleOf(name) >= 0;
}

bool csMemoryFiles::Take(const QString& name, QByteArray* bytes)
{
    bytes->clear();
    const int fd = handleOf(name);
    struct stat info = {};
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    // Sized once from st_size; the pieces below fill it from the back.
    QByteArray data(static_cast<qsizetype>(info.st_size), Qt::Uninitialized);
    // From the end backwards, cutting the file behind each piece read.
    constexpr off_t Piece = 1 << 20;
    // A 2.5 MiB file is read as [1.5, 2.5) MiB, cut to 1.5 MiB, then [0.5, 1.5), then [0, 0.5).
    for (off_t end = info.st_size; end > 0;) {
        const off_t start = end > Piece ? end - Piece : 0;
        for (off_t at = start; at < end;) {
            const ssize_t got = ::pread(fd, data.data() + at, static_cast<size_t>(end - at), at);
            // A file that shrank meanwhile gives 0 here; bytes stays empty, and the file may
            // already be partly cut.
            if (got <= 0)
                return false;
            at += got;
        }
        if (::ftruncate(fd, start) != 0)
            return false;
        end = start;
    }
    *bytes = std::move(data);
    return true;
}
