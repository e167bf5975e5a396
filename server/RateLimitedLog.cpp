#include "server/RateLimitedLog.h"

namespace dw::server {

RateLimitedLog::RateLimitedLog(int linesPerWindow, qint64 windowMs, Sink sink)
    : m_linesPerWindow(linesPerWindow), m_windowMs(windowMs), m_sink(std::move(sink))
{
}

void RateLimitedLog::startWindowIfDue(qint64 nowMs)
{
    if (m_windowStart >= 0 && nowMs < windowEnd())
        return;
    if (m_leftOut > 0) {
        m_sink(true, QStringLiteral("%1 more such lines were left out (at most %2 are written "
                                    "in %3 s)")
                         .arg(m_leftOut)
                         .arg(m_linesPerWindow)
                         .arg(double(m_windowMs) / 1000.0));
    }
    m_windowStart = nowMs;
    m_written = 0;
    m_leftOut = 0;
}

void RateLimitedLog::write(qint64 nowMs, const QString& line, bool warning)
{
    startWindowIfDue(nowMs);
    if (m_written < m_linesPerWindow) {
        ++m_written;
        m_sink(warning, line);
    } else {
        ++m_leftOut;
    }
}

bool RateLimitedLog::flush(qint64 nowMs)
{
    startWindowIfDue(nowMs);
    return m_leftOut > 0;
}

} // namespace dw::server
