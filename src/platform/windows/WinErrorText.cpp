/*
 * Turns Win32 error codes into readable text and provides the Fail helpers that the Windows code
 * returns through.
 */
#include "platform/windows/WinHandle.h"
#include "platform/windows/WinStopperPlatform.h"

namespace dw::platform::win {

// FormatMessageW allocates the buffer, which is freed with LocalFree. Trailing line breaks, spaces
// and full stops are trimmed, so "Access is denied.\r\n" for code 5 becomes "Access is denied
// (code 5)".
std::wstring Win32ErrorText(unsigned long code)
{
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = length && buffer ? std::wstring(buffer, length) : std::wstring();
    if (buffer)
        LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' ||
                             text.back() == L'.'))
        text.pop_back();
    // A code with no system text still gives "error (code N)".
    if (text.empty())
        text = L"error";
    return text + L" (code " + std::to_wstring(code) + L")";
}

bool Fail(std::wstring* error, const std::wstring& what, DWORD code)
{
    return Fail(error, what + L": " + Win32ErrorText(code));
}

bool Fail(std::wstring* error, const std::wstring& what)
{
    if (error)
        *error = what;
    return false;
}

} // namespace dw::platform::win
