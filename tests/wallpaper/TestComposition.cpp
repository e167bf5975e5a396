/*
 * Checks how the weekly wallpaper is composed, by pixel and by file: the blend arithmetic, and
 * where panels, bands, frames, titles and text land on 1920 x 1080, 1366 x 768 and double-density
 * screens. It also covers how pictures are decoded or replaced by a fallback colour, which files
 * are written, and when a composition reports Applied or Unchanged or throws DwError. Most tests
 * build a CompositionScene, set its input, texts and desktop picture, call compose(), then sample
 * pixels of shown() or of files reached through file(). The anonymous-namespace helpers count,
 * bound and locate pixels, and the panel places are written out so that a layout change fails a
 * test. A few tests call BlendBlock or DrawBlockHtml directly, without a scene.
 */
#include "CompositionScene.h"
#include "common/DwError.h"
#include "wallpaper/Blender.h"
#include "wallpaper/BlockRenderer.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QImageWriter>
#include <QPainter>
#include <QtTest>

using namespace dw;
using dw::test::CompositionScene;

// Registers BlockRect with Qt's meta-type system so that it can be a QTest data column, as
// onlyWhatShowsIsLaidOut_data adds one, and be read back with QFETCH.
Q_DECLARE_METATYPE(dw::BlockRect)

namespace {

using Rects = QList<BlockRect>;

// The panel places given for the two screens, written out rather than computed.
Rects FullHdPanels()
{
    // Eight panels in two rows of four, each 368 x 400, filled row by row, so indices 0..3 are the
    // top row and 4..7 the bottom. x steps by 398 and y by 430, which leaves 30-pixel gaps between
    // panels.
    Rects r;
    for (int y : {100, 530})
        for (int x : {240, 638, 1036, 1434})
            r.append({x, x + 368, y, y + 400});
    return r;
}

Rects LaptopPanels() // 1366 x 768: 229 x 244
{
    // x steps by 259 and y by 274, again leaving 30-pixel gaps. The last panel ends at x 1246 and
    // y 618, inside the 1366 x 768 screen.
    Rects r;
    for (int y : {100, 374})
        for (int x : {240, 499, 758, 1017})
            r.append({x, x + 229, y, y + 244});
    return r;
}

// The solid colour of the user's picture in most tests. blendArithmetic uses it as the background,
// so its alpha-125 results, such as (130, 174, 227), recur in the later pixel checks.
constexpr QRgb UserColour = qRgb(10, 97, 200);

// Joins header bytes 28 and 29 as a little-endian 16-bit value, which composedFiles expects to be
// 24. It returns 0 when the file cannot be opened or holds fewer than 30 bytes, so a missing file
// fails the comparison instead of throwing.
quint16 BitsPerPixel(const QString& bmp)
{
    QFile f(bmp);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray header = f.read(30);
    return header.size() < 30 ? 0 : quint16(uchar(header[28]) | uchar(header[29]) << 8);
}

// SHA-1 of the whole file. An empty array comes back when the file cannot be opened, so hashing an
// absent file before and after compares equal; missingPictureKeepsTheSavedCopy relies on this in
// its row without a saved copy.
QByteArray Hash(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha1);
}

// Names a checked place in a failure message.
QByteArray At(int block, const char* what)
{
    return QByteArray("block ") + QByteArray::number(block) + QByteArray(" ") + QByteArray(what);
}

// A pixel is dark only when all three channels are below 90. Title and text ink count, but the
// band green (25,174,132), white, UserColour (10,97,200), the fallback blue (7,97,194) and every
// blended panel colour here do not.
bool IsDark(QRgb p)
{
    return qRed(p) < 90 && qGreen(p) < 90 && qBlue(p) < 90;
}

// Only exact pure red counts, which is the background the tests give their paragraphs. An
// antialiased or blended edge pixel fails the test.
bool IsRed(QRgb p)
{
    return p == qRgb(255, 0, 0);
}

// How many pixels of `area` pass `test`.
template <typename Test> int Count(const QImage& image, const QRect& area, Test test)
{
    // Walks the area inclusively, because QRect's right() and bottom() are the last pixel inside
    // it. The area must lie within the image, or pixel() is asked for points outside it.
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            n += test(image.pixel(x, y)) ? 1 : 0;
    return n;
}

// The smallest rectangle holding every dark pixel of `area`.
QRect DarkBounds(const QImage& image, const QRect& area)
{
    // Starts as a null QRect and unions in each dark pixel as a 1 x 1 rectangle. With no dark
    // pixel the result stays empty, which callers check with isEmpty() before reading its edges.
    QRect bounds;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (IsDark(image.pixel(x, y)))
                bounds |= QRect(x, y, 1, 1);
    return bounds;
}

QRect BandOf(const BlockRect& r)
{
    // The title band across the panel's full width. X2 and Y2 are one past the last pixel
    // (panelsOnTheScreen finds the user's colour at X2), so the right edge is X2 - 1. The band is
    // TitleBandHeight rows tall, starting at Y1.
    return QRect(QPoint(r.X1, r.Y1), QPoint(r.X2 - 1, r.Y1 + TitleBandHeight - 1));
}

// A one-pixel GIF of the given colour: header, two-colour table, one image
// whose only pixel has index 0.
QByteArray OnePixelGif(QRgb colour)
{
    QByteArray gif("GIF89a\x01\x00\x01\x00\x80\x00\x00", 13);
    // The requested colour's red, green and blue bytes follow the 13 header bytes as the first
    // table entry, so the single pixel with index 0 takes that colour.
    gif.append(char(qRed(colour))).append(char(qGreen(colour))).append(char(qBlue(colour)));
    gif.append("\x00\x00\x00", 3);
    gif.append("\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00", 10);
    gif.append("\x02\x02\x44\x01\x00\x3B", 6);
    return gif;
}

QByteArray Encoded(const QImage& image, const char* format)
{
    // Encodes into memory through a QBuffer. The result is an empty array when the writer fails,
    // for instance when no plugin for the format is present; otherFormatsAreDecoded_data takes
    // that as the sign to leave the row out.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (!writer.write(image))
        return {};
    return bytes;
}

// Whether `shown` is `expected` give or take what a lossy format changes; the
// fallback colour is far off.
bool NearColour(const QColor& shown, QRgb expected)
{
    // Each channel may differ by at most 4. The fallback blue (7,97,194) is far from the test
    // colour (180,40,90) in every channel, so a fallback can never pass.
    return qAbs(shown.red() - qRed(expected)) <= 4 && qAbs(shown.green() - qGreen(expected)) <= 4 &&
           qAbs(shown.blue() - qBlue(expected)) <= 4;
}

} // namespace

// Each slot ending in _data fills a table, and QtTest runs each of its rows through the slot of
// the same name; the other slots run once. The scene tests each build their own CompositionScene,
// so no state passes from one slot to the next.
class TestComposition : public QObject
{
    Q_OBJECT

private slots:
    void blendArithmetic_data();
    void blendArithmetic();
    void panelsOnTheScreen_data();
    void panelsOnTheScreen();
    void composedFiles();
    void todaysFrame_data();
    void todaysFrame();
    void titlesAndDates();
    void titleFontSizeIsUsed();
    void userPictureIsStretched();
    void pictureOfTheScreensSizeIsKept();
    void undecodablePictureFallsBackToBlue_data();
    void undecodablePictureFallsBackToBlue();
    void largePictureIsDecoded();
    void otherFormatsAreDecoded_data();
    void otherFormatsAreDecoded();
    void desktopWithoutPicture_data();
    void desktopWithoutPicture();
    void missingPictureKeepsTheSavedCopy_data();
    void missingPictureKeepsTheSavedCopy();
    void unreadablePictureEndsTheComposition();
    void rebuildOnlyWhenTheDesktopShowsAForeignPicture();
    void nothingWrittenWhenNothingChanged_data();
    void nothingWrittenWhenNothingChanged();
    void composedNamesAlternate();
    void refusedWallpaperIsAnErrorAndNotRemembered();
    void failedWriteAppliesTheNewestComposedPicture();
    void newScreenSizeRebuildsFromTheUsersPicture();
    void newOpacityRebuildsFromTheUsersPicture();
    void highDensityScreen();
    void textStaysInItsBox();
    void textIsDrawnAsWritten();
    void textDefaults_data();
    void textDefaults();
    void plainTextKeepsItsLines();
    void onlyWhatShowsIsLaidOut_data();
    void onlyWhatShowsIsLaidOut();
};

