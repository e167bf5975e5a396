#pragma once

#include "platform/DesktopWallpaper.h"

#include <QColor>
#include <QString>
#include <memory>

namespace dw {

// The desktop wallpaper setting under a data folder: which picture the
// desktop shows, a backup of the desktop's own copy of it, and making a
// picture the wallpaper. WallpaperService and the composition read and write
// the setting through here. Errors of the desktop reach the caller as DwError.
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

// `desktop` with its calls made one at a time: its backends run programs and
// read files, and the GUI thread and the drawing thread both use it.
std::shared_ptr<platform::DesktopWallpaper>
SerializeDesktopCalls(std::shared_ptr<platform::DesktopWallpaper> desktop);

} // namespace dw
