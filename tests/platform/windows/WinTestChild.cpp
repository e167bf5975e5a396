// A stand-in for the programs dwKiller stops, started by the Windows platform
// test:
//   win_test_child wait          does nothing until it is ended (60 s at most)
//   win_test_child window TITLE  shows a top-level window titled TITLE and runs
//                                its message loop; WM_CLOSE closes the window
//                                and ends the loop, WM_QUIT ends the loop
//   win_test_child hang TITLE    has such a window but never reads a message
// The exit code is 0 when the loop ended through WM_QUIT, 3 on a usage error,
// 4 when the window cannot be made.

#include <string>
#include <windows.h>

namespace {

constexpr DWORD kLongestLife = 60000;

LRESULT CALLBACK ChildWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

HWND MakeWindow(const wchar_t* title)
{
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = ChildWindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"WinTestChildWindow";
    RegisterClassW(&windowClass);
    return CreateWindowExW(0, windowClass.lpszClassName, title, WS_OVERLAPPEDWINDOW, 0, 0, 200, 100,
                           nullptr, nullptr, windowClass.hInstance, nullptr);
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    const std::wstring mode = argc > 1 ? argv[1] : L"";
    if (mode == L"wait") {
        Sleep(kLongestLife);
        return 0;
    }
    if ((mode != L"window" && mode != L"hang") || argc < 3)
        return 3;
    if (!MakeWindow(argv[2]))
        return 4;
    if (mode == L"hang") {
        Sleep(kLongestLife);
        return 0;
    }
    MSG message;
    BOOL got;
    while ((got = GetMessageW(&message, nullptr, 0, 0)) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return got == 0 ? static_cast<int>(message.wParam) : 5;
}
