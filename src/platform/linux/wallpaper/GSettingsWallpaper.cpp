#include "platform/linux/wallpaper/GSettingsWallpaper.h"

#include "platform/linux/wallpaper/GSettingsWatch.h"
#include "platform/linux/wallpaper/WallpaperTools.h"

namespace dw::platform {

GSettingsWallpaper::GSettingsWallpaper(GSettingsFlavour flavour)
    : m_watch(GSettingsWatch::create(std::move(flavour)))
{
}

GSettingsWallpaper::~GSettingsWallpaper() = default;

QString GSettingsWallpaper::name() const
{
    return m_watch->flavour().name;
}

bool GSettingsWallpaper::currentPicture(QString* path, QString* error) const
{
    const GSettingsReading reading = m_watch->current();
    if (!reading.readable)
        return wallpaper::Fail(error, reading.error);
    *path = reading.picture;
    return true;
}

bool GSettingsWallpaper::setPicture(const QString& path, QString* error)
{
    return m_watch->write(path, error);
}

QString GSettingsWallpaper::desktopCopy() const
{
    const GSettingsReading reading = m_watch->current();
    return reading.readable ? wallpaper::ExistingFile(reading.picture) : QString();
}

QColor GSettingsWallpaper::backgroundColour() const
{
    return m_watch->current().colour;
}

} // namespace dw::platform
