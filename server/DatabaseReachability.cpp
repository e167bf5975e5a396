/*
 * Keeps, under one mutex, when the database last answered and the reason of its last failure.
 * answered and failed report whether the state flipped, so a caller can log only changes.
 * reachable gives a fixed reason that quotes no database text, while lastFailure hands the raw one
 * to the log.
 */
#include "server/DatabaseReachability.h"

#include <QMutexLocker>

namespace dw::server {

bool DatabaseReachability::answered()
{
    QMutexLocker lock(&m_mutex);
    m_lastAnswer = Clock::now();
    const bool wasFailing = !m_failure.isEmpty();
    m_failure.clear();
    // True only on a change from failing to answering, so a run of successes logs nothing.
    return wasFailing;
}

bool DatabaseReachability::failed(const QString& why)
{
    QMutexLocker lock(&m_mutex);
    const bool wasAnswering = m_failure.isEmpty();
    // An empty reason would read as success, so a placeholder keeps the failure recorded.
    m_failure = why.isEmpty() ? QStringLiteral("no reason given") : why;
    return wasAnswering;
}

bool DatabaseReachability::answeredWithin(std::chrono::milliseconds span) const
{
    QMutexLocker lock(&m_mutex);
    return m_failure.isEmpty() && Clock::now() - m_lastAnswer <= span;
}

QString DatabaseReachability::lastFailure() const
{
    QMutexLocker lock(&m_mutex);
    return m_failure;
}

bool DatabaseReachability::reachable(QString* why) const
{
    QMutexLocker lock(&m_mutex);
    QString reason;
    // The stored failure is not shown here, since anyone may ask; it stays available through
    // lastFailure.
    if (!m_failure.isEmpty()) {
        reason = QStringLiteral("the database does not answer");
    } else {
        const auto silent =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_lastAnswer);
        if (silent <= m_freshFor)
            return true;
        reason = QStringLiteral("the database has not answered for %1 s")
                     .arg(double(silent.count()) / 1000.0, 0, 'f', 1);
    }
    if (why)
        *why = reason;
    return false;
}

} // namespace dw::server
