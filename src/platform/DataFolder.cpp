/*
 * Finds the planner's data folder and keeps it and the planner's data files private to their
 * owner. DataFolder takes its base from AppData when set, otherwise XDG_DATA_HOME, otherwise
 * ~/.local/share, and DataFile joins a name to it. MakeDataFolderPrivate creates the folder
 * owner-only when it is missing, then strips group and other access from it and from each listed
 * file that exists, collecting one line per failure.
 */
#include "platform/DataFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace dw::platform {

QString DataFolder()
{
    // AppData is checked first on every system, so setting it moves the folder anywhere.
    const QString appData = qEnvironmentVariable("AppData");
    if (!appData.isEmpty())
        return QDir(appData).filePath(QStringLiteral("DeskWeek"));
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    if (base.isEmpty())
        base = QDir::home().filePath(QStringLiteral(".local/share"));
    return QDir(base).filePath(QStringLiteral("DeskWeek"));
}

QString DataFile(const QString& name)
{
    return QDir(DataFolder()).filePath(name);
}

namespace {

constexpr QFileDevice::Permissions kOthers = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                             QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                             QFileDevice::WriteOther | QFileDevice::ExeOther;

// Takes group and other access away; the user's own access stays as it is.
bool KeepToOwner(const QString& path)
{
    const QFileDevice::Permissions now = QFile::permissions(path);
    // Already private: returns true without writing the permissions.
    if (!(now & kOthers))
        return true;
    return QFile::setPermissions(path, now & ~kOthers);
}

} // namespace

QStringList MakeDataFolderPrivate()
{
    QStringList problems;
    const QString folder = DataFolder();
    if (!QFileInfo(folder).isDir()) {
        const QString parent = QFileInfo(folder).absolutePath();
        // mkpath makes missing parents with default permissions; only the folder itself is made
        // owner-only. A failure here ends the run, as there is nothing left to secure.
        if (!QDir().mkpath(parent) ||
            !QDir().mkdir(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                      QFileDevice::ExeOwner)) {
            problems << QStringLiteral("cannot create the folder %1").arg(folder);
            return problems;
        }
    }
    if (!KeepToOwner(folder))
        problems << QStringLiteral("cannot take others' access away from %1").arg(folder);

    const QDir dir(folder);
    QStringList files{QStringLiteral("Config.ini"), QStringLiteral("Data.json"),
                      QStringLiteral("SyncPending.json"), QStringLiteral("ErrLog.txt")};
    // Kept unreadable copies carry a varying suffix, so they are found by pattern.
    files += dir.entryList({QStringLiteral("Data.json.unreadable-*")}, QDir::Files);
    for (const QString& name : files) {
        const QString path = dir.filePath(name);
        // Files that do not exist are skipped without a problem line.
        if (QFileInfo(path).isFile() && !KeepToOwner(path))
            problems << QStringLiteral("cannot take others' access away from %1").arg(path);
    }
    return problems;
}

} // namespace dw::platform
