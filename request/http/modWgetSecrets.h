#pragma once
// Secrets never stand on wget's command line, where every local user can read them
// while wget runs. They go into a configuration file of one run instead: the lines of
// the shipped wget.cfg, then the secrets, created for the user only and removed as soon
// as wget has ended.
#include <QString>
#include <QStringList>
#include <optional>

struct WgetSecrets
{
    QString password;      // server password ("--password")
    QString proxyPassword; // proxy password ("--proxy-password")
    QStringList headers;   // header lines, in the order wget is to send them
    QStringList settings;  // further lines "name = value", written as they are
    bool isEmpty() const
    {
        return password.isEmpty() && proxyPassword.isEmpty() && headers.isEmpty() &&
               settings.isEmpty();
    }
};

// The credentials of an address as wget reads them: after "scheme://", up to the first
// "@", "/", "?", "#" or ";" when that one is "@"; the user up to the first ":",
// percent-decoded, the password after it.
struct UrlCredentials
{
    bool present = false;               // the address carries "user[:password]@"
    QByteArray user;                    // decoded bytes
    std::optional<QByteArray> password; // decoded bytes; none without ":"
    QString address;                    // the address without them
};
UrlCredentials SplitUrlCredentials(const QString& url);

// "scheme://user:password@rest" for an address "scheme://rest" (any credentials in it
// replaced), user and password percent-encoded so that no character of theirs is lost;
// an address without a scheme is taken as http. Zero bytes go, as on a command line.
QString WithUrlCredentials(QString address, QByteArray user, QByteArray password);

// True when the bytes can stand in the options file exactly: wget trims the values of
// its configuration lines and ends them at a line break.
bool FitsSecretFile(const QByteArray& value);

// For a proxy password that cannot stand in the file: proxyText without its proxy
// addresses and "--proxy-user", whose lines "http_proxy = http://user:password@host:port"
// (and so on) go to settings instead. A proxy address that carries credentials is used
// only without a proxy user and password, so both go into it. Without a proxy user wget
// uses no password, and the text stays as it is. False when the text names no address
// to carry them.
bool MoveProxyCredentials(const QString& proxyText, const QString& password, QString* rest,
                          QStringList* settings);

// True for a header line that carries credentials: Authorization, Proxy-Authorization
// or Cookie (the name compared without regard to case).
bool IsCredentialHeader(const QString& line);

// The index after the last credential line: the lines before it go to the file (wget
// sends the file's headers first, so the order holds), the rest stay on the command
// line. 0 when no line carries credentials.
qsizetype CredentialHeaderCount(const QStringList& lines);

// proxyText without its "--proxy-password" option, whose value goes to password (empty
// when there is none). The text comes back unchanged when it holds no password.
QString TakeProxyPassword(const QString& proxyText, QString* password);

// Writes baseConfig and then one line for each secret into fileName, which exists
// already (created for the user only). False when it cannot be written.
bool WriteSecretFile(const QString& fileName, const QByteArray& baseConfig,
                     const WgetSecrets& secrets);
// Writes text into fileName, which exists already (created for the user only). False
// when it cannot be written.
bool WriteSecretText(const QString& fileName, const QByteArray& text);
