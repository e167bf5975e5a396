#pragma once

#include "platform/DesktopWallpaper.h"
#include "wallpaper/CompositionInput.h"

#include <QThread>
#include <functional>
#include <memory>

namespace dw {

class TDeskWeek;
class WeekComposer;

// The drawing thread: runs one composition (WeekComposer::DrawHTML) off the
// GUI thread and frees itself when done. Its end notification runs on the GUI
// thread after the work. An error that ends the composition is logged with
// "TDrawTH.Execute: " and the thread ends normally.
class TDrawTH final : public QThread
{
    Q_OBJECT

public:
    // Starts a composition of `input` at once, drawn by `composer` onto
    // `desktop`. `TermProc` runs on the thread of the caller (which must have
    // an event loop: the GUI thread) once the composition has ended. The
    // thread object deletes itself; the caller keeps no use for it.
    static TDrawTH* Create(CompositionInput input, std::function<void()> TermProc,
                           std::shared_ptr<platform::DesktopWallpaper> desktop,
                           WeekComposer& composer);

protected:
    void run() override;

private:
    TDrawTH(CompositionInput input, std::shared_ptr<platform::DesktopWallpaper> desktop,
            WeekComposer& composer);
    void Execute();

    const CompositionInput JSON; // the texts and settings to draw, copied at the start
    std::shared_ptr<platform::DesktopWallpaper> m_desktop;
    WeekComposer& m_composer;
};

// The end notification of a composition: sets DrawIdle back to true.
void DrawTerm();

// One tick of the redraw timer: when the blocks are shown (ShowBlocksFlag)
// and no composition runs (DrawIdle), clears DrawIdle and starts a
// composition of the displayed week of `store` on the process's desktop.
// DrawTerm and then `termProc` run on the GUI thread when it has ended.
// False when nothing was started. GUI thread only.
bool StartComposition(const TDeskWeek& store, std::function<void()> termProc = {});

// The same for a wallpaper rotation step, which composes onto its new picture
// even when the blocks are hidden; only a running composition holds it back.
bool StartCompositionEvenIfHidden(const TDeskWeek& store, std::function<void()> termProc = {});

// Processes events until a running composition has ended (DrawIdle). Every
// way out of the program calls it before the composer and the window go away.
// GUI thread only.
void WaitForCompositionToEnd();

} // namespace dw
