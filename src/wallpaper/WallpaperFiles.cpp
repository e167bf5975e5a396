/*
 * Builds the paths of the planner's pictures in the data folder and tells composed pictures by
 * their file name. It also compares two paths for the same file, picks whichever composed name is
 * not shown, and records a file's size and modification time.
 */
#include "wallpaper/WallpaperFiles.h"

#include <QDir>
#include <QFileInfo>

namespace dw {

QString WallpaperFile(const QString& dataFolder, const char* name)
{
    return QDir(dataFolder).filePath(QString::fromLatin1(name));
}

bool IsComposedPicture(const QString& path)
{
    return QFileInfo(path).fileName().contains(QLatin1String(ComposedMarker), Qt::CaseSensitive);
}

bool SameFile(const QString& a, const QString& b)
{
    if (a.isEmpty() || b.isEmpty())
        return false;
    const QFileInfo first(a);
    const QFileInfo second(b);
    // Cleaned absolute paths are compared first, so two spellings of one missing file still match.
    // Canonical paths, which are empty for missing files, are compared only when both files exist.
    if (QDir::cleanPath(first.absoluteFilePath()) == QDir::cleanPath(second.absoluteFilePath()))
        return true;
    return first.exists() && second.exists() &&
           first.canonicalFilePath() == second.canonicalFilePath();
}

QString NextComposedFile(const QString& dataFolder, const QString& current)
{
    const QString first = WallpaperFile(dataFolder, ComposedName);
    const QString second = WallpaperFile(dataFolder, ComposedAltName);
    if (SameFile(current, first))
        return second;
    return first;
}

FileIdentity FileIdentity::of(const QString& path)
{
    FileIdentity id;
    id.path = path;
    const QFileInfo info(path);
    if (info.isFile()) {
        id.size = info.size();
        id.modified = info.lastModified();
    }
    return id;
}

} // namespace dw