void TestComposition::blendArithmetic_data()
{
    QTest::addColumn<QRgb>("panel");
    QTest::addColumn<QRgb>("background");
    QTest::addColumn<int>("alpha");
    QTest::addColumn<QRgb>("expected");

    // Every expected value matches round((panel * alpha + background * (255 - alpha)) / 255) per
    // channel. For blue: (255*125 + 200*130) / 255 = 226.96, which gives 227.
    QTest::newRow("white over blue, 125")
        << qRgb(255, 255, 255) << UserColour << 125 << qRgb(130, 174, 227);
    QTest::newRow("band over blue, 125")
        << qRgb(25, 174, 132) << UserColour << 125 << qRgb(17, 135, 167);
    QTest::newRow("weekend band over blue, 125")
        << qRgb(255, 204, 153) << UserColour << 125 << qRgb(130, 149, 177);
    // Truncating each term would give 99 and 175.
    QTest::newRow("equal colours stay")
        << qRgb(100, 100, 100) << qRgb(100, 100, 100) << 125 << qRgb(100, 100, 100);
    // (255*125 + 100*130) / 255 = 175.98, so rounding gives 176 where truncation would give 175.
    QTest::newRow("rounds up") << qRgb(255, 255, 255) << qRgb(100, 100, 100) << 125
                               << qRgb(176, 176, 176);
    // (1*128 + 254*127) / 255 = 127.004, which stays at 127.
    QTest::newRow("rounds down") << qRgb(1, 1, 1) << qRgb(254, 254, 254) << 128
                                 << qRgb(127, 127, 127);
    // (200*1 + 50*254) / 255 = 50.59, which becomes 51: a single step of alpha still moves the
    // colour.
    QTest::newRow("almost transparent")
        << qRgb(200, 200, 200) << qRgb(50, 50, 50) << 1 << qRgb(51, 51, 51);
    QTest::newRow("255 is opaque") << qRgb(25, 174, 132) << UserColour << 255 << qRgb(25, 174, 132);
    QTest::newRow("0 is transparent") << qRgb(25, 174, 132) << UserColour << 0 << UserColour;
    // 381 is 256 + 125, so the expected result is the same as for alpha 125.
    QTest::newRow("only the low eight bits")
        << qRgb(255, 255, 255) << UserColour << 381 << qRgb(130, 174, 227);
    // The panel's own alpha of 0 has no effect; the result equals the opaque white row.
    QTest::newRow("panel alpha ignored")
        << qRgba(255, 255, 255, 0) << UserColour << 125 << qRgb(130, 174, 227);
}

void TestComposition::blendArithmetic()
{
    QFETCH(QRgb, panel);
    QFETCH(QRgb, background);
    QFETCH(int, alpha);
    QFETCH(QRgb, expected);

    // A 3 x 2 panel placed at (2, 1) on a 6 x 5 background. The pixels at x 2..4 and y 1..2 must
    // take the blend, and every other pixel must keep the background unchanged.
    QImage bg(6, 5, QImage::Format_RGB32);
    bg.fill(background);
    QImage p(3, 2, QImage::Format_ARGB32);
    p.fill(panel);
    BlendBlock(bg, p, 2, 1, alpha);

    for (int y = 0; y < bg.height(); ++y)
        for (int x = 0; x < bg.width(); ++x) {
            const bool inside = x >= 2 && x < 5 && y >= 1 && y < 3;
            QCOMPARE(QColor(bg.pixel(x, y)), QColor(inside ? expected : background));
        }

    // A panel reaching past the edges is blended where it overlaps.
    QImage edge(4, 4, QImage::Format_RGB32);
    edge.fill(background);
    // At (-2, 3) the 3 x 2 panel covers x -2..0 and y 3..4 of a 4 x 4 image, so only pixel (0, 3)
    // lies inside. The checks take that pixel, its right neighbour and the pixel above it.
    BlendBlock(edge, p, -2, 3, alpha);
    QCOMPARE(QColor(edge.pixel(0, 3)), QColor(expected));
    QCOMPARE(QColor(edge.pixel(1, 3)), QColor(background));
    QCOMPARE(QColor(edge.pixel(0, 2)), QColor(background));
}

void TestComposition::panelsOnTheScreen_data()
{
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<int>("alpha");
    QTest::addColumn<Rects>("panels");
    QTest::addColumn<QRgb>("body");
    QTest::addColumn<QRgb>("band");
    QTest::addColumn<QRgb>("weekendBand");

    // The 125 colours are blendArithmetic's white, band and weekend band over UserColour. At 255
    // the panels' own colours show, and at 0 every spot keeps UserColour.
    const QRgb body125 = qRgb(130, 174, 227);
    const QRgb band125 = qRgb(17, 135, 167);
    const QRgb weekend125 = qRgb(130, 149, 177);
    const QRgb white = qRgb(255, 255, 255);
    const QRgb green = qRgb(25, 174, 132);
    const QRgb orange = qRgb(255, 204, 153);

    QTest::newRow("1920x1080, 125")
        << QSize(1920, 1080) << 125 << FullHdPanels() << body125 << band125 << weekend125;
    QTest::newRow("1920x1080, 255")
        << QSize(1920, 1080) << 255 << FullHdPanels() << white << green << orange;
    QTest::newRow("1366x768, 125")
        << QSize(1366, 768) << 125 << LaptopPanels() << body125 << band125 << weekend125;
    QTest::newRow("1366x768, 255")
        << QSize(1366, 768) << 255 << LaptopPanels() << white << green << orange;
    QTest::newRow("1366x768, 0") << QSize(1366, 768) << 0 << LaptopPanels() << UserColour
                                 << UserColour << UserColour;
}

void TestComposition::panelsOnTheScreen()
{
    QFETCH(QSize, screen);
    QFETCH(int, alpha);
    QFETCH(Rects, panels);
    QFETCH(QRgb, body);
    QFETCH(QRgb, band);
    QFETCH(QRgb, weekendBand);

    CompositionScene scene(screen);
    scene.input.blockAlpha = alpha;
    scene.input.week.offset = -7; // no frame for today
    // The picture is solid UserColour at the screen's size, so every pixel outside a panel must
    // keep that exact colour.
    scene.showPicture(CompositionScene::solid(screen, UserColour));
    QCOMPARE(scene.compose(), WeekComposer::Result::Applied);

    const QImage shown = scene.shown();
    QCOMPARE(shown.size(), screen);
    for (int i = 0; i < BlockCount; ++i) {
        const BlockRect r = panels[i];
        // Blocks 6 and 7 carry the weekend band; todaysFrame's rows map Saturday to 6 and Sunday
        // to 7.
        const QRgb title = i >= 6 ? weekendBand : band;
        QVERIFY2(QColor(shown.pixel(r.X1, r.Y1)) == QColor(title), At(i, " top left").constData());
        // Rows Y1 + 34 and Y1 + 35 pin the band's last row and the body's first row, which makes
        // the band 35 rows high.
        QVERIFY2(QColor(shown.pixel(r.X1 + 2, r.Y1 + 34)) == QColor(title),
                 At(i, " band end").constData());
        QVERIFY2(QColor(shown.pixel(r.X1 + 2, r.Y1 + 35)) == QColor(body),
                 At(i, " body start").constData());
        QVERIFY2(QColor(shown.pixel(r.X2 - 1, r.Y2 - 1)) == QColor(body),
                 At(i, " bottom right").constData());
        QVERIFY2(QColor(shown.pixel(r.X2 - 1, r.Y1)) == QColor(title),
                 At(i, " top right").constData());
        // X2 and Y2 are exclusive. The pixel at X2 or Y2, and the one just before X1 or Y1, lie in
        // the 30-pixel gap and must show the user's colour.
        QVERIFY2(QColor(shown.pixel(r.X2, r.Y1 + 100)) == QColor(UserColour),
                 At(i, " right").constData());
        QVERIFY2(QColor(shown.pixel(r.X1 - 1, r.Y1 + 100)) == QColor(UserColour),
                 At(i, " left").constData());
        QVERIFY2(QColor(shown.pixel(r.X1 + 2, r.Y1 - 1)) == QColor(UserColour),
                 At(i, " above").constData());
        QVERIFY2(QColor(shown.pixel(r.X1 + 2, r.Y2)) == QColor(UserColour),
                 At(i, " below").constData());
    }
}

