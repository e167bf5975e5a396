#include "wallpaper/TDrawTH.h"

#include "common/DwError.h"
#include "logging/ErrLog.h"
#include "wallpaper/DrawState.h"
#include "wallpaper/WallpaperAccess.h"
#include "wallpaper/WeekComposer.h"

#include <QCoreApplication>

namespace dw {
namespace {

bool Start(const TDeskWeek& store, bool forShownBlocks, std::function<void()> termProc)
{
    if (!DrawIdle)
        return false;
    DrawIdle = false;
    TDrawTH::Create(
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
        DesktopWallpaperInUse(), WeekComposer::shared());
    return true;
}

} // namespace

TDrawTH::TDrawTH(CompositionInput input, std::shared_ptr<platform::DesktopWallpaper> desktop,
                 WeekComposer& composer)
    : JSON(std::move(input)), m_desktop(std::move(desktop)), m_composer(composer)
{
}

TDrawTH* TDrawTH::Create(CompositionInput input, std::function<void()> TermProc,
                         std::shared_ptr<platform::DesktopWallpaper> desktop,
                         WeekComposer& composer)
{
    auto* thread = new TDrawTH(std::move(input), std::move(desktop), composer);
    // The thread object lives on the caller's thread, so these run there,
    // queued after the work has ended.
    connect(thread, &QThread::finished, thread, [thread, TermProc = std::move(TermProc)] {
        if (TermProc)
            TermProc();
        thread->deleteLater();
    });
    thread->start();
    return thread;
}

void TDrawTH::run()
{
    Execute();
}

void TDrawTH::Execute()
{
    try {
        m_composer.DrawHTML(JSON, m_desktop);
    } catch (const std::exception& e) {
        WriteErrLog(QStringLiteral("TDrawTH.Execute: ") + errorText(e));
    } catch (...) {
        WriteErrLog(QStringLiteral("TDrawTH.Execute: unknown error"));
    }
}

void DrawTerm()
{
    DrawIdle = true;
}

bool StartComposition(const TDeskWeek& store, std::function<void()> termProc)
{
    if (!ShowBlocksFlag)
        return false;
    return Start(store, true, std::move(termProc));
}

bool StartCompositionEvenIfHidden(const TDeskWeek& store, std::function<void()> termProc)
{
    return Start(store, false, std::move(termProc));
}

void WaitForCompositionToEnd()
{
    // The end notification is queued to this thread, so events are processed
    // until it has run.
    while (!DrawIdle)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

} // namespace dw
