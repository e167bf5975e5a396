#include "text/SafeTextDocument.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QString>

namespace dw {
namespace {

// A picture that takes no room and shows nothing. Returning an image (rather
// than nothing) matters: for a picture it cannot get, Qt's text layout tries
// to read the named file directly.
QImage AbsentImage()
{
    QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// The bytes of a data: address; empty when it is not one or is too big.
QByteArray DataUrlPayload(const QUrl& name)
{
    if (name.scheme().compare(QLatin1String("data"), Qt::CaseInsensitive) != 0)
        return {};
    const QByteArray encoded = name.toEncoded();
    if (encoded.size() > kMaxInlineImageBytes + 256)
        return {};
    const qsizetype comma = encoded.indexOf(',');
    if (comma < 0)
        return {};
    const QByteArray header = encoded.left(comma).toLower();
    const QByteArray payload = QByteArray::fromPercentEncoding(encoded.mid(comma + 1));
    if (header.endsWith(";base64"))
        return QByteArray::fromBase64(payload);
    return payload;
}

QImage InlineImage(const QUrl& name)
{
    QByteArray bytes = DataUrlPayload(name);
    if (bytes.isEmpty())
        return {};
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // A small file may claim a huge picture; look at its size before decoding.
    reader.setAllocationLimit(int(kMaxInlineImagePixels * 4 / (1024 * 1024)) + 1);
    const QSize size = reader.size();
    if (size.isValid() && qint64(size.width()) * size.height() > kMaxInlineImagePixels)
        return {};
    QImage image = reader.read();
    if (image.isNull() || qint64(image.width()) * image.height() > kMaxInlineImagePixels)
        return {};
    return image;
}

} // namespace

QVariant LoadInlineResource(int type, const QUrl& name)
{
    if (type == QTextDocument::ImageResource) {
        const QImage image = InlineImage(name);
        return image.isNull() ? AbsentImage() : image;
    }
    if (type == QTextDocument::StyleSheetResource)
        return QString();
    return QByteArray();
}

QVariant SafeTextDocument::loadResource(int type, const QUrl& name)
{
    QVariant resource = LoadInlineResource(type, name);
    // Kept, so that every layout and paint does not decode the picture again.
    addResource(type, name, resource);
    return resource;
}

} // namespace dw
