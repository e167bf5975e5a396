#pragma once

// Internal helpers shared by the Windows implementations.

#include <string>
#include <windows.h>

namespace dw::platform::win {

// Owns a kernel handle and closes it once; INVALID_HANDLE_VALUE and null both
// mean none.
class UniqueHandle
{
public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE handle) : m_handle(handle) {}
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    UniqueHandle(UniqueHandle&& other) noexcept : m_handle(other.release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    ~UniqueHandle() { reset(); }

    HANDLE get() const { return m_handle; }
    bool valid() const { return m_handle != nullptr && m_handle != INVALID_HANDLE_VALUE; }
    HANDLE release()
    {
        HANDLE handle = m_handle;
        m_handle = nullptr;
        return handle;
    }
    void reset(HANDLE handle = nullptr)
    {
        if (valid())
            CloseHandle(m_handle);
        m_handle = handle;
    }

private:
    HANDLE m_handle = nullptr;
};

// Sets `error` (when given) to `what` and the system's text for `code`;
// returns false so that callers can `return Fail(...)`.
bool Fail(std::wstring* error, const std::wstring& what, DWORD code);
bool Fail(std::wstring* error, const std::wstring& what);

// The user, as textual SID, of the process behind `process` (opened with at
// least PROCESS_QUERY_LIMITED_INFORMATION); empty when it cannot be read.
std::wstring OwnerSidOf(HANDLE process);

// The full path of the executable behind `process`; empty when unreadable.
std::wstring ImagePathOf(HANDLE process);

} // namespace dw::platform::win