void TestComposition::composedFiles()
{
    CompositionScene scene(QSize(1366, 768));
    // The 640 x 480 picture differs from the screen size. Only WppOld.bmp, the saved user picture,
    // keeps 640 x 480; the three composed files are 1366 x 768.
    scene.showPicture(CompositionScene::solid(QSize(640, 480), UserColour));
    scene.compose();

    QVERIFY(scene.desktop->current().contains(QStringLiteral("deskWeek-Modifed")));
    // All four files must be 24-bit BMPs, judged from their headers.
    for (const char* name :
         {"deskWeek-Modifed.bmp", "deskWeek-Wallpaper.bmp", "HTML_TempBitmap.bmp", "WppOld.bmp"}) {
        QCOMPARE(BitsPerPixel(scene.file(name)), quint16(24));
        const QSize expected =
            QByteArray(name) == "WppOld.bmp" ? QSize(640, 480) : QSize(1366, 768);
        QCOMPARE(QImage(scene.file(name)).size(), expected);
    }
    // The desktop shows exactly the composed file, and a composition without trouble leaves the
    // log empty.
    QCOMPARE(scene.desktop->current(), scene.file("deskWeek-Modifed.bmp"));
    QVERIFY(scene.log().isEmpty());

    // The background has panels and no titles; the titled picture has titles.
    const QRect band = BandOf(LaptopPanels()[1]);
    QCOMPARE(Count(QImage(scene.file("deskWeek-Wallpaper.bmp")), band, IsDark), 0);
    QVERIFY(Count(QImage(scene.file("HTML_TempBitmap.bmp")), band, IsDark) > 20);
}

void TestComposition::todaysFrame_data()
{
    QTest::addColumn<QDate>("today");
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("framed"); // -1: none

    // Wednesday() comes from the test helpers, and the rows reach the other days with addDays.
    // framed is the block index, with Monday at 1 and Sunday at 7. Offsets of -7 and 7 show
    // another week, so no block is framed.
    const QDate wednesday = dw::test::Wednesday();
    QTest::newRow("Wednesday, this week") << wednesday << 0 << 3;
    QTest::newRow("Monday, this week") << wednesday.addDays(-2) << 0 << 1;
    QTest::newRow("Saturday, this week") << wednesday.addDays(3) << 0 << 6;
    QTest::newRow("Sunday, this week") << wednesday.addDays(4) << 0 << 7;
    QTest::newRow("last week") << wednesday << -7 << -1;
    QTest::newRow("next week") << wednesday << 7 << -1;
}

void TestComposition::todaysFrame()
{
    QFETCH(QDate, today);
    QFETCH(int, offset);
    QFETCH(int, framed);

    // The default scene is sampled with FullHdPanels, so it must be 1920 x 1080.
    CompositionScene scene;
    scene.input.week = {today, offset};
    scene.showPicture(CompositionScene::solid(QSize(1920, 1080), UserColour));
    scene.compose();
    const QImage shown = scene.shown();
    const QColor white(255, 255, 255);

    const Rects panels = FullHdPanels();
    for (int i = 0; i < BlockCount; ++i) { // the note never has a frame
        const BlockRect r = panels[i];
        // Checking at the panel's middle row and column keeps the samples away from the rounded
        // corners.
        const int midX = (r.X1 + r.X2) / 2;
        const int midY = (r.Y1 + r.Y2) / 2;
        if (i != framed) {
            // For each unframed block, the places where a frame would run must keep the user's
            // colour.
            QVERIFY2(QColor(shown.pixel(r.X1 - 7, midY)) == QColor(UserColour),
                     At(i, "").constData());
            QVERIFY2(QColor(shown.pixel(midX, r.Y1 - 7)) == QColor(UserColour),
                     At(i, "").constData());
            continue;
        }
        // The frame is one pixel wide and seven pixels outside the panel on each side. That is X1
        // - 7 on the left and X2 + 6 on the right, because X2 is one past the last pixel. X1 - 6,
        // X1 - 8 and X2 + 7 must keep the user's colour.
        QVERIFY2(QColor(shown.pixel(r.X1 - 7, midY)) == white, At(i, " left").constData());
        QVERIFY2(QColor(shown.pixel(r.X2 + 6, midY)) == white, At(i, " right").constData());
        QVERIFY2(QColor(shown.pixel(midX, r.Y1 - 7)) == white, At(i, " top").constData());
        QVERIFY2(QColor(shown.pixel(midX, r.Y2 + 6)) == white, At(i, " bottom").constData());
        QVERIFY2(QColor(shown.pixel(r.X1 - 6, midY)) == QColor(UserColour),
                 At(i, " one pixel wide").constData());
        QVERIFY2(QColor(shown.pixel(r.X2 + 7, midY)) == QColor(UserColour),
                 At(i, " right end").constData());
        QVERIFY2(QColor(shown.pixel(r.X1 - 8, midY)) == QColor(UserColour),
                 At(i, " left end").constData());
        // The frame's straight sides would meet at (X1 - 7, Y1 - 7); that pixel not being white
        // shows the corner is rounded.
        QVERIFY2(QColor(shown.pixel(r.X1 - 7, r.Y1 - 7)) != white,
                 At(i, " rounded corner").constData());
    }
}

void TestComposition::titlesAndDates()
{
    CompositionScene scene;
    // Alpha 255 makes the band solid green, which IsDark rejects, so only title ink counts as
    // dark.
    scene.input.blockAlpha = 255;
    scene.showPicture(CompositionScene::solid(QSize(1920, 1080), UserColour));
    scene.compose();
    const QImage shown = scene.shown();
    const Rects panels = FullHdPanels();

    // The note's title is centred: ink in the middle of its band only.
    const BlockRect note = panels[0];
    // Block 0 is the note. Its ink must exist, be centred within 3 pixels, and stay more than 60
    // pixels from both panel edges, which a left-aligned title would not.
    const QRect noteInk = DarkBounds(shown, BandOf(note));
    QVERIFY(!noteInk.isEmpty());
    const int centre = (note.X1 + note.X2) / 2;
    QVERIFY2(qAbs(noteInk.center().x() - centre) <= 3, qPrintable(QString::number(noteInk.x())));
    QVERIFY(noteInk.left() > note.X1 + 60 && noteInk.right() < note.X2 - 60);

    // A day's title starts at the left inset, its date ends at the right one.
    for (int i = 1; i < BlockCount; ++i) {
        const BlockRect r = panels[i];
        const QRect ink = DarkBounds(shown, BandOf(r));
        QVERIFY2(!ink.isEmpty(), qPrintable(QString::number(i)));
        // Left ink must be 15..17 pixels in from X1, and right ink 16..19 pixels in from the
        // exclusive X2. The failure messages give the offset actually measured.
        QVERIFY2(ink.left() >= r.X1 + 15 && ink.left() <= r.X1 + 17,
                 qPrintable(QString::number(ink.left() - r.X1)));
        QVERIFY2(ink.right() <= r.X2 - 16 && ink.right() >= r.X2 - 19,
                 qPrintable(QString::number(r.X2 - ink.right())));
        // Ink stays in rows Y1 + 2..Y1 + 32 of the 35-row band. Then at least one of three strips
        // across the band's middle must hold no ink, which shows the gap between title and date.
        QVERIFY(ink.top() >= r.Y1 + 2 && ink.bottom() <= r.Y1 + 32);
        // Title and date with a gap between them.
        QVERIFY(Count(shown, QRect(r.X1 + 120, r.Y1, 60, 35), IsDark) == 0 ||
                Count(shown, QRect(r.X2 - 120, r.Y1, 40, 35), IsDark) == 0 ||
                Count(shown, QRect(r.X1 + 170, r.Y1, 20, 35), IsDark) == 0);
    }
}

