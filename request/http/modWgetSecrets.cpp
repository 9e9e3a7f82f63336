#include "request/http/modWgetSecrets.h"

#include "platform/process/CommandLine.h"
#include "request/http/modCommon.h"

#include <QFile>

bool IsCredentialHeader(const QString& line)
{
    const QString name = line.section(QLatin1Char(':'), 0, 0).trimmed();
    for (const char* secret : {"Authorization", "Proxy-Authorization", "Cookie"})
        if (name.compare(QLatin1String(secret), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

qsizetype CredentialHeaderCount(const QStringList& lines)
{
    for (qsizetype i = lines.size(); i > 0; --i)
        if (IsCredentialHeader(lines.at(i - 1)))
            return i;
    return 0;
}

namespace {
// The arguments of a proxy text as wget will receive them.
QStringList proxyArguments(const QString& proxyText)
{
    return splitCommandLine(QStringLiteral("wget ") + proxyText).mid(1);
}

// Arguments put together again in the form of a proxy text.
QString joinArguments(const QStringList& arguments, const QString& proxyText)
{
    QString rest;
    for (const QString& argument : arguments) {
        const qsizetype equals = argument.indexOf(QLatin1Char('='));
        if (argument.startsWith(QStringLiteral("--")) && equals > 0)
            rest += argument.left(equals + 1) + QLatin1Char('"') +
                    EscapeArgument(argument.mid(equals + 1)) + QStringLiteral("\" ");
        else if (!argument.isEmpty() && !argument.contains(QLatin1Char(' ')) &&
                 !argument.contains(QLatin1Char('"')) && !argument.contains(QLatin1Char('\t')))
            rest += argument + QLatin1Char(' ');
        else
            rest += QLatin1Char('"') + EscapeArgument(argument) + QStringLiteral("\" ");
    }
    if (!rest.isEmpty() && !proxyText.endsWith(QLatin1Char(' ')))
        rest.chop(1);
    return rest;
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n';
}
} // namespace

QString TakeProxyPassword(const QString& proxyText, QString* password)
{
    password->clear();
    static const QString option = QStringLiteral("--proxy-password=");
    if (!proxyText.contains(option))
        return proxyText;
    QStringList arguments = proxyArguments(proxyText);
    for (qsizetype i = arguments.size() - 1; i >= 0; --i)
        if (arguments.at(i).startsWith(option)) {
            // wget takes the last one.
            if (password->isNull())
                *password = arguments.at(i).mid(option.size());
            arguments.removeAt(i);
        }
    return joinArguments(arguments, proxyText);
}

UrlCredentials SplitUrlCredentials(const QString& url)
{
    UrlCredentials result;
    result.address = url;
    const qsizetype scheme = url.indexOf(QStringLiteral("://"));
    if (scheme <= 0)
        return result;
    for (const QChar c : url.left(scheme))
        if (c.unicode() >= 0x80 || !(c.isLetterOrNumber() || c == u'+' || c == u'-' || c == u'.'))
            return result;
    const qsizetype start = scheme + 3;
    qsizetype end = start;
    while (end < url.size() && !QStringLiteral("@/?#;").contains(url.at(end)))
        ++end;
    if (end == url.size() || url.at(end) != u'@')
        return result;
    const QString credentials = url.mid(start, end - start);
    const qsizetype colon = credentials.indexOf(QLatin1Char(':'));
    result.present = true;
    result.user = QByteArray::fromPercentEncoding(QFile::encodeName(credentials.left(colon)));
    if (colon >= 0)
        result.password =
            QByteArray::fromPercentEncoding(QFile::encodeName(credentials.mid(colon + 1)));
    result.address = url.left(start) + url.mid(end + 1);
    return result;
}

QString WithUrlCredentials(QString address, QByteArray user, QByteArray password)
{
    address = address.trimmed();
    qsizetype start = address.indexOf(QStringLiteral("://"));
    if (start < 0) {
        address.prepend(QStringLiteral("http://"));
        start = 4;
    }
    start += 3;
    const UrlCredentials old = SplitUrlCredentials(address);
    if (old.present)
        address = old.address;
    user.replace('\0', QByteArray());
    password.replace('\0', QByteArray());
    return address.left(start) + QString::fromLatin1(user.toPercentEncoding()) + QLatin1Char(':') +
           QString::fromLatin1(password.toPercentEncoding()) + QLatin1Char('@') +
           address.mid(start);
}

bool FitsSecretFile(const QByteArray& value)
{
    if (value.contains('\r') || value.contains('\n') || value.contains('\0'))
        return false;
    return value.isEmpty() || (!isSpace(value.front()) && !isSpace(value.back()));
}

bool MoveProxyCredentials(const QString& proxyText, const QString& password, QString* rest,
                          QStringList* settings)
{
    static const QString user = QStringLiteral("--proxy-user=");
    QStringList arguments = proxyArguments(proxyText);
    QString userName;
    QStringList addresses; // "name=value", in the order given
    for (qsizetype i = arguments.size() - 1; i >= 0; --i) {
        const QString& argument = arguments.at(i);
        if (argument.startsWith(user)) {
            if (userName.isNull())
                userName = argument.mid(user.size());
            arguments.removeAt(i);
            continue;
        }
        for (const char* name : {"http_proxy=", "https_proxy=", "ftp_proxy="}) {
            const QString option = QStringLiteral("--execute=") + QLatin1String(name);
            if (argument.startsWith(option) && !argument.mid(option.size()).trimmed().isEmpty()) {
                addresses.prepend(argument.mid(10));
                arguments.removeAt(i);
                break;
            }
        }
    }
    if (userName.isEmpty()) {
        *rest = proxyText;
        return true;
    }
    if (addresses.isEmpty())
        return false;
    for (const QString& address : addresses) {
        const qsizetype equals = address.indexOf(QLatin1Char('='));
        settings->append(address.left(equals) + QStringLiteral(" = ") +
                         WithUrlCredentials(address.mid(equals + 1), QFile::encodeName(userName),
                                            QFile::encodeName(password)));
    }
    *rest = joinArguments(arguments, proxyText);
    return true;
}

bool WriteSecretFile(const QString& fileName, const QByteArray& baseConfig,
                     const WgetSecrets& secrets)
{
    QByteArray text = baseConfig;
    if (!text.isEmpty() && !text.endsWith('\n'))
        text += '\n';
    // Values are encoded as the launcher encodes command-line arguments; zero characters
    // go, as they do there.
    const auto line = [&text](const char* name, QString value) {
        value.remove(QChar(0));
        text += QByteArray(name) + " = " + QFile::encodeName(value) + '\n';
    };
    if (!secrets.password.isEmpty())
        line("password", secrets.password);
    if (!secrets.proxyPassword.isEmpty())
        line("proxy_password", secrets.proxyPassword);
    for (const QString& header : secrets.headers)
        line("header", header);
    for (const QString& setting : secrets.settings)
        text += QFile::encodeName(setting) + '\n';
    return WriteSecretText(fileName, text);
}

bool WriteSecretText(const QString& fileName, const QByteArray& text)
{
    QFile file(fileName);
    // The file exists already, made for the user only: open it without creating another.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::ExistingOnly))
        return false;
    const bool written = file.write(text) == text.size();
    return file.flush() && written;
}
