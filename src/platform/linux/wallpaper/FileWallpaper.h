#pragma once

#include "platform/DesktopWallpaper.h"

namespace dw::platform {

// Records the wallpaper values as the lines "Wallpaper=", "TileWallpaper=" and
// "WallpaperStyle=" of an ini file (CR LF, UTF-8) and applies nothing: the
// stand-in for the registry where no desktop is found, and what tests read.
// Other lines of the file are kept. The recorded picture doubles as the
// desktop's own copy of it.
class FileWallpaper : public DesktopWallpaper
{
public:
    explicit FileWallpaper(const QString& iniPath);

    QString name() const override { return QStringLiteral("file"); }
    bool currentPicture(QString* path, QString* error) const override;
    bool setPicture(const QString& path, QString* error) override;
    QString desktopCopy() const override;
    bool readSetting(WallpaperSetting* setting, QString* error) const override;
    bool restoreSetting(const WallpaperSetting& setting, QString* error) override;

    QString iniPath() const { return m_iniPath; }

private:
    bool writeLines(const QStringList& lines, QString* error);

    QString m_iniPath;
};

} // namespace dw::platform
