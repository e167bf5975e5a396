#include "platform/linux/wallpaper/GSettingsWallpaper.h"

#include "platform/linux/wallpaper/WallpaperTools.h"

#include <QUrl>

namespace dw::platform {

using wallpaper::Fail;

namespace {

const QString kOptions = QStringLiteral("picture-options");
const QString kColour = QStringLiteral("primary-color");

} // namespace

GSettingsFlavour GSettingsFlavour::Gnome()
{
    return {QStringLiteral("gnome"), QStringLiteral("org.gnome.desktop.background"),
            QStringLiteral("picture-uri"), true, QStringLiteral("picture-uri-dark")};
}

GSettingsFlavour GSettingsFlavour::Cinnamon()
{
    return {QStringLiteral("cinnamon"), QStringLiteral("org.cinnamon.desktop.background"),
            QStringLiteral("picture-uri"), true, QString()};
}

GSettingsFlavour GSettingsFlavour::Mate()
{
    return {QStringLiteral("mate"), QStringLiteral("org.mate.background"),
            QStringLiteral("picture-filename"), false, QString()};
}

GSettingsWallpaper::GSettingsWallpaper(GSettingsFlavour flavour) : m_flavour(std::move(flavour)) {}

// GNOME shows picture-uri-dark while the interface prefers dark.
QString GSettingsWallpaper::pictureKeyShown(QString* error) const
{
    if (m_flavour.darkKey.isEmpty())
        return m_flavour.pictureKey;
    QString scheme;
    if (!m_settings.getString(QStringLiteral("org.gnome.desktop.interface"),
                              QStringLiteral("color-scheme"), &scheme, error))
        return {};
    return scheme == QStringLiteral("prefer-dark") ? m_flavour.darkKey : m_flavour.pictureKey;
}

bool GSettingsWallpaper::currentPicture(QString* path, QString* error) const
{
    QString options;
    if (!m_settings.getString(m_flavour.schema, kOptions, &options, error))
        return false;
    if (options == QStringLiteral("none")) {
        path->clear();
        return true;
    }
    const QString key = pictureKeyShown(error);
    if (key.isEmpty())
        return false;
    QString value;
    if (!m_settings.getString(m_flavour.schema, key, &value, error))
        return false;
    if (value.isEmpty()) {
        path->clear();
        return true;
    }
    const QString local = m_flavour.pictureIsUri ? wallpaper::LocalPathOfUri(value) : value;
    if (local.isEmpty())
        return Fail(error, QStringLiteral("the wallpaper %1 is not a local file").arg(value));
    *path = local;
    return true;
}

bool GSettingsWallpaper::setPicture(const QString& path, QString* error)
{
    if (!wallpaper::CheckPicture(path, error))
        return false;
    QStringList pictureKeys{m_flavour.pictureKey};
    if (!m_flavour.darkKey.isEmpty()) {
        // Schemas older than GNOME 42 have no dark picture.
        QStringList keys;
        if (!m_settings.keys(m_flavour.schema, &keys, error))
            return false;
        if (keys.contains(m_flavour.darkKey))
            pictureKeys.append(m_flavour.darkKey);
    }
    const QString value =
        m_flavour.pictureIsUri ? QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded) : path;
    if (!m_settings.setString(m_flavour.schema, kOptions, QStringLiteral("stretched"), error))
        return false;
    for (const QString& key : std::as_const(pictureKeys)) {
        if (!m_settings.setString(m_flavour.schema, key, value, error))
            return false;
    }
    return true;
}

QString GSettingsWallpaper::desktopCopy() const
{
    QString path;
    return currentPicture(&path, nullptr) ? wallpaper::ExistingFile(path) : QString();
}

QColor GSettingsWallpaper::backgroundColour() const
{
    QString value;
    if (!m_settings.getString(m_flavour.schema, kColour, &value, nullptr))
        return {};
    return QColor::fromString(value);
}

} // namespace dw::platform
