/*
 * Asks the desktop's screen saver over D-Bus to stay off, and gives the hold back on destruction.
 * The service answers Inhibit with a cookie, which UnInhibit has to return. The cookie is kept
 * with the owner's bus name, and the hold counts just while that same owner is there, so a
 * repeated request notices a restart. The calls block the calling thread.
 */
#include "platform/keepawake.h"
#include "core/msglog.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>

namespace kovra::platform {

namespace {

const QString kService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kPath = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString kInterface = QStringLiteral("org.freedesktop.ScreenSaver");
constexpr int kCallTimeoutMs = 2000;

class ScreenSaverKeepAwake : public KeepAwake
{
public:
    explicit ScreenSaverKeepAwake(const QString &applicationName) : m_application(applicationName) {}

    ~ScreenSaverKeepAwake() override
    {
        if (!m_held)
            return;
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected() || currentOwner(bus) != m_owner)
            return; // the service that granted it is gone, and the hold with it
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("UnInhibit"));
        call << m_cookie;
        bus.call(call, QDBus::Block, kCallTimeoutMs);
    }

    void requestKeepAwake() override
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) {
            unavailable(QStringLiteral("no session bus"));
            return;
        }
        // The unique bus name tells one run of the service from the next: ":1.20" may come back as
        // ":1.35".
        const QString owner = currentOwner(bus);
        if (owner.isEmpty()) {
            // Forgotten here, so that the next request with a service present asks again.
            m_held = false;
            unavailable(QStringLiteral("no %1 service on the session bus").arg(kService));
            return;
        }
        // A screen saver that restarted has forgotten the hold: take it anew.
        if (m_held && owner == m_owner)
            return;
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Inhibit"));
        call << m_application << QStringLiteral("A show is running");
        const QDBusReply<uint> reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
        // The cookie, owner and held flag change after a valid reply alone, so a failed call is
        // tried again at the next request.
        if (!reply.isValid()) {
            unavailable(reply.error().message());
            return;
        }
        m_cookie = reply.value();
        m_owner = owner;
        m_held = true;
    }

private:
    // Empty when the bus has no interface object or nobody owns the service.
    static QString currentOwner(QDBusConnection &bus)
    {
        QDBusConnectionInterface *iface = bus.interface();
        if (!iface)
            return QString();
        const QDBusReply<QString> reply = iface->serviceOwner(kService);
        return reply.isValid() ? reply.value() : QString();
    }

    void unavailable(const QString &why)
    {
        // Set once and not cleared, so a later failure for another reason stays out of the log.
        if (m_reported)
            return;
        m_reported = true;
        kInfo() << "Cannot keep the display awake:" << why;
    }

    QString m_application;
    QString m_owner;
    uint m_cookie = 0;
    bool m_held = false;
    bool m_reported = false;
};

} // namespace

std::unique_ptr<KeepAwake> createSystemKeepAwake(const QString &applicationName)
{
    return std::make_unique<ScreenSaverKeepAwake>(applicationName);
}

} // namespace kovra::platform
