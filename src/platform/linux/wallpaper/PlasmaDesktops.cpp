/*
 * Handles Plasma's wallpaper through plasmashell's desktop scripting. ReadScript builds a script
 * that lists each desktop's plugin and org.kde.image values, ParseDesktops checks the JSON answer
 * key by key, and SettingValues flattens the result into a saved setting's keys. Restoring
 * reverses this: DesktopsOfSetting rebuilds the desktops, RestoreScript writes them back and
 * RestoreAnswerOk checks its report. ReadKConfig, DefaultWallpaperPackage and PackagePicture find
 * a picture from the look-and-feel defaults and a wallpaper package folder.
 */
#include "platform/linux/wallpaper/PlasmaDesktops.h"

#include "common/DwError.h"
#include "common/JsonText.h"
#include "platform/WallpaperBackup.h"
#include "platform/linux/wallpaper/WallpaperTools.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QStringList>
#include <algorithm>

namespace dw::platform::plasma {

using wallpaper::Fail;

namespace {

const QString kDesktopsKey = QStringLiteral("desktops");
const QString kPluginKey = QStringLiteral("plugin");
const QString kImageKey = QStringLiteral("Image");
const QString kFillModeKey = QStringLiteral("FillMode");
const QString kColourKey = QStringLiteral("Color");
// What plasmashell shows for a FillMode it has not stored: scaled and cropped.
const QString kDefaultFillMode = QStringLiteral("2");

// Example: id 3 and "Image" give "desktop 3/Image", the key under which SettingValues saves that
// desktop's picture.
QString DesktopKey(qint64 id, const QString& value)
{
    return QStringLiteral("desktop %1/%2").arg(id).arg(value);
}

// The JSON text of plasmashell's answer, parsed; false for text beyond the
// bound or that is no JSON object.
bool ParseAnswer(const QString& answer, Json* root, QString* error)
{
    // Checking the length first means an oversized answer is never parsed at all.
    if (answer.size() > kMaxAnswerChars)
        return Fail(error, QStringLiteral("plasmashell answered with %1 characters, more than "
                                          "the %2 an answer of ours can have")
                               .arg(answer.size())
                               .arg(kMaxAnswerChars));
    try {
        *root = ParseJson(answer.trimmed().toUtf8());
    } catch (const DwError& e) {
        return Fail(error, QStringLiteral("plasmashell's answer is no JSON text: ") + e.message());
    }
    if (!root->is_object())
        return Fail(error, QStringLiteral("plasmashell's answer is no JSON object"));
    return true;
}

// The object's keys are exactly `keys`.
bool HasExactly(const Json& object, const QStringList& keys)
{
    // Equal sizes plus every listed key present leave no room for an extra key, as long as `keys`
    // holds no duplicates.
    if (!object.is_object() || object.size() != size_t(keys.size()))
        return false;
    for (const QString& key : keys) {
        if (!object.contains(toStd(key)))
            return false;
    }
    return true;
}

// A stored value: text of bounded length, or null for none.
bool ReadValue(const Json& value, std::optional<QString>* result)
{
    // Null stands for a key the desktop never stored, which ReadScript reports apart from a key
    // stored empty.
    if (value.is_null()) {
        *result = std::nullopt;
        return true;
    }
    if (!value.is_string())
        return false;
    const QString text = fromStd(value.get<std::string>());
    // Over-long text is refused rather than cut, so a value read is always the whole of what
    // plasmashell held.
    if (text.size() > kMaxValueChars)
        return false;
    *result = text;
    return true;
}

bool ReadDesktop(const Json& entry, PlasmaDesktop* desktop)
{
    static const QStringList keys{QStringLiteral("id"),        QStringLiteral("screen"),
                                  QStringLiteral("plugin"),    QStringLiteral("image"),
                                  QStringLiteral("fillMode"),  QStringLiteral("color"),
                                  QStringLiteral("plainColor")};
    // The entry must have exactly the seven keys ReadScript writes; one extra or missing key
    // rejects the whole answer.
    if (!HasExactly(entry, keys))
        return false;
    const Json& id = entry["id"];
    const Json& screen = entry["screen"];
    const Json& plugin = entry["plugin"];
    // screen may be -1 but nothing lower, and it must stay below kMaxDesktops.
    if (!id.is_number_integer() || id.get<qint64>() < 0 || id.get<qint64>() > 0xffffffffLL ||
        !screen.is_number_integer() || screen.get<qint64>() < -1 ||
        screen.get<qint64>() >= kMaxDesktops || !plugin.is_string())
        return false;
    desktop->id = id.get<qint64>();
    desktop->screen = int(screen.get<qint64>());
    desktop->plugin = fromStd(plugin.get<std::string>());
    // The plugin is later placed into a restore script. It must be 1 to 256 characters long and
    // hold no control character.
    if (desktop->plugin.isEmpty() || desktop->plugin.size() > 256 ||
        wallpaper::HasControlCharacter(desktop->plugin))
        return false;
    // The four values are read in turn. The first one that is neither null nor bounded text fails
    // the entry.
    return ReadValue(entry["image"], &desktop->image) &&
           ReadValue(entry["fillMode"], &desktop->fillMode) &&
           ReadValue(entry["color"], &desktop->imageColour) &&
           ReadValue(entry["plainColor"], &desktop->plainColour);
}

// A list of desktop ids in the restore report.
bool ReadIds(const Json& list, QStringList* ids)
{
    // The ids are only turned into text, for RestoreAnswerOk's error message.
    if (!list.is_array() || list.size() > size_t(kMaxDesktops))
        return false;
    for (const Json& id : list) {
        if (!id.is_number_integer())
            return false;
        ids->append(QString::number(id.get<qint64>()));
    }
    return true;
}

// KConfig's escapes in values.
QString Unescape(const QString& value)
{
    QString result;
    for (qsizetype i = 0; i < value.size(); ++i) {
        // A lone backslash at the very end is kept as it is.
        if (value.at(i) != u'\\' || i + 1 == value.size()) {
            result += value.at(i);
            continue;
        }
        const QChar c = value.at(++i);
        result += c == u's' ? QChar(u' ') : c == u't' ? QChar(u'\t') : c == u'n' ? QChar(u'\n') : c;
    }
    return result;
}

// A package name as a configuration file gives it: one folder name.
bool IsPackageName(const QString& name)
{
    // The name is joined to a folder path, so slashes, "." and ".." are refused.
    return !name.isEmpty() && !name.contains(u'/') && name != QStringLiteral(".") &&
           name != QStringLiteral("..") && !wallpaper::HasControlCharacter(name);
}

// The look-and-feel package kdeglobals names; the system's files first, the
// user's own last, so that the user's value wins.
QString LookAndFeelPackage()
{
    QString name = QStringLiteral("org.kde.breeze.desktop");
    // The default stays when no file names a valid package. locateAll lists the user's file first,
    // so after the reversal it is read last and its name is the one kept.
    QStringList files = QStandardPaths::locateAll(QStandardPaths::GenericConfigLocation,
                                                  QStringLiteral("kdeglobals"));
    std::reverse(files.begin(), files.end());
    for (const QString& file : std::as_const(files)) {
        KConfigGroups groups;
        // A file that cannot be read is skipped without error, keeping the name found so far.
        if (!ReadKConfig(file, &groups, nullptr))
            continue;
        const QString named =
            groups.value(QStringLiteral("[KDE]")).value(QStringLiteral("LookAndFeelPackage"));
        if (IsPackageName(named))
            name = named;
    }
    return name;
}

} // namespace

bool ReadKConfig(const QString& path, KConfigGroups* groups, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Fail(error, QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    // Reading one byte past the limit tells an oversized file apart from one of exactly
    // kMaxKConfigBytes, without reading all of it.
    const QByteArray bytes = file.read(kMaxKConfigBytes + 1);
    if (bytes.size() > kMaxKConfigBytes)
        return Fail(error, QStringLiteral("%1 is larger than %2 bytes, more than a configuration "
                                          "file of Plasma holds")
                               .arg(path)
                               .arg(kMaxKConfigBytes));
    KConfigGroups read;
    QString group;
    for (const QString& raw : QString::fromUtf8(bytes).split(u'\n')) {
        const QString line = raw.trimmed();
        // The group is stored with its brackets, e.g. "[KDE]", which is why lookups use the
        // bracketed name. Lines before any group land under the empty name.
        if (line.startsWith(u'[')) {
            group = line;
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        // A line with no '=', or with '=' as its first character, is no entry; lines starting with
        // '#' are skipped too.
        if (equals <= 0 || line.startsWith(u'#'))
            continue;
        QString key = line.left(equals).trimmed();
        // A localised key such as Name[x] is stored as Name, so whichever of the two lines comes
        // last wins.
        key = key.left(key.indexOf(u'[') < 0 ? key.size() : key.indexOf(u'['));
        read[group][key] = Unescape(line.mid(equals + 1));
    }
    *groups = std::move(read);
    return true;
}

QString DefaultWallpaperPackage()
{
    QString image;
    const QString defaults = QStandardPaths::locate(
        QStandardPaths::GenericDataLocation,
        QStringLiteral("plasma/look-and-feel/%1/contents/defaults").arg(LookAndFeelPackage()));
    KConfigGroups groups;
    if (!defaults.isEmpty() && ReadKConfig(defaults, &groups, nullptr))
        image = groups.value(QStringLiteral("[Wallpaper]")).value(QStringLiteral("Image"));
    // An absolute Image path is the picture itself, and is returned only if that file exists.
    if (QDir::isAbsolutePath(image))
        return QFileInfo::exists(image) ? image : QString();
    // A missing or unusable package name falls back to the "Next" package.
    if (!IsPackageName(image))
        image = QStringLiteral("Next");
    // Gives the installed package folder, or an empty string when there is none; PackagePicture
    // can turn such a folder into a file.
    return QStandardPaths::locate(QStandardPaths::GenericDataLocation,
                                  QStringLiteral("wallpapers/") + image,
                                  QStandardPaths::LocateDirectory);
}

QString ScriptString(const QString& text)
{
    // Gives the text as a quoted JSON string, which the script reads as a JavaScript string
    // literal.
    return QString::fromLatin1(CompactAsciiJson(Json(toStd(text))));
}

// The script stops listing after kMaxDesktops desktops but still reports the full count. That way
// ParseDesktops can refuse too many instead of keeping a partial list.
QString ReadScript()
{
    // plasmashell's readConfig answers "" for a key that was never written,
    // the same as for one written empty: the group's keys tell them apart.
    return QStringLiteral(
               "var all = desktops();\n"
               "var list = [];\n"
               "function stored(d, key) {\n"
               "    var keys = d.configKeys || [];\n"
               "    for (var k = 0; k < keys.length; ++k) {\n"
               "        if (String(keys[k]) === key)\n"
               "            return String(d.readConfig(key));\n"
               "    }\n"
               "    return null;\n"
               "}\n"
               "for (var i = 0; i < all.length && i < %1; ++i) {\n"
               "    var d = all[i];\n"
               "    d.currentConfigGroup = [\"Wallpaper\", \"org.kde.image\", \"General\"];\n"
               "    var entry = {id: Number(d.id), screen: Number(d.screen),\n"
               "                 plugin: String(d.wallpaperPlugin),\n"
               "                 image: stored(d, \"Image\"),\n"
               "                 fillMode: stored(d, \"FillMode\"),\n"
               "                 color: stored(d, \"Color\"), plainColor: null};\n"
               "    d.currentConfigGroup = [\"Wallpaper\", \"org.kde.color\", \"General\"];\n"
               "    entry.plainColor = stored(d, \"Color\");\n"
               "    list.push(entry);\n"
               "}\n"
               "print(JSON.stringify({count: all.length, desktops: list}));\n")
        .arg(kMaxDesktops);
}

bool ParseDesktops(const QString& answer, QList<PlasmaDesktop>* desktops, QString* error)
{
    Json root;
    if (!ParseAnswer(answer, &root, error))
        return false;
    // The root must be exactly {count, desktops}, with an integer count and an array of desktops.
    if (!HasExactly(root, {QStringLiteral("count"), QStringLiteral("desktops")}) ||
        !root["count"].is_number_integer() || !root["desktops"].is_array())
        return Fail(error, QStringLiteral("plasmashell's list of desktops is not of the form "
                                          "its script prints"));
    const qint64 count = root["count"].get<qint64>();
    if (count > kMaxDesktops)
        return Fail(error, QStringLiteral("plasmashell has %1 desktops; this program keeps the "
                                          "wallpaper of at most %2")
                               .arg(count)
                               .arg(kMaxDesktops));
    // A list shorter or longer than count means the script did not report every desktop.
    if (count < 0 || root["desktops"].size() != size_t(count))
        return Fail(error, QStringLiteral("plasmashell's list of desktops is cut short"));
    QList<PlasmaDesktop> read;
    QSet<qint64> ids;
    for (const Json& entry : root["desktops"]) {
        PlasmaDesktop desktop;
        // The number in the message counts from 1: a failing first entry is desktop number 1.
        if (!ReadDesktop(entry, &desktop))
            return Fail(error, QStringLiteral("plasmashell's desktop number %1 is not of the "
                                              "form its script prints")
                                   .arg(read.size() + 1));
        // Duplicate ids are refused because SettingValues keys each desktop's values by its id.
        if (ids.contains(desktop.id))
            return Fail(error,
                        QStringLiteral("plasmashell listed desktop %1 twice").arg(desktop.id));
        ids.insert(desktop.id);
        read.append(desktop);
    }
    *desktops = std::move(read);
    return true;
}

// Picks the desktop on screen 0, else the first one listed; null only for an empty list. The
// pointer points into `desktops`, so it is valid only while that list is left unchanged.
const PlasmaDesktop* FirstDesktop(const QList<PlasmaDesktop>& desktops)
{
    for (const PlasmaDesktop& desktop : desktops) {
        if (desktop.screen == 0)
            return &desktop;
    }
    return desktops.isEmpty() ? nullptr : &desktops.first();
}

bool IsDesktopsSetting(const QMap<QString, std::optional<QString>>& values)
{
    return values.contains(kDesktopsKey);
}

// plainColour is not saved. Values of none stay as null entries, so a restore knows the key was
// never stored.
QMap<QString, std::optional<QString>> SettingValues(const QList<PlasmaDesktop>& desktops)
{
    QMap<QString, std::optional<QString>> values;
    QStringList ids;
    const PlasmaDesktop* first = FirstDesktop(desktops);
    if (first)
        ids.append(QString::number(first->id));
    for (const PlasmaDesktop& desktop : desktops) {
        if (&desktop != first)
            ids.append(QString::number(desktop.id));
        values.insert(DesktopKey(desktop.id, kPluginKey), desktop.plugin);
        values.insert(DesktopKey(desktop.id, kImageKey), desktop.image);
        values.insert(DesktopKey(desktop.id, kFillModeKey), desktop.fillMode);
        values.insert(DesktopKey(desktop.id, kColourKey), desktop.imageColour);
    }
    values.insert(kDesktopsKey, ids.join(u','));
    return values;
}

bool DesktopsOfSetting(const QMap<QString, std::optional<QString>>& values,
                       QList<PlasmaDesktop>* desktops, QString* error)
{
    const std::optional<QString> list = values.value(kDesktopsKey);
    if (!list)
        return Fail(error, QStringLiteral("the saved KDE setting lists no desktops"));
    // An empty text means no desktops. Splitting it would give one empty id, which the parse below
    // would refuse.
    const QStringList ids = list->isEmpty() ? QStringList() : list->split(u',');
    if (ids.size() > kMaxDesktops)
        return Fail(
            error,
            QStringLiteral("the saved KDE setting lists more than %1 desktops").arg(kMaxDesktops));
    QList<PlasmaDesktop> read;
    QSet<QString> known{kDesktopsKey};
    for (const QString& text : ids) {
        bool ok = false;
        const qint64 id = text.toLongLong(&ok);
        // The id must be written in its own canonical form, so "07" or "+7" is refused. A repeated
        // id is caught because its plugin key is already in `known`.
        if (!ok || id < 0 || text != QString::number(id) ||
            known.contains(DesktopKey(id, kPluginKey)))
            return Fail(error,
                        QStringLiteral("the saved KDE setting names desktop \"%1\"").arg(text));
        PlasmaDesktop desktop;
        desktop.id = id;
        const std::optional<QString> plugin = values.value(DesktopKey(id, kPluginKey));
        if (!plugin || plugin->isEmpty() || wallpaper::HasControlCharacter(*plugin))
            return Fail(
                error,
                QStringLiteral("the saved KDE setting has no plugin for desktop %1").arg(id));
        desktop.plugin = *plugin;
        // A value missing from the map comes back as none, the same as one saved as none.
        desktop.image = values.value(DesktopKey(id, kImageKey));
        desktop.fillMode = values.value(DesktopKey(id, kFillModeKey));
        desktop.imageColour = values.value(DesktopKey(id, kColourKey));
        for (const QString& key : {kPluginKey, kImageKey, kFillModeKey, kColourKey})
            known.insert(DesktopKey(id, key));
        read.append(desktop);
    }
    // Every saved key must belong to a listed desktop; a stray or misspelt key fails the whole
    // setting instead of being ignored.
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        if (!known.contains(it.key()))
            return Fail(error, QStringLiteral("the saved KDE setting holds \"%1\", which names no "
                                              "listed desktop's value")
                                   .arg(it.key()));
    }
    *desktops = std::move(read);
    return true;
}

QString RestoreScript(const QList<PlasmaDesktop>& desktops)
{
    Json wanted = Json::array();
    // A value of none becomes JSON null. put() writes a null only for a key that is stored now and
    // has an entry in `unstored`, so a null Color is never written.
    auto stored = [](const std::optional<QString>& value) {
        return value ? Json(toStd(*value)) : Json(nullptr);
    };
    for (const PlasmaDesktop& desktop : desktops) {
        Json values = Json::object();
        values[toStd(kImageKey)] = stored(desktop.image);
        // An empty FillMode shows stretched; a setting kept by an earlier
        // release holds one where nothing was stored, which shows scaled and
        // cropped.
        values[toStd(kFillModeKey)] = desktop.fillMode && desktop.fillMode->isEmpty()
                                          ? Json(toStd(kDefaultFillMode))
                                          : stored(desktop.fillMode);
        values[toStd(kColourKey)] = stored(desktop.imageColour);
        wanted.push_back(
            Json{{"id", desktop.id}, {"plugin", toStd(desktop.plugin)}, {"values", values}});
    }
    // Plasma's desktop scripting writes keys but cannot remove one: a key that
    // was not stored before and is stored now (the composition wrote it) gets
    // the value plasmashell shows without it; one still not stored is left so.
    return QStringLiteral(
               "var wanted = %1;\n"
               "var marker = %2;\n"
               "var all = desktops();\n"
               "var report = {restored: [], adopted: [], gone: [], failed: []};\n"
               "var unstored = {Image: \"\", FillMode: %3};\n"
               "function isStored(d, key) {\n"
               "    var keys = d.configKeys || [];\n"
               "    for (var k = 0; k < keys.length; ++k) {\n"
               "        if (String(keys[k]) === key)\n"
               "            return true;\n"
               "    }\n"
               "    return false;\n"
               "}\n"
               "function put(d, w) {\n"
               "    d.currentConfigGroup = [\"Wallpaper\", \"org.kde.image\", \"General\"];\n"
               "    var ok = true;\n"
               "    for (var key in w.values) {\n"
               "        var value = w.values[key];\n"
               "        if (value === null) {\n"
               "            if (!isStored(d, key) || !unstored.hasOwnProperty(key))\n"
               "                continue;\n"
               "            value = unstored[key];\n"
               "        }\n"
               "        d.writeConfig(key, value);\n"
               "        if (String(d.readConfig(key)) !== value)\n"
               "            ok = false;\n"
               "    }\n"
               "    d.wallpaperPlugin = w.plugin;\n"
               "    return ok && String(d.wallpaperPlugin) === w.plugin;\n"
               "}\n"
               "var seen = {};\n"
               "for (var i = 0; i < all.length; ++i) {\n"
               "    var d = all[i];\n"
               "    var w = null;\n"
               "    for (var j = 0; j < wanted.length; ++j) {\n"
               "        if (wanted[j].id === Number(d.id))\n"
               "            w = wanted[j];\n"
               "    }\n"
               "    if (w) {\n"
               "        seen[w.id] = true;\n"
               "        (put(d, w) ? report.restored : report.failed).push(w.id);\n"
               "        continue;\n"
               "    }\n"
               "    if (wanted.length === 0 || String(d.wallpaperPlugin) !== \"org.kde.image\")\n"
               "        continue;\n"
               "    d.currentConfigGroup = [\"Wallpaper\", \"org.kde.image\", \"General\"];\n"
               "    if (String(d.readConfig(\"Image\", \"\")).indexOf(marker) < 0)\n"
               "        continue;\n"
               "    (put(d, wanted[0]) ? report.adopted : report.failed).push(Number(d.id));\n"
               "}\n"
               "for (var k = 0; k < wanted.length; ++k) {\n"
               "    if (!seen[wanted[k].id])\n"
               "        report.gone.push(wanted[k].id);\n"
               "}\n"
               "print(JSON.stringify(report));\n")
        .arg(QString::fromLatin1(CompactAsciiJson(wanted)),
             ScriptString(QLatin1String(ComposedPictureMarker)), ScriptString(kDefaultFillMode));
}

// Only failed ids make this false; adopted and gone desktops are accepted, as long as the report
// holds exactly its four id lists.
bool RestoreAnswerOk(const QString& answer, QString* error)
{
    Json root;
    if (!ParseAnswer(answer, &root, error))
        return false;
    QStringList restored;
    QStringList adopted;
    QStringList gone;
    QStringList failed;
    if (!HasExactly(root, {QStringLiteral("restored"), QStringLiteral("adopted"),
                           QStringLiteral("gone"), QStringLiteral("failed")}) ||
        !ReadIds(root["restored"], &restored) || !ReadIds(root["adopted"], &adopted) ||
        !ReadIds(root["gone"], &gone) || !ReadIds(root["failed"], &failed))
        return Fail(error, QStringLiteral("plasmashell's report on the wallpaper setting is not "
                                          "of the form its script prints"));
    if (!failed.isEmpty())
        return Fail(error, QStringLiteral("plasmashell did not take the wallpaper setting back "
                                          "on desktop %1")
                               .arg(failed.join(QStringLiteral(", "))));
    return true;
}

QString PackagePicture(const QString& path, const QSize& screen)
{
    // A file path is returned unchanged; only a folder is treated as a package.
    if (!QFileInfo(path).isDir())
        return path;
    static const QRegularExpression sizeName(QStringLiteral("^(\\d{1,5})x(\\d{1,5})$"));
    const QDir images(QDir(path).filePath(QStringLiteral("contents/images")));
    QString covering, largest;
    qint64 coveringArea = 0, largestArea = 0;
    // A package names each picture after its size; bounded like any folder we list.
    const QFileInfoList files = images.entryInfoList(QDir::Files, QDir::Name);
    // Files are taken in name order, and only the first 256 count.
    for (const QFileInfo& file : files.mid(0, 256)) {
        // completeBaseName drops the extension, so "1920x1080.jpg" matches as 1920 by 1080.
        const QRegularExpressionMatch m = sizeName.match(file.completeBaseName());
        if (!m.hasMatch())
            continue;
        const QSize size(m.captured(1).toInt(), m.captured(2).toInt());
        const qint64 area = qint64(size.width()) * size.height();
        // When two areas are equal, the file found first in name order is kept.
        if (area > largestArea) {
            largestArea = area;
            largest = file.filePath();
        }
        // An empty screen size lets no picture cover, so the largest is taken. Example: with
        // 1280x800, 1920x1080 and 3840x2160, a 1920x1080 screen gets 1920x1080, the smaller cover,
        // while a 2560x1440 screen gets 3840x2160.
        const bool covers =
            !screen.isEmpty() && size.width() >= screen.width() && size.height() >= screen.height();
        if (covers && (covering.isEmpty() || area < coveringArea)) {
            coveringArea = area;
            covering = file.filePath();
        }
    }
    // Empty when no file in the folder is named after its size.
    return covering.isEmpty() ? largest : covering;
}

} // namespace dw::platform::plasma
