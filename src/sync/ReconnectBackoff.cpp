/*
 * Hands out reconnect waits: the constructor clamps the settings once, then each nextDelayMs call
 * doubles firstMs once per counted failure up to maxMs, counts one more failure and shortens the
 * wait by a random jitter share.
 */
#include "sync/ReconnectBackoff.h"

#include <QRandomGenerator>
#include <algorithm>
#include <cmath>

namespace dw {

ReconnectBackoff::ReconnectBackoff(const Settings& settings, Random random)
    : m_settings(settings), m_random(std::move(random))
{
    m_settings.firstMs = std::max(1, m_settings.firstMs);
    m_settings.maxMs = std::max(m_settings.firstMs, m_settings.maxMs);
    m_settings.jitter = std::clamp(m_settings.jitter, 0.0, 1.0);
    if (!m_random)
        m_random = [] { return QRandomGenerator::global()->generateDouble(); };
}

int ReconnectBackoff::nextDelayMs()
{
    // Doubling stops at the ceiling; the count goes on, but never overflows.
    qint64 nominal = m_settings.firstMs;
    for (int i = 0; i < m_failures && nominal < m_settings.maxMs; ++i)
        nominal *= 2;
    nominal = std::min<qint64>(nominal, m_settings.maxMs);
    m_failures = std::min(m_failures + 1, 1000);
    const double share = std::clamp(m_random(), 0.0, 1.0) * m_settings.jitter;
    // Example: firstMs 1000, two earlier failures, jitter 0.25 and a draw of 0.4 give 4000 × (1 −
    // 0.1) = 3600 ms; the result is at least 1 ms.
    return std::max(1, int(std::lround(double(nominal) * (1.0 - share))));
}

} // namespace dw
