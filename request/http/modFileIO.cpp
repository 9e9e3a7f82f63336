/*
 * Reads and writes whole files, converting text through the ANSI code page, and keeps the errno of
 * the last failure for each thread, which LastFileError reports.
 */
#include "request/http/modFileIO.h"

#include "platform/text/AnsiCodePage.h"
#include "request/http/modArraySize.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>

namespace {
thread_local int lastError = 0;

// False, keeping the system's reason of the failure that just happened.
bool failed()
{
    lastError = errno;
    return false;
}

bool readAll(const QString& fileName, QByteArray* bytes)
{
    lastError = 0;
    QFile file(fileName);
    // A missing path or a folder gives false with lastError still 0.
    if (!QFileInfo(fileName).isFile())
        return false;
    // Cleared so that failed() keeps only what this open or read sets.
    errno = 0;
    if (!file.open(QIODevice::ReadOnly))
        return failed();
    const QByteArray data = file.readAll();
    // A short read also fails, with whatever errno holds, possibly 0.
    if (file.error() != QFileDevice::NoError || data.size() != file.size())
        return failed();
    *bytes = data;
    return true;
}

bool writeAll(const QString& fileName, const QByteArray& bytes)
{
    lastError = 0;
    QFile file(fileName);
    errno = 0;
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return failed();
    // An empty array leaves the file created or truncated to zero, and returns true.
    if (IsArrayEmpty(bytes))
        return true;
    const bool written = file.write(bytes) == bytes.size();
    return (file.flush() && written) || failed();
}
} // namespace

int LastFileError()
{
    return lastError;
}

bool ReadTextFile(const QString& fileName, QString* text)
{
    text->clear();
    QByteArray bytes;
    // text was cleared first, so a false result leaves it empty.
    if (!readAll(fileName, &bytes))
        return false;
    *text = fromAnsi(bytes);
    return true;
}

bool ReadBinaryFile(const QString& fileName, QByteArray* bytes)
{
    bytes->clear();
    return readAll(fileName, bytes);
}

bool WriteTextFile(const QString& fileName, const QString& text)
{
    return writeAll(fileName, toAnsi(text));
}

bool WriteBinaryFile(const QString& fileName, const QByteArray& bytes)
{
    return writeAll(fileName, bytes);
}
