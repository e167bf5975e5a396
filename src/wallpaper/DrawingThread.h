#pragma once

#include "platform/DesktopWallpaper.h"
#include "wallpaper/CompositionControl.h"
#include "wallpaper/CompositionInput.h"
#include "wallpaper/WeekComposer.h"

#include <QObject>
#include <QThread>
#include <functional>
#include <memory>

namespace dw {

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

// The drawing thread of one WallpaperService: one thread for the whole run,
// started by its owner with the first composition. Work is queued to its
// DrawingWorker and runs one piece at a time, off the GUI thread; the end
// notification of each runs on the GUI thread. Between them the thread
// sleeps in its event loop.
class DrawingThread final : public QThread
{
    Q_OBJECT

public:
    DrawingThread();
    ~DrawingThread() override;

    // Queues a composition of `input` onto `desktop`. `TermProc` runs on the
    // GUI thread once it has ended, whether it applied its picture, failed
    // or was abandoned. GUI thread.
    void Queue(CompositionInput input, std::function<void()> TermProc,
               std::shared_ptr<platform::DesktopWallpaper> desktop,
               CompositionControl::StageHook hook);

    // Runs `work` on this thread after what is queued, and then `done` on
    // the GUI thread. GUI thread.
    void Run(std::function<void()> work, std::function<void()> done);

    // The composition under way, if any, sets no picture from now on. GUI thread.
    void abandon();

private:
    DrawingWorker* m_worker = nullptr;             // lives on this thread
    std::shared_ptr<CompositionControl> m_running; // GUI thread
};

} // namespace dw
