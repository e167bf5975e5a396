/*
 * Tests WallpaperAccess, which joins a desktop backend to the program's data folder, and the same
 * calls made through WallpaperService, the composed-file naming helpers and SaveBmp24.
 * FakeDesktopWallpaper stands in for the desktop: it records every picture set, can expose a
 * desktop copy of its picture, and can be made to fail reads or sets. Each test builds a fresh
 * Desk or TempDataFolder, so nothing carries over. Backups land in the data folder's Wpp
 * subfolder, some recoverable problems become single lines in ErrLog.txt, and refused desktop
 * reads or sets surface as DwError carrying the backend's text. The BMP tests parse the written
 * header by hand to pin its byte layout.
 */
#include "FakeDesktopWallpaper.h"
#include "TempDataFolder.h"
#include "common/DwError.h"
#include "wallpaper/BmpFile.h"
#include "wallpaper/WallpaperAccess.h"
#include "wallpaper/WallpaperFiles.h"
#include "wallpaper/WallpaperService.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QtTest>

using namespace dw;
using dw::test::FakeDesktopWallpaper;
using dw::test::TempDataFolder;

namespace {

void WriteFile(const QString& path, const QByteArray& bytes)
{
    // Parent folders are made first so tests can place files in nested paths such as Themes/ or
    // cache/; any short write aborts the run.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    // A missing file reads as empty, so content comparisons fail visibly instead of throwing.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

quint32 Le32(const QByteArray& b, int at)
{
    // Assembles a little-endian 32-bit value from four bytes at the offset; the uchar casts stop
    // bytes of 0x80 and above from sign-extending, e.g. bytes 36 00 00 00 give 54.
    return quint32(uchar(b[at])) | quint32(uchar(b[at + 1])) << 8 |
           quint32(uchar(b[at + 2])) << 16 | quint32(uchar(b[at + 3])) << 24;
}

// A data folder, a desktop and the access that joins them.
struct Desk
{
    // Members are built in declaration order, so data and desktop exist before access is
    // constructed from them.
    TempDataFolder data;
    std::shared_ptr<FakeDesktopWallpaper> desktop = std::make_shared<FakeDesktopWallpaper>();
    WallpaperAccess access{desktop, data.folder()};

    // A path in the app-data area, outside the program's own folder, for pictures that belong to
    // the user or the desktop.
    QString outside(const QString& name) const { return QDir(data.appData()).filePath(name); }
    QString library(const QString& name) const
    {
        // The Wpp subfolder of the program's folder, where backups of the desktop's copy are kept.
        return QDir(data.folder()).filePath(QStringLiteral("Wpp/") + name);
    }
    // Empty when nothing was logged, which tests use to prove a call stayed silent.
    QString log() const { return QString::fromUtf8(data.read(QStringLiteral("ErrLog.txt"))); }
};

} // namespace

class TestWallpaperAccess : public QObject
{
    Q_OBJECT

private slots:
    void backUpCopiesTheDesktopsCopy();
    void backUpOfAMissingCopyIsLoggedAndKeepsTheEarlierCopy();
    void backUpWithoutADesktopCopy();
    void currentWallpaper();
    void currentWallpaperFallsBackToTheBackup();
    void currentWallpaperFollowsSymbolicLinks();
    void unreadableSettingIsAnError();
    void rebuildIsDecidedByTheFileName_data();
    void rebuildIsDecidedByTheFileName();
    void setWallpaperShowsTheComposedPicture();
    void setWallpaperWithoutComposedPictureUsesTheBackup();
    void refusedWallpaperIsAnError();
    void setWallpaperPictureIsUnconditional();
    void composedNamesAlternate();
    void serviceWorksOnItsOwnDesktop();
    void restoreUserWallpaper();
    void restoreWithoutWppOldDoesNothing();
    void failedRestoreIsLogged();
    void bmpFileIs24BitBottomUp_data();
    void bmpFileIs24BitBottomUp();
    void bmpReplacesAtomically();
};

void TestWallpaperAccess::backUpCopiesTheDesktopsCopy()
{
    Desk d;
    const QString copy = d.outside(QStringLiteral("Themes/TranscodedWallpaper.jpg"));
    WriteFile(copy, "new picture");
    WriteFile(d.library(QStringLiteral("TranscodedWallpaper.jpg")), "older copy");
    d.desktop->setDesktopCopy(copy);

    // The desktop's copy is copied into Wpp under the same file name, replacing the older backup
    // there.
    const QString result = d.access.BackUpWpp();

    QCOMPARE(result, d.library(QStringLiteral("TranscodedWallpaper.jpg")));
    QCOMPARE(ReadFile(result), QByteArray("new picture"));
    // The source is left as it was.
    QCOMPARE(ReadFile(copy), QByteArray("new picture"));
    QVERIFY(d.log().isEmpty());
}

void TestWallpaperAccess::backUpOfAMissingCopyIsLoggedAndKeepsTheEarlierCopy()
{
    Desk d;
    const QString copy = d.outside(QStringLiteral("Themes/TranscodedWallpaper"));
    d.desktop->setDesktopCopy(copy);
    WriteFile(d.library(QStringLiteral("TranscodedWallpaper")), "earlier copy");

    // With the desktop's copy missing, the earlier backup is kept and its path is still returned.
    const QString result = d.access.BackUpWpp();

    QCOMPARE(result, d.library(QStringLiteral("TranscodedWallpaper")));
    QCOMPARE(ReadFile(result), QByteArray("earlier copy"));
    const QString log = d.log();
    QVERIFY2(log.contains(QStringLiteral("| BackUpWpp: ")), qPrintable(log));
    QVERIFY2(log.contains(QDir::toNativeSeparators(copy)), qPrintable(log));
    // Exactly one log line, carrying the call name and the missing copy's path in native
    // separators.
    QCOMPARE(log.count(QLatin1Char('\n')), 1);
}

void TestWallpaperAccess::backUpWithoutADesktopCopy()
{
    Desk d; // a desktop that shows a plain colour keeps no picture
    // No desktop copy gives an empty path and no log line.
    QCOMPARE(d.access.BackUpWpp(), QString());
    QVERIFY(d.log().isEmpty());
    // library of an empty name is the Wpp folder itself, so not even the folder was created.
    QVERIFY(!QFileInfo::exists(d.library(QString())));
}

void TestWallpaperAccess::currentWallpaper()
{
    Desk d;
    const QString picture = d.outside(QStringLiteral("holiday.jpg"));
    WriteFile(picture, "jpeg");
    d.desktop->show(picture);
    d.desktop->setDesktopCopy(picture);

    // An existing shown picture is returned as it is, and no backup of it is made.
    QCOMPARE(d.access.GetCurrentWallpaper(), picture);
    QVERIFY(!QFileInfo::exists(d.library(QStringLiteral("holiday.jpg"))));
}

void TestWallpaperAccess::currentWallpaperFallsBackToTheBackup()
{
    Desk d;
    const QString copy = d.outside(QStringLiteral("cache/TranscodedWallpaper.jpg"));
    WriteFile(copy, "cached");
    d.desktop->setDesktopCopy(copy);

    const QString backup = d.library(QStringLiteral("TranscodedWallpaper.jpg"));
    d.desktop->show(d.outside(QStringLiteral("deleted.jpg")));
    // The shown picture is missing, so the backup path comes back, and the backup was filled from
    // the desktop's copy along the way.
    QCOMPARE(d.access.GetCurrentWallpaper(), backup);
    QCOMPARE(ReadFile(backup), QByteArray("cached"));

    d.desktop->show(QString()); // an empty setting names no file either
    QCOMPARE(d.access.GetCurrentWallpaper(), backup);
}

void TestWallpaperAccess::currentWallpaperFollowsSymbolicLinks()
{
    Desk d;
    const QString target = d.outside(QStringLiteral("real.png"));
    WriteFile(target, "png");
    const QString link = d.outside(QStringLiteral("link.png"));
    QVERIFY(QFile::link(target, link));
    const QString dangling = d.outside(QStringLiteral("dangling.png"));
    // The link points at a file that was never created.
    QVERIFY(QFile::link(d.outside(QStringLiteral("gone.png")), dangling));

    d.desktop->show(link);
    // The link's own path is returned, not its target.
    QCOMPARE(d.access.GetCurrentWallpaper(), link);
    d.desktop->show(dangling);
    // No desktop copy to fall back on: the missing picture's name says that
    // one was set, so the composition keeps the saved copy instead of a colour.
    QCOMPARE(d.access.GetCurrentWallpaper(), dangling);
}

void TestWallpaperAccess::unreadableSettingIsAnError()
{
    Desk d;
    // Makes every read of the desktop setting throw with this text.
    d.desktop->failReading(QStringLiteral("dconf is not running"));
    try {
        d.access.GetCurrentWallpaper();
        QFAIL("an unreadable setting was taken for a picture");
    } catch (const DwError& e) {
        QVERIFY2(e.message().contains(QStringLiteral("dconf is not running")),
                 qPrintable(e.message()));
    }
    // NeedsBackgroundRebuild reads the same setting, so it throws as well.
    QVERIFY_THROWS_EXCEPTION(DwError, d.access.NeedsBackgroundRebuild());
}

void TestWallpaperAccess::rebuildIsDecidedByTheFileName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("rebuild");

