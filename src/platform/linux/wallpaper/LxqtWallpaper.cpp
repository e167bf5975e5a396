/*
 * Sets and reads the LXQt wallpaper through pcmanfm-qt and its settings.conf. Writes run the
 * pcmanfm-qt command, then open settings.conf with QSettings and compare Desktop/Wallpaper with
 * the requested picture. Reads go to the file directly. SettingsPath chooses the profile file anew
 * on each call, so a profile file that appears later is used from then on.
 */
#include "platform/linux/wallpaper/LxqtWallpaper.h"

#include "platform/linux/wallpaper/WallpaperTools.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace dw::platform {

using wallpaper::Fail;

namespace {

const QString kWallpaper = QStringLiteral("Desktop/Wallpaper");
const QString kMode = QStringLiteral("Desktop/WallpaperMode");

// XDG_CONFIG_HOME counts only when it is absolute. An unset, empty or relative value falls back to
// ~/.config.
QString ConfigHome()
{
    const QString configured = qEnvironmentVariable("XDG_CONFIG_HOME");
    return QDir::isAbsolutePath(configured) ? configured
                                            : QDir::home().filePath(QStringLiteral(".config"));
}

} // namespace

QString LxqtWallpaper::SettingsPath()
{
    const QDir folder(QDir(ConfigHome()).filePath(QStringLiteral("pcmanfm-qt")));
    const QString lxqt = folder.filePath(QStringLiteral("lxqt/settings.conf"));
    // The default profile's path is returned even when that file is missing too.
    return QFileInfo::exists(lxqt) ? lxqt
                                   : folder.filePath(QStringLiteral("default/settings.conf"));
}

bool LxqtWallpaper::setPicture(const QString& path, QString* error)
{
    if (!wallpaper::CheckPicture(path, error))
        return false;
    if (!wallpaper::RunTool(QStringLiteral("pcmanfm-qt"),
                            {QStringLiteral("--set-wallpaper"), path,
                             QStringLiteral("--wallpaper-mode"), QStringLiteral("stretch")},
                            nullptr, error))
        return false;
    // The mode is not recorded (see the class); the picture is.
    const QSettings settings(SettingsPath(), QSettings::IniFormat);
    if (settings.value(kWallpaper).toString() != path)
        return Fail(
            error,
            QStringLiteral("pcmanfm-qt did not record the picture in %1").arg(SettingsPath()));
    return true;
}

bool LxqtWallpaper::currentPicture(QString* path, QString* error) const
{
    const QString file = SettingsPath();
    path->clear();
    // No settings file means no recorded picture: success with an empty path.
    if (!QFileInfo::exists(file))
        return true;
    const QSettings settings(file, QSettings::IniFormat);
    if (settings.status() != QSettings::NoError)
        return Fail(error, QStringLiteral("cannot read %1").arg(file));
    *path = settings.value(kWallpaper).toString();
    return true;
}

bool LxqtWallpaper::readSetting(WallpaperSetting* setting, QString* error) const
{
    QString picture;
    if (!currentPicture(&picture, error))
        return false;
    *setting = WallpaperSetting{name(), picture, {}};
    const QSettings settings(SettingsPath(), QSettings::IniFormat);
    for (const QString& key : {kWallpaper, kMode}) {
        const QVariant value = settings.value(key);
        // A missing key is kept as no value, which tells it apart from a key present with an empty
        // value.
        setting->values.insert(key, value.isValid() ? std::optional<QString>(value.toString())
                                                    : std::nullopt);
    }
    return true;
}

bool LxqtWallpaper::restoreSetting(const WallpaperSetting& setting, QString* error)
{
    const std::optional<QString> picture = setting.values.value(kWallpaper);
    // Without a saved picture, the restore is left to the base class.
    if (!picture || picture->isEmpty())
        return DesktopWallpaper::restoreSetting(setting, error);
    if (!wallpaper::CheckPicture(*picture, error))
        return false;
    QStringList arguments{QStringLiteral("--set-wallpaper"), *picture};
    // The modes pcmanfm-qt's command line takes; with another one ("zoom")
    // it keeps showing the picture in the mode it has.
    const QString mode = setting.values.value(kMode).value_or(QString());
    static const QStringList commandLineModes{QStringLiteral("color"), QStringLiteral("stretch"),
                                              QStringLiteral("fit"), QStringLiteral("center"),
                                              QStringLiteral("tile")};
    // An empty or missing saved mode is not in the list either, so no --wallpaper-mode is passed.
    if (commandLineModes.contains(mode))
        arguments << QStringLiteral("--wallpaper-mode") << mode;
    if (!wallpaper::RunTool(QStringLiteral("pcmanfm-qt"), arguments, nullptr, error))
        return false;
    const QSettings settings(SettingsPath(), QSettings::IniFormat);
    if (settings.value(kWallpaper).toString() != *picture)
        return Fail(
            error,
            QStringLiteral("pcmanfm-qt did not record the picture in %1").arg(SettingsPath()));
    return true;
}

QString LxqtWallpaper::desktopCopy() const
{
    QString path;
    return currentPicture(&path, nullptr) ? wallpaper::ExistingFile(path) : QString();
}

QColor LxqtWallpaper::backgroundColour() const
{
    const QSettings settings(SettingsPath(), QSettings::IniFormat);
    // A missing or unparsable Desktop/BgColor gives an invalid QColor.
    return QColor::fromString(settings.value(QStringLiteral("Desktop/BgColor")).toString());
}

} // namespace dw::platform
