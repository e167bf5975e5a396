#pragma once

#include <QList>
#include <QMap>
#include <QSize>
#include <QString>
#include <optional>

// The desktops (containments) of plasmashell as the wallpaper backend sees
// them: the desktop script that reads them, its strict parser, their
// wallpaper setting as the saved setting keeps it, and the script that puts
// that setting back. No D-Bus here: PlasmaWallpaper sends the scripts.
namespace dw::platform::plasma {

// One desktop's wallpaper: its plugin, and the values of the picture
// plugin's group it changes, as plasmashell stores them (text), nullopt
// where nothing is stored.
struct PlasmaDesktop
{
    qint64 id = 0;
    int screen = -1; // -1: on no screen now (another activity)
    QString plugin;
    std::optional<QString> image;       // org.kde.image: Image
    std::optional<QString> fillMode;    // org.kde.image: FillMode
    std::optional<QString> imageColour; // org.kde.image: Color, around a fitted picture
    std::optional<QString> plainColour; // org.kde.color: Color (read, never changed)

    bool operator==(const PlasmaDesktop&) const = default;
};

inline constexpr const char* kImagePlugin = "org.kde.image";
inline constexpr const char* kColourPlugin = "org.kde.color";
// plasmashell's answer to a script of ours is at most this long, about at
// most this many desktops, each value at most this long: more is no answer
// of ours.
inline constexpr qsizetype kMaxAnswerChars = 256 * 1024;
inline constexpr int kMaxDesktops = 64;
inline constexpr qsizetype kMaxValueChars = 8192;

// The script that prints every desktop as one JSON text.
QString ReadScript();

// The desktops of the read script's answer. False with the reason for an
// answer that is too large, not of the script's form, or holds duplicate
// desktops; nothing is given then.
bool ParseDesktops(const QString& answer, QList<PlasmaDesktop>* desktops, QString* error);

// The desktop whose picture stands for all: the first screen's, else the
// first listed; nullptr when there is none.
const PlasmaDesktop* FirstDesktop(const QList<PlasmaDesktop>& desktops);

// The desktops as values of the saved setting, and back. The value
// "desktops" lists their ids, the first desktop first; each desktop keeps
// "desktop ID/plugin" and its picture values "desktop ID/Image", ".../FillMode",
// ".../Color". Reading back refuses values that are not of that form.
bool IsDesktopsSetting(const QMap<QString, std::optional<QString>>& values);
QMap<QString, std::optional<QString>> SettingValues(const QList<PlasmaDesktop>& desktops);
bool DesktopsOfSetting(const QMap<QString, std::optional<QString>>& values,
                       QList<PlasmaDesktop>* desktops, QString* error);

// The script that gives each listed desktop its plugin and picture values
// back. A value that was not stored is left unstored where it still is;
// where the composition has stored one since, the script writes what
// plasmashell shows without it (an empty Image: the default picture;
// FillMode 2: scaled and cropped), since its scripting cannot remove a key.
// An empty FillMode, kept by an earlier release for one not stored, is
// written as 2. A desktop that is not listed but shows a composed picture
// (one added while the planner ran) gets the first desktop's setting. It
// prints a report RestoreAnswerOk reads.
QString RestoreScript(const QList<PlasmaDesktop>& desktops);

// True when the restore script's answer says every listed desktop that still
// exists took its setting; false with the reason otherwise.
bool RestoreAnswerOk(const QString& answer, QString* error);

// The picture Plasma shows for `path` on a screen of `screen` pixels. A
// wallpaper package (a folder holding contents/images/WIDTHxHEIGHT.ext, as
// Plasma's default wallpaper is) shows the smallest of its pictures that
// covers the screen, else its largest; an empty screen size takes the
// largest. A package without pictures gives empty; any other path is given
// back as it is.
QString PackagePicture(const QString& path, const QSize& screen);

// The wallpaper package Plasma shows on a desktop whose picture was never
// chosen: the one the look-and-feel package of kdeglobals (Breeze when it
// names none) gives as its default wallpaper, looked up in the user's and
// the system's data folders, "Next" when that package names none. Empty when
// no such package is installed.
QString DefaultWallpaperPackage();

// A KConfig file (kdeglobals, plasmashell's appletsrc) as its groups, each
// group by its header text ("[A][B]", "" before the first) holding its keys
// and unescaped values; a key's locale or flag suffix ("Image[$e]") is left
// off. False with the reason when the file cannot be read or is larger than
// any such file is.
using KConfigGroups = QMap<QString, QMap<QString, QString>>;
bool ReadKConfig(const QString& path, KConfigGroups* groups, QString* error);
inline constexpr qint64 kMaxKConfigBytes = 4 * 1024 * 1024;

// A JavaScript string literal of `text`, in 7-bit characters.
QString ScriptString(const QString& text);

} // namespace dw::platform::plasma
