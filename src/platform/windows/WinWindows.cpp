/*
 * Finds top-level windows whose title equals a given text, ignoring case, and asks the owner of
 * one of them to stop. FindTopLevelWindows walks every top-level window with EnumWindows and
 * collects matches through a TitleSearch passed as the callback context. FindOwnTopLevelWindows
 * keeps only those whose process runs as the current user. StopWindowOwner takes the first of
 * these, posts WM_CLOSE or WM_QUIT to it, and waits for its process to end.
 */
#include "platform/windows/WinHandle.h"
#include "platform/windows/WinStopperPlatform.h"

namespace dw::platform::win {

namespace {

// Titles longer than this are never the one looked for.
constexpr int kMaxTitle = 1024;

// This lives on the caller's stack for the one EnumWindows call; the callback reaches it through
// the LPARAM.
struct TitleSearch
{
    const std::wstring* title;
    std::vector<FoundWindow>* found;
};

BOOL CALLBACK CollectTitled(HWND window, LPARAM context)
{
    auto* search = reinterpret_cast<TitleSearch*>(context);
    const std::wstring& wanted = *search->title;
    // One more than the wanted length, so that a longer title is seen as longer.
    std::wstring text(wanted.size() + 2, L'\0');
    // Reads the title the system keeps; unlike GetWindowText it sends no
    // message, so a hung window cannot stop the search.
    const int length = InternalGetWindowText(window, text.data(), static_cast<int>(text.size()));
    // Example: a wanted title of "Notes" (5 characters) gives a 7-character buffer. "Notes 2" is
    // read as 6 characters and rejected, while "NOTES" matches because the comparison ignores
    // case.
    if (length == static_cast<int>(wanted.size()) &&
        CompareStringOrdinal(text.c_str(), length, wanted.c_str(), length, TRUE) == CSTR_EQUAL) {
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        search->found->push_back({reinterpret_cast<WindowHandle>(window), process});
    }
    // Returning TRUE keeps the enumeration going, so every match is collected, not only the first.
    return TRUE;
}

HWND AsHwnd(WindowHandle window)
{
    return reinterpret_cast<HWND>(window);
}

} // namespace

std::vector<FoundWindow> FindTopLevelWindows(const std::wstring& title)
{
    std::vector<FoundWindow> found;
    // An empty title is never searched, and a title longer than kMaxTitle gives no matches.
    if (title.empty() || title.size() > kMaxTitle)
        return found;
    TitleSearch search{&title, &found};
    EnumWindows(CollectTitled, reinterpret_cast<LPARAM>(&search));
    return found;
}

std::vector<FoundWindow> FindOwnTopLevelWindows(const std::wstring& title)
{
    std::vector<FoundWindow> own;
    const std::wstring user = CurrentUserSid();
    // Without the current user's SID no window counts as the user's own, so the list stays empty.
    if (user.empty())
        return own;
    for (const FoundWindow& window : FindTopLevelWindows(title)) {
        if (ProcessUserSid(window.process) == user)
            own.push_back(window);
    }
    return own;
}

bool PostToWindow(WindowHandle window, WindowRequest request, std::wstring* error)
{
    const UINT message = request == WindowRequest::Quit ? WM_QUIT : WM_CLOSE;
    if (!PostMessageW(AsHwnd(window), message, 0, 0))
        return Fail(error, L"cannot post to the window", GetLastError());
    return true;
}

StopOutcome StopWindowOwner(const std::wstring& title, WindowRequest request,
                            std::uint32_t timeoutMs)
{
    StopOutcome outcome;
    const std::vector<FoundWindow> windows = FindOwnTopLevelWindows(title);
    if (windows.empty())
        return outcome;
    // Only the first match in enumeration order is stopped, even when several windows share the
    // title.
    const FoundWindow& target = windows.front();
    outcome.process = target.process;
    // Opened before asking: once the process ends, its id may be given to another.
    UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, target.process));
    if (!process.valid()) {
        Fail(&outcome.error, L"cannot open the process of the window to wait for it",
             GetLastError());
        outcome.result = StopOutcome::Result::Failed;
        return outcome;
    }
    if (!PostToWindow(target.window, request, &outcome.error)) {
        outcome.result = StopOutcome::Result::Failed;
        return outcome;
    }
    // WAIT_OBJECT_0 means the process ended within timeoutMs. Any result other than the two
    // expected ones is reported as a failure with the system error.
    switch (WaitForSingleObject(process.get(), timeoutMs)) {
    case WAIT_OBJECT_0:
        outcome.result = StopOutcome::Result::Ended;
        break;
    case WAIT_TIMEOUT:
        outcome.result = StopOutcome::Result::TimedOut;
        break;
    default:
        Fail(&outcome.error, L"cannot wait for the process of the window", GetLastError());
        outcome.result = StopOutcome::Result::Failed;
    }
    return outcome;
}

} // namespace dw::platform::win
