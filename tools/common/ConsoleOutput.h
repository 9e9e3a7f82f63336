#pragma once
// Text for a terminal or a pipe, as the command-line tools write it.
#include <QString>
#include <QStringView>
#include <cstdio>

enum class OutputEncoding { Local, Utf8 };

// Writes the text as it is, in pieces: a body may be hundreds of megabytes, and a whole
// copy of it in another encoding could be the allocation that runs out of memory. A
// piece never ends between the halves of a surrogate pair, so the bytes are those of
// the whole.
void writeInPieces(FILE* stream, QStringView text, OutputEncoding encoding);
// The text in the local encoding and a line feed, flushed at once.
void writeLine(FILE* stream, QStringView text);
// A message line. Its texts may come from a server or a diary file, so their control
// characters are shown as escapes rather than obeyed by the terminal.
void writeMessage(FILE* stream, const QString& text);
