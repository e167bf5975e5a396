#pragma once

#include <functional>

namespace dw {

// How long the sync client waits before its next connection attempt. The
// first wait is `firstMs`; every further failure doubles it, up to `maxMs`.
// Each wait is shortened by a random part of up to `jitter` of itself, so
// that planners which lost the same server do not all come back in the same
// second. A connection that worked resets the sequence.
class ReconnectBackoff
{
public:
    struct Settings
    {
        int firstMs = 1000;
        int maxMs = 60000;
        double jitter = 0.25; // 0 to 1
    };
    // Returns a number in [0, 1).
    using Random = std::function<double()>;

    // An empty `random` takes the system's generator.
    explicit ReconnectBackoff(const Settings& settings, Random random = {});

    // The wait after one more failure.
    int nextDelayMs();
    // Back to the first wait.
    void reset() { m_failures = 0; }
    // Failures since the last reset.
    int failures() const { return m_failures; }

private:
    Settings m_settings;
    Random m_random;
    int m_failures = 0;
};

} // namespace dw
