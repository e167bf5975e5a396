#include "wallpaper/DrawingThread.h"

#include "common/DwError.h"
#include "logging/ErrLog.h"
#include "wallpaper/DrawState.h"
#include "wallpaper/WallpaperAccess.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

namespace dw {
namespace {

DrawingThread*& drawingThread()
{
    static DrawingThread* thread = nullptr;
    return thread;
}

CompositionControl::StageHook& stageHook()
{
    static CompositionControl::StageHook hook;
    return hook;
}

// The application object is going: a drawing thread still running then would
// outlive what it draws with.
void StopWithTheApplication()
{
    if (!StopDrawingThread(std::chrono::seconds(10)))
        WriteErrLog(QStringLiteral("TDrawTH: the drawing thread did not stop with the program"));
}

bool Start(const PlanStore& store, bool forShownBlocks, std::function<void()> termProc)
{
    if (!DrawIdle)
        return false;
    DrawIdle = false;
    DrawingThread::instance().Queue(
        TakeCompositionInput(store),
        [forShownBlocks, termProc = std::move(termProc)] {
            DrawTerm();
            // The blocks were hidden while this composition ran: the user's
            // own picture went back then, and the composed one has just
            // replaced it. Put it back again.
            if (forShownBlocks && !ShowBlocksFlag)
                RestoreUserWallpaper();
            if (termProc)
                termProc();
        },
        DesktopWallpaperInUse());
    return true;
}

} // namespace

void DrawingWorker::Execute(const CompositionInput& input,
                            const std::shared_ptr<platform::DesktopWallpaper>& desktop,
                            CompositionControl& control)
{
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
    m_worker->moveToThread(this);
    // The worker goes with the thread's event loop.
    connect(this, &QThread::finished, m_worker, &QObject::deleteLater);
}

DrawingThread::~DrawingThread() = default;

DrawingThread& DrawingThread::instance()
{
    DrawingThread*& thread = drawingThread();
    if (!thread) {
        thread = new DrawingThread;
        thread->start();
        static const bool stopsWithTheApplication = [] {
            qAddPostRoutine(StopWithTheApplication);
            return true;
        }();
        Q_UNUSED(stopsWithTheApplication);
    }
    return *thread;
}

void DrawingThread::Queue(CompositionInput input, std::function<void()> TermProc,
                          std::shared_ptr<platform::DesktopWallpaper> desktop)
{
    auto control = std::make_shared<CompositionControl>(stageHook());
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
                    if (m_running == control)
                        m_running.reset();
                    if (TermProc)
                        TermProc();
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

void DrawingThread::abandon()
{
    if (m_running)
        m_running->abandon();
}

void DrawTerm()
{
    DrawIdle = true;
}

bool StartComposition(const PlanStore& store, std::function<void()> termProc)
{
    if (!ShowBlocksFlag)
        return false;
    return Start(store, true, std::move(termProc));
}

bool StartCompositionEvenIfHidden(const PlanStore& store, std::function<void()> termProc)
{
    return Start(store, false, std::move(termProc));
}

bool WaitForCompositionToEnd(std::chrono::milliseconds bound)
{
    if (DrawIdle)
        return true;
    // The end notification is queued to this thread, so events are processed
    // until it has run; the timer ends the wait at the bound.
    QTimer bounded;
    bounded.setSingleShot(true);
    bounded.start(bound);
    while (!DrawIdle && bounded.isActive())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return DrawIdle;
}

bool AbandonComposition(std::chrono::milliseconds bound)
{
    if (DrawingThread* thread = drawingThread())
        thread->abandon();
    return WaitForCompositionToEnd(bound);
}

bool StopDrawingThread(std::chrono::milliseconds bound)
{
    DrawingThread*& thread = drawingThread();
    if (!thread)
        return true;
    thread->abandon();
    thread->quit();
    if (!thread->wait(QDeadlineTimer(bound)))
        return false;
    delete thread;
    thread = nullptr;
    return true;
}

void SetCompositionStageHook(CompositionControl::StageHook hook)
{
    stageHook() = std::move(hook);
}

} // namespace dw
