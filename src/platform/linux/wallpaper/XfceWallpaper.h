#pragma once

#include "platform/DesktopWallpaper.h"

#include <QDBusConnection>
#include <QVariantMap>

namespace dw::platform {

// XFCE's desktop reads its backdrops from the xfconf channel
// "xfce4-desktop": one ".../last-image" and ".../image-style" per monitor and
// workspace. Every last-image gets the picture and its image-style 3
// (stretched), through xfconfd on the session bus, and is read back.
class XfceWallpaper : public DesktopWallpaper
{
public:
    explicit XfceWallpaper(const QDBusConnection& bus);

    QString name() const override { return QStringLiteral("xfce"); }
    bool currentPicture(QString* path, QString* error) const override;
    bool setPicture(const QString& path, QString* error) override;
    QString desktopCopy() const override;
    QColor backgroundColour() const override;
    // Every last-image and image-style of every monitor and workspace, with
    // its type ("s:", "i:", ...); nullopt where xfconf had none.
    bool readSetting(WallpaperSetting* setting, QString* error) const override;
    bool restoreSetting(const WallpaperSetting& setting, QString* error) override;

    // A value as the setting keeps it, and back; empty / invalid for a type
    // the backend does not keep.
    static QString TypedText(const QVariant& value);
    static QVariant ValueOfTypedText(const QString& text);

private:
    bool resetProperty(const QString& name, QString* error);
    bool backdrops(QVariantMap* properties, QString* error) const;
    bool property(const QString& name, QVariant* value, QString* error) const;
    bool setProperty(const QString& name, const QVariant& value, QString* error);
    bool call(const QString& method, const QVariantList& arguments, QVariantList* reply,
              QString* error) const;

    QDBusConnection m_bus;
};

} // namespace dw::platform
