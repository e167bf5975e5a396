#pragma once

#include <QString>
#include <functional>

namespace dw::server {

// Client text made safe for a log line: line breaks and every other control
// character (C0, DEL, C1, the Unicode line and paragraph separators) are
// written as escapes, and so is the backslash, so a client can neither begin
// a forged line nor make an escape look like its own text.
QString EscapedForLog(const QString& text);

// Lets through at most a number of lines per time window and counts the
// rest, so a flood of broken connections cannot flood the log. Times are
// milliseconds of a monotonic clock, given by the caller.
class RateLimitedLog
{
public:
    using Sink = std::function<void(bool warning, const QString& line)>;

    RateLimitedLog(int linesPerWindow, qint64 windowMs, Sink sink);

    // Writes the line, or counts it when the window's lines are used up. Lines
    // carry client text, so they are escaped (EscapedForLog) on the way.
    void write(qint64 nowMs, const QString& line, bool warning = false);
    // Writes the count of lines left out in a window that has ended.
    // Returns true while lines are being left out in the current window.
    bool flush(qint64 nowMs);
    // When the current window ends.
    qint64 windowEnd() const { return m_windowStart + m_windowMs; }

private:
    void startWindowIfDue(qint64 nowMs);

    int m_linesPerWindow;
    qint64 m_windowMs;
    Sink m_sink;
    qint64 m_windowStart = -1;
    int m_written = 0;
    qint64 m_leftOut = 0;
};

} // namespace dw::server
