// slow_secret_service: a desktop keychain (the Secret Service, org.freedesktop.secrets)
// on a private session bus that answers late, as one does while its unlock prompt waits
// for the user: a session opens at once, every other call is answered after the delay
// given as the first argument (milliseconds) with "nothing found" or a refusal. It
// prints "ready", then "call MEMBER" for each call and "answered MEMBER" for each late
// answer.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QTimer>
#include <cstdio>

namespace {
void say(const QString& line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

class Service : public QDBusVirtualObject
{
public:
    explicit Service(int delayMs) : m_delayMs(delayMs) {}
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        const QString member = message.member();
        say(QStringLiteral("call ") + member);
        if (member == QLatin1String("GetAll")) {
            connection.send(message.createReply(QVariant::fromValue(QVariantMap())));
            return true;
        }
        if (member == QLatin1String("OpenSession")) {
            const QString algorithm = message.arguments().value(0).toString();
            if (algorithm != QLatin1String("plain")) {
                connection.send(message.createErrorReply(
                    QStringLiteral("org.freedesktop.DBus.Error.NotSupported"), algorithm));
                return true;
            }
            connection.send(message.createReply(
                {QVariant::fromValue(QDBusVariant(QString())),
                 QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/"
                                                                    "session/1")))}));
            return true;
        }
        // The late answer: nothing is stored here, and nothing may be.
        QTimer::singleShot(m_delayMs, this, [message, connection, member] {
            QDBusConnection bus = connection;
            if (member == QLatin1String("SearchItems"))
                bus.send(message.createReply({QVariant::fromValue(QList<QDBusObjectPath>()),
                                              QVariant::fromValue(QList<QDBusObjectPath>())}));
            else
                bus.send(message.createErrorReply(
                    QStringLiteral("org.freedesktop.Secret.Error.IsLocked"),
                    QStringLiteral("The user cancelled the unlock prompt")));
            say(QStringLiteral("answered ") + member);
        });
        return true;
    }

private:
    int m_delayMs;
};
} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    const int delayMs = argc > 1 ? QByteArray(argv[1]).toInt() : 10000;
    QDBusConnection bus = QDBusConnection::sessionBus();
    Service service(delayMs);
    if (!bus.registerVirtualObject(QStringLiteral("/org/freedesktop/secrets"), &service,
                                   QDBusConnection::SubPath) ||
        !bus.registerService(QStringLiteral("org.freedesktop.secrets"))) {
        std::fprintf(stderr, "slow_secret_service: cannot register on the bus\n");
        return 1;
    }
    say(QStringLiteral("ready"));
    return QCoreApplication::exec();
}
