#pragma once

#include "platform/DesktopWallpaper.h"

#include <QColor>
#include <QString>
#include <memory>

namespace dw {

// The desktop wallpaper as the planner uses it: which picture the desktop
// shows, a backup of the desktop's own copy of it, and making a picture the
// wallpaper. Every reading and writing of the wallpaper setting goes through
// here. Errors of the desktop reach the caller as DwError.
class WallpaperAccess
{
public:
    WallpaperAccess(std::shared_ptr<platform::DesktopWallpaper> desktop, QString dataFolder);

    // Copies the desktop's own copy of its picture into the library folder
    // ("Wpp") under its own name and returns the copy's path, also when the
    // copy failed (then an earlier copy may be there); a failure is logged
    // with "BackUpWpp: ". Empty when the desktop keeps no copy (it shows none).
    QString BackUpWpp() const;

    // The picture the desktop shows, or BackUpWpp() when no file is there
    // (symbolic links followed); when the copy is missing too, the name of the
    // missing picture. Empty when the desktop shows none. Throws when the
    // setting cannot be read.
    QString GetCurrentWallpaper() const;

    // True when the desktop does not show a composed picture, decided by the
    // file name alone (see IsComposedPicture).
    bool NeedsBackgroundRebuild() const;

    // Makes the composed picture `composed` the wallpaper; when that file does
    // not exist, the backup of the desktop's copy instead, logged with
    // "SetWallpaper: BackUpWpp/DefoultWpp=".
    void SetWallpaper(const QString& composed) const;

    // Makes any picture the wallpaper, without asking whether it exists.
    void SetWallpaperPicture(const QString& path) const;

    // Keeps the desktop's own setting in the data folder before a composed
    // picture replaces `shown`, the picture the desktop shows now; not while
    // it shows the planner's copy "WppOld.bmp" (the setting saved earlier
    // names the user's own picture). A failure is logged.
    void SaveDesktopSetting(const QString& shown) const;

    // The desktop's colour when it shows no picture; invalid when unknown.
    QColor backgroundColour() const;

    const QString& dataFolder() const { return m_dataFolder; }

private:
    void apply(const QString& path) const;

    std::shared_ptr<platform::DesktopWallpaper> m_desktop;
    QString m_dataFolder;
};

// The desktop the planner works with, for the whole process. Calls to it are
// serialised, since the drawing thread and the GUI thread both use it. Until
// one is set, CreateDesktopWallpaper() is asked once; nullptr returns to that.
void SetDesktopWallpaper(std::shared_ptr<platform::DesktopWallpaper> desktop);
std::shared_ptr<platform::DesktopWallpaper> DesktopWallpaperInUse();

// The operations above on the process's desktop and the current data folder.
WallpaperAccess CurrentWallpaperAccess();
QString BackUpWpp();
QString GetCurrentWallpaper();
bool NeedsBackgroundRebuild();
// Makes "deskWeek-Modifed.bmp" of the data folder the wallpaper.
void SetWallpaper();
// Makes any picture the wallpaper (the options frame, the rotation, hiding
// the blocks); throws DwError when the desktop did not take it.
void SetWallpaperPicture(const QString& path);

// Puts one picture on the desktop, for putting the user's own picture back.
// The path handed to the desktop is at most 255 characters long, as the
// wallpaper setting of the system takes no more.
class TWallPaper
{
public:
    static constexpr int MaxPathLength = 255;

    explicit TWallPaper(std::shared_ptr<platform::DesktopWallpaper> desktop = {});

    // The picture the desktop shows; throws when the setting cannot be read.
    QString Wallpaper() const;
    // Makes `path` the wallpaper. A longer path than MaxPathLength is refused
    // with a DwError before the desktop is touched.
    void SetWallpaper(const QString& path);

private:
    std::shared_ptr<platform::DesktopWallpaper> m_desktop;
};

// Gives the user their own wallpaper back while the desktop shows a composed
// picture (exit, hidden blocks): the setting saved before the first
// composition, exactly, while its picture exists, else "WppOld.bmp"
// (platform::RestoreUserWallpaper). False when nothing was put back; a
// failure is logged with "RestoreUserWallpaper: ".
bool RestoreUserWallpaper(const QString& dataFolder);
// The same for the process's desktop and data folder.
bool RestoreUserWallpaper();

} // namespace dw
