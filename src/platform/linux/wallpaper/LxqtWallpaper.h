#pragma once

#include "platform/DesktopWallpaper.h"

namespace dw::platform {

// LXQt's desktop is drawn by pcmanfm-qt: "pcmanfm-qt --set-wallpaper FILE
// --wallpaper-mode stretch" hands the picture to the running desktop, which
// saves it in its settings.conf; that file is read back. pcmanfm-qt 1.2 shows
// the mode given on its command line but never records it: settings.conf
// keeps the mode it had ("none" in a new profile) while the picture shows.
// So the recorded picture is what the desktop shows, whatever the mode says.
class LxqtWallpaper : public DesktopWallpaper
{
public:
    QString name() const override { return QStringLiteral("lxqt"); }
    bool currentPicture(QString* path, QString* error) const override;
    bool setPicture(const QString& path, QString* error) override;
    QString desktopCopy() const override;
    QColor backgroundColour() const override;
    // Desktop/Wallpaper and Desktop/WallpaperMode of settings.conf.
    bool readSetting(WallpaperSetting* setting, QString* error) const override;
    bool restoreSetting(const WallpaperSetting& setting, QString* error) override;

    // settings.conf of the profile LXQt starts pcmanfm-qt with, else of the
    // default profile.
    static QString SettingsPath();
};

} // namespace dw::platform
