/*
 * Classifies a picture file by reading its first ImageHeaderSize bytes, finding the first
 * ImageSignatures entry they begin with, and mapping that entry's index to an ImageFileKind. Open
 * and read failures and short files throw DwError naming the path.
 */
#include "wallpaper/ImageFormat.h"

#include "common/DwError.h"

#include <QDir>
#include <QFile>

namespace dw {

int DetectImageFormat(QByteArrayView bytes)
{
    // The first match wins, so the order of ImageSignatures decides between entries that share a
    // prefix.
    for (int i = 0; i < int(ImageSignatures.size()); ++i) {
        if (bytes.startsWith(ImageSignatures[i]))
            return i;
    }
    return NoImageSignature;
}

ImageFileKind ImageKindOfSignature(int index)
{
    // The cases are positions in ImageSignatures. NoImageSignature and every other index,
    // including the formats that are recognised but not told apart, fall to Other.
    switch (index) {
    case 0:
        return ImageFileKind::BMP;
    case 6:
        return ImageFileKind::JPEG;
    case 7:
        return ImageFileKind::GIF;
    case 10:
        return ImageFileKind::PNG;
    default:
        return ImageFileKind::Other;
    }
}

ImageFileKind GetImageFileFormat(const QString& path)
{
    const QString shown = QDir::toNativeSeparators(path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw DwError(
            QStringLiteral("cannot open the picture \"%1\": %2").arg(shown, file.errorString()));
    const QByteArray header = file.read(ImageHeaderSize);
    if (file.error() != QFileDevice::NoError)
        throw DwError(
            QStringLiteral("cannot read the picture \"%1\": %2").arg(shown, file.errorString()));
    // A file shorter than seven bytes is refused even when its start would match a two-byte
    // signature such as entry 0.
    if (header.size() < ImageHeaderSize)
        throw DwError(
            QStringLiteral("the picture \"%1\" has only %2 bytes, too few to tell its format")
                .arg(shown)
                .arg(header.size()));
    return ImageKindOfSignature(DetectImageFormat(header));
}

} // namespace dw
