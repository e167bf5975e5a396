#pragma once

#include <QDateTime>
#include <functional>

namespace dw {

// The one source of "now" for everything that depends on the date: week
// boundaries, day keys and timestamps. Tests pin it to a chosen moment.
class Clock
{
public:
    static QDateTime now();
    static QDate today() { return now().date(); }

    // Replaces the clock until reset; an empty function restores the system clock.
    static void setSource(std::function<QDateTime()> source);
    static void pin(const QDateTime& moment);
    static void reset() { setSource({}); }
};

} // namespace dw
