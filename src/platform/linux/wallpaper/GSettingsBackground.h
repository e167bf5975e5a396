#pragma once

#include "platform/linux/wallpaper/GSettingsStore.h"

#include <QColor>
#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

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

// What the background settings say the desktop shows.
struct GSettingsReading
{
    bool readable = false;
    QString picture; // a local path; empty when the desktop shows no picture
    QString error;   // why the setting could not be read
    QColor colour;   // the background colour; invalid when not set or unreadable
};

// The background schema of one desktop of the family, plus GNOME's colour
// scheme, which chooses between the light and the dark picture.
class GSettingsBackground
{
public:
    // Opens the schemas; null with the reason when the background schema
    // cannot be used.
    static std::unique_ptr<GSettingsBackground>
    open(const GSettingsFlavour& flavour, wallpaper::GSettingsStore::Notifications notifications,
         QString* error);

    GSettingsReading read() const;

    // Makes `picture` the background, stretched; for GNOME under both colour
    // schemes. Every key is read back after it is written.
    bool write(const QString& picture, QString* error);

    // picture-options and every picture key write() changes, as stored.
    bool readKeys(QMap<QString, QString>* values, QString* error) const;
    // Writes those keys back, each read back after it is written.
    bool writeKeys(const QMap<QString, QString>& values, QString* error);

    // Calls `changed` after any change to the background or the colour scheme
    // (opened with Notifications::ToThisThread).
    void onChanged(const std::function<void()>& changed);

private:
    GSettingsBackground(GSettingsFlavour flavour,
                        std::unique_ptr<wallpaper::GSettingsStore> background,
                        std::unique_ptr<wallpaper::GSettingsStore> colourScheme);
    QString pictureKeyShown() const;
    QStringList keysWritten() const;

    GSettingsFlavour m_flavour;
    std::unique_ptr<wallpaper::GSettingsStore> m_background;
    // GNOME's interface schema, for its colour scheme; null for the others
    // and where it is missing.
    std::unique_ptr<wallpaper::GSettingsStore> m_colourScheme;
};

} // namespace dw::platform
