/*
 * Keeps the desktop's wallpaper setting as a versioned JSON file in the data folder and gives it
 * back later. WallpaperSettingText and ParseWallpaperSetting convert between the setting and the
 * file text. SaveWallpaperSetting writes that text only when it differs from what is kept, and
 * LoadWallpaperSetting reads it back with a size bound. RestoreUserWallpaper acts only while the
 * desktop shows a composed picture. It tries the saved setting first and then the picture copy,
 * gathering every failure on the way into one message.
 */
#include "platform/WallpaperBackup.h"

#include "common/AtomicFile.h"
#include "common/DwError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace dw::platform {

namespace {

// A file whose "format" is not exactly this text is refused on reading, whatever else it holds.
const QString kFormat = QStringLiteral("deskWeek desktop wallpaper setting");
constexpr int kVersion = 1;

// Sets the message only when the caller asked for one and returns false, so callers can write
// `return Fail(...)`.
bool Fail(QString* error, const QString& message)
{
    if (error)
        *error = message;
    return false;
}

QString SettingPath(const QString& dataFolder)
{
    return QDir(dataFolder).filePath(QLatin1String(SavedWallpaperSettingName));
}

} // namespace

QByteArray WallpaperSettingText(const WallpaperSetting& setting)
{
    QJsonObject values;
    // An empty optional becomes JSON null, so a value the desktop lacked stays apart from one that
    // was empty text when read back.
    for (auto it = setting.values.cbegin(); it != setting.values.cend(); ++it)
        values.insert(it.key(), it.value() ? QJsonValue(*it.value()) : QJsonValue());
    const QJsonObject root{{QStringLiteral("format"), kFormat},
                           {QStringLiteral("version"), kVersion},
                           {QStringLiteral("backend"), setting.backend},
                           {QStringLiteral("picture"), setting.picture},
                           {QStringLiteral("values"), values}};
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

bool ParseWallpaperSetting(const QByteArray& text, WallpaperSetting* setting, QString* error)
{
    // The size bound is checked before parsing, so an oversized file is refused without building
    // its JSON tree.
    if (text.size() > MaxSavedSettingBytes)
        return Fail(error, QStringLiteral("the saved wallpaper setting is larger than %1 bytes")
                               .arg(MaxSavedSettingBytes));
    QJsonParseError parse;
    const QJsonDocument document = QJsonDocument::fromJson(text, &parse);
    if (!document.isObject())
        return Fail(error, QStringLiteral("the saved wallpaper setting is no JSON object: %1")
                               .arg(parse.errorString()));
    const QJsonObject root = document.object();
    if (root.value(QStringLiteral("format")).toString() != kFormat)
        return Fail(error, QStringLiteral("the saved wallpaper setting is of another format"));
    // A missing or non-numeric version reads as -1 and never matches, so a version written as the
    // text "1" is refused too.
    if (root.value(QStringLiteral("version")).toInt(-1) != kVersion)
        return Fail(error,
                    QStringLiteral("the saved wallpaper setting is of version %1; this program "
                                   "reads version %2")
                        .arg(root.value(QStringLiteral("version")).toVariant().toString())
                        .arg(kVersion));
    const QJsonValue backend = root.value(QStringLiteral("backend"));
    const QJsonValue picture = root.value(QStringLiteral("picture"));
    const QJsonValue values = root.value(QStringLiteral("values"));
    // The backend must be non-empty text, while picture may be empty text: that is the case of a
    // desktop that showed no picture.
    if (!backend.isString() || backend.toString().isEmpty() || !picture.isString() ||
        !values.isObject())
        return Fail(error, QStringLiteral("the saved wallpaper setting lacks its backend, "
                                          "picture or values"));
    const QJsonObject valueObject = values.toObject();
    if (valueObject.size() > MaxSavedSettingValues)
        return Fail(error, QStringLiteral("the saved wallpaper setting holds more than %1 values")
                               .arg(MaxSavedSettingValues));
    // Built in a local object, so *setting stays untouched when any value below is refused.
    WallpaperSetting read{backend.toString(), picture.toString(), {}};
    for (auto it = valueObject.constBegin(); it != valueObject.constEnd(); ++it) {
        // Null becomes an empty optional and text stays text. Any other JSON type, such as a
        // number, refuses the whole file.
        if (it.value().isNull())
            read.values.insert(it.key(), std::nullopt);
        else if (it.value().isString())
            read.values.insert(it.key(), it.value().toString());
        else
            return Fail(
                error, QStringLiteral("the saved wallpaper value \"%1\" is no text").arg(it.key()));
    }
    *setting = std::move(read);
    return true;
}

bool SaveWallpaperSetting(const DesktopWallpaper& desktop, const QString& dataFolder,
                          QString* error)
{
    WallpaperSetting setting;
    if (!desktop.readSetting(&setting, error))
        return false;
    const QByteArray text = WallpaperSettingText(setting);
    // The same bounds as parsing, so every file written here can be read back by
    // ParseWallpaperSetting.
    if (text.size() > MaxSavedSettingBytes || setting.values.size() > MaxSavedSettingValues)
        return Fail(error, QStringLiteral("the desktop's wallpaper setting is too large to keep"));
    // The same setting is kept already: no rewrite, and no wait for the disk,
    // which would also flush the composed pictures written just before.
    QFile saved(SettingPath(dataFolder));
    // Sizes are compared first, so a file of another size is never read. A missing file has size
    // 0, which the non-empty text never matches, so it is written.
    if (saved.size() == text.size() && saved.open(QIODevice::ReadOnly) && saved.readAll() == text)
        return true;
    try {
        // WritePrivateFile reports failure by throwing DwError, which becomes the usual false with
        // its message.
        WritePrivateFile(SettingPath(dataFolder), text);
    } catch (const DwError& e) {
        return Fail(error, e.message());
    }
    return true;
}

bool LoadWallpaperSetting(const QString& dataFolder, WallpaperSetting* setting, bool* missing,
                          QString* error)
{
    // *missing is set before any other failure, so a caller can tell "never saved" from "saved but
    // unreadable".
    QFile file(SettingPath(dataFolder));
    *missing = !file.exists();
    if (*missing)
        return Fail(error, QStringLiteral("no wallpaper setting was saved"));
    if (!file.open(QIODevice::ReadOnly))
        return Fail(error, QStringLiteral("cannot read %1: %2")
                               .arg(QDir::toNativeSeparators(file.fileName()), file.errorString()));
    // One byte more than allowed tells a file that is too large.
    return ParseWallpaperSetting(file.read(MaxSavedSettingBytes + 1), setting, error);
}

bool IsComposedPicturePath(const QString& path)
{
    // Only the last path component is tested, so a marker that appears only in a folder name does
    // not count.
    return QFileInfo(path).fileName().contains(QLatin1String(ComposedPictureMarker));
}

WallpaperRestore RestoreUserWallpaper(DesktopWallpaper& desktop, const QString& dataFolder,
                                      QString* error)
{
    QString failures;
    // Empty failures are skipped and the others are joined with "; ".
    auto note = [&failures](const QString& failure) {
        if (!failure.isEmpty())
            failures += (failures.isEmpty() ? QString() : QStringLiteral("; ")) + failure;
    };
    // Every return goes through here and overwrites *error, so on success an empty error means
    // nothing failed on the way.
    auto done = [&failures, error](WallpaperRestore outcome) {
        if (error)
            *error = failures;
        return outcome;
    };

    // Nothing kept, nothing to give back: the desktop is not even asked.
    const QString copy = QDir(dataFolder).filePath(QLatin1String(SavedPictureCopyName));
    // Returns NothingSaved without asking the desktop anything.
    if (!QFileInfo::exists(SettingPath(dataFolder)) && !QFileInfo(copy).isFile())
        return done(WallpaperRestore::NothingSaved);

    QString shown;
    QString readError;
    // When the setting cannot be read, putting the user's own back is the safe side.
    if (desktop.currentPicture(&shown, &readError) && !IsComposedPicturePath(shown))
        return done(WallpaperRestore::NotNeeded);
    note(readError.isEmpty() ? QString()
                             : QStringLiteral("cannot read the desktop's wallpaper: ") + readError);

    WallpaperSetting saved;
    bool missing = false;
    QString loadError;
    if (LoadWallpaperSetting(dataFolder, &saved, &missing, &loadError)) {
        // A setting saved under another desktop is not applied; the picture copy is tried instead.
        if (saved.backend != desktop.name()) {
            note(QStringLiteral("the saved wallpaper setting is of the %1 desktop, not of %2")
                     .arg(saved.backend, desktop.name()));
        } else if (!saved.picture.isEmpty() && !QFileInfo::exists(saved.picture)) {
            // A folder counts: KDE's wallpaper packages are folders.
            note(QStringLiteral("the user's picture %1 is gone")
                     .arg(QDir::toNativeSeparators(saved.picture)));
        } else {
            QString restoreError;
            if (desktop.restoreSetting(saved, &restoreError))
                return done(WallpaperRestore::Setting);
            note(QStringLiteral("cannot put back the saved wallpaper setting: ") + restoreError);
        }
    } else if (!missing) {
        note(loadError);
    }

    // With no copy, the outcome is NothingSaved only when nothing was noted, e.g. the setting file
    // was gone when loaded. Any noted failure makes it Failed.
    if (!QFileInfo(copy).isFile())
        return done(failures.isEmpty() ? WallpaperRestore::NothingSaved : WallpaperRestore::Failed);
    QString setError;
    // This path is reached only after the saved setting was absent, of another desktop, pointed to
    // a missing picture, or could not be restored.
    if (desktop.setPicture(copy, &setError))
        return done(WallpaperRestore::PictureCopy);
    note(QStringLiteral("cannot show %1: %2").arg(QDir::toNativeSeparators(copy), setError));
    return done(WallpaperRestore::Failed);
}

} // namespace dw::platform
