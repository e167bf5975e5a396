#pragma once

#include <QString>
#include <functional>

namespace dw::platform {

// What the choice of a wallpaper backend looks at, gathered once from the
// environment and the running processes, or written out by tests.
struct WallpaperSession
{
    QString forced;              // DESKWEEK_WALLPAPER
    QString currentDesktop;      // XDG_CURRENT_DESKTOP
    QString desktopSession;      // DESKTOP_SESSION
    bool swaySocket = false;     // SWAYSOCK is set
    bool x11Display = false;     // DISPLAY is set
    bool waylandDisplay = false; // WAYLAND_DISPLAY is set
    // Whether a process of the user with this executable name runs; asked
    // only when the variables leave the desktop open.
    std::function<bool(const QString&)> isRunning;

    static WallpaperSession FromEnvironment();
};

// The name of the backend for `session`: the forced name when there is one
// (lower-cased; it may name no backend, which the factory reports), else the
// desktop named by XDG_CURRENT_DESKTOP, DESKTOP_SESSION or SWAYSOCK, else the
// desktop whose shell runs (with a display), else "x11" on a plain X display, else "file".
QString ChooseWallpaperBackend(const WallpaperSession& session);

} // namespace dw::platform
