/*
 * Escapes client text for the log and lets through at most m_linesPerWindow lines in each window
 * of m_windowMs. write and flush both first call startWindowIfDue. On the first call, or once the
 * window has ended, it writes one warning that counts the lines left out and opens a new window at
 * the given time.
 */
#include "server/RateLimitedLog.h"

namespace dw::server {

QString EscapedForLog(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        switch (u) {
        case u'\\':
            out += QLatin1String("\\\\");
            continue;
        case u'\n':
            out += QLatin1String("\\n");
            continue;
        case u'\r':
            out += QLatin1String("\\r");
            continue;
        case u'\t':
            out += QLatin1String("\\t");
            continue;
        default:
            break;
        }
        // C0, DEL and C1 become two hex digits (U+0001 gives \x01), and the two Unicode separators
        // become four.
        if (u < 0x20 || (u >= 0x7F && u <= 0x9F))
            out += QStringLiteral("\\x%1").arg(uint(u), 2, 16, QLatin1Char('0'));
        else if (u == 0x2028 || u == 0x2029)
            out += QStringLiteral("\\u%1").arg(uint(u), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

RateLimitedLog::RateLimitedLog(int linesPerWindow, qint64 windowMs, Sink sink)
    : m_linesPerWindow(linesPerWindow), m_windowMs(windowMs), m_sink(std::move(sink))
{
}

void RateLimitedLog::startWindowIfDue(qint64 nowMs)
{
    // A start of -1 means no window is open yet, so the first call always opens one.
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
    // Example: with three lines per 1000 ms, five writes at time 0 give three lines and a count of
    // 2; a flush at 1000 writes that count and returns false.
    if (m_written < m_linesPerWindow) {
        ++m_written;
        m_sink(warning, EscapedForLog(line));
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
