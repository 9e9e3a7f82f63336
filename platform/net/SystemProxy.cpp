#include "platform/net/SystemProxy.h"

#include <QList>
#include <cstdlib>

namespace {
QByteArray variable(const char* lower, const char* upper)
{
    const char* value = std::getenv(lower);
    if (!value || !*value)
        value = std::getenv(upper);
    return value ? QByteArray(value).trimmed() : QByteArray();
}

// "http://user:secret@proxy:3128/" → "proxy:3128": the lists carry host and port only;
// the credentials, percent-decoded, go to user and password when both are wanted.
QByteArray hostAndPort(QByteArray value, QByteArray* user, QByteArray* password)
{
    if (const qsizetype scheme = value.indexOf("://"); scheme >= 0)
        value = value.mid(scheme + 3);
    if (const qsizetype slash = value.indexOf('/'); slash >= 0)
        value.truncate(slash);
    if (const qsizetype at = value.lastIndexOf('@'); at >= 0) {
        const QByteArray credentials = value.left(at);
        value = value.mid(at + 1);
        if (user->isEmpty() && !credentials.isEmpty()) {
            const qsizetype colon = credentials.indexOf(':');
            *user = QByteArray::fromPercentEncoding(credentials.left(colon));
            *password = colon < 0 ? QByteArray()
                                  : QByteArray::fromPercentEncoding(credentials.mid(colon + 1));
        }
    }
    return value;
}
} // namespace

namespace {
std::optional<std::optional<SystemProxyInfo>> pinnedAnswer;
}

void setSystemProxyAnswer(std::optional<std::optional<SystemProxyInfo>> answer)
{
    pinnedAnswer = std::move(answer);
}

bool querySystemProxy(SystemProxyInfo* info)
{
    *info = {};
    if (pinnedAnswer) {
        if (!*pinnedAnswer)
            return false;
        *info = **pinnedAnswer;
        return true;
    }
    const struct
    {
        const char* scheme;
        QByteArray value;
    } proxies[] = {{"http", variable("http_proxy", "HTTP_PROXY")},
                   {"https", variable("https_proxy", "HTTPS_PROXY")},
                   {"ftp", variable("ftp_proxy", "FTP_PROXY")}};
    QList<QByteArray> entries;
    for (const auto& proxy : proxies)
        if (const QByteArray address = hostAndPort(proxy.value, &info->userName, &info->password);
            !address.isEmpty())
            entries << QByteArray(proxy.scheme) + '=' + address;
    if (entries.isEmpty())
        return true;
    info->accessType = InternetOpenTypeProxy;
    info->proxyList = entries.join(' ');
    QList<QByteArray> bypass;
    for (const QByteArray& entry : variable("no_proxy", "NO_PROXY").split(','))
        if (!entry.trimmed().isEmpty())
            bypass << entry.trimmed();
    if (!bypass.isEmpty())
        info->bypassList = bypass.join(' ');
    return true;
}
