/*
 * Runs compositions off the GUI thread. Queue gives each composition a new CompositionControl,
 * posts the work to the worker living on this thread, and the worker posts the end notice back to
 * this object. m_running always points at the newest queued control, which is what abandon
 * reaches. Run posts any work into the same queue, so it runs after everything queued before it.
 */
#include "wallpaper/DrawingThread.h"

#include "common/DwError.h"
#include "logging/ErrLog.h"

namespace dw {

void DrawingWorker::Execute(const CompositionInput& input,
                            const std::shared_ptr<platform::DesktopWallpaper>& desktop,
                            CompositionControl& control)
{
    // Every error is logged here, so one failed composition does not stop the worker from taking
    // the next one.
    try {
        m_composer.DrawHTML(input, desktop, &control);
    } catch (const std::exception& e) {
        WriteErrLog(QStringLiteral("TDrawTH.Execute: ") + errorText(e));
    } catch (...) {
        WriteErrLog(QStringLiteral("TDrawTH.Execute: unknown error"));
    }
}

DrawingThread::DrawingThread()
{
    setObjectName(QStringLiteral("TDrawTH"));
    m_worker = new DrawingWorker;
    // Posted work waits in the queue until the thread's event loop is running.
    m_worker->moveToThread(this);
    // The worker goes with the thread's event loop.
    connect(this, &QThread::finished, m_worker, &QObject::deleteLater);
}

DrawingThread::~DrawingThread() = default;

void DrawingThread::Queue(CompositionInput input, std::function<void()> TermProc,
                          std::shared_ptr<platform::DesktopWallpaper> desktop,
                          CompositionControl::StageHook hook)
{
    // The control is shared: the posted work and m_running each hold it, and it lives until the
    // last holder drops it.
    auto control = std::make_shared<CompositionControl>(std::move(hook));
    // From here on, abandon() reaches this composition, not an earlier one still being drawn.
    m_running = control;
    QMetaObject::invokeMethod(
        m_worker,
        [this, worker = m_worker, input = std::move(input), desktop = std::move(desktop), control,
         TermProc = std::move(TermProc)] {
            worker->Execute(input, desktop, *control);
            // The end notification runs where this object lives: the GUI thread.
            QMetaObject::invokeMethod(
                this,
                [this, control, TermProc] {
                    // An older composition that ends after a newer one was queued leaves the newer
                    // control in place.
                    if (m_running == control)
                        m_running.reset();
                    if (TermProc)
                        TermProc();
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

void DrawingThread::Run(std::function<void()> work, std::function<void()> done)
{
    QMetaObject::invokeMethod(
        m_worker,
        [this, work = std::move(work), done = std::move(done)] {
            // done is posted to this object, so it runs on the thread this object belongs to, not
            // on the drawing thread.
            work();
            if (done)
                QMetaObject::invokeMethod(this, done, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

void DrawingThread::abandon()
{
    if (m_running)
        m_running->abandon();
}

} // namespace dw