    // The rows show the rule: no rebuild only when the file name contains deskWeek-Modifed in this
    // exact letter case, anywhere in the name; a folder bearing the name does not count.
    QTest::newRow("composed") << QStringLiteral("DeskWeek/deskWeek-Modifed.bmp") << false;
    QTest::newRow("second composed name")
        << QStringLiteral("DeskWeek/deskWeek-Modifed-2.bmp") << false;
    QTest::newRow("a copy saved elsewhere")
        << QStringLiteral("saved/my deskWeek-Modifed copy.jpg") << false;
    QTest::newRow("other letter case") << QStringLiteral("saved/deskweek-modifed.bmp") << true;
    QTest::newRow("only the folder has the name")
        << QStringLiteral("deskWeek-Modifed/photo.bmp") << true;
    QTest::newRow("the user's own picture") << QStringLiteral("DeskWeek/WppOld.bmp") << true;
    QTest::newRow("the background") << QStringLiteral("DeskWeek/deskWeek-Wallpaper.bmp") << true;
}

void TestWallpaperAccess::rebuildIsDecidedByTheFileName()
{
    QFETCH(QString, name);
    QFETCH(bool, rebuild);
    Desk d;
    const QString path = d.outside(name);
    WriteFile(path, "picture");
    d.desktop->show(path);

    QCOMPARE(d.access.NeedsBackgroundRebuild(), rebuild);
}

