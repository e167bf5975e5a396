// The Windows calls of dwKiller against the real Win32 API (under Wine in CI):
// the desktop wallpaper registry values and the set-wallpaper call, the
// process snapshot with its owner check and ending processes, and finding a
// window by its title and asking it to end.

#include "WinCheck.h"
#include "platform/windows/WinStopperPlatform.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>
#include <windows.h>

using namespace dw::platform::win;

// One suite for the whole program, created on the first call; wmain registers the tests in it, and
// the tests name their data rows through it.
wincheck::Suite& wincheck::Tests()
{
    static Suite suite;
    return suite;
}

namespace {

// Per-user desktop settings under HKEY_CURRENT_USER, where the wallpaper values are read and
// planted.
const wchar_t kDesktopKey[] = L"Control Panel\\Desktop";
// The helper program that Child starts from the same folder as this test program.
const wchar_t kChildExe[] = L"win_test_child.exe";
// The well-known SID of the LocalSystem account: a user other than the test's.
const wchar_t kLocalSystemSid[] = L"S-1-5-18";
// How long a test waits for something that takes milliseconds; it fails
// rather than hangs when that never happens.
constexpr DWORD kPatience = 30000;

std::wstring OwnExePath()
{
    // The buffer is sized to MAX_PATH and then cut to the length GetModuleFileNameW reports; a
    // null module handle means this program's own executable.
    std::wstring path(MAX_PATH, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), MAX_PATH);
    path.resize(length);
    return path;
}

std::wstring FileNameOf(const std::wstring& path)
{
    // Both slash kinds count: "C:\t\a.exe" gives "a.exe", and a name without any slash comes back
    // unchanged.
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::wstring FolderOf(const std::wstring& path)
{
    // "C:\t\a.exe" gives "C:\t"; a name without any slash gives an empty folder.
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

std::wstring TempFolder()
{
    wchar_t buffer[MAX_PATH + 1] = {};
    // GetTempPathW returns the folder with a trailing backslash, such as "C:\temp\"; dropping it
    // lets callers append "\" and a name without doubling the backslash.
    const DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
    std::wstring folder(buffer, length);
    if (!folder.empty() && folder.back() == L'\\')
        folder.pop_back();
    return folder;
}

// A 1x1 24-bit BMP, enough for the desktop to take as a picture.
std::wstring WriteTinyBmp(const std::wstring& name)
{
    const unsigned char bmp[] = {
        'B',  'M',  58,   0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,                       // file header
        40,   0,    0,    0, 1, 0, 0, 0, 1, 0, 0,  0, 1, 0, 24, 0, 0, 0, 0, 0, 4, // info header
        0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0, 0,    //
        0x20, 0x40, 0x80, 0};                                                     // one pixel
    // The file goes into the temp folder, and CREATE_ALWAYS replaces any earlier file of that
    // name. A failed open or a short write is recorded by CHECK, but the path is still returned.
    const std::wstring path = TempFolder() + L"\\" + name;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    const bool ok = file != INVALID_HANDLE_VALUE &&
                    WriteFile(file, bmp, sizeof(bmp), &written, nullptr) && written == sizeof(bmp);
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    CHECK(ok);
    return path;
}

std::wstring Shown(const std::optional<std::wstring>& value)
{
    // Renders a missing value as <absent> so that CHECK_EQ output can tell it apart from an empty
    // string.
    return value ? *value : L"<absent>";
}

WallpaperValues ReadValues()
{
    WallpaperValues values;
    std::wstring error;
    // Any read error fails the calling test, through both the error text and the result.
    const bool ok = ReadWallpaperValues(&values, &error);
    CHECK_EQ(error, L"");
    CHECK(ok);
    return values;
}

void SetRawValue(const wchar_t* name, DWORD type, const void* data, DWORD bytes)
{
    // RegCreateKeyExW also creates the Desktop key if it is missing; the raw type and byte count
    // let tests plant values of the wrong type or without a terminating zero.
    HKEY key = nullptr;
    CHECK(RegCreateKeyExW(HKEY_CURRENT_USER, kDesktopKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                          &key, nullptr) == ERROR_SUCCESS);
    CHECK(RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), bytes) ==
          ERROR_SUCCESS);
    RegCloseKey(key);
}

