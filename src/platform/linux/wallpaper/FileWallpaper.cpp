/*
 * Keeps the wallpaper values as "Key=value" lines of an ini file and applies nothing to a desktop.
 * Every call reads the whole file, edits its lines in memory and rewrites it atomically with CR LF
 * endings, so lines of other keys survive. Keys match without case and around spaces, and the
 * first matching line wins. Watching puts a QFileSystemWatcher on the folder and the file, and
 * filters its notices by comparing size, modification time and inode against the last version
 * seen.
 */
#include "platform/linux/wallpaper/FileWallpaper.h"

#include "common/AtomicFile.h"
#include "common/DwError.h"
#include "platform/linux/wallpaper/WallpaperTools.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <sys/stat.h>

namespace dw::platform {

using wallpaper::Fail;

namespace {

const QString kWallpaper = QStringLiteral("Wallpaper");
const QString kTile = QStringLiteral("TileWallpaper");
const QString kStyle = QStringLiteral("WallpaperStyle");

// Lines of the file without their line ends; false when it exists but cannot
// be read. A missing file has no lines.
bool ReadLines(const QString& path, QStringList* lines, QString* error)
{
    QFile file(path);
    if (!file.exists()) {
        lines->clear();
        return true;
    }
    if (!file.open(QIODevice::ReadOnly))
        return Fail(error, QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    QString text = QString::fromUtf8(file.readAll());
    // Turns CR LF into LF, so splitting on LF leaves no CR at the end of a line.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    *lines = text.split(u'\n');
    // A final line end leaves an empty last element: "A=1\r\nB=2\r\n" splits into "A=1", "B=2", ""
    // and the "" is dropped, so a rewrite adds no blank line.
    if (!lines->isEmpty() && lines->last().isEmpty())
        lines->removeLast();
    return true;
}

// The key of a "Key=value" line, as the registry compares names: without case.
bool IsValueLine(const QString& line, const QString& key)
{
    // equals > 0 rejects lines without '=' and lines starting with it; only the key is trimmed,
    // e.g. " wallpaper =x" matches Wallpaper.
    const qsizetype equals = line.indexOf(u'=');
    return equals > 0 && line.left(equals).trimmed().compare(key, Qt::CaseInsensitive) == 0;
}

QString ValueOf(const QString& line)
{
    // Everything after the first '=', untrimmed; callers pass only lines IsValueLine accepted, so
    // the '=' exists.
    return line.mid(line.indexOf(u'=') + 1);
}

// Replaces the first line of `key` (dropping later ones) or appends one.
void SetValue(QStringList* lines, const QString& key, const QString& value)
{
    const QString line = key + u'=' + value;
    bool found = false;
    // i advances only when a line is kept, because removeAt shifts the next line into slot i.
    for (qsizetype i = 0; i < lines->size();) {
        if (!IsValueLine(lines->at(i), key)) {
            ++i;
        } else if (!found) {
            (*lines)[i++] = line;
            found = true;
        } else {
            lines->removeAt(i);
        }
    }
    if (!found)
        lines->append(line);
}

// The value of the first line of `key`; nullopt when there is none.
std::optional<QString> FindValue(const QStringList& lines, const QString& key)
{
    for (const QString& line : lines) {
        if (IsValueLine(line, key))
            return ValueOf(line);
    }
    return std::nullopt;
}

void RemoveValue(QStringList* lines, const QString& key)
{
    lines->removeIf([&key](const QString& line) { return IsValueLine(line, key); });
}

} // namespace

FileWallpaper::FileWallpaper(const QString& iniPath) : m_iniPath(iniPath) {}

FileWallpaper::~FileWallpaper() = default;

FileWallpaper::Version FileWallpaper::version() const
{
    struct stat st
    {
    };
    // A file that cannot be stat'ed, such as a missing one, gives the default Version (size -1,
    // null time, inode 0).
    if (::stat(QFile::encodeName(m_iniPath).constData(), &st) != 0)
        return {};
    // A file renamed into place has its own inode, which tells it apart even when size and time
    // match the old one.
    return {qint64(st.st_size), QFileInfo(m_iniPath).lastModified(), quint64(st.st_ino)};
}

bool FileWallpaper::watchPicture(std::function<void()> changed)
{
    const QString folder = QFileInfo(m_iniPath).absolutePath();
    // The folder is created first because a watch can only be set on an existing path.
    if (!QDir().mkpath(folder))
        return false;
    m_changed = std::move(changed);
    m_watcher = std::make_unique<QFileSystemWatcher>();
    if (!m_watcher->addPath(folder)) {
        m_watcher.reset();
        return false;
    }
    // A file that does not exist yet is added later, by fileMayHaveChanged, after the folder
    // notice for its creation.
    if (QFileInfo::exists(m_iniPath))
        m_watcher->addPath(m_iniPath);
    // The baseline, so the first notice is compared with the state at the time watching began.
    m_seen = version();
    // The watcher is the connection's context, so the connections end when m_watcher is reset or
    // destroyed with this object.
    QObject::connect(m_watcher.get(), &QFileSystemWatcher::fileChanged, m_watcher.get(),
                     [this] { fileMayHaveChanged(); });
    QObject::connect(m_watcher.get(), &QFileSystemWatcher::directoryChanged, m_watcher.get(),
                     [this] { fileMayHaveChanged(); });
    return true;
}

void FileWallpaper::fileMayHaveChanged()
{
    // A file renamed over the watched one ends its watch: the new one is
    // watched from here on.
    if (!m_watcher->files().contains(m_iniPath) && QFileInfo::exists(m_iniPath))
        m_watcher->addPath(m_iniPath);
    const Version now = version();
    if (now == m_seen)
        return; // another file of the folder changed
    m_seen = now;
    if (m_changed)
        m_changed();
}

bool FileWallpaper::currentPicture(QString* path, QString* error) const
{
    QStringList lines;
    if (!ReadLines(m_iniPath, &lines, error))
        return false;
    // No Wallpaper line leaves the path empty and still succeeds, as does a missing file.
    path->clear();
    for (const QString& line : std::as_const(lines)) {
        if (IsValueLine(line, kWallpaper)) {
            *path = ValueOf(line);
            break;
        }
    }
    return true;
}

bool FileWallpaper::setPicture(const QString& path, QString* error)
{
    // A control character, a line break above all, would split the value into lines of its own in
    // this line format.
    if (path.isEmpty())
        return Fail(error, QStringLiteral("no picture given"));
    if (wallpaper::HasControlCharacter(path))
        return Fail(error, QStringLiteral("the picture's path holds a line break or another "
                                          "control character"));
    QStringList lines;
    if (!ReadLines(m_iniPath, &lines, error))
        return false;
    // The three keys are set in memory and written in one write, so the file never holds the
    // picture without its style.
    SetValue(&lines, kWallpaper, path);
    SetValue(&lines, kTile, QStringLiteral("0"));
    SetValue(&lines, kStyle, QStringLiteral("2"));
    return writeLines(lines, error);
}

bool FileWallpaper::readSetting(WallpaperSetting* setting, QString* error) const
{
    QStringList lines;
    if (!ReadLines(m_iniPath, &lines, error))
        return false;
    *setting = WallpaperSetting{name(), FindValue(lines, kWallpaper).value_or(QString()), {}};
    // Every key goes into values, absent ones as nullopt, so restoreSetting can remove keys that
    // were absent when saved.
    for (const QString& key : {kWallpaper, kTile, kStyle})
        setting->values.insert(key, FindValue(lines, key));
    return true;
}

bool FileWallpaper::restoreSetting(const WallpaperSetting& setting, QString* error)
{
    QStringList lines;
    if (!ReadLines(m_iniPath, &lines, error))
        return false;
    // A bad value returns before writeLines, so a failure midway leaves the file unchanged.
    for (const QString& key : {kWallpaper, kTile, kStyle}) {
        // A key missing from values gives an empty optional, so its lines are removed.
        const std::optional<QString> value = setting.values.value(key);
        if (value && wallpaper::HasControlCharacter(*value))
            return Fail(error, QStringLiteral("the saved %1 holds a control character").arg(key));
        if (value)
            SetValue(&lines, key, *value);
        else
            RemoveValue(&lines, key);
    }
    return writeLines(lines, error);
}

bool FileWallpaper::writeLines(const QStringList& lines, QString* error)
{
    const QString folder = QFileInfo(m_iniPath).absolutePath();
    if (!QDir().mkpath(folder))
        return Fail(error, QStringLiteral("cannot create the folder %1").arg(folder));
    // Always ends with CR LF; an empty list writes only "\r\n", which ReadLines reads back as no
    // lines.
    const QByteArray bytes = (lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toUtf8();
    try {
        WriteFileAtomically(m_iniPath, bytes, FileAccess::OthersRead, Durability::Synced);
    } catch (const DwError& e) {
        // WriteFileAtomically reports failure by throwing DwError; its message becomes this
        // method's error.
        return Fail(error, e.message());
    }
    return true;
}

QString FileWallpaper::desktopCopy() const
{
    QString path;
    // A file that cannot be read gives an empty string rather than an error.
    return currentPicture(&path, nullptr) ? wallpaper::ExistingFile(path) : QString();
}

} // namespace dw::platform
