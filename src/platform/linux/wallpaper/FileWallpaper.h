#pragma once

#include "platform/DesktopWallpaper.h"

#include <QDateTime>
#include <memory>

class QFileSystemWatcher;

namespace dw::platform {

// Records the wallpaper values as the lines "Wallpaper=", "TileWallpaper=" and
// "WallpaperStyle=" of an ini file (CR LF, UTF-8) and applies nothing: the
// stand-in for the registry where no desktop is found, and what tests read.
// Other lines of the file are kept. The recorded picture doubles as the
// desktop's own copy of it.
class FileWallpaper : public DesktopWallpaper
{
public:
    explicit FileWallpaper(const QString& iniPath);
    ~FileWallpaper() override;

    QString name() const override { return QStringLiteral("file"); }
    bool currentPicture(QString* path, QString* error) const override;
    bool setPicture(const QString& path, QString* error) override;
    QString desktopCopy() const override;
    bool readSetting(WallpaperSetting* setting, QString* error) const override;
    bool restoreSetting(const WallpaperSetting& setting, QString* error) override;
    // Watches the file, and its folder for a file put in its place (every
    // writer replaces it whole); a notice comes when its size, time or
    // inode changed.
    bool watchPicture(std::function<void()> changed) override;

    QString iniPath() const { return m_iniPath; }

private:
    bool writeLines(const QStringList& lines, QString* error);
    void fileMayHaveChanged();

    // What tells one version of the file from another without reading it.
    struct Version
    {
        qint64 size = -1;
        QDateTime modified;
        quint64 inode = 0;
        bool operator==(const Version&) const = default;
    };
    Version version() const;

    QString m_iniPath;
    std::unique_ptr<QFileSystemWatcher> m_watcher;
    std::function<void()> m_changed;
    Version m_seen;
};

} // namespace dw::platform
