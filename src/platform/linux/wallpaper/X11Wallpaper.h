#pragma once

#include "platform/DesktopWallpaper.h"

namespace dw::platform {

// A plain X11 session without a desktop that draws its own background: feh
// --bg-scale when feh is there (it writes ~/.fehbg, which names the current
// picture), else the root window's pixmap set directly.
class X11Wallpaper : public DesktopWallpaper
{
public:
    // `feh`: the feh program to use; empty to set the root pixmap directly.
    explicit X11Wallpaper(const QString& feh);

    QString name() const override { return QStringLiteral("x11"); }
    bool currentPicture(QString* path, QString* error) const override;
    bool setPicture(const QString& path, QString* error) override;
    QString desktopCopy() const override;
    // With feh the setting is ~/.fehbg itself, kept byte for byte; without
    // it the picture. No picture is the root window's own background.
    bool readSetting(WallpaperSetting* setting, QString* error) const override;
    bool restoreSetting(const WallpaperSetting& setting, QString* error) override;

    // The picture named by a ~/.fehbg script; empty when it names none.
    static QString PictureOfFehbg(const QByteArray& script);
    // The arguments of the feh command in a ~/.fehbg script (without the
    // program itself); empty when it runs no feh.
    static QStringList FehArgumentsOfFehbg(const QByteArray& script);

private:
    QString m_feh;
};

} // namespace dw::platform
