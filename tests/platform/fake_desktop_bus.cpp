// fake_desktop_bus: stands in for the desktop's notification service and logind on a
// private bus (DBUS_SESSION_BUS_ADDRESS). It prints every call it receives, one line
// each (a line feed of a body as "\n"), and "released" when every copy of an
// inhibitor's descriptor has been closed. It says that it renders markup in bodies.
//   notify APP|SUMMARY|BODY
//   inhibit WHAT|WHO|WHY|MODE
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>
#include <QSocketNotifier>
#include <cstdio>
#include <unistd.h>

namespace {
void say(const QString& line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

class Service : public QDBusVirtualObject
{
public:
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        const QList<QVariant> a = message.arguments();
        if (message.member() == QLatin1String("GetCapabilities")) {
            // A server like most: it renders markup in bodies.
            connection.send(message.createReply(
                QStringList{QStringLiteral("body"), QStringLiteral("body-markup")}));
            return true;
        }
        if (message.member() == QLatin1String("Notify") && a.size() == 8) {
            QString body = a[4].toString();
            body.replace(QLatin1Char('\n'), QLatin1String("\\n"));
            say(QStringLiteral("notify %1|%2|%3").arg(a[0].toString(), a[3].toString(), body));
            connection.send(message.createReply(QVariant::fromValue(1u)));
            return true;
        }
        if (message.member() == QLatin1String("Inhibit") && a.size() == 4) {
            say(QStringLiteral("inhibit %1|%2|%3|%4")
                    .arg(a[0].toString(), a[1].toString(), a[2].toString(), a[3].toString()));
            int ends[2];
            if (::pipe(ends) != 0)
                return false;
            auto* notifier = new QSocketNotifier(ends[0], QSocketNotifier::Read, this);
            QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier, ends] {
                char byte;
                if (::read(ends[0], &byte, 1) <= 0) {
                    say(QStringLiteral("released"));
                    notifier->setEnabled(false);
                }
            });
            {
                const QDBusUnixFileDescriptor held(ends[1]);
                connection.send(message.createReply(QVariant::fromValue(held)));
            }
            ::close(ends[1]);
            return true;
        }
        return false;
    }
};
} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    Service notifications, login;
    if (!bus.registerVirtualObject(QStringLiteral("/org/freedesktop/Notifications"),
                                   &notifications) ||
        !bus.registerVirtualObject(QStringLiteral("/org/freedesktop/login1"), &login) ||
        !bus.registerService(QStringLiteral("org.freedesktop.Notifications")) ||
        !bus.registerService(QStringLiteral("org.freedesktop.login1"))) {
        std::fprintf(stderr, "fake_desktop_bus: cannot register on the bus\n");
        return 1;
    }
    say(QStringLiteral("ready"));
    return QCoreApplication::exec();
}
