#pragma once
// File names as the system holds them: bytes, mostly UTF-8 but not always. A name from
// the command line keeps each byte that is not UTF-8 as a lone surrogate U+DC80…U+DCFF
// (as Python's surrogateescape does), so that it goes back to the system as the very
// bytes the user gave, never as the name of another file.
#include "platform/PlatformExport.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// The bytes as text: UTF-8 where they are, each other byte as U+DC00 + byte.
PLATFORM_EXPORT QString decodeFileName(const QByteArray& bytes);
// The text back as the bytes decodeFileName took (UTF-8, and each U+DC80…U+DCFF as its byte).
PLATFORM_EXPORT QByteArray encodeFileName(const QString& name);
// Whether the name holds bytes that are not UTF-8 (Qt's own file functions would open
// another file by it).
PLATFORM_EXPORT bool holdsRawBytes(const QString& name);
// The program's arguments, decoded so: QCoreApplication::arguments() loses such bytes.
PLATFORM_EXPORT QStringList programArguments(int argc, char* argv[]);
