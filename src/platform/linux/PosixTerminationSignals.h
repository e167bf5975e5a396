#pragma once

#include "platform/TerminationSignals.h"

#include <csignal>

class QSocketNotifier;

namespace dw::platform {

// The handler only writes the signal number into a socket pair; a socket
// notifier reads it on this object's thread. One object may be installed at
// a time, since the handler has no other way to find it.
class PosixTerminationSignals : public TerminationSignals
{
    Q_OBJECT

public:
    explicit PosixTerminationSignals(HangUp hangUp) : m_hangUp(hangUp) {}
    ~PosixTerminationSignals() override;

    bool install(QString* error) override;

private:
    void onReadable();
    void uninstall();

    HangUp m_hangUp;
    int m_fds[2] = {-1, -1};
    QSocketNotifier* m_notifier = nullptr;
    struct sigaction m_previous[3] = {};
    int m_changed = 0; // signals whose handler is ours
    bool m_installed = false;
};

} // namespace dw::platform
