#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

namespace dw {

// Writes `image` as an uncompressed 24-bit BMP (bottom-up rows, 96 dpi) and
// replaces `path` atomically, so a desktop reading the picture never sees half
// of it. The bytes are not forced to the disk, since every picture can be
// composed again. `scratch` is reused between calls to spare
// a large allocation per picture. Throws DwError naming the file on failure.
void SaveBmp24(const QImage& image, const QString& path, QByteArray& scratch);
void SaveBmp24(const QImage& image, const QString& path);

} // namespace dw
