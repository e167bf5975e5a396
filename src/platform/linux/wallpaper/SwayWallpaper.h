#pragma once

#include "platform/DesktopWallpaper.h"

#include <QStringList>

namespace dw::platform {

// sway draws backgrounds with swaybg, started on "output * bg FILE stretch"
// sent through swaymsg. sway passes the file name through wordexp, so only
// names made of letters, digits, spaces and "/._-+@%=:^" are taken. There is
// no query for the background: the running swaybg's arguments tell it.
class SwayWallpaper : public DesktopWallpaper
{
public:
    QString name() const override { return QStringLiteral("sway"); }
    bool currentPicture(QString* path, QString* error) const override;
    bool setPicture(const QString& path, QString* error) override;
    QString desktopCopy() const override;
    QColor backgroundColour() const override;
    // The image, mode and colour the running swaybg was given; a desktop
    // without swaybg shows none.
    bool readSetting(WallpaperSetting* setting, QString* error) const override;
    bool restoreSetting(const WallpaperSetting& setting, QString* error) override;

    // The "output * bg ..." command that puts that setting back; empty with
    // the reason when its values cannot pass sway's command line.
    static QString BackgroundCommand(const WallpaperSetting& setting, QString* error);

    // The value of `option` (short and long form) in swaybg's arguments.
    static QString SwaybgOption(const QStringList& arguments, const QString& shortOption,
                                const QString& longOption);

private:
    static bool Send(const QString& command, QString* error);
};

} // namespace dw::platform