void TestComposition::titleFontSizeIsUsed()
{
    // Each call composes a fresh default scene with only the title point size changed. It returns
    // the height of the ink in the note's band.
    auto inkHeight = [](int pointSize) {
        CompositionScene scene;
        scene.input.titleStyle.pointSize = pointSize;
        scene.showPicture(CompositionScene::solid(QSize(1920, 1080), UserColour));
        scene.compose();
        return DarkBounds(scene.shown(), BandOf(FullHdPanels()[0])).height();
    };
    const int small = inkHeight(8);
    const int large = inkHeight(14);
    // At 8 points the ink must be 6..12 pixels high, and at 14 points more than 4 pixels taller,
    // which shows the setting reaches the drawing.
    QVERIFY2(small >= 6 && small <= 12, qPrintable(QString::number(small)));
    QVERIFY2(large > small + 4, qPrintable(QString::number(large)));
}

void TestComposition::userPictureIsStretched()
{
    CompositionScene scene;
    QImage quarters(800, 600, QImage::Format_RGB32);
    const QRgb colours[4] = {qRgb(200, 0, 0), qRgb(0, 200, 0), qRgb(0, 0, 200), qRgb(200, 200, 0)};
    // Quarter q sits at column q % 2 and row q / 2: red top left, green top right, blue bottom
    // left, yellow bottom right.
    for (int q = 0; q < 4; ++q)
        QPainter(&quarters).fillRect(QRect((q % 2) * 400, (q / 2) * 300, 400, 300), colours[q]);
    scene.showPicture(quarters, QStringLiteral("quarters.png"), "PNG");
    scene.compose();

    const QImage shown = scene.shown();
    // Stretching 800 x 600 to 1920 x 1080 scales x by 2.4 and y by 1.8. The vertical edge lands at
    // 400 * 2.4 = 960 and the horizontal edge at 300 * 1.8 = 540, so the samples at 950/970 and
    // 530/550 straddle them.
    QCOMPARE(shown.size(), QSize(1920, 1080));
    // Corners far from the panels and the quarter edges keep their colours.
    QCOMPARE(QColor(shown.pixel(20, 20)), QColor(colours[0]));
    QCOMPARE(QColor(shown.pixel(1900, 20)), QColor(colours[1]));
    QCOMPARE(QColor(shown.pixel(20, 1060)), QColor(colours[2]));
    QCOMPARE(QColor(shown.pixel(1900, 1060)), QColor(colours[3]));
    // Stretched, not kept in proportion: the edges are at the screen's middle.
    QCOMPARE(QColor(shown.pixel(950, 20)), QColor(colours[0]));
    QCOMPARE(QColor(shown.pixel(970, 20)), QColor(colours[1]));
    QCOMPARE(QColor(shown.pixel(20, 530)), QColor(colours[0]));
    QCOMPARE(QColor(shown.pixel(20, 550)), QColor(colours[2]));

    // The user's picture is kept at its own size.
    QCOMPARE(QImage(scene.file("WppOld.bmp")).convertToFormat(QImage::Format_RGB32), quarters);
}

void TestComposition::pictureOfTheScreensSizeIsKept()
{
    CompositionScene scene(QSize(1366, 768));
    // A one-pixel checkerboard: any scaling or smoothing of a picture already at screen size would
    // mix black and white into grey.
    QImage checker(1366, 768, QImage::Format_RGB32);
    for (int y = 0; y < 768; ++y)
        for (int x = 0; x < 1366; ++x)
            checker.setPixel(x, y, (x + y) % 2 ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
    scene.showPicture(checker);
    scene.compose();

    const QImage shown = scene.shown();
    const QRect margin(0, 0, 1366, 90); // above the panels
    // The rows above the panels must match the original pixel for pixel.
    QCOMPARE(shown.copy(margin), checker.copy(margin));
}

void TestComposition::undecodablePictureFallsBackToBlue_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("kind");

    // 4000 filler bytes follow each format's leading signature, so each file starts like its
    // format but cannot be decoded.
    const QByteArray junk(4000, '\x5A');
    QTest::newRow("broken BMP") << QByteArray("BM") + junk << QStringLiteral("BMP");
    QTest::newRow("broken JPEG") << QByteArray("\xFF\xD8\xFF\xE0", 4) + junk
                                 << QStringLiteral("JPG");
    QTest::newRow("broken PNG") << QByteArray("\x89PNG\r\n\x1A\n", 8) + junk
                                << QStringLiteral("PNG");
    // kind is the format name the log line must carry. The GIF, RIFF and plain-text rows all
    // expect "NoFormat".
    QTest::newRow("broken GIF") << QByteArray("GIF89a") + junk << QStringLiteral("NoFormat");
    QTest::newRow("RIFF without picture")
        << QByteArray("RIFF") + junk << QStringLiteral("NoFormat");
    QTest::newRow("not a picture")
        << QByteArray("a text file, not a picture at all") << QStringLiteral("NoFormat");
}

void TestComposition::undecodablePictureFallsBackToBlue()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, kind);

    CompositionScene scene(QSize(1366, 768));
    const QString path = scene.showBytes(bytes, QStringLiteral("wallpaper.pic"));
    QCOMPARE(scene.compose(), WeekComposer::Result::Applied);

    const QString log = scene.log();
    // The log line must end with the path and a line break, either "\n" or "\r\n", and must appear
    // exactly once.
    QVERIFY2(log.contains(QStringLiteral("| DrawBlockOnly: ") + kind +
                          QStringLiteral(" | wppPath: ") + path + QLatin1Char('\n')) ||
                 log.contains(QStringLiteral("| DrawBlockOnly: ") + kind +
                              QStringLiteral(" | wppPath: ") + path + QStringLiteral("\r\n")),
             qPrintable(log));
    QCOMPARE(log.count(QStringLiteral("DrawBlockOnly")), 1);
    const QColor blue(7, 97, 194);
    // Pixel (5, 5) is above and left of every panel and frame, so it shows the background alone;
    // many tests sample it.
    QCOMPARE(QColor(scene.shown().pixel(5, 5)), blue);
    // With nothing saved before, the blue picture is what exit puts back.
    const QImage old(scene.file("WppOld.bmp"));
    QCOMPARE(old.size(), QSize(1366, 768));
    QCOMPARE(QColor(old.pixel(700, 400)), blue);

    // A saved picture of the user's is never replaced by the blue stand-in.
    const QRgb saved = qRgb(170, 30, 60);
    // Writes an 800 x 600 saved copy, then composes the same undecodable picture again after
    // composer.forget(). The copy's hash must be unchanged afterwards.
    QVERIFY(CompositionScene::solid(QSize(800, 600), saved).save(scene.file("WppOld.bmp")));
    const QByteArray savedBytes = Hash(scene.file("WppOld.bmp"));
    scene.composer.forget();
    scene.desktop->show(path);
    scene.compose();
    QCOMPARE(Hash(scene.file("WppOld.bmp")), savedBytes);
}

