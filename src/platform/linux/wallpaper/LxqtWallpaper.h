#pragma once

#include "platform/DesktopWallpaper.h"

namespace dw::platform {

// LXQt's desktop is drawn by pcmanfm-qt: "pcmanfm-qt --set-wallpaper FILE
// --wallpaper-mode stretch" hands the picture to the running desktop, which
// saves it in its settings.conf; that file is read back.
class LxqtWallpaper : public DesktopWallpaper
{
public:
    QString name() const override { return QStringLiteral("lxqt"); }
    bool currentPicture(QString* path, QString* error) const override;
    bool setPicture(const QString& path, QString* error) override;
    QString desktopCopy() const override;
    QColor backgroundColour() const override;

    // settings.conf of the profile LXQt starts pcmanfm-qt with, else of the
    // default profile.
    static QString SettingsPath();
};

} // namespace dw::platform
