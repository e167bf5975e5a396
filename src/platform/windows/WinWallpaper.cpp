/*
 * Reads and sets the current user's desktop wallpaper through the Control Panel\Desktop registry
 * key and SystemParametersInfoW. SetStretchedWallpaper checks the path with WallpaperPathProblem,
 * writes the picture path together with the style and tile values, then asks the desktop to load
 * the picture. ReadWallpaperValues reads the same three values back. Each function returns its
 * outcome and, on failure, returns the result of Fail with a message in `error`. RegistryKey
 * closes each key it opened when it leaves scope.
 */
#include "platform/windows/WinHandle.h"
#include "platform/windows/WinStopperPlatform.h"

namespace dw::platform::win {

namespace {

const wchar_t kDesktopKey[] = L"Control Panel\\Desktop";
const wchar_t kWallpaperValue[] = L"Wallpaper";
const wchar_t kStyleValue[] = L"WallpaperStyle";
const wchar_t kTileValue[] = L"TileWallpaper";
// No path or number stored here is longer than the longest Windows path.
constexpr DWORD kMaxValueChars = 32767;

// Closes a registry key once.
class RegistryKey
{
public:
    RegistryKey() = default;
    // Copying is deleted so that only one object holds the handle and RegCloseKey runs for it
    // once.
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;
    ~RegistryKey()
    {
        // A key that was never opened stays null and is not closed.
        if (m_key)
            RegCloseKey(m_key);
    }
    HKEY get() const { return m_key; }
    // Hands the handle's address to RegOpenKeyExW or RegCreateKeyExW, which fill it in.
    HKEY* out() { return &m_key; }

private:
    HKEY m_key = nullptr;
};

// Reads one string value; an absent value leaves `value` empty and is no error.
bool ReadString(HKEY key, const wchar_t* name, std::optional<std::wstring>* value,
                std::wstring* error)
{
    value->reset();
    const std::wstring what = std::wstring(L"cannot read \"") + name + L"\"";
    DWORD type = 0;
    DWORD bytes = 0;
    // This first query has no buffer, so it reports only the type and the stored size in bytes.
    LSTATUS status = RegQueryValueExW(key, name, nullptr, &type, nullptr, &bytes);
    if (status == ERROR_FILE_NOT_FOUND)
        return true;
    if (status != ERROR_SUCCESS)
        return Fail(error, what, status);
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        return Fail(error, what + L": it is not a string (type " + std::to_wstring(type) + L")");
    // The limit is (32767 + 1) * 2 = 65536 bytes, which is the longest path plus a terminator.
    if (bytes > (kMaxValueChars + 1) * sizeof(wchar_t))
        return Fail(error, what + L": it is " + std::to_wstring(bytes) + L" bytes long");
    // Room for a terminator the stored value may lack.
    std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
    // If the value grew after the size query, the call does not succeed (ERROR_MORE_DATA), and the
    // read fails rather than truncating.
    DWORD got = bytes;
    status =
        RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &got);
    if (status != ERROR_SUCCESS)
        return Fail(error, what, status);
    // The value may have been replaced between the two queries, so its type is checked again.
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        return Fail(error, what + L": it is not a string (type " + std::to_wstring(type) + L")");
    // Example: a 9-character path stored with its terminator is 20 bytes, so got is 20 and 10
    // characters are kept; the find below cuts at the terminator, leaving 9.
    text.resize(got / sizeof(wchar_t));
    const std::size_t end = text.find(L'\0');
    if (end != std::wstring::npos)
        text.resize(end);
    *value = std::move(text);
    return true;
}

bool WriteString(HKEY key, const wchar_t* name, const std::wstring& text, std::wstring* error)
{
    // The byte count includes the terminator, so "2" is stored as 4 bytes.
    const DWORD bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
    const LSTATUS status =
        RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), bytes);
    if (status != ERROR_SUCCESS)
        return Fail(error, std::wstring(L"cannot write \"") + name + L"\"", status);
    return true;
}

bool IsAbsolute(const std::wstring& path)
{
    // A drive letter followed by ":\" counts as absolute; "C:pic.bmp" and "\pic.bmp" are rejected.
    const bool drive =
        path.size() >= 3 &&
        ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z')) &&
        path[1] == L':' && path[2] == L'\\';
    // Any path of three or more characters that starts with two backslashes counts as absolute,
    // such as a share.
    const bool share = path.size() >= 3 && path[0] == L'\\' && path[1] == L'\\';
    return drive || share;
}

} // namespace

