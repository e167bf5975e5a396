/*
 * Reads and writes one desktop's background through GSettingsStore. A flavour names the schema and
 * keys; for GNOME an extra store on the interface schema tells, by its colour scheme, whether the
 * light or the dark picture is shown. write() sets picture-options and every picture key, and
 * readKeys and writeKeys save and restore exactly that set of keys. Change notices from both
 * stores go to one callback.
 */
#include "platform/linux/wallpaper/GSettingsBackground.h"

#include "platform/linux/wallpaper/WallpaperTools.h"

#include <QUrl>

namespace dw::platform {

using wallpaper::Fail;
using wallpaper::GSettingsStore;

namespace {

const QString kOptions = QStringLiteral("picture-options");
const QString kColour = QStringLiteral("primary-color");
const QString kInterface = QStringLiteral("org.gnome.desktop.interface");
const QString kColourScheme = QStringLiteral("color-scheme");

} // namespace

GSettingsFlavour GSettingsFlavour::Gnome()
{
    // GNOME stores the picture as a URI and has a dark variant.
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
    // MATE stores a plain path and has no dark variant.
    return {QStringLiteral("mate"), QStringLiteral("org.mate.background"),
            QStringLiteral("picture-filename"), false, QString()};
}

std::unique_ptr<GSettingsBackground>
GSettingsBackground::open(const GSettingsFlavour& flavour,
                          GSettingsStore::Notifications notifications, QString* error)
{
    // Only the background schema is required; its failure makes open fail with its reason.
    auto background = GSettingsStore::open(flavour.schema, notifications, error);
    if (!background)
        return nullptr;
    // Without a colour scheme (GNOME before 42) the light picture is the one shown.
    std::unique_ptr<GSettingsStore> colourScheme;
    if (!flavour.darkKey.isEmpty()) {
        // The colour scheme is optional: a missing interface schema or key leaves the pointer null
        // and the light key in use.
        colourScheme = GSettingsStore::open(kInterface, notifications, nullptr);
        if (colourScheme && !colourScheme->hasKey(kColourScheme))
            colourScheme.reset();
    }
    // The constructor is private, so make_unique cannot reach it.
    return std::unique_ptr<GSettingsBackground>(
        new GSettingsBackground(flavour, std::move(background), std::move(colourScheme)));
}

GSettingsBackground::GSettingsBackground(GSettingsFlavour flavour,
                                         std::unique_ptr<GSettingsStore> background,
                                         std::unique_ptr<GSettingsStore> colourScheme)
    : m_flavour(std::move(flavour)), m_background(std::move(background)),
      m_colourScheme(std::move(colourScheme))
{
}

// GNOME shows picture-uri-dark while the interface prefers dark.
QString GSettingsBackground::pictureKeyShown() const
{
    QString scheme;
    // Any failure along this chain, from a missing store to an unreadable value, falls back to the
    // light picture key.
    if (m_colourScheme && m_background->hasKey(m_flavour.darkKey) &&
        m_colourScheme->getString(kColourScheme, &scheme, nullptr) &&
        scheme == QStringLiteral("prefer-dark"))
        return m_flavour.darkKey;
    return m_flavour.pictureKey;
}

GSettingsReading GSettingsBackground::read() const
{
    GSettingsReading reading;
    QString colour;
    // The colour is read on its own and never affects readable or error.
    if (m_background->getString(kColour, &colour, nullptr))
        reading.colour = QColor::fromString(colour);
    QString options;
    if (!m_background->getString(kOptions, &options, &reading.error))
        return reading;
    // "none" means no picture: readable with an empty picture.
    if (options == QStringLiteral("none")) {
        reading.readable = true;
        return reading;
    }
    QString value;
    if (!m_background->getString(pictureKeyShown(), &value, &reading.error))
        return reading;
    if (!value.isEmpty()) {
        // LocalPathOfUri gives an empty string for a URI that names no local file, which is
        // reported as an error.
        reading.picture = m_flavour.pictureIsUri ? wallpaper::LocalPathOfUri(value) : value;
        if (reading.picture.isEmpty()) {
            reading.error = QStringLiteral("the wallpaper %1 is not a local file").arg(value);
            return reading;
        }
    }
    reading.readable = true;
    return reading;
}

bool GSettingsBackground::write(const QString& picture, QString* error)
{
    if (!wallpaper::CheckPicture(picture, error))
        return false;
    QStringList pictureKeys{m_flavour.pictureKey};
    // Schemas older than GNOME 42 have no dark picture.
    if (!m_flavour.darkKey.isEmpty() && m_background->hasKey(m_flavour.darkKey))
        pictureKeys.append(m_flavour.darkKey);
    const QString value = m_flavour.pictureIsUri
                              ? QUrl::fromLocalFile(picture).toString(QUrl::FullyEncoded)
                              : picture;
    // The options are written before the picture keys; a failure on a picture key leaves the
    // earlier keys changed.
    if (!m_background->setString(kOptions, QStringLiteral("stretched"), error))
        return false;
    for (const QString& key : std::as_const(pictureKeys)) {
        if (!m_background->setString(key, value, error))
            return false;
    }
    return true;
}

QStringList GSettingsBackground::keysWritten() const
{
    // Same set as write() changes, so readKeys captures everything write() would overwrite.
    QStringList keys{kOptions, m_flavour.pictureKey};
    if (!m_flavour.darkKey.isEmpty() && m_background->hasKey(m_flavour.darkKey))
        keys.append(m_flavour.darkKey);
    return keys;
}

bool GSettingsBackground::readKeys(QMap<QString, QString>* values, QString* error) const
{
    values->clear();
    for (const QString& key : keysWritten()) {
        QString value;
        if (!m_background->getString(key, &value, error))
            return false;
        values->insert(key, value);
    }
    return true;
}

bool GSettingsBackground::writeKeys(const QMap<QString, QString>& values, QString* error)
{
    const QStringList keys = keysWritten();
    // Every key is checked before any is written, so one unknown key leaves the settings
    // untouched.
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        if (!keys.contains(it.key()))
            return Fail(error, QStringLiteral("%1 is no key of the wallpaper in %2")
                                   .arg(it.key(), m_flavour.schema));
    }
    // The picture first, its style last: the desktop redraws once with both.
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        if (it.key() != kOptions && !m_background->setString(it.key(), it.value(), error))
            return false;
    }
    // No picture-options in values counts as success; the key is then left as it is.
    return !values.contains(kOptions) || m_background->setString(kOptions, values[kOptions], error);
}

void GSettingsBackground::onChanged(const std::function<void()>& changed)
{
    // Both stores call the same function, so a switch between light and dark is reported as a
    // change too.
    m_background->onChanged(changed);
    if (m_colourScheme)
        m_colourScheme->onChanged(changed);
}

} // namespace dw::platform