void TestWallpaperAccess::setWallpaperShowsTheComposedPicture()
{
    Desk d;
    const QString composed = d.data.file(QStringLiteral("deskWeek-Modifed.bmp"));
    WriteFile(composed, "BM");

    d.access.SetWallpaper(composed);

    // An existing composed picture is set once, unchanged, with no log line.
    QCOMPARE(d.desktop->setPictures(), QStringList{composed});
    QVERIFY(d.log().isEmpty());
}

void TestWallpaperAccess::setWallpaperWithoutComposedPictureUsesTheBackup()
{
    Desk d;
    const QString copy = d.outside(QStringLiteral("cache/TranscodedWallpaper.jpg"));
    WriteFile(copy, "cached");
    d.desktop->setDesktopCopy(copy);
    const QString backup = d.library(QStringLiteral("TranscodedWallpaper.jpg"));

    // The composed picture was never written, so the backup is set instead and the substitution is
    // logged with the backup's native path.
    d.access.SetWallpaper(d.data.file(QStringLiteral("deskWeek-Modifed.bmp")));

    QCOMPARE(d.desktop->setPictures(), QStringList{backup});
    QVERIFY2(d.log().contains(QStringLiteral("| SetWallpaper: BackUpWpp/DefoultWpp=") +
                              QDir::toNativeSeparators(backup)),
             qPrintable(d.log()));
}

void TestWallpaperAccess::refusedWallpaperIsAnError()
{
    Desk d;
    const QString composed = d.data.file(QStringLiteral("deskWeek-Modifed.bmp"));
    WriteFile(composed, "BM");
    // Makes every set of a picture throw with this text.
    d.desktop->failSetting(QStringLiteral("the shell did not answer"));
    try {
        d.access.SetWallpaper(composed);
        QFAIL("a refused wallpaper passed for applied");
    } catch (const DwError& e) {
        QVERIFY2(e.message().contains(QStringLiteral("the shell did not answer")),
                 qPrintable(e.message()));
        // The error carries both the backend's text and the picture's path.
        QVERIFY2(e.message().contains(QDir::toNativeSeparators(composed)), qPrintable(e.message()));
    }
    QVERIFY_THROWS_EXCEPTION(DwError, d.access.SetWallpaperPicture(composed));
    // Refused sets are not recorded, and SetWallpaperPicture throws the same way.
    QVERIFY(d.desktop->setPictures().isEmpty());
}

