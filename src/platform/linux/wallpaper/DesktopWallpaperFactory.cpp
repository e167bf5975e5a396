/*
 * Turns a backend name into a DesktopWallpaper object, and without a name picks one from the
 * session environment. Each known name builds its own class; the three GNOME-family names share
 * GSettingsWallpaper and differ only by flavour. No name ever yields a null pointer: an unknown
 * one yields an UnavailableWallpaper that carries a message listing every known name. The overload
 * without arguments feeds ChooseWallpaperBackend's choice into the named one.
 */
#include "platform/DataFolder.h"
#include "platform/DesktopWallpaper.h"
#include "platform/linux/wallpaper/FileWallpaper.h"
#include "platform/linux/wallpaper/GSettingsWallpaper.h"
#include "platform/linux/wallpaper/LxqtWallpaper.h"
#include "platform/linux/wallpaper/PlasmaWallpaper.h"
#include "platform/linux/wallpaper/SwayWallpaper.h"
#include "platform/linux/wallpaper/UnavailableWallpaper.h"
#include "platform/linux/wallpaper/WallpaperChoice.h"
#include "platform/linux/wallpaper/X11Wallpaper.h"
#include "platform/linux/wallpaper/XfceWallpaper.h"

#include <QDBusConnection>
#include <QStandardPaths>

namespace dw::platform {

QStringList DesktopWallpaperBackends()
{
    // Each name here has a branch in CreateDesktopWallpaper below, and this list is joined into
    // the message for an unknown name.
    return {QStringLiteral("gnome"), QStringLiteral("cinnamon"), QStringLiteral("mate"),
            QStringLiteral("kde"),   QStringLiteral("xfce"),     QStringLiteral("lxqt"),
            QStringLiteral("sway"),  QStringLiteral("x11"),      QStringLiteral("file")};
}

std::unique_ptr<DesktopWallpaper> CreateDesktopWallpaper(const QString& name)
{
    // Names compare exactly, with case, so "GNOME" falls through to the unknown-name branch.
    if (name == QStringLiteral("gnome"))
        return std::make_unique<GSettingsWallpaper>(GSettingsFlavour::Gnome());
    if (name == QStringLiteral("cinnamon"))
        return std::make_unique<GSettingsWallpaper>(GSettingsFlavour::Cinnamon());
    if (name == QStringLiteral("mate"))
        return std::make_unique<GSettingsWallpaper>(GSettingsFlavour::Mate());
    if (name == QStringLiteral("kde"))
        return std::make_unique<PlasmaWallpaper>(QDBusConnection::sessionBus());
    if (name == QStringLiteral("xfce"))
        return std::make_unique<XfceWallpaper>(QDBusConnection::sessionBus());
    if (name == QStringLiteral("lxqt"))
        return std::make_unique<LxqtWallpaper>();
    if (name == QStringLiteral("sway"))
        return std::make_unique<SwayWallpaper>();
    // findExecutable returns an empty string when feh is not on PATH; X11Wallpaper receives it as
    // it is.
    if (name == QStringLiteral("x11"))
        return std::make_unique<X11Wallpaper>(
            QStandardPaths::findExecutable(QStringLiteral("feh")));
    if (name == QStringLiteral("file"))
        return std::make_unique<FileWallpaper>(DataFile(QStringLiteral("DesktopWallpaper.ini")));
    // Also reached for an empty name, e.g. "" gives: names no wallpaper backend: "" (known: gnome,
    // cinnamon, …).
    return std::make_unique<UnavailableWallpaper>(
        name, QStringLiteral("DESKWEEK_WALLPAPER names no wallpaper backend: \"%1\" (known: %2)")
                  .arg(name, DesktopWallpaperBackends().join(QStringLiteral(", "))));
}

std::unique_ptr<DesktopWallpaper> CreateDesktopWallpaper()
{
    return CreateDesktopWallpaper(ChooseWallpaperBackend(WallpaperSession::FromEnvironment()));
}

} // namespace dw::platform
