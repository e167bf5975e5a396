#pragma once

#include <QMutex>
#include <QString>
#include <chrono>

namespace dw::server {

// Whether the database answers, as the database thread last saw it, for
// anyone on any thread to ask (a load balancer's health check): reachable
// while its last statement succeeded no longer ago than freshFor. A
// statement that waits for ever (a lock, a dead network) makes it
// unreachable once that time has passed, though nothing failed.
class DatabaseReachability
{
public:
    using Clock = std::chrono::steady_clock;

    explicit DatabaseReachability(std::chrono::milliseconds freshFor) : m_freshFor(freshFor) {}

    // A statement succeeded now; true when the one before had failed.
    bool answered();
    // A statement failed now, for this reason; true when the one before had
    // succeeded.
    bool failed(const QString& why);
    // Whether the last statement succeeded no longer ago than span.
    bool answeredWithin(std::chrono::milliseconds span) const;
    // The database's own reason of the last failure, for the log; empty
    // when the last statement succeeded.
    QString lastFailure() const;

    // True while the database answers; otherwise false with a reason in
    // *why that names no host or file, since anyone may ask.
    bool reachable(QString* why) const;

private:
    const std::chrono::milliseconds m_freshFor;
    mutable QMutex m_mutex;
    Clock::time_point m_lastAnswer = Clock::now();
    QString m_failure;
};

} // namespace dw::server