std::wstring WallpaperPathProblem(const std::wstring& path)
{
    // The checks run in order and the first problem found is reported; an empty result means the
    // path can be used.
    if (path.empty())
        return L"no picture path given";
    // A zero character would end the string early for the Windows calls, so it is refused.
    if (path.find(L'\0') != std::wstring::npos)
        return L"the picture path holds a zero character";
    if (path.size() > kMaxWallpaperPath)
        return L"the picture path is " + std::to_wstring(path.size()) +
               L" characters long; the desktop takes at most " + std::to_wstring(kMaxWallpaperPath);
    if (!IsAbsolute(path))
        return L"the picture path \"" + path + L"\" is not absolute";
    return {};
}

bool ReadWallpaperValues(WallpaperValues* values, std::wstring* error)
{
    *values = WallpaperValues();
    RegistryKey key;
    const LSTATUS status =
        RegOpenKeyExW(HKEY_CURRENT_USER, kDesktopKey, 0, KEY_QUERY_VALUE, key.out());
    // A missing key is no error: the values stay as they were reset above.
    if (status == ERROR_FILE_NOT_FOUND)
        return true;
    if (status != ERROR_SUCCESS)
        return Fail(error, L"cannot open HKEY_CURRENT_USER\\Control Panel\\Desktop", status);
    // Reading stops at the first failure, and the values read before it stay filled.
    return ReadString(key.get(), kWallpaperValue, &values->wallpaper, error) &&
           ReadString(key.get(), kStyleValue, &values->wallpaperStyle, error) &&
           ReadString(key.get(), kTileValue, &values->tileWallpaper, error);
}

bool WriteWallpaperValues(const std::wstring& path, std::wstring* error)
{
    // These checks keep the stored value within what ReadString accepts: no embedded zero, and at
    // most 32767 characters plus a terminator.
    if (path.find(L'\0') != std::wstring::npos)
        return Fail(error, L"cannot write \"Wallpaper\": the path holds a zero character");
    if (path.size() > kMaxValueChars)
        return Fail(error, L"cannot write \"Wallpaper\": the path is " +
                               std::to_wstring(path.size()) + L" characters long");
    RegistryKey key;
    // RegCreateKeyExW opens the key, or creates it when the profile lacks it.
    const LSTATUS status =
        RegCreateKeyExW(HKEY_CURRENT_USER, kDesktopKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_SET_VALUE, nullptr, key.out(), nullptr);
    if (status != ERROR_SUCCESS)
        return Fail(error, L"cannot open HKEY_CURRENT_USER\\Control Panel\\Desktop", status);
    // A TileWallpaper of 0 with a WallpaperStyle of 2 is the Windows stretch setting. Writing
    // stops at the first failure, and any values already written stay.
    return WriteString(key.get(), kWallpaperValue, path, error) &&
           WriteString(key.get(), kTileValue, L"0", error) &&
           WriteString(key.get(), kStyleValue, L"2", error);
}

bool ApplyWallpaper(const std::wstring& path, std::wstring* error)
{
    const std::wstring problem = WallpaperPathProblem(path);
    if (!problem.empty())
        return Fail(error, L"cannot set the wallpaper: " + problem);
    // The call takes a writable buffer of at most MAX_PATH characters.
    wchar_t buffer[MAX_PATH] = {};
    // path.copy writes no terminator; the zero fill after the copied characters ends the string.
    path.copy(buffer, path.size());
    // SPIF_UPDATEINIFILE keeps the choice in the user profile, and SPIF_SENDCHANGE tells running
    // programs of the change.
    if (!SystemParametersInfoW(SPI_SETDESKWALLPAPER, 0, buffer,
                               SPIF_UPDATEINIFILE | SPIF_SENDCHANGE))
        return Fail(error, L"the desktop did not take the wallpaper \"" + path + L"\"",
                    GetLastError());
    return true;
}

bool SetStretchedWallpaper(const std::wstring& path, std::wstring* error)
{
    // The path is checked before any registry write, so a bad path leaves the stored values
    // untouched.
    const std::wstring problem = WallpaperPathProblem(path);
    if (!problem.empty())
        return Fail(error, L"cannot set the wallpaper: " + problem);
    // The registry is written first so that the style values are in place when the desktop loads
    // the picture; ApplyWallpaper checks the path again.
    return WriteWallpaperValues(path, error) && ApplyWallpaper(path, error);
}

} // namespace dw::platform::win
