#pragma once

#include <QMutex>
#include <atomic>
#include <functional>

namespace dw {

// The points where a composition stops to ask whether it is still wanted.
enum class CompositionStage
{
    Start,      // nothing read yet; an unchanged week stops after this one
    Background, // the desktop's setting is read; the background comes next
    Text,       // before the text of each block is laid out
    Writing,    // before the composed picture is written
};

// Thrown at a stopping point of an abandoned composition. Not an error, so
// not a std::exception: no error handler of the composition takes it.
struct CompositionAbandoned
{
};

// How a composition under way learns that it is no longer wanted (the
// planner is ending), and the gate its picture passes on the way to the
// desktop: once abandon() has returned, no picture of this composition is
// set, so that the user's own wallpaper, put back afterwards, stays.
class CompositionControl
{
public:
    using StageHook = std::function<void(CompositionStage)>;

    // `hook` runs on the drawing thread at every stopping point (tests hold
    // a composition there).
    explicit CompositionControl(StageHook hook = {});

    // Any thread. Waits only for a setting of the picture that is under way.
    void abandon();
    bool abandoned() const { return m_abandoned.load(); }

    // Drawing thread: a stopping point. Throws CompositionAbandoned when the
    // composition was abandoned.
    void checkpoint(CompositionStage stage) const;

    // Drawing thread: runs `apply`, which makes the composed picture the
    // wallpaper, unless the composition was abandoned. False when it was.
    bool applyUnlessAbandoned(const std::function<void()>& apply);

private:
    StageHook m_hook;
    std::atomic<bool> m_abandoned{false};
    QMutex m_applying; // held while a picture is being set
};

} // namespace dw
