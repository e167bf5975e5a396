/*
 * Tests the image-signature detector. ImageSignatures is a table of leading byte sequences,
 * DetectImageFormat returns the index of the entry a buffer starts with or NoImageSignature,
 * ImageKindOfSignature maps an index to an ImageFileKind, and GetImageFileFormat reads a file's
 * header and classifies it. Rows built once by AddSignatureRows feed checks on the table itself,
 * on in-memory buffers, and on files written into one temporary folder owned by the test object.
 * Pictures encoded by Qt check real headers. Files too short or unreadable must raise DwError
 * naming the path.
 */
#include "common/DwError.h"
#include "wallpaper/ImageFormat.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

using namespace dw;

// Registers ImageFileKind with Qt's meta-type system so QTest::addColumn and QFETCH can carry it
// in data rows.
Q_DECLARE_METATYPE(dw::ImageFileKind)

namespace {

// The unsigned char list lets values like 0x89 or 0xFF be written without narrowing, and embedded
// zero bytes are kept because each byte is appended singly instead of being read as a C string.
QByteArray Bytes(std::initializer_list<unsigned char> bytes)
{
    QByteArray out;
    for (unsigned char b : bytes)
        out.append(char(b));
    return out;
}

// A header as long as GetImageFileFormat reads, beginning with the given bytes.
QByteArray Header(const QByteArray& lead)
{
    // Filler is 'x' up to ImageHeaderSize, so for a lead no longer than that the result is exactly
    // one header: the two BMP bytes get ImageHeaderSize - 2 filler bytes.
    return lead + QByteArray(ImageHeaderSize - lead.size(), 'x');
}

QByteArray EncodedPicture(const char* format)
{
    // Size and colour do not matter here; only the header the encoder writes is examined.
    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Aborts the whole run if this Qt build cannot write the format, instead of letting rows run
    // on empty bytes.
    if (!image.save(&buffer, format))
        qFatal("cannot encode a %s test picture", format);
    return bytes;
}

// Every entry with its index and the kind it stands for.
void AddSignatureRows()
{
    // Columns: the leading bytes, their index in ImageSignatures, and the kind expected for that
    // index. Each row name starts with its index so a failure points at the entry.
    QTest::addColumn<QByteArray>("lead");
    QTest::addColumn<int>("index");
    QTest::addColumn<ImageFileKind>("kind");

    using K = ImageFileKind;
    QTest::newRow("0 BMP") << Bytes({0x42, 0x4D}) << 0 << K::BMP;
    // Only the BMP, JPEG, GIF and PNG entries map to their own kinds; every other recognised entry
    // classifies as Other.
    QTest::newRow("1 icon") << Bytes({0x00, 0x00, 0x01, 0x00}) << 1 << K::Other;
    QTest::newRow("2 cursor") << Bytes({0x00, 0x00, 0x02, 0x00}) << 2 << K::Other;
    QTest::newRow("3 RIFF") << Bytes({0x52, 0x49, 0x46, 0x46}) << 3 << K::Other;
    QTest::newRow("4 MIDI") << Bytes({0x4D, 0x54, 0x68, 0x64}) << 4 << K::Other;
    QTest::newRow("5 HUC") << Bytes({0x48, 0x55, 0x43}) << 5 << K::Other;
    QTest::newRow("6 JPEG") << Bytes({0xFF, 0xD8, 0xFF}) << 6 << K::JPEG;
    QTest::newRow("7 GIF") << Bytes({0x47, 0x49, 0x46, 0x38}) << 7 << K::GIF;
    QTest::newRow("8 TIFF") << Bytes({0x49, 0x49, 0x2A, 0x00}) << 8 << K::Other;
    QTest::newRow("9 MO3") << Bytes({0x4D, 0x4F, 0x33, 0x04}) << 9 << K::Other;
    QTest::newRow("10 PNG") << Bytes({0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A}) << 10 << K::PNG;
    QTest::newRow("11 PCX") << Bytes({0x0A, 0x05}) << 11 << K::Other;
}

} // namespace

class TestImageFormat : public QObject
{
    Q_OBJECT

private slots:
    void signatures_data();
    void signatures();
    void noSignature_data();
    void noSignature();
    void fileKinds_data();
    void fileKinds();
    void encodedPictures_data();
    void encodedPictures();
    void unreadableFiles_data();
    void unreadableFiles();

private:
    // One folder for the object's lifetime, so every slot writes there and equal file names
    // overwrite each other.
    QTemporaryDir m_dir;
    QString writeFile(const QString& name, const QByteArray& bytes);
};

QString TestImageFormat::writeFile(const QString& name, const QByteArray& bytes)
{
    const QString path = m_dir.filePath(name);
    QFile file(path);
    // Truncate replaces an earlier file of the same name; a short write aborts the run.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("cannot write the test file %s", qPrintable(path));
    return path;
}

void TestImageFormat::signatures_data()
{
    AddSignatureRows();
}

