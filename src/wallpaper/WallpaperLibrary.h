#pragma once

#include <QDateTime>
#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>

namespace dw {

// The wallpaper library: the folder "Wpp" of the data folder, holding copies
// of the pictures the user added. Its list is what the rotation works on.
class WallpaperLibrary
{
public:
    // The size of the options page's preview box.
    static constexpr QSize PreviewSize{238, 129};
    // More entries are not listed: the folder is read at every opening of the
    // options page.
    static constexpr int MaxEntries = 5000;
    // A bigger file is not copied into the library.
    static constexpr qint64 MaxPictureBytes = 256LL * 1024 * 1024;

    explicit WallpaperLibrary(QString folder);

    const QString& folder() const { return m_folder; }
    QString path(const QString& entry) const;

    // The names of the pictures lying directly in the folder whose extension
    // is exactly ".jpg", ".jpeg" or ".bmp" (case matters: "A.JPG" and PNG
    // files are not listed), in the order of their names, so that an index
    // names the same picture from one start to the next. Empty when the
    // folder is missing.
    QStringList List() const;

    // Copies the picture `source` into the folder under its own name,
    // replacing a picture of that name. Throws DwError with the text the user
    // sees: "Невозможно создать папку для хранения обоев:" or "Невозможно
    // скопировать файл обоев:" and the system's reason on the next line.
    void Add(const QString& source) const;

    // Deletes the entry's file; throws DwError with the reason when it stays.
    void Remove(const QString& entry) const;

    // The picture decoded straight at `size` (stretched to fill it, as the
    // preview box shows it), never at its full size first. Null when the file
    // is no readable picture.
    static QImage Preview(const QString& path, QSize size = PreviewSize);

private:
    QString m_folder;
};

// The rotation intervals, in the order of the options page's drop-down. A
// stored value outside them reads as Never.
enum class RotationInterval
{
    Hourly = 0,
    Daily = 1,
    Weekly = 2,
    Monthly = 3,
    Never = 4,
};

// The captions of the drop-down, in the order of the intervals.
QStringList RotationIntervalCaptions();

// The interval a stored WppToChange names. A value outside 0..4 is Never,
// and the first such value of the process is written to the error log.
RotationInterval RotationIntervalOf(int stored);

// When the next rotation step is due for a step made at `now`.
QDateTime NextRotation(const QDateTime& now, RotationInterval interval);

} // namespace dw
