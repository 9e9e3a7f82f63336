/*
 * Runs a Python sandbox server as a child process of a test and talks to it over HTTP(S). Each
 * object has its own temporary folder, which holds the server's database and its standard-error
 * log. start() fills in defaults for the port and database unless the caller passes them, then
 * reads standard output line by line until a ready line supplies the base address. entries() and
 * titles() query that address with a blocking GET, trusting the CA file when one was announced.
 * stop() clears the address and certificate, so queries return empty until the next start().
 */
#include "tests/sandbox/SandboxServer.h"

#include "tests/TestSupport.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslConfiguration>

namespace {
// Making the TLS authority with openssl takes a moment on a busy machine.
constexpr int StartSeconds = 60;
// Reading ends at the line with this prefix, so a CA line only counts if the server prints it
// earlier.
const QString ReadyPrefix = QStringLiteral("Brivet sandbox ready: ");
const QString CaPrefix = QStringLiteral("CA certificate: ");
} // namespace

SandboxServer::~SandboxServer()
{
    stop();
}

bool SandboxServer::start(const QStringList& extraArgs, QString* error)
{
    // The log file is appended to the reason so a failing test shows what the server printed.
    // stop() ends a half-started process, and returning false lets each check below return
    // fail(...) directly.
    const auto fail = [&](const QString& reason) {
        if (error)
            *error = reason + QStringLiteral("\n") + log();
        stop();
        return false;
    };
    if (m_process.state() != QProcess::NotRunning)
        return fail(QStringLiteral("the sandbox is already running"));
    if (!m_folder.isValid())
        return fail(QStringLiteral("no temporary folder for the sandbox"));
    QStringList arguments{sourceFolder() +
                          QStringLiteral("/tools/brivet-sandbox/brivet_sandbox.py")};
    // contains() matches whole list elements, so a caller's own "--port" suppresses this default.
    // Port 0 lets the server choose a free one.
    if (!extraArgs.contains(QStringLiteral("--port")))
        arguments << QStringLiteral("--port") << QStringLiteral("0");
    if (!extraArgs.contains(QStringLiteral("--db")))
        arguments << QStringLiteral("--db") << m_folder.filePath(QStringLiteral("entries.sqlite"));
    arguments << extraArgs;
    // The log goes to a file: a pipe nobody reads while a test waits on wget would fill
    // up and stall the server.
    m_process.setStandardErrorFile(m_folder.filePath(QStringLiteral("sandbox.log")));
    m_process.start(QStringLiteral("python3"), arguments);
    if (!m_process.waitForStarted(StartSeconds * 1000))
        return fail(QStringLiteral("python3 did not start: ") + m_process.errorString());
    // One deadline covers every line read. The 100 ms waits below let an exit or the timeout be
    // noticed quickly.
    const QDeadlineTimer deadline(StartSeconds * 1000);
    while (m_baseAddress.isEmpty()) {
        while (!m_process.canReadLine()) {
            if (m_process.state() == QProcess::NotRunning)
                return fail(QStringLiteral("the sandbox ended before it was ready"));
            if (deadline.hasExpired())
                return fail(QStringLiteral("the sandbox was not ready in time"));
            // The result is ignored because the loop re-checks canReadLine, the process state and
            // the deadline on every pass.
            m_process.waitForReadyRead(100);
        }
        const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
        if (line.startsWith(CaPrefix))
            m_caCertificate = line.mid(CaPrefix.size());
        else if (line.startsWith(ReadyPrefix))
            m_baseAddress = line.mid(ReadyPrefix.size());
    }
    return true;
}

QJsonArray SandboxServer::entries() const
{
    // Before start() or after stop() there is no address, so this returns an empty array without
    // any network use.
    if (m_baseAddress.isEmpty())
        return {};
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(m_baseAddress + QStringLiteral("/v2/entries")));
    // Only set with --tls. The announced CA file replaces the default CA list for this request
    // alone.
    if (!m_caCertificate.isEmpty()) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setCaCertificates(QSslCertificate::fromPath(m_caCertificate));
        request.setSslConfiguration(tls);
    }
    // The 30 s transfer timeout turns a stalled server into a reply error instead of leaving the
    // event loop below waiting forever.
    request.setTransferTimeout(30000);
    QNetworkReply* reply = manager.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Blocks until the reply finishes, which happens on error as well as on success.
    loop.exec();
    const QByteArray body = reply->readAll();
    const bool ok = reply->error() == QNetworkReply::NoError;
    if (!ok)
        qWarning("sandbox entries: %s", qPrintable(reply->errorString()));
    reply->deleteLater();
    // A failed request gives an empty array, and so do unparsable JSON or a missing "data" key,
    // because toArray() then returns empty.
    return ok ? QJsonDocument::fromJson(body).object().value(QStringLiteral("data")).toArray()
              : QJsonArray{};
}

QStringList SandboxServer::titles() const
{
    QStringList found;
    // An entry without a title adds an empty string, so the list always has one item per entry.
    for (const QJsonValue& entry : entries())
        found << entry.toObject()[QStringLiteral("title")].toString();
    return found;
}

QString SandboxServer::log() const
{
    QFile file(m_folder.filePath(QStringLiteral("sandbox.log")));
    // Gives an empty string when the server has not written a log yet.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void SandboxServer::stop()
{
    if (m_process.state() != QProcess::NotRunning) {
        // Asks for a graceful exit first and kills only after 10 s without one.
        m_process.terminate();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    // Clearing matters for the next start(): its read loop runs only while m_baseAddress is empty.
    m_baseAddress.clear();
    m_caCertificate.clear();
}
