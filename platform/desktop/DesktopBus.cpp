// libolvdesktop: the D-Bus side of DesktopServices, loaded only when a run first needs
// it. Every call has a short deadline, so a bus that hangs cannot hold the window.
#include "platform/desktop/DesktopServices.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QVariantMap>
#include <fcntl.h>
#include <unistd.h>

namespace {
constexpr int CallTimeoutMs = 2000;

// A connection of our own to the bus; one that failed is dropped, so that a bus that
// comes later (a session started after the program) is found on the next call.
QDBusConnection bus(QDBusConnection::BusType type)
{
    const QString name = type == QDBusConnection::SessionBus ? QStringLiteral("olvdesktop-session")
                                                             : QStringLiteral("olvdesktop-system");
    QDBusConnection connection = QDBusConnection::connectToBus(type, name);
    if (!connection.isConnected())
        QDBusConnection::disconnectFromBus(name);
    return connection;
}

QDBusMessage notificationsCall(const QString& method)
{
    return QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
                                          QStringLiteral("/org/freedesktop/Notifications"),
                                          QStringLiteral("org.freedesktop.Notifications"), method);
}

// Whether the notification server renders markup in bodies ("body-markup"), asked once.
// One that does not answer is taken to render it: escaped text is still text, while
// markup sent to such a server would be live.
bool bodyMarkup(QDBusConnection& session)
{
    static int renders = -1;
    if (renders < 0) {
        QDBusMessage ask = notificationsCall(QStringLiteral("GetCapabilities"));
        ask.setAutoStartService(true);
        const QDBusMessage reply = session.call(ask, QDBus::Block, CallTimeoutMs);
        renders = reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1 ||
                  reply.arguments().first().toStringList().contains(QStringLiteral("body-markup"));
    }
    return renders == 1;
}
} // namespace

extern "C" Q_DECL_EXPORT bool olvDesktopNotify(const QString& appName, const QString& summary,
                                               const QString& body)
{
    QDBusConnection session = bus(QDBusConnection::SessionBus);
    if (!session.isConnected())
        return false;
    // The body is text: as the notification specification asks of a client whose text
    // goes to a server that renders markup, "&", "<" and ">" are sent as entities.
    const QString shown = bodyMarkup(session) ? body.toHtmlEscaped() : body;
    QDBusMessage message = notificationsCall(QStringLiteral("Notify"));
    message << appName << 0u << QString() << summary << shown << QStringList() << QVariantMap()
            << -1;
    // The id it answers with is of no use: the message goes out and the run goes on.
    message.setAutoStartService(true);
    return session.send(message);
}

extern "C" Q_DECL_EXPORT int olvDesktopInhibitSleep(const QString& who, const QString& why)
{
    QDBusConnection system = bus(QDBusConnection::SystemBus);
    if (!system.isConnected())
        return -1;
    QDBusMessage message = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    message << QStringLiteral("sleep") << who << why << QStringLiteral("block");
    const QDBusMessage reply = system.call(message, QDBus::Block, CallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return -1;
    const auto descriptor = qvariant_cast<QDBusUnixFileDescriptor>(reply.arguments().first());
    if (!descriptor.isValid())
        return -1;
    // The reply's copy closes with it; this one is held until the run ends.
    return ::fcntl(descriptor.fileDescriptor(), F_DUPFD_CLOEXEC, 3);
}
