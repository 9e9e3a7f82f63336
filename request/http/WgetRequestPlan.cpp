#include "request/http/WgetRequestPlan.h"

#include "platform/com/ErrorInfo.h"

#include <QFile>

namespace {
[[noreturn]] void refuse(const char* what)
{
    raiseError(ErrInvalidProcedureCall, QStringLiteral("olvHTTPRequestHT"),
               QStringLiteral("%1: %2").arg(standardErrorDescription(ErrInvalidProcedureCall),
                                            QString::fromLatin1(what)));
}

bool hasLineBreak(const QString& value)
{
    return value.contains(QLatin1Char('\r')) || value.contains(QLatin1Char('\n'));
}

// An HTTP method is one token; blanks around it are trimmed by wget.
bool isMethodToken(const QString& verb)
{
    const QString token = verb.trimmed();
    if (token.isEmpty())
        return false;
    for (const QChar c : token) {
        if (c.unicode() < 0x80 &&
            (c.isLetterOrNumber() || QStringLiteral("!#$%&'*+-.^_`|~").contains(c)))
            continue;
        return false;
    }
    return true;
}

void checkValues(const WgetRequestValues& values)
{
    // Anything that reaches the request line or a header must stay on its own line.
    if (hasLineBreak(values.url))
        refuse("the URL holds a line break");
    if (!values.verb.isEmpty() && !isMethodToken(values.verb))
        refuse("the HTTP verb is not a single word");
    if (hasLineBreak(values.referer))
        refuse("the Referer holds a line break");
    if (hasLineBreak(values.userAgent))
        refuse("the User-Agent holds a line break");
    if (hasLineBreak(values.serverUser))
        refuse("the user name holds a line break");
    if (hasLineBreak(values.serverPassword))
        refuse("the password holds a line break");
}

ServerLogin serverLogin(const QString& url, const QString& user, const QString& password)
{
    ServerLogin login;
    const UrlCredentials inUrl = SplitUrlCredentials(url);
    login.address = inUrl.address;
    // As wget chooses: what the URL holds first, the properties for what it lacks.
    const QByteArray userBytes =
        inUrl.present ? inUrl.user : QFile::encodeName(QString(user).remove(QChar(0)));
    const QByteArray passwordBytes =
        inUrl.password ? *inUrl.password : QFile::encodeName(QString(password).remove(QChar(0)));
    const auto exact = [](const QByteArray& bytes) {
        return QFile::encodeName(QFile::decodeName(bytes)) == bytes;
    };
    const bool userFits =
        !inUrl.present || (exact(userBytes) && !userBytes.contains('\0') &&
                           !userBytes.contains('\r') && !userBytes.contains('\n'));
    if (userFits && exact(passwordBytes) && FitsSecretFile(passwordBytes)) {
        login.user = inUrl.present    ? QFile::decodeName(userBytes)
                     : user.isEmpty() ? QString()
                                      : user;
        if (inUrl.present && login.user.isNull())
            login.user = QStringLiteral("");
        login.password = QFile::decodeName(passwordBytes);
        return login;
    }
    // wget uses no password without a user name: one it could not read changes nothing.
    if (!inUrl.present && user.isEmpty())
        return login;
    if (!inUrl.present && !url.contains(QStringLiteral("://")))
        refuse("the password begins or ends with white space and the URL names no scheme");
    login.addressWithCredentials = WithUrlCredentials(inUrl.address, userBytes, passwordBytes);
    return login;
}

// The proxy options without their password, which goes to proxyPassword or, when the
// options file cannot hold it, into the proxy addresses among settings.
QString checkedProxyText(const QString& proxyText, QString* proxyPassword, QStringList* settings)
{
    if (hasLineBreak(proxyText))
        refuse("a proxy value holds a line break");
    QString rest = TakeProxyPassword(proxyText, proxyPassword);
    if (FitsSecretFile(QFile::encodeName(*proxyPassword)))
        return rest;
    // wget would trim it in the options file: it goes, exactly, inside the proxy addresses.
    if (!MoveProxyCredentials(rest, *proxyPassword, &rest, settings))
        refuse("the proxy password begins or ends with white space and no proxy address "
               "can carry it");
    proxyPassword->clear();
    return rest;
}

QStringList checkedHeaders(const QStringList& items)
{
    QStringList lines;
    for (const QString& header : items) {
        if (header.isEmpty())
            continue;
        if (hasLineBreak(header))
            refuse("a header line holds a line break");
        lines << header;
    }
    return lines;
}
} // namespace

WgetRequestPlan PlanWgetRequest(const WgetRequestValues& values)
{
    checkValues(values);
    WgetRequestPlan plan;
    plan.login = serverLogin(values.url, values.serverUser, values.serverPassword);
    plan.secrets.password = plan.login.password;
    plan.proxyText = checkedProxyText(values.proxyText ? values.proxyText() : QString(),
                                      &plan.secrets.proxyPassword, &plan.secrets.settings);
    const QStringList headers = checkedHeaders(values.headers);
    // Header lines up to the last one with credentials go to the file, so that wget,
    // which sends the file's headers first, keeps the caller's order.
    const qsizetype inFile = CredentialHeaderCount(headers);
    plan.secrets.headers = headers.mid(0, inFile);
    plan.headers = headers.mid(inFile);
    return plan;
}
