#pragma once

#include <QColor>
#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace dw::platform {

// The desktop's own wallpaper setting as a backend reads it: the picture it
// shows and every value the backend changes when it sets a picture, in the
// desktop's own words, so that it can be put back exactly.
struct WallpaperSetting
{
    QString backend; // name() of the backend that read it
    QString picture; // the picture shown; empty when the desktop shows none
    // Each value as stored; nullopt where the desktop had none stored.
    QMap<QString, std::optional<QString>> values;

    bool operator==(const WallpaperSetting&) const = default;
};

// The desktop wallpaper as a setting of the desktop: which picture it shows,
// how to make it show another one (stretched, not tiled), and the desktop's
// own copy of its current picture. One implementation per desktop.
class DesktopWallpaper
{
public:
    virtual ~DesktopWallpaper() = default;

    // Short name of the backend ("gnome", "kde", "xfce", "file", ...).
    virtual QString name() const = 0;

    // Path of the picture the desktop shows now; empty when it shows none (a
    // solid colour or an empty setting). False with the reason when the
    // setting cannot be read.
    virtual bool currentPicture(QString* path, QString* error) const = 0;

    // Makes `path` the wallpaper, stretched and not tiled, and makes the
    // desktop show it. False with the reason when that did not happen; never
    // true for a change that was not applied.
    virtual bool setPicture(const QString& path, QString* error) = 0;

    // The desktop's own copy of its current picture, for backing it up; empty
    // when there is none.
    virtual QString desktopCopy() const = 0;

    // The desktop's background colour when it shows no picture; invalid when
    // the backend cannot tell.
    virtual QColor backgroundColour() const { return {}; }

    // The desktop's own setting, read before the planner changes it. False
    // with the reason when it cannot be read. Backends that know no more
    // record the picture alone.
    virtual bool readSetting(WallpaperSetting* setting, QString* error) const;

    // Puts back a setting readSetting() gave, values and style as they were,
    // and makes the desktop show it. False with the reason when that did not
    // happen. Backends that know no more show the picture again (stretched);
    // a setting without a picture they cannot put back.
    virtual bool restoreSetting(const WallpaperSetting& setting, QString* error);

    // Asks to be told, through `changed` on the calling thread (the GUI
    // thread, whose event loop delivers it), whenever the picture setting may
    // have changed, whoever changed it: the planner's own changes included,
    // and a notice may come without a change. A later call replaces the
    // listener. False when the backend has no such notification: the caller
    // then reads the setting now and then.
    virtual bool watchPicture(std::function<void()> changed);
};

// The backend for this session: DESKWEEK_WALLPAPER when set, otherwise chosen
// from XDG_CURRENT_DESKTOP, DESKTOP_SESSION and what is running; the "file"
// backend where no desktop is found.
std::unique_ptr<DesktopWallpaper> CreateDesktopWallpaper();

// The backend of that name, as DESKWEEK_WALLPAPER names it. For a name that
// is no backend, one whose every call fails saying so.
std::unique_ptr<DesktopWallpaper> CreateDesktopWallpaper(const QString& name);

// The names DESKWEEK_WALLPAPER accepts.
QStringList DesktopWallpaperBackends();

} // namespace dw::platform
