#include "tools/common/SecretInput.h"

#include "platform/process/ResourceLimits.h"
#include "platform/text/ControlCharacters.h"
#include "platform/text/FileNameBytes.h"

#include <QFile>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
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

bool askTerminalSecret(const QString& prompt, QString* secret)
{
    FILE* tty = std::fopen("/dev/tty", "r+");
    if (!tty)
        return false;
    termios saved{};
    const int fd = fileno(tty);
    if (tcgetattr(fd, &saved) != 0) {
        std::fclose(tty);
        return false;
    }
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(fd, TCSAFLUSH, &quiet);
    std::fputs(escapeControlCharacters(prompt).toLocal8Bit().constData(), tty);
    std::fflush(tty);
    QByteArray line;
    for (int c = std::fgetc(tty); c != EOF && c != '\n'; c = std::fgetc(tty))
        line.append(static_cast<char>(c));
    tcsetattr(fd, TCSAFLUSH, &saved);
    std::fputc('\n', tty);
    std::fclose(tty);
    *secret = QString::fromLocal8Bit(line);
    line.fill('\0');
    return true;
}
