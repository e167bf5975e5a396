/*
 * Keeps, under one mutex, when the database last answered and the reason of its last failure, so
 * any thread may ask whether it answers. answered clears the failure, and reachable reports either
 * that failure or a silence longer than freshFor.
 */
#include "server/DatabaseHealth.h"

#include <QMutexLocker>

namespace dw::server {

void DatabaseHealth::answered()
{
    QMutexLocker lock(&m_mutex);
    m_lastAnswer = Clock::now();
    m_failure.clear();
}

void DatabaseHealth::failed(const QString& why)
{
    QMutexLocker lock(&m_mutex);
    // An empty reason would read as success, since an empty m_failure means the last statement
    // succeeded, so a fixed phrase stands in.
    m_failure = why.isEmpty() ? QStringLiteral("the database failed") : why;
}

bool DatabaseHealth::answeredWithin(std::chrono::milliseconds span) const
{
    QMutexLocker lock(&m_mutex);
    return m_failure.isEmpty() && Clock::now() - m_lastAnswer <= span;
}

bool DatabaseHealth::reachable(QString* why) const
{
    QMutexLocker lock(&m_mutex);
    QString reason = m_failure;
    if (reason.isEmpty()) {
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