void TestComposition::largePictureIsDecoded()
{
    // 7680 x 4400 pixels take 135 MB once decoded, beyond Qt's default limit.
    CompositionScene scene(QSize(1366, 768));
    const QRgb colour = qRgb(180, 40, 90);
    QByteArray jpeg;
    {
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        // Lossy JPEG at quality 50, which is why the check goes through NearColour.
        QVERIFY(CompositionScene::solid(QSize(7680, 4400), colour).save(&buffer, "JPEG", 50));
    }
    scene.showBytes(jpeg, QStringLiteral("8k.jpg"));
    scene.compose();

    const QColor shown(scene.shown().pixel(5, 5));
    QVERIFY2(NearColour(shown, qRgb(180, 40, 90)), qPrintable(shown.name()));
    QVERIFY2(!scene.log().contains(QStringLiteral("DrawBlockOnly")), qPrintable(scene.log()));
    // WppOld.bmp keeps the full 7680 x 4400 size rather than being scaled to the screen.
    QCOMPARE(QImage(scene.file("WppOld.bmp")).size(), QSize(7680, 4400));
}

void TestComposition::otherFormatsAreDecoded_data()
{
    QTest::addColumn<QByteArray>("bytes");
    const QRgb colour = qRgb(180, 40, 90);
    const QImage picture = CompositionScene::solid(QSize(64, 48), colour);

    // The GIF row is always present. The WebP and TIFF rows exist only where Qt can write those
    // formats; otherwise a warning is printed and the row is left out.
    QTest::newRow("GIF") << OnePixelGif(colour);
    for (const char* format : {"webp", "tiff"}) {
        const QByteArray bytes = Encoded(picture, format);
        if (bytes.isEmpty())
            qWarning("no %s writer here", format);
        else
            QTest::newRow(format) << bytes;
    }
}

void TestComposition::otherFormatsAreDecoded()
{
    QFETCH(QByteArray, bytes);
    CompositionScene scene(QSize(1366, 768));
    // The file name has no extension, so no suffix names the format.
    scene.showBytes(bytes, QStringLiteral("picture"));
    scene.compose();

    const QColor shown(scene.shown().pixel(5, 5));
    // WebP is lossy: a near colour is the picture.
    QVERIFY2(NearColour(shown, qRgb(180, 40, 90)), qPrintable(shown.name()));
    QVERIFY2(!scene.log().contains(QStringLiteral("DrawBlockOnly")), qPrintable(scene.log()));
}

void TestComposition::desktopWithoutPicture_data()
{
    QTest::addColumn<QString>("picture");
    QTest::addColumn<QColor>("desktopColour");
    QTest::addColumn<QColor>("expected");

    const QColor slate(30, 60, 90);
    // An empty picture path means the desktop shows only a colour. An invalid QColor means the
    // colour is unknown, and the fallback blue (7, 97, 194) must appear instead.
    QTest::newRow("a plain colour") << QString() << slate << slate;
    QTest::newRow("colour unknown") << QString() << QColor() << QColor(7, 97, 194);
}

void TestComposition::desktopWithoutPicture()
{
    QFETCH(QString, picture);
    QFETCH(QColor, desktopColour);
    QFETCH(QColor, expected);

    CompositionScene scene(QSize(1366, 768));
    scene.desktop->show(picture);
    scene.desktop->setColour(desktopColour);

    // The colour becomes both the composed background and the saved WppOld.bmp. A second compose
    // with nothing changed reports Unchanged and logs nothing.
    QCOMPARE(scene.compose(), WeekComposer::Result::Applied);
    QCOMPARE(scene.desktop->current(), scene.file("deskWeek-Modifed.bmp"));
    QCOMPARE(QColor(scene.shown().pixel(5, 5)), expected);
    QCOMPARE(QColor(QImage(scene.file("WppOld.bmp")).pixel(5, 5)), expected);
    // Applied once; the next ticks neither fail nor log.
    QCOMPARE(scene.compose(), WeekComposer::Result::Unchanged);
    QVERIFY2(scene.log().isEmpty(), qPrintable(scene.log()));
}

// The desktop names a picture that is not there (a drive not mounted yet):
// the saved copy of the user's picture is kept, never replaced by a colour.
void TestComposition::missingPictureKeepsTheSavedCopy_data()
{
    QTest::addColumn<bool>("savedCopy");
    QTest::newRow("a saved copy: the week goes onto it") << true;
    QTest::newRow("no saved copy: the desktop is left alone") << false;
}

void TestComposition::missingPictureKeepsTheSavedCopy()
{
    QFETCH(bool, savedCopy);
    CompositionScene scene(QSize(1366, 768));
    const QRgb saved = qRgb(170, 30, 60);
    if (savedCopy)
        QVERIFY(CompositionScene::solid(QSize(800, 600), saved).save(scene.file("WppOld.bmp")));
    // With no saved copy, Hash returns empty for the absent file, so the closing comparison
    // requires the file to stay absent.
    const QByteArray savedBytes = Hash(scene.file("WppOld.bmp"));
    const QString missing = QStringLiteral("/media/not-mounted/holiday.jpg");
    scene.desktop->show(missing);
    scene.desktop->setColour(QColor(30, 60, 90));

    if (savedCopy) {
        // The saved copy becomes the background, and the log names the missing path.
        QCOMPARE(scene.compose(), WeekComposer::Result::Applied);
        QCOMPARE(QColor(scene.shown().pixel(5, 5)), QColor(saved));
        QVERIFY2(scene.log().contains(missing), qPrintable(scene.log()));
    } else {
        // Without a copy, compose() must throw DwError naming the path. The desktop keeps showing
        // that path, and no picture has been set.
        try {
            scene.compose();
            QFAIL("a week was composed although the user's picture is missing and unsaved");
        } catch (const DwError& e) {
            QVERIFY2(e.message().contains(missing), qPrintable(e.message()));
        }
        QCOMPARE(scene.desktop->current(), missing);
        QVERIFY(scene.desktop->setPictures().isEmpty());
    }
    // The saved copy is as it was (or still absent).
    QCOMPARE(Hash(scene.file("WppOld.bmp")), savedBytes);
}

void TestComposition::unreadablePictureEndsTheComposition()
{
    CompositionScene scene(QSize(1366, 768));
    // Three bytes, the BMP signature and one more. Unlike the broken BMP in
    // undecodablePictureFallsBackToBlue, this must throw instead of falling back to blue, and must
    // leave no composed file behind.
    const QString path = scene.showBytes(QByteArray("BM\x01", 3), QStringLiteral("short.bmp"));
    try {
        scene.compose();
        QFAIL("a picture too short to classify was composed");
    } catch (const DwError& e) {
        QVERIFY2(e.message().contains(path), qPrintable(e.message()));
    }
    QCOMPARE(scene.desktop->current(), path);
    QVERIFY(scene.desktop->setPictures().isEmpty());
    QVERIFY(!QFile::exists(scene.file("deskWeek-Modifed.bmp")));
}