void DeleteWallpaperValues()
{
    HKEY key = nullptr;
    // Does nothing when the key cannot be opened, and values that do not exist are passed over
    // because the result of RegDeleteValueW is not checked.
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kDesktopKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
        return;
    for (const wchar_t* name : {L"Wallpaper", L"WallpaperStyle", L"TileWallpaper"})
        RegDeleteValueW(key, name);
    RegCloseKey(key);
}

// A child process of the stand-in program, ended when the test is done with it.
class Child
{
public:
    explicit Child(const std::wstring& arguments)
    {
        // The child executable is looked for beside this test program. Its quoted path plus the
        // arguments form the command line, which CreateProcessW requires to be writable, hence
        // commandLine.data().
        const std::wstring exe = FolderOf(OwnExePath()) + L"\\" + kChildExe;
        std::wstring commandLine = L"\"" + exe + L"\" " + arguments;
        STARTUPINFOW startup = {};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION info = {};
        if (CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                           nullptr, &startup, &info)) {
            // The thread handle is not needed; the process handle is kept for running, exitCode
            // and the destructor.
            CloseHandle(info.hThread);
            m_process = info.hProcess;
            m_id = info.dwProcessId;
        }
        CHECK(m_process != nullptr);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child()
    {
        if (!m_process)
            return;
        // Only a process that is still running is ended, with exit code 99, so a child the test
        // has already ended keeps its own exit code for exitCode.
        if (WaitForSingleObject(m_process, 0) == WAIT_TIMEOUT)
            TerminateProcess(m_process, 99);
        CloseHandle(m_process);
    }

    ProcessId id() const { return m_id; }
    // A zero-time wait that returns WAIT_TIMEOUT means the process has not ended yet; after
    // forget, the null handle makes this false.
    bool running() const { return m_process && WaitForSingleObject(m_process, 0) == WAIT_TIMEOUT; }
    DWORD exitCode() const
    {
        DWORD code = 12345;
        GetExitCodeProcess(m_process, &code);
        return code;
    }
    // Lets go of the process handle, so that the process object can go once it ends.
    void forget()
    {
        CloseHandle(m_process);
        m_process = nullptr;
    }

private:
    HANDLE m_process = nullptr;
    ProcessId m_id = 0;
};

// Polls until `ready` holds; false when it still does not after kPatience.
template <typename Condition> bool WaitUntil(Condition ready)
{
    // Polls every 20 ms, about 1500 times within kPatience, with one last check after the final
    // sleep.
    for (DWORD waited = 0; waited < kPatience; waited += 20) {
        if (ready())
            return true;
        Sleep(20);
    }
    return ready();
}

