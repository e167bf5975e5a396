#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

namespace dw {

// Writes `image` as an uncompressed 24-bit BMP (bottom-up rows, 96 dpi) and
// replaces `path` atomically: the file is written under a temporary name in the
// same folder and renamed over the old one, so a desktop reading the picture
// never sees half of it. The bytes are not forced to the disk, since every
// picture can be composed again. `scratch` is reused between calls to spare
// a large allocation per picture. Throws DwError naming the file on failure.
void SaveBmp24(const QImage& image, const QString& path, QByteArray& scratch);
void SaveBmp24(const QImage& image, const QString& path);

// Replaces `path` atomically with `bytes`; throws DwError on failure.
void WriteFileAtomically(const QString& path, QByteArrayView bytes);

} // namespace dw