void TestComposition::rebuildOnlyWhenTheDesktopShowsAForeignPicture()
{
    CompositionScene scene(QSize(1366, 768));
    const QRgb red = qRgb(200, 30, 30);
    const QRgb green = qRgb(30, 200, 30);
    const QString mine = scene.showPicture(CompositionScene::solid(QSize(1366, 768), red));
    scene.compose();
    QCOMPARE(QColor(scene.shown().pixel(5, 5)), QColor(red));

    // The user's file changes behind the desktop's back; the desktop still
    // shows the composed picture, so the stored background is used.
    CompositionScene::solid(QSize(1366, 768), green).save(mine);
    QVERIFY(QFile::remove(scene.file("WppOld.bmp")));
    const QByteArray background = Hash(scene.file("deskWeek-Wallpaper.bmp"));
    // Changing the note forces a new composition, so compose() reports Applied rather than
    // Unchanged.
    scene.setText(QStringLiteral("note"), QStringLiteral("changed"));
    QCOMPARE(scene.compose(), WeekComposer::Result::Applied);
    QCOMPARE(QColor(scene.shown().pixel(5, 5)), QColor(red));
    QVERIFY(!QFile::exists(scene.file("WppOld.bmp")));
    QCOMPARE(Hash(scene.file("deskWeek-Wallpaper.bmp")), background);

    // A composed picture saved under another name still counts as composed.
    const QString copy =
        QDir(scene.data.appData()).filePath(QStringLiteral("old deskWeek-Modifed.bmp"));
    QVERIFY(QFile::copy(scene.desktop->current(), copy));
    scene.desktop->show(copy);
    scene.setText(QStringLiteral("note"), QStringLiteral("changed again"));
    scene.compose();
    QVERIFY(!QFile::exists(scene.file("WppOld.bmp")));
    QCOMPARE(Hash(scene.file("deskWeek-Wallpaper.bmp")), background);

    // The user picks a picture: the next composition is built on it.
    scene.desktop->show(mine);
    scene.compose();
    QCOMPARE(QColor(scene.shown().pixel(5, 5)), QColor(green));
    QCOMPARE(QColor(QImage(scene.file("WppOld.bmp")).pixel(5, 5)), QColor(green));
    QVERIFY(Hash(scene.file("deskWeek-Wallpaper.bmp")) != background);
}

void TestComposition::nothingWrittenWhenNothingChanged_data()
{
    QTest::addColumn<QString>("change");
    // Twelve rows: "nothing", plus eleven single changes that must each set exactly one new
    // picture.
    for (const char* change : {"nothing", "a day's text", "the note", "the week shown", "today",
                               "title font", "title size", "opacity", "screen size", "pixel ratio",
                               "background file", "the desktop shows another picture"})
        QTest::newRow(change) << QString::fromLatin1(change);
}

void TestComposition::nothingWrittenWhenNothingChanged()
{
    QFETCH(QString, change);
    CompositionScene scene(QSize(1366, 768));
    scene.setText(QStringLiteral("14.05.2024"), QStringLiteral("<p>вторник</p>"));
    const QString mine = scene.showPicture(CompositionScene::solid(QSize(1366, 768), UserColour));
    QCOMPARE(scene.compose(), WeekComposer::Result::Applied);
    // The number of pictures set so far, compared after the second compose.
    const int applied = scene.desktop->setPictures().size();

    // Both alternate composed names are watched, so a skipped composition must not write the next
    // alternate either.
    const QStringList files{scene.file("deskWeek-Modifed.bmp"),
                            scene.file("deskWeek-Modifed-2.bmp"),
                            scene.file("deskWeek-Wallpaper.bmp"), scene.file("HTML_TempBitmap.bmp"),
                            scene.file("WppOld.bmp")};
    QList<FileIdentity> before;
    for (const QString& f : files)
        before.append(FileIdentity::of(f));
    QTest::qWait(20); // a rewritten file would carry a later time

    // Each branch changes one input. "background file" saves the background over itself with the
    // same pixels, so only its file identity changes. "the desktop shows another picture" puts the
    // user's picture back in place of the composed one.
    if (change == "a day's text")
        scene.setText(QStringLiteral("14.05.2024"), QStringLiteral("<p>вторник!</p>"));
    else if (change == "the note")
        scene.setText(QStringLiteral("note"), QStringLiteral("заметка"));
    else if (change == "the week shown")
        scene.input.week.offset = 7;
    else if (change == "today")
        scene.input.week.today = scene.input.week.today.addDays(1);
    else if (change == "title font")
        scene.input.titleStyle.fontName = QStringLiteral("DejaVu Serif");
    else if (change == "title size")
        scene.input.titleStyle.pointSize = 9;
    else if (change == "opacity")
        scene.input.blockAlpha = 200;
    else if (change == "screen size")
        scene.input.screen.size = QSize(1280, 720);
    else if (change == "pixel ratio")
        scene.input.screen.devicePixelRatio = 1.25;
    else if (change == "background file")
        QImage(scene.file("deskWeek-Wallpaper.bmp")).save(scene.file("deskWeek-Wallpaper.bmp"));
    else if (change == "the desktop shows another picture")
        scene.desktop->show(mine);

    const auto result = scene.compose();
    // For "nothing": the result is Unchanged, no picture is set, and all five files keep their
    // identity.
    if (change == "nothing") {
        QCOMPARE(result, WeekComposer::Result::Unchanged);
        QCOMPARE(scene.desktop->setPictures().size(), applied);
        for (int i = 0; i < files.size(); ++i)
            QVERIFY2(FileIdentity::of(files[i]) == before[i], qPrintable(files[i]));
        return;
    }
    QCOMPARE(result, WeekComposer::Result::Applied);
    // Exactly one more picture set. Repeating the same input then gives Unchanged.
    QCOMPARE(scene.desktop->setPictures().size(), applied + 1);
    // And once applied, the same input again is left alone.
    QCOMPARE(scene.compose(), WeekComposer::Result::Unchanged);
}

void TestComposition::composedNamesAlternate()
{
    CompositionScene scene(QSize(1366, 768));
    scene.showPicture(CompositionScene::solid(QSize(1366, 768), UserColour));
    const QString first = scene.file("deskWeek-Modifed.bmp");
    const QString second = scene.file("deskWeek-Modifed-2.bmp");

    QStringList shown;
    // The first pass begins with the user's picture on the desktop. Each pass changes the note, so
    // every compose applies.
    for (int n = 0; n < 4; ++n) {
        const QString onDesktop = scene.desktop->current();
        const QByteArray onDesktopBytes = Hash(onDesktop);
        scene.setText(QStringLiteral("note"), QStringLiteral("composition %1").arg(n));
        scene.compose();
        shown.append(scene.desktop->current());
        // The picture the desktop showed was neither rewritten nor deleted.
        QCOMPARE(Hash(onDesktop), onDesktopBytes);
        QVERIFY(QFile::exists(onDesktop));
    }
    // The names alternate first, second, first, second, so each composition writes the file the
    // desktop is not showing. The two files must differ, and no .tmp file may remain in the data
    // folder.
    QCOMPARE(shown, (QStringList{first, second, first, second}));
    QVERIFY(Hash(first) != Hash(second));
    QCOMPARE(QDir(scene.data.folder()).entryList({QStringLiteral("*.tmp")}, QDir::Files),
             QStringList());
}

void TestComposition::refusedWallpaperIsAnErrorAndNotRemembered()
{
    CompositionScene scene(QSize(1366, 768));
    scene.showPicture(CompositionScene::solid(QSize(1366, 768), UserColour));
    // failSetting with a message makes setting the wallpaper fail, and compose() throws DwError.
    // An empty message clears the failure, and because the refused picture was not remembered, the
    // same input applies on the next call.
    scene.desktop->failSetting(QStringLiteral("refused"));
    QVERIFY_THROWS_EXCEPTION(DwError, scene.compose());

    scene.desktop->failSetting(QString());
    QCOMPARE(scene.compose(), WeekComposer::Result::Applied);
    QVERIFY(scene.desktop->current().contains(QStringLiteral("deskWeek-Modifed")));
}

