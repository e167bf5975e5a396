/*
 * Encodes a picture as a BMP file by hand and writes it atomically. Encode fills the 14-byte file
 * header and the 40-byte info header, then writes the rows bottom-up as blue-green-red triples,
 * each row padded to four bytes. SaveBmp24 refuses a null image, encodes into the caller's scratch
 * buffer and hands the buffer to WriteFileAtomically. The two-argument overload uses a new buffer
 * on each call.
 */
#include "wallpaper/BmpFile.h"

#include "common/AtomicFile.h"
#include "common/DwError.h"

#include <QDir>
#include <cstring>

namespace dw {
namespace {

constexpr int FileHeaderSize = 14;
constexpr int InfoHeaderSize = 40;
constexpr int HeaderSize = FileHeaderSize + InfoHeaderSize;
// 96 dots per inch divided by 0.0254 metres per inch is about 3779.5, rounded to 3780.
constexpr quint32 PixelsPerMetre = 3780; // 96 dpi

// Low byte first: BMP headers are little-endian.
void Put16(uchar* p, quint16 v)
{
    p[0] = uchar(v);
    p[1] = uchar(v >> 8);
}

void Put32(uchar* p, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uchar(v >> (8 * i));
}

void Encode(const QImage& source, QByteArray& out)
{
    // ARGB32 is used as it is because only red, green and blue are read; the alpha channel is
    // dropped.
    const QImage image =
        source.format() == QImage::Format_RGB32 || source.format() == QImage::Format_ARGB32
            ? source
            : source.convertToFormat(QImage::Format_RGB32);
    const int w = image.width();
    const int h = image.height();
    // Rows are padded to a multiple of four bytes: a width of 1366 gives 4098 bytes, padded to
    // 4100.
    const qsizetype stride = (qsizetype(w) * 3 + 3) & ~qsizetype(3);
    const qsizetype total = HeaderSize + stride * h;
    // The file size field holds 32 bits, so a larger picture is refused before anything is
    // allocated.
    if (total > qsizetype(0xFFFFFFFFu))
        throw DwError(QStringLiteral("a picture of %1 x %2 pixels is too large for a BMP file")
                          .arg(w)
                          .arg(h));
    out.resize(total);
    uchar* d = reinterpret_cast<uchar*>(out.data());

    // The zeroed header also leaves compression (offset 30) and both colour counts (offsets 46 and
    // 50) at 0, which means uncompressed with no palette.
    std::memset(d, 0, HeaderSize);
    d[0] = 'B';
    d[1] = 'M';
    Put32(d + 2, quint32(total));
    Put32(d + 10, HeaderSize);
    Put32(d + 14, InfoHeaderSize);
    Put32(d + 18, quint32(w));
    Put32(d + 22, quint32(h)); // positive: rows run bottom-up
    Put16(d + 26, 1);          // planes
    Put16(d + 28, 24);         // bits per pixel
    Put32(d + 34, quint32(stride * h));
    Put32(d + 38, PixelsPerMetre);
    Put32(d + 42, PixelsPerMetre);

    for (int y = 0; y < h; ++y) {
        // Because the height is positive, row y of the file holds picture row h - 1 - y.
        const QRgb* src = reinterpret_cast<const QRgb*>(image.constScanLine(h - 1 - y));
        uchar* row = d + HeaderSize + stride * y;
        uchar* o = row;
        for (int x = 0; x < w; ++x, o += 3) {
            const QRgb p = src[x];
            o[0] = uchar(qBlue(p));
            o[1] = uchar(qGreen(p));
            o[2] = uchar(qRed(p));
        }
        // The padding is zeroed here because resize leaves the new bytes unset.
        std::memset(o, 0, size_t(row + stride - o)); // row padding
    }
}

} // namespace

void SaveBmp24(const QImage& image, const QString& path, QByteArray& scratch)
{
    if (image.isNull())
        throw DwError(
            QStringLiteral("no picture to write to \"%1\"").arg(QDir::toNativeSeparators(path)));
    Encode(image, scratch);
    // OthersRead lets another process, such as the desktop, read the file.
    WriteFileAtomically(path, scratch, FileAccess::OthersRead, Durability::Unsynced);
}

void SaveBmp24(const QImage& image, const QString& path)
{
    QByteArray scratch;
    SaveBmp24(image, path, scratch);
}

} // namespace dw
