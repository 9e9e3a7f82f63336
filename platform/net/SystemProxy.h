#pragma once
// The system's proxy configuration, as the platform's internet-option query reports
// it, read from the usual environment variables (http_proxy, https_proxy, ftp_proxy,
// no_proxy and their upper-case forms): a proxy list "http=host:port https=host:port
// ftp=host:port" and a bypass list of entries separated by single spaces. Credentials
// written into a proxy address ("http://user:secret@proxy:3128") are kept apart, decoded.
#include "platform/PlatformExport.h"

#include <QByteArray>
#include <optional>

constexpr int InternetOpenTypeDirect = 1;
constexpr int InternetOpenTypeProxy = 3;

struct SystemProxyInfo
{
    int accessType = InternetOpenTypeDirect;
    std::optional<QByteArray> proxyList;
    std::optional<QByteArray> bypassList;
    QByteArray userName; // from the first proxy address that carries credentials
    QByteArray password;
};

// False when the configuration cannot be read (never, for the environment).
PLATFORM_EXPORT bool querySystemProxy(SystemProxyInfo* info);
// Test seam: answer with this configuration (or fail, for nullopt inside) instead of
// reading the environment; an empty outer optional goes back to the environment.
PLATFORM_EXPORT void setSystemProxyAnswer(std::optional<std::optional<SystemProxyInfo>> answer);
