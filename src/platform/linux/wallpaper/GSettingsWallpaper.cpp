/*
 * Adapts a GSettingsWatch to the DesktopWallpaper interface. Each question is answered from the
 * watch's current reading. Writes, key reads and the listener are handed to the watch, which
 * refreshes its copy after each write.
 */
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
    // An unreadable reading carries its own reason, which becomes the error.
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
    // Empty when the settings cannot be read; otherwise ExistingFile decides from the picture
    // path.
    return reading.readable ? wallpaper::ExistingFile(reading.picture) : QString();
}

QColor GSettingsWallpaper::backgroundColour() const
{
    // The colour is taken without checking whether the reading succeeded.
    return m_watch->current().colour;
}

} // namespace dw::platform

namespace dw::platform {

bool GSettingsWallpaper::readSetting(WallpaperSetting* setting, QString* error) const
{
    QString picture;
    if (!currentPicture(&picture, error))
        return false;
    QMap<QString, QString> values;
    if (!m_watch->readKeys(&values, error))
        return false;
    *setting = WallpaperSetting{name(), picture, {}};
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        setting->values.insert(it.key(), it.value());
    return true;
}

bool GSettingsWallpaper::restoreSetting(const WallpaperSetting& setting, QString* error)
{
    // A setting with no saved keys is left to the base class.
    if (setting.values.isEmpty())
        return DesktopWallpaper::restoreSetting(setting, error);
    QMap<QString, QString> values;
    for (auto it = setting.values.cbegin(); it != setting.values.cend(); ++it) {
        // A key saved without a value fails the whole restore before any key is written.
        if (!it.value())
            return wallpaper::Fail(error,
                                   QStringLiteral("the saved %1 has no value").arg(it.key()));
        values.insert(it.key(), *it.value());
    }
    return m_watch->writeKeys(values, error);
}

bool GSettingsWallpaper::watchPicture(std::function<void()> changed)
{
    return m_watch->setListener(std::move(changed));
}

} // namespace dw::platform
