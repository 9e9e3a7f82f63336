#include "tools/common/SecretInput.h"

#include "platform/process/ResourceLimits.h"
#include "platform/text/FileNameBytes.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

bool readPasswordFile(const QString& name, QString* password, QString* error, QString* warning)
{
    // Opened by the bytes the user gave, also where they are not UTF-8.
    const int fd = ::open(encodeFileName(name).constData(), O_RDONLY | O_CLOEXEC);
    QFile file;
    if (fd < 0 || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        *error = QStringLiteral("cannot read the password file %1: %2")
                     .arg(name, fd < 0 ? SystemErrorText(errno) : file.errorString());
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    warning->clear();
    struct stat status
    {
    };
    if (::fstat(fd, &status) == 0 && (status.st_mode & (S_IRGRP | S_IROTH)) != 0)
        *warning = QStringLiteral("other users can read %1").arg(name);
    QByteArray bytes = file.readAll();
    // One line ending after the password is the file's, not the password's.
    if (bytes.endsWith('\n'))
        bytes.chop(1);
    if (bytes.endsWith('\r'))
        bytes.chop(1);
    *password = QString::fromUtf8(bytes);
    bytes.fill('\0');
    return true;
}

QString takeEnvironmentSecret(const char* name)
{
    // The strings of the environment the program was started with stay in its memory,
    // readable in /proc/<pid>/environ for the whole run, whatever unsetenv does to the
    // list: each one of this name is wiped in place once the value is read.
    const QByteArray prefix = QByteArray(name) + '=';
    std::vector<char*> entries;
    for (char** entry = environ; entry && *entry; ++entry)
        if (std::strncmp(*entry, prefix.constData(), static_cast<size_t>(prefix.size())) == 0)
            entries.push_back(*entry);
    if (entries.empty())
        return {};
    // The first one is the one getenv gives.
    QByteArray bytes(entries.front() + prefix.size());
    QString value = QString::fromLocal8Bit(bytes);
    if (value.isNull())
        value = QStringLiteral("");
    bytes.fill('\0');
    ::unsetenv(name);
    for (char* entry : entries)
        ::explicit_bzero(entry, std::strlen(entry));
    return value;
}
