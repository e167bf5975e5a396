#pragma once

// The Windows calls of dwKiller, free of Qt: finding the planner's window by
// its title and asking it to end, waiting for its process, listing and ending
// this user's processes by executable name, and the desktop wallpaper
// registry values with the call that makes the shell apply them. Strings are
// UTF-16, as the wide-character Win32 functions take them. Every call that can
// fail says why in `error` (may be null) and never reports a failure as done.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dw::platform::win {

// An HWND as a number, so that callers need not include <windows.h>; 0 is none.
using WindowHandle = std::uintptr_t;
using ProcessId = std::uint32_t;

// ---- Top-level windows

struct FoundWindow
{
    WindowHandle window = 0;
    ProcessId process = 0;
};

// Every top-level window of this desktop, shown or hidden, whose title
// equals `title` ignoring letter case (as FindWindow compares titles), in Z
// order. The titles are read without sending the windows a message, so a
// window whose thread hangs cannot hang the caller.
std::vector<FoundWindow> FindTopLevelWindows(const std::wstring& title);

// Those of them that belong to processes of the current user.
std::vector<FoundWindow> FindOwnTopLevelWindows(const std::wstring& title);

enum class WindowRequest
{
    Quit,  // WM_QUIT: ends the message loop of the window's thread at once
    Close, // WM_CLOSE: the window's own close handling runs
};

bool PostToWindow(WindowHandle window, WindowRequest request, std::wstring* error);

// ---- Processes

struct ProcessEntry
{
    ProcessId id = 0;
    std::wstring exeName; // file name of the executable, as the snapshot gives it
};

// Every process the Tool Help snapshot shows, of any user.
bool SnapshotProcesses(std::vector<ProcessEntry>* processes, std::wstring* error);

// The security identifier, as text ("S-1-5-21-..."), of the user this process
// runs as; of the process `id`; empty when its token cannot be read.
std::wstring CurrentUserSid();
std::wstring ProcessUserSid(ProcessId id);

// `exeName` names the process: it equals the file name of its executable or,
// when it holds a backslash, the executable's full path, ignoring letter case.
// `imagePath` may be empty when the path could not be read.
bool ExeNameMatches(const std::wstring& exeName, const std::wstring& fileName,
                    const std::wstring& imagePath);

// The processes of the user `userSid` named `exeName`; a process whose owner
// cannot be read is nobody's. This process is listed when it matches. When
// the processes cannot be listed at all, the list is empty and `error` (may
// be null) says why.
std::vector<ProcessId> FindProcessesOf(const std::wstring& exeName, const std::wstring& userSid,
                                       std::wstring* error = nullptr);
std::vector<ProcessId> FindOwnProcesses(const std::wstring& exeName, std::wstring* error = nullptr);

enum class WaitResult
{
    Ended,      // the process has ended
    TimedOut,   // it still runs after the time-out
    NotRunning, // no process has that id
    Failed,     // it could not be waited for (see the error)
};

WaitResult WaitForProcessEnd(ProcessId id, std::uint32_t timeoutMs, std::wstring* error);

// Terminates the process with exit code 0 and waits up to `timeoutMs` for it
// to be gone, so that what the caller does next never meets it.
bool EndProcess(ProcessId id, std::uint32_t timeoutMs, std::wstring* error);

// Ends every process of `userSid` named `exeName` except this one. The owner
// is checked on the same handle that terminates, so a process id reused by
// another user's process in between is never ended. Returns how many ended;
// one line per process that was the user's and could not be ended, or about
// why the processes could not be listed, goes to `errors` (may be null).
int EndProcessesOf(const std::wstring& exeName, const std::wstring& userSid,
                   std::uint32_t timeoutMs, std::vector<std::wstring>* errors);
int EndOwnProcesses(const std::wstring& exeName, std::uint32_t timeoutMs,
                    std::vector<std::wstring>* errors);

// ---- Stopping a program through its window

struct StopOutcome
{
    enum class Result
    {
        NoWindow, // no window of this user has the title; nothing to stop
        Ended,    // the window's process ended within the time-out
        TimedOut, // it was asked and still runs
        Failed,   // it could not be asked or waited for (see error)
    };
    Result result = Result::NoWindow;
    ProcessId process = 0;
    std::wstring error;
};

// What dwKiller does to end the planner: finds this user's first top-level
// window titled `title`, opens its process before asking (so the wait is on
// that process even if its id is reused), posts `request` and waits up to
// `timeoutMs` for the process to end. It never waits longer, so a planner
// that does not answer cannot keep the caller from going on.
StopOutcome StopWindowOwner(const std::wstring& title, WindowRequest request,
                            std::uint32_t timeoutMs);

// ---- Desktop wallpaper (HKEY_CURRENT_USER\Control Panel\Desktop)

// The longest picture path the set-wallpaper call takes (MAX_PATH less the
// terminating zero).
constexpr std::size_t kMaxWallpaperPath = 259;

struct WallpaperValues
{
    // Each REG_SZ value as stored; empty optional when the value is absent.
    std::optional<std::wstring> wallpaper;
    std::optional<std::wstring> wallpaperStyle;
    std::optional<std::wstring> tileWallpaper;
};

// Reads the three values. A value of another type than a string, or longer
// than any path, is an error rather than a guess.
bool ReadWallpaperValues(WallpaperValues* values, std::wstring* error);

// Writes "Wallpaper" = `path`, "TileWallpaper" = "0", "WallpaperStyle" = "2"
// (stretched), in this order, creating the key when it is missing.
bool WriteWallpaperValues(const std::wstring& path, std::wstring* error);

// SystemParametersInfoW(SPI_SETDESKWALLPAPER) with `path`, writing the
// setting to the user profile and telling every window of the change.
bool ApplyWallpaper(const std::wstring& path, std::wstring* error);

// Puts the picture `path` on the desktop, stretched and not tiled: the three
// values, then the set-wallpaper call. The path must be absolute and fit the
// call; a path that does not is refused before anything is written.
bool SetStretchedWallpaper(const std::wstring& path, std::wstring* error);

// Why a picture path cannot be handed to the set-wallpaper call; empty when it
// can.
std::wstring WallpaperPathProblem(const std::wstring& path);

// ---- Messages

// The system's text for a Win32 error code, with the code.
std::wstring Win32ErrorText(unsigned long code);

} // namespace dw::platform::win