void TestWallpaperAccess::setWallpaperPictureIsUnconditional()
{
    Desk d;
    const QString missing = d.library(QStringLiteral("deleted meanwhile.jpg"));
    // SetWallpaperPicture neither checks that the file exists nor falls back nor logs.
    d.access.SetWallpaperPicture(missing);
    QCOMPARE(d.desktop->current(), missing);
    QVERIFY(d.log().isEmpty());
}

void TestWallpaperAccess::composedNamesAlternate()
{
    TempDataFolder data;
    const QString first = data.file(QStringLiteral("deskWeek-Modifed.bmp"));
    const QString second = data.file(QStringLiteral("deskWeek-Modifed-2.bmp"));
    // Both names count as composed pictures.
    QVERIFY(IsComposedPicture(first));
    QVERIFY(IsComposedPicture(second));

    // The names alternate; anything else, even an empty path or the first name in another folder,
    // gives the first name.
    QCOMPARE(NextComposedFile(data.folder(), first), second);
    QCOMPARE(NextComposedFile(data.folder(), second), first);
    QCOMPARE(NextComposedFile(data.folder(), QString()), first);
    QCOMPARE(NextComposedFile(data.folder(), QStringLiteral("/elsewhere/deskWeek-Modifed.bmp")),
             first);
}

void TestWallpaperAccess::serviceWorksOnItsOwnDesktop()
{
    TempDataFolder data;
    auto desktop = std::make_shared<FakeDesktopWallpaper>();
    WallpaperService service(desktop, data.folder());
    const QString composed = data.file(QStringLiteral("deskWeek-Modifed.bmp"));
    WriteFile(composed, "BM");
    desktop->show(composed);

    // The service answers through its own access to the desktop it was given.
    QCOMPARE(service.GetCurrentWallpaper(), composed);
    QVERIFY(!service.access().NeedsBackgroundRebuild());
    service.SetWallpaperPicture(QStringLiteral("/pictures/sea.jpg"));
    QCOMPARE(desktop->current(), QStringLiteral("/pictures/sea.jpg"));
    // Once a picture that is not composed is shown, a rebuild is needed.
    QVERIFY(service.access().NeedsBackgroundRebuild());

    const QString copy = QDir(data.appData()).filePath(QStringLiteral("TranscodedWallpaper.jpg"));
    WriteFile(copy, "the desktop's copy");
    desktop->setDesktopCopy(copy);
    // A backup made through the service lands in Wpp like one made through WallpaperAccess.
    QCOMPARE(service.BackUpWpp(), data.file(QStringLiteral("Wpp/TranscodedWallpaper.jpg")));
    QCOMPARE(data.read(QStringLiteral("Wpp/TranscodedWallpaper.jpg")),
             QByteArray("the desktop's copy"));
}

void TestWallpaperAccess::restoreUserWallpaper()
{
    TempDataFolder data;
    auto desktop = std::make_shared<FakeDesktopWallpaper>();
    WallpaperService service(desktop, data.folder());
    WriteFile(data.file(QStringLiteral("WppOld.bmp")), "BM");
    desktop->show(data.file(QStringLiteral("deskWeek-Modifed.bmp")));

    // With WppOld.bmp present, restoring sets it on the desktop and returns true.
    QVERIFY(service.RestoreUserWallpaper());
    QCOMPARE(desktop->current(), data.file(QStringLiteral("WppOld.bmp")));
}

void TestWallpaperAccess::restoreWithoutWppOldDoesNothing()
{
    TempDataFolder data;
    auto desktop = std::make_shared<FakeDesktopWallpaper>();
    WallpaperService service(desktop, data.folder());
    desktop->show(data.file(QStringLiteral("deskWeek-Modifed.bmp")));

    // Without WppOld.bmp, restore returns false, sets nothing and logs nothing.
    QVERIFY(!service.RestoreUserWallpaper());
    QVERIFY(desktop->setPictures().isEmpty());
    QVERIFY(data.read(QStringLiteral("ErrLog.txt")).isEmpty());
}

