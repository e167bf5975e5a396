#pragma once

#include "platform/DesktopWallpaper.h"

#include <QByteArray>
#include <QString>

namespace dw::platform {

// The desktop's own wallpaper setting, kept in the data folder from before
// the planner's first composition, and the one way of giving the user their
// wallpaper back (exit, hidden blocks, dwKiller).

// File of the data folder that holds the saved setting.
inline constexpr const char* SavedWallpaperSettingName = "DesktopWallpaper.json";
// What the file name of every composed picture contains.
inline constexpr const char* ComposedPictureMarker = "deskWeek-Modifed";
// The copy of the user's picture the composition keeps, for when the picture
// itself is gone.
inline constexpr const char* SavedPictureCopyName = "WppOld.bmp";
// A saved setting larger than this, or with more values, is no file of ours.
inline constexpr qsizetype MaxSavedSettingBytes = 256 * 1024;
inline constexpr int MaxSavedSettingValues = 1024;

// The text of the file, and back. Parsing refuses (false with the reason) a
// text of another format or version, beyond the bounds, or malformed.
QByteArray WallpaperSettingText(const WallpaperSetting& setting);
bool ParseWallpaperSetting(const QByteArray& text, WallpaperSetting* setting, QString* error);

// Reads the desktop's setting and writes it to the data folder (privately,
// atomically). False with the reason when either failed.
bool SaveWallpaperSetting(const DesktopWallpaper& desktop, const QString& dataFolder,
                          QString* error);

// The saved setting; false with the reason when there is none or it cannot be
// read (`missing` tells the first apart).
bool LoadWallpaperSetting(const QString& dataFolder, WallpaperSetting* setting, bool* missing,
                          QString* error);

// True when `path` names a composed picture (by its file name).
bool IsComposedPicturePath(const QString& path);

enum class WallpaperRestore
{
    NotNeeded,    // the desktop does not show a composed picture
    Setting,      // the saved setting is back
    PictureCopy,  // the user's picture is gone: its copy "WppOld.bmp" is shown
    NothingSaved, // neither a setting nor a copy was there to put back
    Failed,       // see the error
};

// Gives the user their wallpaper back while the desktop shows a composed
// picture: the saved setting exactly as it was when its picture (if it had
// one) still exists, else "WppOld.bmp" of the data folder. A desktop that had
// no picture gets no picture back. `error` says what failed on the way, also
// when a fallback then worked.
WallpaperRestore RestoreUserWallpaper(DesktopWallpaper& desktop, const QString& dataFolder,
                                      QString* error);

} // namespace dw::platform
