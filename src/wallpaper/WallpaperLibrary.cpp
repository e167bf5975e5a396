/*
 * Manages the library folder of pictures. It lists the JPEG and BMP names in name order up to a
 * cap, copies a picture in through an atomic write, deletes one, and decodes scaled previews. It
 * also maps the stored rotation setting to a RotationInterval and computes the next due moment for
 * the rotation. Errors shown to the user carry a heading and the system's reason on a second line.
 */
#include "wallpaper/WallpaperLibrary.h"

#include "common/AtomicFile.h"
#include "common/DwError.h"
#include "logging/ErrLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace dw {
namespace {

bool IsListedName(const QString& name)
{
    // Case-sensitive on purpose: only the spellings the file dialog offers.
    return name.endsWith(QLatin1String(".jpg")) || name.endsWith(QLatin1String(".jpeg")) ||
           name.endsWith(QLatin1String(".bmp"));
}

QString WithReason(const char* what, const QString& reason)
{
    return QString::fromUtf8(what) + QLatin1Char('\n') + reason;
}

} // namespace

WallpaperLibrary::WallpaperLibrary(QString folder) : m_folder(std::move(folder)) {}

QString WallpaperLibrary::path(const QString& entry) const
{
    return QDir(m_folder).filePath(entry);
}

QStringList WallpaperLibrary::List() const
{
    QDir dir(m_folder);
    // Only the names are asked for; QDir sorts them and leaves out folders.
    const QStringList names =
        dir.entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    QStringList listed;
    for (const QString& name : names) {
        if (!IsListedName(name))
            continue;
        // The check comes before append, so exactly MaxEntries names are kept. The log is written
        // only when one more matching name exists.
        if (listed.size() == MaxEntries) {
            WriteErrLog(QStringLiteral("ListUpdate: the library %1 holds more than %2 pictures; "
                                       "the rest are not listed")
                            .arg(QDir::toNativeSeparators(m_folder))
                            .arg(MaxEntries));
            break;
        }
        listed.append(name);
    }
    return listed;
}

void WallpaperLibrary::Add(const QString& source) const
{
    // errno is read right after mkpath fails, since QDir::mkpath only returns a bool.
    if (!QDir().mkpath(m_folder))
        throw DwError(
            WithReason("Невозможно создать папку для хранения обоев:",
                       QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(m_folder),
                                                    QString::fromLocal8Bit(std::strerror(errno)))));
    QFile in(source);
    const auto fail = [](const QString& reason) {
        throw DwError(WithReason("Невозможно скопировать файл обоев:", reason));
    };
    if (!in.open(QIODevice::ReadOnly))
        fail(in.errorString());
    // The opened size is checked first, so a huge file is refused before anything is read. The
    // read below still stops at MaxPictureBytes + 1 bytes.
    if (in.size() > MaxPictureBytes)
        fail(QStringLiteral("%1 is larger than %2 MB")
                 .arg(QDir::toNativeSeparators(source))
                 .arg(MaxPictureBytes / (1024 * 1024)));
    const QByteArray bytes = in.read(MaxPictureBytes + 1);
    if (in.error() != QFileDevice::NoError)
        fail(in.errorString());
    const QString destination = path(QFileInfo(source).fileName());
    // canonicalFilePath is empty for a missing destination, so the copy is skipped only when both
    // paths reach one existing file.
    if (QFileInfo(source).canonicalFilePath() == QFileInfo(destination).canonicalFilePath())
        return; // the library's own picture
    try {
        // The desktop reads the copy; it can be made again, so it is not synced.
        WriteFileAtomically(destination, bytes, FileAccess::OthersRead, Durability::Unsynced);
    } catch (const std::exception& e) {
        // fail throws, so the write's own error is rethrown under the heading the user sees.
        fail(errorText(e));
    }
}

void WallpaperLibrary::Remove(const QString& entry) const
{
    QFile file(path(entry));
    if (!file.remove())
        throw DwError(QStringLiteral("Cannot delete %1: %2")
                          .arg(QDir::toNativeSeparators(file.fileName()), file.errorString()));
}

QImage WallpaperLibrary::Preview(const QString& path, QSize size)
{
    QImageReader reader(path);
    reader.setAutoTransform(true);
    // JPEG decodes straight at a fraction of its size this way; the other
    // formats are scaled line by line while they are read.
    reader.setScaledSize(size);
    // Gives a null image on failure. The size is not kept in proportion, so a 1000x500 picture
    // becomes 238x129.
    return reader.read();
}

QStringList RotationIntervalCaptions()
{
    return {QStringLiteral("Ежечасно"), QStringLiteral("Ежедневно"), QStringLiteral("Еженедельно"),
            QStringLiteral("Ежемесячно"), QStringLiteral("Никогда")};
}

RotationInterval RotationIntervalOf(int stored)
{
    // Example: 2 reads as Daily and 4 as Never. A value of 5 or -1 also reads as Never, with one
    // log entry for the whole process.
    if (stored >= 0 && stored <= int(RotationInterval::Never))
        return RotationInterval(stored);
    // exchange keeps the log to a single entry even when several threads meet a bad value
    // together.
    static std::atomic<bool> logged{false};
    if (!logged.exchange(true))
        WriteErrLog(QStringLiteral("WppToChange: %1 names no rotation interval; read as "
                                   "\"Никогда\"")
                        .arg(stored));
    return RotationInterval::Never;
}

QDateTime NextRotation(const QDateTime& now, RotationInterval interval)
{
    switch (interval) {
    case RotationInterval::Hourly:
        return now.addSecs(3600);
    case RotationInterval::Daily:
        return now.addDays(1);
    case RotationInterval::Weekly:
        return now.addDays(7);
    case RotationInterval::Monthly:
        // A month is a fixed 30 days, not a calendar month.
        return now.addDays(30);
    case RotationInterval::Never:
        break;
    }
    // Never lies about 27 years ahead, so that a due moment is still stored.
    return now.addDays(10000);
}

} // namespace dw