void TestWallpaperAccess::failedRestoreIsLogged()
{
    TempDataFolder data;
    auto desktop = std::make_shared<FakeDesktopWallpaper>();
    WallpaperService service(desktop, data.folder());
    WriteFile(data.file(QStringLiteral("WppOld.bmp")), "BM");
    desktop->show(data.file(QStringLiteral("deskWeek-Modifed.bmp")));
    desktop->failSetting(QStringLiteral("no desktop"));

    // A refused set makes restore return false instead of throwing, and the backend's text is
    // logged under the call name.
    QVERIFY(!service.RestoreUserWallpaper());
    const QString log = QString::fromUtf8(data.read(QStringLiteral("ErrLog.txt")));
    QVERIFY2(log.contains(QStringLiteral("| RestoreUserWallpaper: ")) &&
                 log.contains(QStringLiteral("no desktop")),
             qPrintable(log));
}

void TestWallpaperAccess::bmpFileIs24BitBottomUp_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("format");
    // Rows are width * 3 bytes rounded up to a multiple of 4: width 4 gives 12 (no padding), 5
    // gives 16 (pad 1), 3 gives 12 (pad 3).
    QTest::newRow("rows without padding") << QSize(4, 3) << int(QImage::Format_RGB32);
    QTest::newRow("rows padded by 1") << QSize(5, 2) << int(QImage::Format_RGB32);
    QTest::newRow("rows padded by 3") << QSize(3, 4) << int(QImage::Format_RGB32);
    // An RGB888 source checks that images not in RGB32 are converted before writing.
    QTest::newRow("from another format") << QSize(7, 3) << int(QImage::Format_RGB888);
}

void TestWallpaperAccess::bmpFileIs24BitBottomUp()
{
    QFETCH(QSize, size);
    QFETCH(int, format);
    QImage image(size, QImage::Format(format));
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, qRgb(40 * x % 256, 60 * y % 256, (x * 7 + y * 13) % 256));

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("p.bmp"));
    SaveBmp24(image, path);

    const QByteArray bytes = ReadFile(path);
    // For width 5: (15 + 3) / 4 * 4 = 16 bytes per row.
    const int stride = (size.width() * 3 + 3) / 4 * 4;
    QCOMPARE(bytes.left(2), QByteArray("BM"));
    // Offset 2 holds the whole file's size.
    QCOMPARE(Le32(bytes, 2), quint32(bytes.size()));
    // 54 header bytes, then the rows: a 5x2 image gives 54 + 16 * 2 = 86 bytes.
    QCOMPARE(bytes.size(), 54 + stride * size.height());
    QCOMPARE(Le32(bytes, 18), quint32(size.width()));
    QCOMPARE(Le32(bytes, 22), quint32(size.height())); // positive: bottom-up
    // Offset 28 holds bits per pixel.
    QCOMPARE(int(uchar(bytes[28])), 24);
    QCOMPARE(Le32(bytes, 30), 0u); // no compression
    // The first stored row is the bottom one, blue green red.
    const QRgb bottomLeft = image.pixel(0, size.height() - 1);
    QCOMPARE(uchar(bytes[54]), uchar(qBlue(bottomLeft)));
    QCOMPARE(uchar(bytes[55]), uchar(qGreen(bottomLeft)));
    QCOMPARE(uchar(bytes[56]), uchar(qRed(bottomLeft)));

    // Reading the file back with Qt and comparing both images as RGB32 checks every pixel, padding
    // bytes aside.
    const QImage back(path);
    QCOMPARE(back.size(), size);
    QCOMPARE(back.convertToFormat(QImage::Format_RGB32),
             image.convertToFormat(QImage::Format_RGB32));
}

void TestWallpaperAccess::bmpReplacesAtomically()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("p.bmp"));
    QImage red(8, 8, QImage::Format_RGB32);
    red.fill(Qt::red);
    QImage blue(8, 8, QImage::Format_RGB32);
    blue.fill(Qt::blue);

    SaveBmp24(red, path);
    SaveBmp24(blue, path);
    QCOMPARE(QImage(path).pixel(3, 3), qRgb(0, 0, 255));
    // After overwriting, only p.bmp remains, so no temporary file is left beside it.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("p.bmp")});

    const QString inMissingFolder = dir.filePath(QStringLiteral("no/such/folder/p.bmp"));
    // A missing folder throws instead of creating it.
    QVERIFY_THROWS_EXCEPTION(DwError, SaveBmp24(red, inMissingFolder));
    QVERIFY_THROWS_EXCEPTION(DwError, SaveBmp24(QImage(), path));
    // Failed saves leave the earlier blue file untouched.
    QCOMPARE(QImage(path).pixel(3, 3), qRgb(0, 0, 255));
}

QTEST_GUILESS_MAIN(TestWallpaperAccess)
#include "TestWallpaperAccess.moc"