void TestComposition::failedWriteAppliesTheNewestComposedPicture()
{
    CompositionScene scene(QSize(1366, 768));
    scene.showPicture(CompositionScene::solid(QSize(1366, 768), UserColour));
    scene.compose();
    const QString first = scene.desktop->current();
    // A folder where the next picture should go cannot be replaced by a file.
    QVERIFY(QDir().mkpath(scene.file("deskWeek-Modifed-2.bmp")));

    scene.setText(QStringLiteral("note"), QStringLiteral("lost"));
    // The failed write is logged under Blender.DrawHTML and still counts as Applied. The picture
    // set is the newest composed file that exists, the first one.
    QCOMPARE(scene.compose(), WeekComposer::Result::Applied);
    QVERIFY2(scene.log().contains(QStringLiteral("| Blender.DrawHTML: ")), qPrintable(scene.log()));
    QCOMPARE(scene.desktop->setPictures().last(), first);
    // Not remembered as done: the next tick tries again.
    QVERIFY(QDir().rmdir(scene.file("deskWeek-Modifed-2.bmp")));
    QCOMPARE(scene.compose(), WeekComposer::Result::Applied);
    QCOMPARE(scene.desktop->current(), scene.file("deskWeek-Modifed-2.bmp"));
}

void TestComposition::newScreenSizeRebuildsFromTheUsersPicture()
{
    CompositionScene scene(QSize(1920, 1080));
    const QRgb red = qRgb(200, 30, 30);
    scene.showPicture(CompositionScene::solid(QSize(800, 600), red));
    scene.compose();

    scene.input.screen.size = QSize(1366, 768);
    scene.compose();
    const QImage shown = scene.shown();
    QCOMPARE(shown.size(), QSize(1366, 768));
    QCOMPARE(QColor(shown.pixel(5, 5)), QColor(red));
    const BlockRect last = LaptopPanels()[7];
    // White at alpha 125 over red (200, 30, 30): (255*125 + 200*130) / 255 = 226.96, giving 227,
    // and (255*125 + 30*130) / 255 = 140.3, giving 140. This is checked at panel 7's bottom-right
    // pixel in the laptop layout, and red right beside it shows the panels moved to the new size.
    QCOMPARE(QColor(shown.pixel(last.X2 - 1, last.Y2 - 1)), QColor(227, 140, 140));
    QCOMPARE(QColor(shown.pixel(last.X2, last.Y2 - 1)), QColor(red));
    // The stored background is rebuilt at the new screen size.
    QCOMPARE(QImage(scene.file("deskWeek-Wallpaper.bmp")).size(), QSize(1366, 768));
}

void TestComposition::newOpacityRebuildsFromTheUsersPicture()
{
    CompositionScene scene(QSize(1366, 768));
    scene.showPicture(CompositionScene::solid(QSize(1366, 768), UserColour));
    scene.compose();
    const BlockRect r = LaptopPanels()[2];
    // Panel 2's body near its bottom-left corner: white at 125 over UserColour is (130, 174, 227).
    QCOMPARE(QColor(scene.shown().pixel(r.X1 + 2, r.Y2 - 2)), QColor(130, 174, 227));

    scene.input.blockAlpha = 255;
    scene.compose();
    // At 255 the body is pure white, while the pixel two to the left of the panel keeps the user's
    // colour.
    QCOMPARE(QColor(scene.shown().pixel(r.X1 + 2, r.Y2 - 2)), QColor(255, 255, 255));
    QCOMPARE(QColor(scene.shown().pixel(r.X1 - 2, r.Y2 - 2)), QColor(UserColour));
}

void TestComposition::highDensityScreen()
{
    CompositionScene scene(QSize(1920, 1080));
    // A ratio of 2.0 doubles every logical length, so the shown picture is 3840 x 2160.
    scene.input.screen.devicePixelRatio = 2.0;
    scene.input.blockAlpha = 255;
    scene.input.week.offset = -7;
    scene.setText(QStringLiteral("06.05.2024"),
                  QStringLiteral("<p style=\"background-color:#ff0000\">&nbsp;&nbsp;</p>"));
    scene.showPicture(CompositionScene::solid(QSize(1920, 1080), UserColour));
    scene.compose();

    const QImage shown = scene.shown();
    QCOMPARE(shown.size(), QSize(3840, 2160));
    // Monday's panel: 638..1006 x 100..500 logical, twice that in pixels.
    const QColor green(25, 174, 132);
    const QColor white(255, 255, 255);
    // Monday's panel starts at pixel x 1276, y 200. Its 35-row band becomes 70 rows, so rows
    // 200..269 are green and 270 is white. 1006 * 2 = 2012 and 500 * 2 = 1000 are exclusive, so
    // (2011, 999) is the last body pixel, and x 1275 lies left of the panel.
    QCOMPARE(QColor(shown.pixel(1276, 200)), green);
    QCOMPARE(QColor(shown.pixel(1276, 269)), green);
    QCOMPARE(QColor(shown.pixel(1276, 270)), white);
    QCOMPARE(QColor(shown.pixel(2011, 999)), white);
    QCOMPARE(QColor(shown.pixel(2012, 999)), QColor(UserColour));
    QCOMPARE(QColor(shown.pixel(1275, 300)), QColor(UserColour));
    // The text box starts 45 + 10 logical pixels in: 90 and 20 pixels.
    QVERIFY(IsRed(shown.pixel(1276 + 20, 200 + 90)));
    QVERIFY(!IsRed(shown.pixel(1276 + 19, 200 + 90)));
    QVERIFY(!IsRed(shown.pixel(1276 + 20, 200 + 89)));
}

void TestComposition::textStaysInItsBox()
{
    CompositionScene scene;
    scene.input.blockAlpha = 255;
    QString lines; // red lines without ink
    for (int i = 0; i < 100; ++i)
        lines += QStringLiteral("<p style=\"background-color:#ff0000\">&nbsp;&nbsp;&nbsp;</p>");
    scene.setText(QStringLiteral("13.05.2024"), lines); // Monday
    scene.showPicture(CompositionScene::solid(QSize(1920, 1080), UserColour));
    scene.compose();
    const QImage shown = scene.shown();

    const BlockRect r = FullHdPanels()[1];               // 638..1006 x 100..500, box 390 high
    QVERIFY(IsRed(shown.pixel(r.X1 + 10, r.Y1 + 45)));   // where the text begins
    QVERIFY(!IsRed(shown.pixel(r.X1 + 9, r.Y1 + 60)));   // left padding
    QVERIFY(!IsRed(shown.pixel(r.X1 + 10, r.Y1 + 44)));  // top padding
    QVERIFY(IsRed(shown.pixel(r.X2 - 11, r.Y1 + 60)));   // as wide as the box allows
    QVERIFY(!IsRed(shown.pixel(r.X2 - 10, r.Y1 + 60)));  // right padding
    QVERIFY(IsRed(shown.pixel(r.X1 + 10, r.Y1 + 389)));  // runs into the bottom padding
    QVERIFY(!IsRed(shown.pixel(r.X1 + 10, r.Y1 + 390))); // and is cut at the box
    // The 200 rows from Y1 + 390 run past the panel and the gap into panel 5 below, and none of
    // them may be red.
    QCOMPARE(Count(shown, QRect(r.X1, r.Y1 + 390, 368, 200), IsRed), 0);
    // The other blocks stay empty.
    for (int i : {0, 2, 5})
        QCOMPARE(Count(shown, QRect(FullHdPanels()[i].X1, FullHdPanels()[i].Y1 + 36, 368, 364),
                       [](QRgb p) { return p != qRgb(255, 255, 255); }),
                 0);
}

