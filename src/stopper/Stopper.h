#pragma once

#include "stopper/StopMode.h"

#include <QString>
#include <functional>
#include <memory>

namespace dw::platform {
class DesktopWallpaper;
class ProcessTools;
} // namespace dw::platform

namespace dw::stopper {

// Where dwKiller finds the planner it stops and what it puts back.
struct StopperSetup
{
    QString channelName;             // the instance channel of this user's planner and profile
    QString programFolder;           // the folder of deskWeek (dwKiller's own)
    QString oldWallpaper;            // the copy of the user's picture, WppOld.bmp
    int plannerEndTimeoutMs = 15000; // the exit command may wait for a composition
    int updaterEndTimeoutMs = 3000;  // after that an Updater is ended by force
};

// Stops the running planner, then does the work of the mode. Every failure
// goes to the error log; nothing stops the sequence.
class Stopper
{
public:
    using WallpaperFactory = std::function<std::unique_ptr<platform::DesktopWallpaper>()>;

    Stopper(platform::ProcessTools& processes, WallpaperFactory wallpaper, StopperSetup setup);

    void Run(StopMode mode);

    // Asks the planner to end and waits, up to the time-out, for its process
    // to end. For a restart it ends as in a takeover, leaving the composed
    // week on the desktop until the new planner composes it again; otherwise
    // through its exit command, which puts the user's own picture back.
    // False when no planner of this profile answered or it did not end in
    // time (logged).
    bool StopPlanner(StopMode mode);
    // Makes WppOld.bmp the desktop picture.
    void RestoreOldWallpaper();
    // Ends every Updater of this user: asked first, forced after the time-out.
    void EndUpdaters();
    // Starts deskWeek from the program folder.
    void StartPlanner();

private:
    bool WaitForChannelToClose(int timeoutMs) const;

    platform::ProcessTools& m_processes;
    WallpaperFactory m_wallpaper;
    StopperSetup m_setup;
};

} // namespace dw::stopper
