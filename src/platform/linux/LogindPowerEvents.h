#pragma once

#include "platform/PowerEvents.h"

#include <QDBusConnection>

namespace dw::platform {

// systemd-logind (or elogind) announces sleep with PrepareForSleep(true) and
// the wake-up with PrepareForSleep(false) on the system bus.
class LogindPowerEvents : public PowerEvents
{
    Q_OBJECT

public:
    explicit LogindPowerEvents(const QDBusConnection& bus = QDBusConnection::systemBus(),
                               QObject* parent = nullptr);

    bool isAvailable() const override { return m_reason.isEmpty(); }
    QString unavailableReason() const override { return m_reason; }

private Q_SLOTS:
    void onPrepareForSleep(bool start);

private:
    QString m_reason;
};

} // namespace dw::platform
