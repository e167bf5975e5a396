/*
 * Defaults for backends that know only the picture: the setting they read and restore is the
 * picture alone, and they offer no change notification.
 */
#include "platform/DesktopWallpaper.h"

namespace dw::platform {

bool DesktopWallpaper::readSetting(WallpaperSetting* setting, QString* error) const
{
    QString picture;
    if (!currentPicture(&picture, error))
        return false;
    *setting = WallpaperSetting{name(), picture, {}};
    return true;
}

bool DesktopWallpaper::restoreSetting(const WallpaperSetting& setting, QString* error)
{
    // An empty picture means the desktop showed none, which setPicture cannot express.
    if (setting.picture.isEmpty()) {
        if (error)
            *error =
                QStringLiteral("the %1 desktop cannot be set back to show no picture").arg(name());
        return false;
    }
    return setPicture(setting.picture, error);
}

bool DesktopWallpaper::watchPicture(std::function<void()> changed)
{
    Q_UNUSED(changed);
    return false;
}

} // namespace dw::platform
