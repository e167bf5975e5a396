#pragma once

#include "platform/DesktopWallpaper.h"
#include "wallpaper/CompositionControl.h"
#include "wallpaper/CompositionInput.h"
#include "wallpaper/WeekComposer.h"

#include <QObject>
#include <QThread>
#include <chrono>
#include <functional>
#include <memory>

namespace dw {

class PlanStore;

// The work of the drawing thread. It lives on that thread and composes with
// a composer of its own, which remembers what it drew last: an unchanged
// week costs one look at the desktop's setting.
class DrawingWorker final : public QObject
{
public:
    // One composition. An error that ends it is logged with
    // "TDrawTH.Execute: " and the worker goes on with the next one.
    void Execute(const CompositionInput& input,
                 const std::shared_ptr<platform::DesktopWallpaper>& desktop,
                 CompositionControl& control);

private:
    WeekComposer m_composer;
};

// The drawing thread: one thread for the whole run, started with the first
// composition. Compositions are queued to its DrawingWorker and run one at a
// time, off the GUI thread; the end notification of each runs on the GUI
// thread. Between compositions the thread sleeps in its event loop.
class DrawingThread final : public QThread
{
    Q_OBJECT

public:
    // The process's drawing thread, started at the first call. GUI thread.
    static DrawingThread& instance();

    // Queues a composition of `input` onto `desktop`. `TermProc` runs on the
    // GUI thread once it has ended, whether it applied its picture, failed
    // or was abandoned. GUI thread.
    void Queue(CompositionInput input, std::function<void()> TermProc,
               std::shared_ptr<platform::DesktopWallpaper> desktop);

    // The composition under way, if any, sets no picture from now on. GUI thread.
    void abandon();

    ~DrawingThread() override;

private:
    DrawingThread();

    DrawingWorker* m_worker = nullptr;             // lives on this thread
    std::shared_ptr<CompositionControl> m_running; // GUI thread
};

// The end notification of a composition: sets DrawIdle back to true.
void DrawTerm();

// One tick of the redraw timer: when the blocks are shown (ShowBlocksFlag)
// and no composition runs (DrawIdle), clears DrawIdle and queues a
// composition of the displayed week of `store` on the process's desktop.
// DrawTerm and then `termProc` run on the GUI thread when it has ended.
// False when nothing was started. GUI thread only.
bool StartComposition(const PlanStore& store, std::function<void()> termProc = {});

// The same for a wallpaper rotation step, which composes onto its new picture
// even when the blocks are hidden; only a running composition holds it back.
bool StartCompositionEvenIfHidden(const PlanStore& store, std::function<void()> termProc = {});

// How long a way out of the program waits for a composition it abandoned.
inline constexpr std::chrono::milliseconds kExitCompositionWait{3000};

// Processes events until a running composition has ended (DrawIdle), for at
// most `bound`. True when none runs any more. GUI thread only.
bool WaitForCompositionToEnd(std::chrono::milliseconds bound = kExitCompositionWait);

// What every way out of the program does first: the composition under way
// is abandoned (no picture of it reaches the desktop from now on) and waited
// for at most `bound`. True when none runs any more; false when it still
// runs, which StopDrawingThread then answers. GUI thread only.
bool AbandonComposition(std::chrono::milliseconds bound = kExitCompositionWait);

// Ends the drawing thread after abandoning what it does, waiting at most
// `bound`. False when it still runs: the process must then end without
// destroying what a composition uses (Qt's fonts and painters). GUI thread,
// after the event loop; also run when the application object goes.
bool StopDrawingThread(std::chrono::milliseconds bound);

// Runs on the drawing thread at every stopping point of every composition
// queued from now on; empty for none. For tests that hold a composition.
void SetCompositionStageHook(CompositionControl::StageHook hook);

} // namespace dw