void TestComposition::textIsDrawnAsWritten()
{
    CompositionScene scene;
    scene.input.blockAlpha = 255;
    // The note holds words that look like template markers, among them "#_5", which the page
    // template uses for block 4. If they were treated as markers, Thursday's red text would appear
    // in the note. So the note must show dark ink and no red, and Thursday's body must hold more
    // than 100 red pixels.
    scene.setText(QStringLiteral("note"), QStringLiteral("<p>#_5 BG_Image w_px</p>"));
    scene.setText(QStringLiteral("16.05.2024"), // Thursday, block 4: "#_5" in the page template
                  QStringLiteral("<p style=\"background-color:#ff0000\">четверг</p>"));
    scene.showPicture(CompositionScene::solid(QSize(1920, 1080), UserColour));
    scene.compose();
    const QImage shown = scene.shown();

    const BlockRect note = FullHdPanels()[0];
    // 345 rows from Y1 + 45 reach the end of the text box at Y1 + 390.
    const QRect noteText(note.X1, note.Y1 + 45, 368, 345);
    QVERIFY(Count(shown, noteText, IsDark) > 20);
    QCOMPARE(Count(shown, noteText, IsRed), 0);
    const BlockRect thursday = FullHdPanels()[4];
    QVERIFY(Count(shown, QRect(thursday.X1, thursday.Y1 + 45, 368, 345), IsRed) > 100);
}

void TestComposition::textDefaults_data()
{
    QTest::addColumn<QString>("monday");
    QTest::addColumn<QString>("tuesday");
    QTest::addColumn<bool>("same");

    const QString plain = QStringLiteral("<p>Купить хлеб, молоко</p>");
    QTest::newRow("defaults are Tahoma 11px black")
        << plain
        << QStringLiteral("<p><span style=\"font-family:Tahoma; font-size:11px; color:#000000\">"
                          "Купить хлеб, молоко</span></p>")
        << true;
    QTest::newRow("a larger size shows")
        << plain
        << QStringLiteral("<p><span style=\"font-size:16px\">Купить хлеб, молоко</span></p>")
        << false;
    QTest::newRow("a colour shows")
        << plain
        << QStringLiteral("<p><span style=\"color:#808080\">Купить хлеб, молоко</span></p>")
        << false;
    // <s> and <STRIKE> must render identically.
    QTest::newRow("strike of other devices is struck out")
        << QStringLiteral("<p><s>Купить хлеб</s></p>")
        << QStringLiteral("<p><STRIKE>Купить хлеб</STRIKE></p>") << true;
}

void TestComposition::textDefaults()
{
    QFETCH(QString, monday);
    QFETCH(QString, tuesday);
    QFETCH(bool, same);
    CompositionScene scene;
    scene.input.blockAlpha = 255;
    scene.setText(QStringLiteral("13.05.2024"), monday);
    scene.setText(QStringLiteral("14.05.2024"), tuesday);
    scene.showPicture(CompositionScene::solid(QSize(1920, 1080), UserColour));
    scene.compose();
    const QImage shown = scene.shown();

    const BlockRect mon = FullHdPanels()[1];
    const BlockRect tue = FullHdPanels()[2];
    // 60-row strips from Y1 + 40 take in the first text lines, which begin at Y1 + 45. They are
    // compared as whole images, so "same" needs identical rendering.
    const QImage left = shown.copy(mon.X1, mon.Y1 + 40, 368, 60);
    const QImage right = shown.copy(tue.X1, tue.Y1 + 40, 368, 60);
    // More than 20 dark pixels makes sure text was drawn, so two blank strips cannot pass as
    // equal.
    QVERIFY(Count(left, left.rect(), IsDark) > 20);
    QCOMPARE(left == right, same);
}

// The default template is plain text with line breaks; on the desktop each
// of its lines is a line, not one run of words.
void TestComposition::plainTextKeepsItsLines()
{
    const BlockRect panel = FullHdPanels()[1];
    // Draws directly with DrawBlockHtml onto a white 1920 x 1080 image, with no scene or composer.
    // It returns the height from the top of the first ink to the bottom of the last within the
    // panel.
    const auto inkHeight = [&](const QString& text) {
        QImage image(1920, 1080, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        DrawBlockHtml(painter, text, panel);
        painter.end();
        return DarkBounds(image, QRect(panel.X1, panel.Y1, panel.width(), panel.height())).height();
    };
    const int oneLine = inkHeight(QStringLiteral("НА РАБОТЕ:"));
    QVERIFY(oneLine > 5);
    const QString tmpl = QStringLiteral("НА РАБОТЕ:\r\n-\r\n\r\nВ ГОРОДЕ:\r\n- \r\n\r\n"
                                        "ДОМА:\r\n- \r\n\r\nЗАМЕТКИ:\r\n-");
    // Eleven lines, from the first heading to the last dash.
    QVERIFY2(inkHeight(tmpl) > 9 * oneLine, qPrintable(QString::number(inkHeight(tmpl))));
    // The same words as HTML on one line stay one line.
    QVERIFY(inkHeight(QStringLiteral("<p>НА РАБОТЕ:\r\n-</p>")) < 2 * oneLine);
}

// A text far longer than its box shows the same whether all of it or only
// what the box can hold is laid out.
void TestComposition::onlyWhatShowsIsLaidOut_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<BlockRect>("panel");
    // 400 lines, 300 paragraphs, one paragraph of 3000 words, and 5-pixel small print: each is far
    // longer than a panel's text box.
    const QString lines =
        QStringLiteral("НА РАБОТЕ: планёрка в 10:00, отчёт до обеда\r\n").repeated(400);
    const QString paragraphs = QStringLiteral("<p>- пункт <b>сделать</b>, <i>проверить</i>, "
                                              "<span style=\"color:#c00000\">позвонить</span></p>")
                                   .repeated(300);
    const QString oneParagraph =
        QStringLiteral("<p>") + QStringLiteral("слово <u>другое</u> ").repeated(3000);
    const QString smallPrint =
        QStringLiteral("<p style=\"font-size:5px\">") +
        QStringLiteral("мелкий текст ").repeated(3000) + QStringLiteral("</p><ul>") +
        QStringLiteral("<li style=\"font-size:5px\">пункт</li>").repeated(400);
    // Every text is paired with Monday's panel of each layout, which makes eight rows.
    for (const auto& [name, panel] :
         {std::pair{"full HD", FullHdPanels()[1]}, std::pair{"laptop", LaptopPanels()[1]}}) {
        QTest::addRow("plain lines, %s", name) << lines << panel;
        QTest::addRow("paragraphs, %s", name) << paragraphs << panel;
        QTest::addRow("one long paragraph, %s", name) << oneParagraph << panel;
        QTest::addRow("small print, %s", name) << smallPrint << panel;
    }
}

void TestComposition::onlyWhatShowsIsLaidOut()
{
    QFETCH(QString, text);
    QFETCH(BlockRect, panel);
    // With no room given, the drawing is the bounded one. TextRoom{1 << 20, 1 << 20} gives 1048576
    // each way, enough to lay out everything. Both are cropped to the panel and must be equal.
    const auto drawn = [&](std::optional<TextRoom> room) {
        QImage image(1920, 1080, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        DrawBlockHtml(painter, text, panel, room);
        painter.end();
        return image.copy(panel.X1, panel.Y1, panel.width(), panel.height());
    };
    const TextRoom box = BlockTextBox::of(panel).room();
    // DisplayHtmlWithin must cut the text to under half its length for the panel's room, so the
    // two drawings really do lay out different amounts.
    QVERIFY(DisplayHtmlWithin(text, box).size() < text.size() / 2); // the text is cut
    const QImage bounded = drawn(std::nullopt);
    // More than 100 dark pixels, so two blank crops cannot pass the equality check.
    QVERIFY(Count(bounded, bounded.rect(), IsDark) > 100);
    QVERIFY(bounded == drawn(TextRoom{1 << 20, 1 << 20}));
}

// QTEST_MAIN supplies main(), which runs every private slot. The moc include is needed because
// this .cpp declares a Q_OBJECT class.
QTEST_MAIN(TestComposition)
#include "TestComposition.moc"
