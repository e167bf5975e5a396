/*
 * Pairs a platform desktop with the data folder to read, back up and set the wallpaper picture.
 * When the shown file is gone, GetCurrentWallpaper falls back on BackUpWpp, which copies the
 * desktop's own copy into the library folder. SetWallpaper falls back the same way when the
 * composed file is missing. SerializeDesktopCalls can wrap the desktop in SerializedDesktop, where
 * one mutex orders the calls of the GUI thread and the drawing thread. Desktop failures become
 * DwError, while backup failures are only logged.
 */
#include "wallpaper/WallpaperAccess.h"

#include "common/AtomicFile.h"
#include "common/DwError.h"
#include "logging/ErrLog.h"
#include "platform/WallpaperBackup.h"
#include "wallpaper/BmpFile.h"
#include "wallpaper/WallpaperFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>

namespace dw {
namespace {

// One desktop shared by the GUI thread and the drawing thread: its backends
// run programs and read files, so its calls are made one at a time.
class SerializedDesktop final : public platform::DesktopWallpaper
{
public:
    explicit SerializedDesktop(std::shared_ptr<platform::DesktopWallpaper> inner)
        : m_inner(std::move(inner))
    {
    }
    QString name() const override { return m_inner->name(); }
    bool currentPicture(QString* path, QString* error) const override
    {
        QMutexLocker lock(&m_lock);
        return m_inner->currentPicture(path, error);
    }
    bool setPicture(const QString& path, QString* error) override
    {
        QMutexLocker lock(&m_lock);
        return m_inner->setPicture(path, error);
    }
    QString desktopCopy() const override
    {
        QMutexLocker lock(&m_lock);
        return m_inner->desktopCopy();
    }
    QColor backgroundColour() const override
    {
        QMutexLocker lock(&m_lock);
        return m_inner->backgroundColour();
    }
    bool readSetting(platform::WallpaperSetting* setting, QString* error) const override
    {
        QMutexLocker lock(&m_lock);
        return m_inner->readSetting(setting, error);
    }
    bool restoreSetting(const platform::WallpaperSetting& setting, QString* error) override
    {
        QMutexLocker lock(&m_lock);
        return m_inner->restoreSetting(setting, error);
    }
    bool watchPicture(std::function<void()> changed) override
    {
        QMutexLocker lock(&m_lock);
        return m_inner->watchPicture(std::move(changed));
    }

private:
    std::shared_ptr<platform::DesktopWallpaper> m_inner;
    // This is mutable so that the const forwarding methods can lock it.
    mutable QMutex m_lock;
};

QString Shown(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

} // namespace

WallpaperAccess::WallpaperAccess(std::shared_ptr<platform::DesktopWallpaper> desktop,
                                 QString dataFolder)
    : m_desktop(std::move(desktop)), m_dataFolder(std::move(dataFolder))
{
}

QString WallpaperAccess::BackUpWpp() const
{
    const QString source = m_desktop->desktopCopy();
    if (source.isEmpty())
        return {}; // the desktop shows no picture, so there is nothing to keep
    const QString library = QDir(m_dataFolder).filePath(QLatin1String(LibraryFolderName));
    // The copy keeps the source's file name, so a later backup of a picture with the same name
    // replaces it.
    const QString destination = QDir(library).filePath(QFileInfo(source).fileName());
    // This is compared before any copy is made, so a picture already in the library is not read
    // and rewritten onto itself.
    if (SameFile(source, destination))
        return destination; // the desktop shows a picture of the library itself
    try {
        if (!QDir().mkpath(library))
            throw DwError(QStringLiteral("cannot create the folder \"%1\"").arg(Shown(library)));
        QFile in(source);
        if (!in.open(QIODevice::ReadOnly))
            throw DwError(
                QStringLiteral("cannot open \"%1\": %2").arg(Shown(source), in.errorString()));
        const QByteArray bytes = in.readAll();
        if (in.error() != QFileDevice::NoError)
            throw DwError(
                QStringLiteral("cannot read \"%1\": %2").arg(Shown(source), in.errorString()));
        // A copy: the desktop reads it, and the original is still there.
        WriteFileAtomically(destination, bytes, FileAccess::OthersRead, Durability::Unsynced);
    } catch (const std::exception& e) {
        WriteErrLog(QStringLiteral("BackUpWpp: ") + errorText(e));
    }
    // The path is returned even after a failed copy. GetCurrentWallpaper checks whether the file
    // is actually there.
    return destination;
}

QString WallpaperAccess::GetCurrentWallpaper() const
{
    QString path;
    QString error;
    if (!m_desktop->currentPicture(&path, &error))
        throw DwError(QStringLiteral("cannot read the desktop wallpaper setting (%1): %2")
                          .arg(m_desktop->name(), error));
    // isFile follows symbolic links, so a link to an existing picture counts as present. An empty
    // path goes straight to the backup.
    if (!path.isEmpty() && QFileInfo(path).isFile())
        return path;
    const QString copy = BackUpWpp();
    // Example: for a deleted picture with no backup file, the function gives back the picture's
    // own path. When the desktop names no picture, it gives the backup path instead, which is
    // empty if the desktop keeps no copy.
    if (!copy.isEmpty() && QFileInfo(copy).isFile())
        return copy;
    // Neither the picture nor a copy of it is there: the name of the missing
    // picture tells the caller that one was set (empty: the desktop shows none).
    return path.isEmpty() ? copy : path;
}

bool WallpaperAccess::NeedsBackgroundRebuild() const
{
    // Errors of GetCurrentWallpaper propagate. A missing picture whose name carries the marker
    // still counts as composed.
    return !IsComposedPicture(GetCurrentWallpaper());
}

void WallpaperAccess::SetWallpaper(const QString& composed) const
{
    QString path = composed;
    // Example: a composed file removed before this call makes the desktop show the backed-up
    // original instead. An empty backup path is still passed on to apply.
    if (!QFileInfo(composed).isFile()) {
        path = BackUpWpp();
        WriteErrLog(QStringLiteral("SetWallpaper: BackUpWpp/DefoultWpp=") + Shown(path));
    }
    apply(path);
}

void WallpaperAccess::SetWallpaperPicture(const QString& path) const
{
    apply(path);
}

void WallpaperAccess::SaveDesktopSetting(const QString& shown) const
{
    // An empty shown (no picture) still saves the setting. SameFile also catches another spelling
    // of the path to WppOld.bmp.
    if (!shown.isEmpty() && SameFile(shown, WallpaperFile(m_dataFolder, WppOldName)))
        return;
    QString error;
    if (!platform::SaveWallpaperSetting(*m_desktop, m_dataFolder, &error))
        WriteErrLog(QStringLiteral("SaveDesktopSetting: cannot keep the desktop's wallpaper "
                                   "setting (%1): %2")
                        .arg(m_desktop->name(), error));
}

QColor WallpaperAccess::backgroundColour() const
{
    return m_desktop->backgroundColour();
}

void WallpaperAccess::apply(const QString& path) const
{
    QString error;
    if (!m_desktop->setPicture(path, &error))
        throw DwError(QStringLiteral("cannot make \"%1\" the desktop wallpaper (%2): %3")
                          .arg(Shown(path), m_desktop->name(), error));
}

std::shared_ptr<platform::DesktopWallpaper>
SerializeDesktopCalls(std::shared_ptr<platform::DesktopWallpaper> desktop)
{
    return std::make_shared<SerializedDesktop>(std::move(desktop));
}

} // namespace dw
