#pragma once

#include "platform/DesktopWallpaper.h"
#include "platform/linux/wallpaper/PlasmaDesktops.h"

#include <QDBusConnection>

namespace dw::platform {

// KDE Plasma 5.22+ and 6: plasmashell runs a desktop script sent over D-Bus
// (org.kde.PlasmaShell.evaluateScript) that points every desktop's image
// wallpaper at the picture with FillMode 0 (stretched) and reports how many
// desktops took it. Its setting is every desktop's plugin and picture values,
// read by a script and put back by another (PlasmaDesktops). Plasma refuses
// scripts while widgets are locked; that refusal is the error. Without
// plasmashell the current picture is read from its configuration file.
class PlasmaWallpaper : public DesktopWallpaper
{
public:
    explicit PlasmaWallpaper(const QDBusConnection& bus);

    QString name() const override { return QStringLiteral("kde"); }
    bool currentPicture(QString* path, QString* error) const override;
    bool setPicture(const QString& path, QString* error) override;
    QString desktopCopy() const override;
    QColor backgroundColour() const override;
    bool readSetting(WallpaperSetting* setting, QString* error) const override;
    bool restoreSetting(const WallpaperSetting& setting, QString* error) override;

    // The script that sets `url` on every desktop.
    static QString SetScript(const QString& url);
    // The picture of the configuration file plasmashell keeps, as
    // PictureOf() tells it for the first desktop.
    static bool PictureFromConfig(const QString& appletsrcPath, QString* path, QString* error);

private:
    bool evaluate(const QString& script, QString* output, QString* error) const;
    // Every desktop; `reached` tells a shell that answered (however) from
    // one that could not be asked.
    bool readDesktops(QList<plasma::PlasmaDesktop>* desktops, bool* reached, QString* error) const;
    // The local picture a desktop shows: its own, the default wallpaper
    // package where none was chosen; empty for none (a plain colour, another
    // plugin).
    static bool PictureOf(const plasma::PlasmaDesktop& desktop, QString* path, QString* error);

    QDBusConnection m_bus;
};

} // namespace dw::platform
