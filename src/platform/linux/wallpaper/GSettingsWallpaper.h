#pragma once

#include "platform/DesktopWallpaper.h"
#include "platform/linux/wallpaper/GSettingsBackground.h"

#include <memory>

namespace dw::platform {

class GSettingsWatch;

// The GNOME family's wallpaper: the picture key(s) of the background schema
// and picture-options "stretched", each read back after it is written, all
// through GIO in this process. The current picture comes from a copy kept
// up to date by GSettings' change notification, so the drawing thread's
// frequent questions cost nothing. The desktop redraws on the change itself;
// an identical value is no change, so the caller alternates file names.
class GSettingsWallpaper : public DesktopWallpaper
{
public:
    explicit GSettingsWallpaper(GSettingsFlavour flavour);
    ~GSettingsWallpaper() override;

    QString name() const override;
    bool currentPicture(QString* path, QString* error) const override;
    bool setPicture(const QString& path, QString* error) override;
    QString desktopCopy() const override;
    QColor backgroundColour() const override;
    // picture-options and the picture keys (both of GNOME's).
    bool readSetting(WallpaperSetting* setting, QString* error) const override;
    bool restoreSetting(const WallpaperSetting& setting, QString* error) override;
    // GSettings' own change notification.
    bool watchPicture(std::function<void()> changed) override;

private:
    std::shared_ptr<GSettingsWatch> m_watch;
};

} // namespace dw::platform
