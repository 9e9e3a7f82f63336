#include "tools/common/ShellQuote.h"

#include "platform/text/ControlCharacters.h"
#include "platform/text/FileNameBytes.h"

#include <QRegularExpression>

namespace {
// What a terminal would obey or hide rather than show: the control characters, a byte
// that is not UTF-8, and the invisible byte order mark.
bool isAwkward(const QString& word, qsizetype i)
{
    const char16_t c = word[i].unicode();
    return isControlCharacter(c) || c == 0xFEFF || isUndecodedByte(word, i);
}

bool isAwkward(const QString& word)
{
    for (qsizetype i = 0; i < word.size(); ++i)
        if (isAwkward(word, i))
            return true;
    return false;
}

// "\ooo" for each byte of the character at i (one byte for an escape, else its UTF-8).
QString octal(const QString& word, qsizetype i)
{
    const QByteArray bytes = encodeFileName(word.mid(i, 1));
    QString text;
    for (const char byte : bytes)
        text +=
            QStringLiteral("\\%1").arg(static_cast<unsigned char>(byte), 3, 8, QLatin1Char('0'));
    return text;
}

QString plainWord(const QString& word)
{
    static const QRegularExpression safe(QStringLiteral("\\A[A-Za-z0-9_@%+=:,./-]+\\z"));
    if (safe.match(word).hasMatch())
        return word;
    return QLatin1Char('\'') + QString(word).replace(QLatin1Char('\''), QStringLiteral("'\\''")) +
           QLatin1Char('\'');
}

QString ansiCWord(const QString& word)
{
    QString text = QStringLiteral("$'");
    for (qsizetype i = 0; i < word.size(); ++i) {
        const QChar c = word[i];
        if (isAwkward(word, i))
            text += octal(word, i);
        else if (c == QLatin1Char('\\') || c == QLatin1Char('\''))
            text += QLatin1Char('\\') + c;
        else
            text += c;
    }
    return text + QLatin1Char('\'');
}

// A printf format that prints the word: only escapes and printable characters in it.
QString printfFormat(const QString& word)
{
    QString text;
    for (qsizetype i = 0; i < word.size(); ++i) {
        const QChar c = word[i];
        if (isAwkward(word, i))
            text += octal(word, i);
        else if (c == QLatin1Char('\\'))
            text += QStringLiteral("\\\\");
        else if (c == QLatin1Char('%'))
            text += QStringLiteral("%%");
        else if (c == QLatin1Char('\''))
            text += QStringLiteral("\\047");
        else
            text += c;
    }
    return text;
}
} // namespace

bool NeedsAnsiCQuotes(const QStringList& words)
{
    for (const QString& word : words)
        if (isAwkward(word))
            return true;
    return false;
}

QString ShellCommand(const QStringList& words)
{
    QStringList quoted;
    for (const QString& word : words)
        quoted << (isAwkward(word) ? ansiCWord(word) : plainWord(word));
    return quoted.join(QLatin1Char(' '));
}

QString PosixShellCommand(const QStringList& words)
{
    // A command substitution drops the line feeds that end its output, so each printf
    // ends with "_", which the expansion takes off again.
    QStringList made, quoted;
    for (const QString& word : words) {
        if (!isAwkward(word)) {
            quoted << plainWord(word);
            continue;
        }
        const QString name = QStringLiteral("w%1").arg(made.size() + 1);
        made << QStringLiteral("%1=$(printf '%2_');").arg(name, printfFormat(word));
        quoted << QStringLiteral("\"${%1%_}\"").arg(name);
    }
    return (made + quoted).join(QLatin1Char(' '));
}

QString ShellAdvice(const QStringList& words)
{
    if (!NeedsAnsiCQuotes(words))
        return ShellCommand(words);
    return ShellCommand(words) +
           QStringLiteral("\nThat command is for bash, zsh and ksh; in dash or another POSIX "
                          "shell, run: ") +
           PosixShellCommand(words);
}
