#include "request/http/WgetCommandLine.h"

#include "platform/com/RuntimeError.h"
#include "request/http/modCommon.h"
#include "support/olvsupport0100/olvsupport0100.h"

namespace {
// N="value" and one blank, the value escaped.
QString quoted(const QString& name, const QString& value)
{
    return name + QStringLiteral("=\"") + EscapeArgument(value) + QStringLiteral("\" ");
}
} // namespace

QString WgetCommandLine(const WgetRun& run, const WgetRequestPlan& plan)
{
    const WgetRunFiles& files = run.files;
    QString line = QLatin1Char('"') + EscapeArgument(run.program) + QStringLiteral("\" ");
    line += quoted(QStringLiteral("--output-file"), files.log);
    line += quoted(QStringLiteral("--output-document"), files.response);
    line += quoted(QStringLiteral("--user-agent"), run.userAgent);
    if (!run.legacy) {
        line += QStringLiteral("--compression=") +
                (run.disableCompression ? QStringLiteral("none") : QStringLiteral("auto")) +
                QStringLiteral(" --no-netrc --no-hsts ");
        line += quoted(QStringLiteral("--config"), files.config);
    }
    if (run.timeout >= 0)
        line += QStringLiteral("--timeout=%1 ").arg(run.timeout);
    if (!run.referer.isEmpty())
        line += quoted(QStringLiteral("--referer"), run.referer);
    // wget refuses a body without a method; a body alone has always meant POST.
    if (!run.legacy && !run.verb.isEmpty())
        line += quoted(QStringLiteral("--method"), run.verb);
    else if (!run.legacy && !files.body.isEmpty())
        line += QStringLiteral("--method=\"POST\" ");
    if (!plan.login.user.isNull())
        line += quoted(QStringLiteral("--user"), plan.login.user);
    if (run.ignoreCertificateErrors)
        line += QStringLiteral("--no-check-certificate ");
    line += quoted(QStringLiteral("--ca-certificate"),
                   JoinFileName(run.dataPath, QStringLiteral("curl-ca-bundle.crt")));
    line +=
        quoted(QStringLiteral("--ca-directory"), JoinFileName(run.dataPath, QStringLiteral("ca")));
    if (files.cookies.isEmpty()) {
        line += QStringLiteral("--no-cookies ");
    } else {
        line += quoted(QStringLiteral("--load-cookies"), files.cookies);
        line += quoted(QStringLiteral("--save-cookies"), files.cookies);
        // Without it wget drops every cookie that has no expiry time from the jar.
        line += QStringLiteral("--keep-session-cookies ");
    }
    if (!files.body.isEmpty()) {
        if (run.legacy) {
            QString verb;
            checkStatus(suTrimEx2(run.verb.toUpper(), true, true, true, true, true, false, false,
                                  false, false, false, &verb),
                        "suTrimEx2");
            if (verb == QStringLiteral("POST"))
                line += quoted(QStringLiteral("--post-file"), files.body);
        } else {
            line += quoted(QStringLiteral("--body-file"), files.body);
        }
    }
    for (const QString& header : plan.headers)
        line += quoted(QStringLiteral("--header"), header);
    // wget sends every header line, and the password, again to wherever a redirect
    // points, and resends or drops the body as it sees fit: such a request goes to the
    // address it was given or nowhere.
    const bool followRedirects = plan.secrets.headers.isEmpty() && plan.login.password.isEmpty() &&
                                 files.address.isEmpty() && files.body.isEmpty();
    if (!followRedirects)
        line += QStringLiteral("--max-redirect=0 ");
    line += QStringLiteral("--content-on-error ");
    line += plan.proxyText + QLatin1Char(' ');
    line +=
        files.address.isEmpty()
            ? QLatin1Char('"') + EscapeArgument(plan.login.address) + QLatin1Char('"')
            : QStringLiteral("--input-file=\"") + EscapeArgument(files.address) + QLatin1Char('"');
    return line;
}
