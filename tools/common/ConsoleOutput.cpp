#include "tools/common/ConsoleOutput.h"

#include "platform/text/ControlCharacters.h"

#include <algorithm>

void writeInPieces(FILE* stream, QStringView text, OutputEncoding encoding)
{
    constexpr qsizetype Piece = qsizetype(1) << 20;
    for (qsizetype done = 0; done < text.size();) {
        qsizetype length = std::min(Piece, text.size() - done);
        if (done + length < text.size() && text[done + length - 1].isHighSurrogate())
            ++length;
        const QStringView piece = text.sliced(done, length);
        const QByteArray bytes =
            encoding == OutputEncoding::Utf8 ? piece.toUtf8() : piece.toLocal8Bit();
        std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
        done += length;
    }
}

void writeLine(FILE* stream, QStringView text)
{
    writeInPieces(stream, text, OutputEncoding::Local);
    std::fputc('\n', stream);
    std::fflush(stream);
}

void writeMessage(FILE* stream, const QString& text)
{
    writeLine(stream, escapeControlCharacters(text, true));
}
