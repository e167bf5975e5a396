/*
 * Finds and ends processes by executable name for one user, using Tool Help snapshots for the list
 * and per-process handles for the checks. Candidates filters the snapshot by file name.
 * FindProcessesOf and EndProcessesOf then open each candidate, match its full image path when the
 * name holds a backslash, and compare its owner's SID read through that same handle. A process
 * that cannot be opened is skipped as not the user's. Waits and terminations use handles opened
 * with SYNCHRONIZE, so the wait is on the very process that was opened.
 */
#include "platform/windows/WinHandle.h"
#include "platform/windows/WinStopperPlatform.h"

#include <memory>
#include <sddl.h>
#include <tlhelp32.h>

namespace dw::platform::win {

namespace {

// The largest token user record we accept; a SID is at most 68 bytes.
constexpr DWORD kMaxTokenUserBytes = 1024;
// Image paths are at most this long, even with the \\?\ form.
constexpr DWORD kMaxImagePath = 32768;

// Ordinal comparison that ignores case and not locale rules; passing the lengths makes whole
// strings compare.
bool EqualIgnoringCase(const std::wstring& a, const std::wstring& b)
{
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// The handle may be invalid; callers check valid(), and GetLastError still holds OpenProcess's
// code because construction makes no system call.
UniqueHandle OpenProcessFor(ProcessId id, DWORD access)
{
    return UniqueHandle(OpenProcess(access, FALSE, id));
}

// The exe name needs the image path only when it names a path.
bool NamesAPath(const std::wstring& exeName)
{
    // C:\Tools\a.exe names a path; a.exe does not.
    return exeName.find(L'\\') != std::wstring::npos;
}

bool IsNamed(const std::wstring& exeName, const PROCESSENTRY32W& entry, HANDLE process)
{
    // The image path is read only when the name needs it. With no process handle the path stays
    // empty, and a path name then never matches.
    const std::wstring path = NamesAPath(exeName) && process ? ImagePathOf(process) : L"";
    return ExeNameMatches(exeName, entry.szExeFile, path);
}

// Every snapshot entry whose file name or path could be `exeName`. False,
// saying why, when there is no snapshot to look at.
bool Candidates(const std::wstring& exeName, std::vector<PROCESSENTRY32W>* found,
                std::wstring* error)
{
    found->clear();
    // Unlike SnapshotProcesses, a failing Process32FirstW here just leaves an empty list, with no
    // error.
    UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.valid())
        return Fail(error, L"cannot take a snapshot of the processes", GetLastError());
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
         more = Process32NextW(snapshot.get(), &entry)) {
        // A path names the file at its end; the path itself is checked later.
        if (NamesAPath(exeName) || ExeNameMatches(exeName, entry.szExeFile, L""))
            found->push_back(entry);
    }
    return true;
}

} // namespace

// The first GetTokenInformation call has no buffer and only reports the size it needs, so its
// failure is expected. A size of 0 or over 1024 bytes gives an empty result.
std::wstring OwnerSidOf(HANDLE process)
{
    HANDLE rawToken = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &rawToken))
        return {};
    UniqueHandle token(rawToken);
    DWORD needed = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &needed);
    if (needed == 0 || needed > kMaxTokenUserBytes)
        return {};
    auto buffer = std::make_unique<unsigned char[]>(needed);
    if (!GetTokenInformation(token.get(), TokenUser, buffer.get(), needed, &needed))
        return {};
    const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.get());
    wchar_t* text = nullptr;
    // ConvertSidToStringSidW allocates the text; it is copied into sid before LocalFree.
    if (!ConvertSidToStringSidW(user->User.Sid, &text))
        return {};
    std::wstring sid(text);
    LocalFree(text);
    return sid;
}

std::wstring ImagePathOf(HANDLE process)
{
    // On input size is the buffer length in characters; on success it is the count written without
    // the terminating zero, so resize drops the unused zeros.
    std::wstring path(kMaxImagePath, L'\0');
    DWORD size = kMaxImagePath;
    if (!QueryFullProcessImageNameW(process, 0, path.data(), &size))
        return {};
    path.resize(size);
    return path;
}

bool SnapshotProcesses(std::vector<ProcessEntry>* processes, std::wstring* error)
{
    processes->clear();
    UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.valid())
        return Fail(error, L"cannot take a snapshot of the processes", GetLastError());
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof(entry);
    // Unlike Candidates, an empty snapshot or a failed first read is reported as an error.
    if (!Process32FirstW(snapshot.get(), &entry))
        return Fail(error, L"cannot read the process snapshot", GetLastError());
    do {
        processes->push_back({entry.th32ProcessID, entry.szExeFile});
    } while (Process32NextW(snapshot.get(), &entry));
    return true;
}

std::wstring CurrentUserSid()
{
    return OwnerSidOf(GetCurrentProcess());
}

std::wstring ProcessUserSid(ProcessId id)
{
    UniqueHandle process = OpenProcessFor(id, PROCESS_QUERY_LIMITED_INFORMATION);
    return process.valid() ? OwnerSidOf(process.get()) : std::wstring();
}

// An empty name matches nothing. A path name is compared only with the full image path:
// C:\App\x.exe matches c:\app\X.EXE but never an empty path.
bool ExeNameMatches(const std::wstring& exeName, const std::wstring& fileName,
                    const std::wstring& imagePath)
{
    if (exeName.empty())
        return false;
    if (NamesAPath(exeName))
        return !imagePath.empty() && EqualIgnoringCase(exeName, imagePath);
    return EqualIgnoringCase(exeName, fileName);
}

