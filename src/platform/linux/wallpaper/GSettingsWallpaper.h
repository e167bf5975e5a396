#pragma once

#include "platform/DesktopWallpaper.h"
#include "platform/linux/wallpaper/GSettingsTool.h"

namespace dw::platform {

// Where one desktop of the GNOME family keeps its background in GSettings.
struct GSettingsFlavour
{
    QString name;       // backend name
    QString schema;     // the background schema
    QString pictureKey; // the picture, as a URI or a plain path
    bool pictureIsUri = true;
    QString darkKey; // the picture under a dark colour scheme; empty when none

    static GSettingsFlavour Gnome(); // also Unity, Budgie, Pantheon
    static GSettingsFlavour Cinnamon();
    static GSettingsFlavour Mate();
};

// The GNOME family's wallpaper: the picture key(s) of the background schema
// and picture-options "stretched", each read back after it is written. The
// desktop redraws on the change itself; an identical value is no change, so
// the caller alternates file names.
class GSettingsWallpaper : public DesktopWallpaper
{
public:
    explicit GSettingsWallpaper(GSettingsFlavour flavour);

    QString name() const override { return m_flavour.name; }
    bool currentPicture(QString* path, QString* error) const override;
    bool setPicture(const QString& path, QString* error) override;
    QString desktopCopy() const override;
    QColor backgroundColour() const override;

private:
    QString pictureKeyShown(QString* error) const;

    GSettingsFlavour m_flavour;
    wallpaper::GSettingsTool m_settings;
};

} // namespace dw::platform
