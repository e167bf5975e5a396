#pragma once

#include "wallpaper/WallpaperRotation.h"

#include <functional>
#include <memory>

namespace dw {

class MainWindow;
class SyncLogWindow;
class OptionsPage;

// The options page and the wallpaper rotation put into the main window: the
// page goes under the settings strip (setOptionsFrame), re-registers the
// session's hotkeys on OK, and the rotation runs on the session's tWppChange
// over the page's list. Made after the window and gone before it.
class OptionsSetup
{
public:
    // `logWindow` gives the sync log window "Просмотр лога" opens (null while
    // there is none).
    OptionsSetup(MainWindow& window, std::function<SyncLogWindow*()> logWindow);
    ~OptionsSetup();

    OptionsPage& frame() const { return *m_frame; }
    WallpaperRotation& rotation() const { return *m_rotation; }

private:
    MainWindow& m_window;
    OptionsPage* m_frame = nullptr; // owned by the window's page area
    std::unique_ptr<WallpaperRotation> m_rotation;
};

} // namespace dw
