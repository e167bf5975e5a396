#pragma once

#include <QtGlobal>
#include <chrono>
#include <functional>

namespace dw::server {

// The monotonic clock, in milliseconds, that the connections' time-outs are
// measured with. Tests replace it to let time pass without waiting.
class ServerClock
{
public:
    static qint64 nowMs()
    {
        if (const auto& replaced = source())
            return replaced();
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    // An empty function restores the steady clock.
    static void setSource(std::function<qint64()> clock) { source() = std::move(clock); }

private:
    static std::function<qint64()>& source()
    {
        static std::function<qint64()> clock;
        return clock;
    }
};

} // namespace dw::server