// Each entry matches its own bytes alone and followed by more; one byte short
// of its length it no longer matches.
void TestImageFormat::signatures()
{
    QFETCH(QByteArray, lead);
    QFETCH(int, index);
    QFETCH(ImageFileKind, kind);

    // The lead must equal the table entry exactly, so these rows also pin the table's order and
    // contents.
    QCOMPARE(ImageSignatures[index], QByteArrayView(lead));
    QCOMPARE(DetectImageFormat(lead), index);
    // Matching is by prefix: filler or twenty trailing zeros after the lead do not change the
    // index.
    QCOMPARE(DetectImageFormat(Header(lead)), index);
    QCOMPARE(DetectImageFormat(QByteArray(lead + QByteArray(20, '\0'))), index);
    // With one byte chopped, e.g. the BMP lead reduced to its single first byte, nothing matches,
    // so every entry needs all of its bytes.
    QCOMPARE(DetectImageFormat(lead.chopped(1)), NoImageSignature);
    QCOMPARE(ImageKindOfSignature(index), kind);
}

void TestImageFormat::noSignature_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // An empty buffer must yield NoImageSignature rather than read past its end.
    QTest::newRow("nothing") << QByteArray();
    QTest::newRow("text") << QByteArray("Hello, world");
    // Differs from the GIF entry only in its fourth byte, so all four bytes are compared.
    QTest::newRow("GIF without version digit") << QByteArray("GIF7a");
    QTest::newRow("lower-case bm") << QByteArray("bm\0\0\0\0\0", 7);
    QTest::newRow("other icon type") << Bytes({0x00, 0x00, 0x03, 0x00, 0x01, 0x00, 0x10});
    QTest::newRow("big-endian TIFF") << Bytes({0x4D, 0x4D, 0x00, 0x2A, 0x00, 0x00, 0x00});
    QTest::newRow("PNG with a broken line end")
        << Bytes({0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0D, 0x1A});
    // The JPEG bytes at offset 1 do not count: detection is anchored at the start.
    QTest::newRow("JPEG shifted by one byte") << Bytes({0x00, 0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10});
}

void TestImageFormat::noSignature()
{
    QFETCH(QByteArray, bytes);
    QCOMPARE(DetectImageFormat(bytes), NoImageSignature);
    // NoImageSignature is itself a valid argument and yields Other.
    QCOMPARE(ImageKindOfSignature(NoImageSignature), ImageFileKind::Other);
}

void TestImageFormat::fileKinds_data()
{
    AddSignatureRows();
    // The index column is not read by fileKinds, so the extra row only needs a lead that matches
    // nothing.
    QTest::newRow("no signature") << QByteArray("plain") << int(NoImageSignature)
                                  << ImageFileKind::Other;
}

// A seven-byte file is enough; the classification is that of its signature.
void TestImageFormat::fileKinds()
{
    QFETCH(QByteArray, lead);
    QFETCH(ImageFileKind, kind);

    // Every row reuses one file name; the Truncate in writeFile replaces the previous row's file.
    const QString path = writeFile(QStringLiteral("picture.bin"), Header(lead));
    QCOMPARE(GetImageFileFormat(path), kind);
}

void TestImageFormat::encodedPictures_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<ImageFileKind>("kind");

    QTest::newRow("BMP") << EncodedPicture("BMP") << ImageFileKind::BMP;
    QTest::newRow("JPEG") << EncodedPicture("JPG") << ImageFileKind::JPEG;
    QTest::newRow("PNG") << EncodedPicture("PNG") << ImageFileKind::PNG;
    // The smallest GIF: header, 1x1 screen, a two-colour table, one image.
    QTest::newRow("GIF") << QByteArray::fromHex("47494638396101000100800000000000ffffff2c"
                                                "00000000010001000002024401003b")
                         << ImageFileKind::GIF;
}

void TestImageFormat::encodedPictures()
{
    QFETCH(QByteArray, bytes);
    QFETCH(ImageFileKind, kind);
    const QString path = writeFile(QStringLiteral("encoded"), bytes);
    QCOMPARE(GetImageFileFormat(path), kind);
}

void TestImageFormat::unreadableFiles_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes"); // written unless the name is a missing file
    QTest::addColumn<QString>("reason");

    // The name prefix chooses the setup in unreadableFiles: nothing is written for "missing", a
    // folder is made for "folder".
    QTest::newRow("missing") << QStringLiteral("missing.png") << QByteArray()
                             << QStringLiteral("cannot open");
    QTest::newRow("empty") << QStringLiteral("empty.bmp") << QByteArray()
                           << QStringLiteral("has only 0 bytes");
    QTest::newRow("six bytes of a PNG signature")
        << QStringLiteral("six.png") << Bytes({0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A})
        << QStringLiteral("has only 6 bytes");
    // For a folder only a double quote is required in the message, beside the path.
    QTest::newRow("folder") << QStringLiteral("folder.jpg") << QByteArray() << QStringLiteral("\"");
}

// Anything that cannot give seven bytes is refused with the path in the message.
void TestImageFormat::unreadableFiles()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);

    QString path = m_dir.filePath(name);
    // An empty byte array is still written for the "empty" row, so that file exists with zero
    // bytes.
    if (name.startsWith(QLatin1String("folder")))
        QVERIFY(QDir().mkpath(path));
    else if (!name.startsWith(QLatin1String("missing")))
        path = writeFile(name, bytes);

    try {
        // The result is ignored; returning at all fails the row.
        GetImageFileFormat(path);
        QFAIL("no error raised");
    } catch (const DwError& e) {
        // The message must hold the path in native separators, as QDir::toNativeSeparators gives
        // it.
        QVERIFY2(e.message().contains(QDir::toNativeSeparators(path)), qPrintable(e.message()));
        QVERIFY2(e.message().contains(reason), qPrintable(e.message()));
    }
}

QTEST_MAIN(TestImageFormat)
#include "TestImageFormat.moc"
