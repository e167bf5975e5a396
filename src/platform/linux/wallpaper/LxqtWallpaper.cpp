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
    const QSettings settings(SettingsPath(), QSettings::IniFormat);
    if (settings.value(kWallpaper).toString() != path ||
        settings.value(kMode).toString() != QStringLiteral("stretch"))
        return Fail(
            error,
            QStringLiteral("pcmanfm-qt did not record the picture in %1").arg(SettingsPath()));
    return true;
}

bool LxqtWallpaper::currentPicture(QString* path, QString* error) const
{
    const QString file = SettingsPath();
    path->clear();
    if (!QFileInfo::exists(file))
        return true;
    const QSettings settings(file, QSettings::IniFormat);
    if (settings.status() != QSettings::NoError)
        return Fail(error, QStringLiteral("cannot read %1").arg(file));
    if (settings.value(kMode).toString() != QStringLiteral("none"))
        *path = settings.value(kWallpaper).toString();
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
    return QColor::fromString(settings.value(QStringLiteral("Desktop/BgColor")).toString());
}

} // namespace dw::platform