std::vector<ProcessId> FindProcessesOf(const std::wstring& exeName, const std::wstring& userSid,
                                       std::wstring* error)
{
    std::vector<ProcessId> found;
    std::vector<PROCESSENTRY32W> candidates;
    // An empty name or SID gives an empty list and leaves error untouched.
    if (exeName.empty() || userSid.empty() || !Candidates(exeName, &candidates, error))
        return found;
    for (const PROCESSENTRY32W& entry : candidates) {
        UniqueHandle process =
            OpenProcessFor(entry.th32ProcessID, PROCESS_QUERY_LIMITED_INFORMATION);
        if (!process.valid())
            continue; // not ours to read, so not ours
        // Name and owner are both checked through the same open handle.
        if (IsNamed(exeName, entry, process.get()) && OwnerSidOf(process.get()) == userSid)
            found.push_back(entry.th32ProcessID);
    }
    return found;
}

std::vector<ProcessId> FindOwnProcesses(const std::wstring& exeName, std::wstring* error)
{
    const std::wstring user = CurrentUserSid();
    // Without this user's SID nothing can be matched, so the error is set and the list is empty.
    if (user.empty()) {
        Fail(error, L"cannot read the user of this process", GetLastError());
        return {};
    }
    return FindProcessesOf(exeName, user, error);
}

WaitResult WaitForProcessEnd(ProcessId id, std::uint32_t timeoutMs, std::wstring* error)
{
    UniqueHandle process = OpenProcessFor(id, SYNCHRONIZE);
    if (!process.valid()) {
        const DWORD code = GetLastError();
        // OpenProcess gives this code when no process has the id; any other opening error, such as
        // access denied, is Failed.
        if (code == ERROR_INVALID_PARAMETER)
            return WaitResult::NotRunning;
        Fail(error, L"cannot open process " + std::to_wstring(id) + L" to wait for it", code);
        return WaitResult::Failed;
    }
    switch (WaitForSingleObject(process.get(), timeoutMs)) {
    case WAIT_OBJECT_0:
        return WaitResult::Ended;
    case WAIT_TIMEOUT:
        return WaitResult::TimedOut;
    default:
        Fail(error, L"cannot wait for process " + std::to_wstring(id), GetLastError());
        return WaitResult::Failed;
    }
}

namespace {

bool TerminateAndWait(HANDLE process, ProcessId id, std::uint32_t timeoutMs, std::wstring* error)
{
    // The process ends with exit code 0. If termination fails, a zero-length wait checks whether
    // it ended anyway, and that counts as success.
    if (!TerminateProcess(process, 0)) {
        const DWORD code = GetLastError();
        // A process that has just ended cannot be terminated any more.
        if (WaitForSingleObject(process, 0) == WAIT_OBJECT_0)
            return true;
        return Fail(error, L"cannot end process " + std::to_wstring(id), code);
    }
    // Termination finishes asynchronously.
    if (WaitForSingleObject(process, timeoutMs) != WAIT_OBJECT_0)
        return Fail(error, L"process " + std::to_wstring(id) + L" was told to end and still runs");
    return true;
}

} // namespace

bool EndProcess(ProcessId id, std::uint32_t timeoutMs, std::wstring* error)
{
    // No owner check here: whichever process holds the id is terminated if it can be opened.
    UniqueHandle process = OpenProcessFor(id, PROCESS_TERMINATE | SYNCHRONIZE);
    if (!process.valid())
        return Fail(error, L"cannot open process " + std::to_wstring(id) + L" to end it",
                    GetLastError());
    return TerminateAndWait(process.get(), id, timeoutMs, error);
}

int EndProcessesOf(const std::wstring& exeName, const std::wstring& userSid,
                   std::uint32_t timeoutMs, std::vector<std::wstring>* errors)
{
    int ended = 0;
    std::vector<PROCESSENTRY32W> candidates;
    std::wstring error;
    if (exeName.empty() || userSid.empty())
        return ended;
    if (!Candidates(exeName, &candidates, &error)) {
        if (errors)
            errors->push_back(error);
        return ended;
    }
    // This process is skipped even when it matches, so the caller is never ended.
    const ProcessId self = GetCurrentProcessId();
    for (const PROCESSENTRY32W& entry : candidates) {
        if (entry.th32ProcessID == self)
            continue;
        // One handle carries query, terminate and wait rights, so the checks and the termination
        // act on the same process.
        UniqueHandle process =
            OpenProcessFor(entry.th32ProcessID,
                           PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE);
        // Another user's process cannot be opened for ending; it is not ours.
        if (!process.valid())
            continue;
        if (!IsNamed(exeName, entry, process.get()) || OwnerSidOf(process.get()) != userSid)
            continue;
        // error is reused for each process and only copied out when termination fails.
        if (TerminateAndWait(process.get(), entry.th32ProcessID, timeoutMs, &error))
            ++ended;
        else if (errors)
            errors->push_back(error);
    }
    return ended;
}

int EndOwnProcesses(const std::wstring& exeName, std::uint32_t timeoutMs,
                    std::vector<std::wstring>* errors)
{
    const std::wstring user = CurrentUserSid();
    // Failing to read this user's SID becomes one line in errors, and nothing is ended.
    if (user.empty()) {
        if (errors)
            errors->push_back(L"cannot read the user of this process: " +
                              Win32ErrorText(GetLastError()));
        return 0;
    }
    return EndProcessesOf(exeName, user, timeoutMs, errors);
}

} // namespace dw::platform::win
