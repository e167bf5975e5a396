#pragma once

#include <QObject>
#include <QString>
#include <memory>

namespace dw::platform {

// Tells when the machine is about to suspend and when it has resumed.
class PowerEvents : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // False when the events cannot arrive; unavailableReason() then says why,
    // for the caller to log once.
    virtual bool isAvailable() const = 0;
    virtual QString unavailableReason() const = 0;

signals:
    void suspending();
    void resumed();
};

// Watches the power events of this machine.
std::unique_ptr<PowerEvents> CreatePowerEvents();

} // namespace dw::platform