bool Contains(const std::vector<ProcessId>& ids, ProcessId id)
{
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// ---- Wallpaper registry values

void WallpaperValuesReadBackAfterWrite()
{
    struct Row
    {
        const wchar_t* name;
        std::wstring path;
    };
    // The last row is built to length: "C:\" (3 characters), kMaxWallpaperPath - 7 x's and ".bmp"
    // (4) add up to exactly kMaxWallpaperPath characters.
    const std::vector<Row> rows = {
        {L"plain path", L"C:\\users\\Public\\DeskWeek\\WppOld.bmp"},
        {L"spaces and Cyrillic", L"C:\\users\\Мария\\Мои рисунки\\старые обои.bmp"},
        {L"network share", L"\\\\server\\pictures\\WppOld.bmp"},
        {L"longest path the desktop takes",
         L"C:\\" + std::wstring(kMaxWallpaperPath - 7, L'x') + L".bmp"},
    };
    for (const Row& row : rows) {
        wincheck::Tests().row(row.name);
        // Values the write must replace, one of them of the wrong kind.
        const DWORD tiled = 1;
        SetRawValue(L"TileWallpaper", REG_DWORD, &tiled, sizeof(tiled));
        std::wstring error;
        CHECK(WriteWallpaperValues(row.path, &error));
        CHECK_EQ(error, L"");
        const WallpaperValues values = ReadValues();
        CHECK_EQ(Shown(values.wallpaper), row.path);
        CHECK_EQ(Shown(values.wallpaperStyle), L"2");
        CHECK_EQ(Shown(values.tileWallpaper), L"0");
    }
}

void MissingValuesReadAsAbsent()
{
    // Missing values read as empty optionals with no error, not as empty strings.
    DeleteWallpaperValues();
    const WallpaperValues values = ReadValues();
    CHECK(!values.wallpaper);
    CHECK(!values.wallpaperStyle);
    CHECK(!values.tileWallpaper);
}

void StoredValuesOfOddShapes()
{
    // A string stored without its terminating zero reads as exactly its text.
    const wchar_t unterminated[] = {L'C', L':', L'\\', L'a', L'.', L'b', L'm', L'p'};
    SetRawValue(L"Wallpaper", REG_SZ, unterminated, sizeof(unterminated));
    CHECK_EQ(Shown(ReadValues().wallpaper), L"C:\\a.bmp");

    // A number where a string belongs is an error naming the value, not a guess.
    const DWORD style = 2;
    SetRawValue(L"WallpaperStyle", REG_DWORD, &style, sizeof(style));
    WallpaperValues values;
    std::wstring error;
    CHECK(!ReadWallpaperValues(&values, &error));
    CHECK(error.find(L"WallpaperStyle") != std::wstring::npos);
    CHECK(error.find(L"not a string") != std::wstring::npos);

    // A value far longer than any path is refused rather than read.
    const std::wstring huge(40000, L'x');
    SetRawValue(L"WallpaperStyle", REG_SZ, huge.c_str(),
                static_cast<DWORD>((huge.size() + 1) * sizeof(wchar_t)));
    error.clear();
    CHECK(!ReadWallpaperValues(&values, &error));
    CHECK(error.find(L"WallpaperStyle") != std::wstring::npos);
    // Removes the odd values so later tests do not read them.
    DeleteWallpaperValues();
}

void PathsTheDesktopCannotTakeAreRefused()
{
    struct Row
    {
        const wchar_t* name;
        std::wstring path;
        const wchar_t* reason;
    };
    const std::vector<Row> rows = {
        {L"empty", L"", L"no picture path"},
        {L"relative", L"WppOld.bmp", L"not absolute"},
        {L"relative to a drive", L"C:WppOld.bmp", L"not absolute"},
        {L"one character too long", L"C:\\" + std::wstring(kMaxWallpaperPath - 6, L'x') + L".bmp",
         L"at most 259"},
        {L"zero inside", std::wstring(L"C:\\a\0b.bmp", 10), L"zero character"},
    };
    const std::wstring kept = WriteTinyBmp(L"kept.bmp");
    for (const Row& row : rows) {
        wincheck::Tests().row(row.name);
        std::wstring error;
        // Each row starts from a valid stored path, so the check at the end of the loop can show
        // that a refused path wrote nothing.
        CHECK(WriteWallpaperValues(kept, &error));
        CHECK(!WallpaperPathProblem(row.path).empty());
        // Both the write-and-apply call and the apply-only call must refuse the path with the
        // reason that WallpaperPathProblem finds.
        CHECK(!SetStretchedWallpaper(row.path, &error));
        CHECK(error.find(row.reason) != std::wstring::npos);
        error.clear();
        CHECK(!ApplyWallpaper(row.path, &error));
        CHECK(error.find(row.reason) != std::wstring::npos);
        // Nothing was written.
        CHECK_EQ(Shown(ReadValues().wallpaper), kept);
    }
}

void SetWallpaperCallUpdatesTheRegistry()
{
    const std::wstring first = WriteTinyBmp(L"WppOld.bmp");
    const std::wstring second = WriteTinyBmp(L"Другая картинка.bmp");
    // The values are cleared first and a wrong-type TileWallpaper is planted, so the values read
    // below come from this call alone.
    DeleteWallpaperValues();
    const DWORD tiled = 1;
    SetRawValue(L"TileWallpaper", REG_DWORD, &tiled, sizeof(tiled));

    std::wstring error;
    CHECK(SetStretchedWallpaper(first, &error));
    CHECK_EQ(error, L"");
    WallpaperValues values = ReadValues();
    CHECK_EQ(Shown(values.wallpaper), first);
    CHECK_EQ(Shown(values.wallpaperStyle), L"2");
    CHECK_EQ(Shown(values.tileWallpaper), L"0");

    // The call alone, with nothing written before it, stores the new path.
    CHECK(ApplyWallpaper(second, &error));
    CHECK_EQ(error, L"");
    CHECK_EQ(Shown(ReadValues().wallpaper), second);
    // SPI_GETDESKWALLPAPER reads back the path the system now uses; MAX_PATH wide characters are
    // enough because every path here is short.
    wchar_t shown[MAX_PATH] = {};
    CHECK(SystemParametersInfoW(SPI_GETDESKWALLPAPER, MAX_PATH, shown, 0));
    CHECK_EQ(std::wstring(shown), second);
}

// ---- Processes

void ExeNamesMatchLikeTheSystem()
{
    struct Row
    {
        const wchar_t* name;
        const wchar_t* wanted;
        const wchar_t* fileName;
        const wchar_t* imagePath;
        bool matches;
    };
    // Without a path, names must match whole and in any letter case. A wanted full path is
    // compared with the image path, also ignoring case, and an empty image path never matches it.
    // An empty wanted name matches nothing.
    const std::vector<Row> rows = {
        {L"same name", L"Updater.exe", L"Updater.exe", L"", true},
        {L"other letter case", L"updater.EXE", L"Updater.exe", L"", true},
        {L"name without extension", L"Updater", L"Updater.exe", L"", false},
        {L"longer file name", L"Updater.exe", L"Updater.exe.old", L"", false},
        {L"name inside another", L"dater.exe", L"Updater.exe", L"", false},
        {L"full path, other case", L"C:\\Apps\\DeskWeek\\Updater.exe", L"Updater.exe",
         L"c:\\apps\\deskweek\\UPDATER.exe", true},
        {L"full path, other folder", L"C:\\Apps\\DeskWeek\\Updater.exe", L"Updater.exe",
         L"C:\\Other\\Updater.exe", false},
        {L"full path, path unreadable", L"C:\\Apps\\DeskWeek\\Updater.exe", L"Updater.exe", L"",
         false},
        {L"empty name", L"", L"", L"", false},
    };
    for (const Row& row : rows) {
        wincheck::Tests().row(row.name);
        CHECK_EQ(ExeNameMatches(row.wanted, row.fileName, row.imagePath), row.matches);
    }
}

void SnapshotShowsThisProgram()
{
    std::vector<ProcessEntry> processes;
    std::wstring error;
    CHECK(SnapshotProcesses(&processes, &error));
    CHECK_EQ(error, L"");
    const std::wstring ownName = FileNameOf(OwnExePath());
    // This process's entry is found by its id, and its exe name must match this program's file
    // name.
    const auto self =
        std::find_if(processes.begin(), processes.end(),
                     [](const ProcessEntry& entry) { return entry.id == GetCurrentProcessId(); });
    CHECK(self != processes.end());
    if (self != processes.end())
        CHECK(ExeNameMatches(ownName, self->exeName, L""));

    const std::wstring user = CurrentUserSid();
    // rfind at position 0 tests for the "S-1-" prefix of a textual SID. The test must not run as
    // LocalSystem, or the other-user checks in the next test would prove nothing.
    CHECK_EQ(user.rfind(L"S-1-", 0), std::size_t(0));
    CHECK(user != kLocalSystemSid);
    error.clear();
    // Matching by file name and by full path both find this process.
    CHECK(Contains(FindOwnProcesses(ownName, &error), GetCurrentProcessId()));
    CHECK_EQ(error, L"");
    CHECK(Contains(FindOwnProcesses(OwnExePath()), GetCurrentProcessId()));
    // The whole path of another folder names another program.
    CHECK(!Contains(FindOwnProcesses(L"C:\\nowhere\\" + ownName), GetCurrentProcessId()));
}

void ChildProcessesFoundAndEnded()
{
    Child first(L"wait");
    Child second(L"wait");
    CHECK(first.running() && second.running());

    // Found by name in any letter case, as this user's.
    const std::vector<ProcessId> found = FindOwnProcesses(L"WIN_TEST_CHILD.EXE");
    CHECK(Contains(found, first.id()));
    CHECK(Contains(found, second.id()));
    CHECK_EQ(ProcessUserSid(first.id()), CurrentUserSid());

    // To another user they are not theirs: neither listed nor ended.
    CHECK(FindProcessesOf(kChildExe, kLocalSystemSid).empty());
    CHECK_EQ(EndProcessesOf(kChildExe, kLocalSystemSid, kPatience, nullptr), 0);
    CHECK(first.running() && second.running());

    // This user's: every one of them ends, with exit code 0, and this
    // program, asked to end its own kind, spares itself.
    std::vector<std::wstring> errors;
    // The result counts the processes ended: 2 for the children here, and 0 below for this
    // program's own exe, whose only match is this process, which is skipped.
    CHECK_EQ(EndOwnProcesses(kChildExe, kPatience, &errors), 2);
    CHECK(errors.empty());
    CHECK(!first.running() && !second.running());
    CHECK_EQ(first.exitCode(), DWORD(0));
    CHECK(FindOwnProcesses(kChildExe).empty());
    CHECK_EQ(EndOwnProcesses(FileNameOf(OwnExePath()), kPatience, &errors), 0);
    CHECK(errors.empty());
}

void WaitingForAProcess()
{
    Child child(L"wait");
    std::wstring error;
    // A 50 ms wait on a running child times out.
    CHECK_EQ(WaitForProcessEnd(child.id(), 50, &error), WaitResult::TimedOut);
    CHECK(EndProcess(child.id(), kPatience, &error));
    CHECK_EQ(error, L"");
    // Still known while its creator holds a handle, and ended.
    CHECK_EQ(WaitForProcessEnd(child.id(), kPatience, &error), WaitResult::Ended);
    // Ending a process that has just ended is no failure: it is gone, as asked.
    CHECK(EndProcess(child.id(), kPatience, &error));
    CHECK_EQ(error, L"");
    // Once nobody holds it, the system may drop the process object at once
    // (no such process) or a little later (ended); either says it is over.
    const ProcessId gone = child.id();
    child.forget();
    // With the handle closed, the id alone must still report the process as over.
    const WaitResult after = WaitForProcessEnd(gone, kPatience, &error);
    CHECK(after == WaitResult::Ended || after == WaitResult::NotRunning);

    // No such process: nothing to end, said so.
    const ProcessId none = 0x7FFFFFF0;
    CHECK_EQ(WaitForProcessEnd(none, 0, &error), WaitResult::NotRunning);
    error.clear();
    CHECK(!EndProcess(none, kPatience, &error));
    CHECK(error.find(L"cannot open process") != std::wstring::npos);
    CHECK(ProcessUserSid(none).empty());
}

// ---- Windows

LRESULT CALLBACK TestWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Destroying the window posts WM_QUIT, which ends RunWindowThread's loop with exit code 1. A
    // WM_CLOSE left to DefWindowProcW destroys the window and so also ends up here.
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// Passed to RunWindowThread by pointer. It lives on the caller's stack, which outlasts the thread
// because each caller waits for the thread or terminates it before moving on.
struct WindowThreadStart
{
    const wchar_t* title;
    bool visible;
};

// Makes a top-level window and runs its loop; the thread's exit code is 1
// when the loop ended through WM_QUIT.
DWORD WINAPI RunWindowThread(void* parameter)
{
    const auto* start = static_cast<const WindowThreadStart*>(parameter);
    // The window belongs to this thread, so its messages arrive through this loop. The exit codes
    // are 2 when no window could be made, 1 after WM_QUIT, and 3 when GetMessageW reports an error
    // with -1.
    HWND window = CreateWindowExW(0, L"DwTestWindow", start->title, WS_OVERLAPPEDWINDOW, 0, 0, 300,
                                  200, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!window)
        return 2;
    if (start->visible)
        ShowWindow(window, SW_SHOWNORMAL);
    MSG message;
    BOOL got;
    while ((got = GetMessageW(&message, nullptr, 0, 0)) > 0)
        DispatchMessageW(&message);
    return got == 0 ? 1 : 3;
}

void RegisterTestWindowClass()
{
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = TestWindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"DwTestWindow";
    // Both window tests call this; the second registration fails because the class already exists,
    // and its result is not checked.
    RegisterClassW(&windowClass);
}

void WindowFoundByTitle()
{
    struct Row
    {
        const wchar_t* query;
        bool found;
    };
    // Titles must match whole and in any letter case: a trailing space, a prefix, a longer title,
    // an empty title or a different one all find nothing.
    const std::vector<Row> rows = {
        {L"DeskWeek", true}, {L"deskWeek", true},   {L"DESKWEEK", true}, {L"DeskWeek ", false},
        {L"Desk", false},    {L"DeskWeek2", false}, {L"", false},        {L"Планер", false},
    };
    RegisterTestWindowClass();
    // A hidden window and a shown one must both be found.
    for (const bool visible : {false, true}) {
        WindowThreadStart start{L"DeskWeek", visible};
        HANDLE thread = CreateThread(nullptr, 0, RunWindowThread, &start, 0, nullptr);
        // Waits until the new thread's window exists before any lookup.
        CHECK(WaitUntil([] { return !FindTopLevelWindows(L"DeskWeek").empty(); }));
        for (const Row& row : rows) {
            wincheck::Tests().row(std::wstring(visible ? L"shown, " : L"hidden, ") + row.query);
            const std::vector<FoundWindow> windows = FindTopLevelWindows(row.query);
            CHECK_EQ(!windows.empty(), row.found);
            if (!windows.empty()) {
                // The window must be this process's only match.
                CHECK_EQ(windows.front().process, GetCurrentProcessId());
                CHECK_EQ(windows.size(), std::size_t(1));
            }
            CHECK_EQ(!FindOwnTopLevelWindows(row.query).empty(), row.found);
        }
        // Closing the window ends the thread's loop so the wait below can finish, and the next
        // pass then makes a fresh window.
        const std::vector<FoundWindow> windows = FindTopLevelWindows(L"DeskWeek");
        if (!windows.empty())
            CHECK(PostToWindow(windows.front().window, WindowRequest::Close, nullptr));
        CHECK(WaitForSingleObject(thread, kPatience) == WAIT_OBJECT_0);
        CloseHandle(thread);
    }
}

void PostedRequestEndsTheWindowsLoop()
{
    struct Row
    {
        const wchar_t* name;
        WindowRequest request;
    };
    const std::vector<Row> rows = {{L"quit", WindowRequest::Quit},
                                   {L"close", WindowRequest::Close}};
    RegisterTestWindowClass();
    for (const Row& row : rows) {
        wincheck::Tests().row(row.name);
        WindowThreadStart start{L"Планер недели", false};
        HANDLE thread = CreateThread(nullptr, 0, RunWindowThread, &start, 0, nullptr);
        CHECK(WaitUntil([] { return !FindTopLevelWindows(L"Планер недели").empty(); }));
        const std::vector<FoundWindow> windows = FindTopLevelWindows(L"Планер недели");
        CHECK_EQ(windows.size(), std::size_t(1));
        // Without the window nothing could end the loop, so the thread is terminated to keep the
        // next row from finding two windows.
        if (windows.empty()) {
            TerminateThread(thread, 9);
            CloseHandle(thread);
            continue;
        }
        std::wstring error;
        CHECK(PostToWindow(windows.front().window, row.request, &error));
        CHECK_EQ(error, L"");
        CHECK(WaitForSingleObject(thread, kPatience) == WAIT_OBJECT_0);
        DWORD exitCode = 0;
        GetExitCodeThread(thread, &exitCode);
        // Exit code 1 shows that the loop ended through WM_QUIT, for both kinds of request.
        CHECK_EQ(exitCode, DWORD(1));
        CloseHandle(thread);
        // The thread's end takes its window with it.
        CHECK(FindTopLevelWindows(L"Планер недели").empty());
    }
    // A window that is gone cannot be posted to, and says so.
    std::wstring error;
    // A window value the test takes to name no window.
    CHECK(!PostToWindow(0x7FFF0, WindowRequest::Quit, &error));
    CHECK(!error.empty());
}

void StoppingAnotherProgramThroughItsWindow()
{
    struct Row
    {
        const wchar_t* name;
        WindowRequest request;
    };
    const std::vector<Row> rows = {{L"quit", WindowRequest::Quit},
                                   {L"close", WindowRequest::Close}};
    for (const Row& row : rows) {
        wincheck::Tests().row(row.name);
        // The child shows a window with this title, and the lower-case query below must still find
        // it.
        Child planner(L"window DeskWeekStopTest");
        CHECK(WaitUntil([] { return !FindOwnTopLevelWindows(L"deskweekstoptest").empty(); }));
        // The outcome must report that the owning process ended, which process it was, and no
        // error.
        const StopOutcome outcome = StopWindowOwner(L"deskweekstoptest", row.request, kPatience);
        CHECK_EQ(outcome.result, StopOutcome::Result::Ended);
        CHECK_EQ(outcome.process, planner.id());
        CHECK_EQ(outcome.error, L"");
        CHECK(!planner.running());
        CHECK_EQ(planner.exitCode(), DWORD(0));
    }

    // A program that reads no messages is asked, waited for no longer than
    // the time-out, and can then be ended.
    wincheck::Tests().row(L"hung");
    Child hung(L"hang DeskWeekHungTest");
    CHECK(WaitUntil([] { return !FindOwnTopLevelWindows(L"DeskWeekHungTest").empty(); }));
    // The 200 ms time-out runs out because this child reads no messages; it is still running
    // afterwards and has to be ended separately.
    const StopOutcome outcome = StopWindowOwner(L"DeskWeekHungTest", WindowRequest::Quit, 200);
    CHECK_EQ(outcome.result, StopOutcome::Result::TimedOut);
    CHECK_EQ(outcome.process, hung.id());
    CHECK(hung.running());
    CHECK(EndProcess(hung.id(), kPatience, nullptr));
    CHECK(!hung.running());

    wincheck::Tests().row(L"no window");
    // When no window matches, the result is NoWindow with process id 0.
    const StopOutcome none = StopWindowOwner(L"No Such Window Title", WindowRequest::Quit, 200);
    CHECK_EQ(none.result, StopOutcome::Result::NoWindow);
    CHECK_EQ(none.process, ProcessId(0));
}

} // namespace

int wmain()
{
    // The value that run returns becomes the program's exit code.
    auto& tests = wincheck::Tests();
    tests.add("wallpaper values read back after a write", WallpaperValuesReadBackAfterWrite);
    tests.add("missing wallpaper values read as absent", MissingValuesReadAsAbsent);
    tests.add("stored values of odd shapes", StoredValuesOfOddShapes);
    tests.add("paths the desktop cannot take are refused", PathsTheDesktopCannotTakeAreRefused);
    tests.add("the set-wallpaper call updates the registry", SetWallpaperCallUpdatesTheRegistry);
    tests.add("exe names match like the system's", ExeNamesMatchLikeTheSystem);
    tests.add("the snapshot shows this program", SnapshotShowsThisProgram);
    tests.add("child processes found and ended", ChildProcessesFoundAndEnded);
    tests.add("waiting for a process", WaitingForAProcess);
    tests.add("a window found by its title", WindowFoundByTitle);
    tests.add("a posted request ends the window's loop", PostedRequestEndsTheWindowsLoop);
    tests.add("stopping another program through its window",
              StoppingAnotherProgramThroughItsWindow);
    return tests.run();
}
