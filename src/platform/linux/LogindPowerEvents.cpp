/*
 * Turns logind's PrepareForSleep signal on the system bus into suspending and resumed signals. The
 * constructor subscribes and records in m_reason why no events can arrive; an empty reason is what
 * makes the object available. CreatePowerEvents builds one on the system bus.
 */
#include "platform/linux/LogindPowerEvents.h"

#include <QDBusConnectionInterface>
#include <QDBusError>

namespace dw::platform {

namespace {

const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kPath = QStringLiteral("/org/freedesktop/login1");
const QString kInterface = QStringLiteral("org.freedesktop.login1.Manager");

// Whether logind runs now or can be started by the bus on demand.
bool LogindReachable(const QDBusConnection& bus)
{
    QDBusConnectionInterface* daemon = bus.interface();
    if (!daemon)
        return false;
    // Both replies are waited for here. A service that is neither registered nor activatable would
    // leave a successful subscription with no sender.
    if (daemon->isServiceRegistered(kService).value())
        return true;
    return daemon->activatableServiceNames().value().contains(kService);
}

} // namespace

LogindPowerEvents::LogindPowerEvents(const QDBusConnection& bus, QObject* parent)
    : PowerEvents(parent)
{
    // Each failing check returns early, so m_reason holds the first problem found.
    if (!bus.isConnected()) {
        const QString detail = bus.lastError().message();
        m_reason = QStringLiteral("no suspend and resume events: the D-Bus system bus is not "
                                  "connected (%1)")
                       .arg(detail.isEmpty() ? QStringLiteral("no bus") : detail);
        return;
    }
    // connect is a non-const member, hence the copy of the bus handle.
    QDBusConnection connection(bus);
    if (!connection.connect(kService, kPath, kInterface, QStringLiteral("PrepareForSleep"), this,
                            SLOT(onPrepareForSleep(bool)))) {
        m_reason = QStringLiteral("no suspend and resume events: cannot subscribe to "
                                  "PrepareForSleep (%1)")
                       .arg(connection.lastError().message());
        return;
    }
    // The subscription stays in place even then; only the reason is recorded, which makes
    // isAvailable false.
    if (!LogindReachable(bus))
        m_reason =
            QStringLiteral("no suspend and resume events: %1 is not on the bus").arg(kService);
}

void LogindPowerEvents::onPrepareForSleep(bool start)
{
    // true arrives before the system sleeps, false after it wakes.
    if (start)
        emit suspending();
    else
        emit resumed();
}

std::unique_ptr<PowerEvents> CreatePowerEvents()
{
    return std::make_unique<LogindPowerEvents>(QDBusConnection::systemBus());
}

} // namespace dw::platform
