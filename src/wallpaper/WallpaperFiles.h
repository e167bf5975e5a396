#pragma once

#include "platform/WallpaperBackup.h"

#include <QDateTime>
#include <QString>

namespace dw {

// The pictures the planner keeps in its data folder.
inline constexpr const char* WppOldName = platform::SavedPictureCopyName; // the user's picture
inline constexpr const char* BackgroundName = "deskWeek-Wallpaper.bmp";   // picture + panels
inline constexpr const char* TitledName = "HTML_TempBitmap.bmp";          // + titles and dates
inline constexpr const char* ComposedName = "deskWeek-Modifed.bmp";       // + the texts
// The second name of the composed picture. A desktop that does not reload a
// picture whose path did not change still shows every new composition when
// compositions alternate between the two names.
inline constexpr const char* ComposedAltName = "deskWeek-Modifed-2.bmp";
// What every composed picture's file name contains.
inline constexpr const char* ComposedMarker = platform::ComposedPictureMarker;
// The wallpaper library, a subfolder of the data folder.
inline constexpr const char* LibraryFolderName = "Wpp";

// Path of a file of the data folder `dataFolder`.
QString WallpaperFile(const QString& dataFolder, const char* name);

// True when the file name of `path` contains ComposedMarker (case-sensitive).
bool IsComposedPicture(const QString& path);

// True when both paths name the same file: the same path, or, for files that
// exist, the same file behind links. (QFileInfo's own comparison takes any
// two missing files for the same.)
bool SameFile(const QString& a, const QString& b);

// The composed name to write next: of the two, the one the desktop does not
// show now (`current`), so that the picture on the desktop is never rewritten.
QString NextComposedFile(const QString& dataFolder, const QString& current);

// What tells one version of a file from another without reading it.
struct FileIdentity
{
    QString path;
    qint64 size = -1; // -1: no such file
    QDateTime modified;

    static FileIdentity of(const QString& path);
    bool exists() const { return size >= 0; }
    bool operator==(const FileIdentity&) const = default;
};

} // namespace dw
