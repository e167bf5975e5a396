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
class DatabaseHealth
{
public:
    using Clock = std::chrono::steady_clock;

    explicit DatabaseHealth(std::chrono::milliseconds freshFor) : m_freshFor(freshFor) {}

    // A statement succeeded now.
    void answered();
    // A statement failed now, for this reason.
    void failed(const QString& why);
    // Whether the last statement succeeded no longer ago than span.
    bool answeredWithin(std::chrono::milliseconds span) const;

    // True while the database answers; otherwise false with the reason in *why.
    bool reachable(QString* why) const;

private:
    const std::chrono::milliseconds m_freshFor;
    mutable QMutex m_mutex;
    Clock::time_point m_lastAnswer = Clock::now();
    QString m_failure; // of the last statement; empty when it succeeded
};

} // namespace dw::server
