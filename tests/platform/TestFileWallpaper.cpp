/*
 * Tests FileWallpaper, which keeps the picture path and two style values as CR LF lines of an ini
 * file. Each test gets a fresh PrivateDesktopSession made in init and dropped in cleanup, with
 * m_ini inside it. Most tests construct FileWallpaper on m_ini directly. One test goes through
 * CreateDesktopWallpaper with DESKWEEK_WALLPAPER set, to check that the factory picks this backend
 * and the same file. The cases cover rewriting while keeping other lines, reading back, empty or
 * missing files, refused paths, unusable locations, and the change watch.
 */
#include "PrivateDesktopSession.h"
#include "platform/DesktopWallpaper.h"
#include "platform/linux/wallpaper/FileWallpaper.h"

#include <QDir>
#include <QFile>
#include <QTest>

using dw::platform::CreateDesktopWallpaper;
using dw::platform::FileWallpaper;
using dw::test::PrivateDesktopSession;

namespace {

QByteArray Read(const QString& path)
{
    QFile file(path);
    // An unreadable file gives a marker rather than an empty array, so it can never match an
    // expected empty content.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

bool Write(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // True only when every byte was written.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

// The "file" backend: the three registry values as lines of
// DesktopWallpaper.ini in the data folder.
class TestFileWallpaper : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void writesThreeValuesIntoNewFile();
    void rewritesValuesAndKeepsOtherLines_data();
    void rewritesValuesAndKeepsOtherLines();
    void readsWhatWasWritten_data();
    void readsWhatWasWritten();
    void emptyOrMissingFileShowsNoPicture_data();
    void emptyOrMissingFileShowsNoPicture();
    void desktopCopyIsTheRecordedFileWhenItExists();
    void refusesPathsTheFileCannotHold_data();
    void refusesPathsTheFileCannotHold();
    void unreadableOrUnwritableFileFails();
    void watchTellsOfANewVersionOfTheFile_data();
    void watchTellsOfANewVersionOfTheFile();
    void watchFollowsTheFileThatReplacedIt();

private:
    // Recreated for every test, so no folder or variable carries over.
    std::unique_ptr<PrivateDesktopSession> m_desktop;
    QString m_ini;
};

void TestFileWallpaper::init()
{
    m_desktop = std::make_unique<PrivateDesktopSession>();
    QVERIFY(m_desktop->isValid());
    // Only the path; the file itself is not created here.
    m_ini = m_desktop->path(QStringLiteral("AppData/DeskWeek/DesktopWallpaper.ini"));
}

void TestFileWallpaper::cleanup()
{
    m_desktop.reset();
}

void TestFileWallpaper::writesThreeValuesIntoNewFile()
{
    // Made by the factory, so the data folder's file is the one written.
    m_desktop->setVariable("DESKWEEK_WALLPAPER", "file");
    const auto backend = CreateDesktopWallpaper();
    QCOMPARE(backend->name(), QStringLiteral("file"));
    QString error;
    QVERIFY2(backend->setPicture(QStringLiteral("/pictures/deskWeek-Modifed.bmp"), &error),
             qPrintable(error));
    // Keys come in a fixed order, Wallpaper, TileWallpaper=0, WallpaperStyle=2, each ending in CR
    // LF.
    QCOMPARE(Read(m_ini), QByteArray("Wallpaper=/pictures/deskWeek-Modifed.bmp\r\n"
                                     "TileWallpaper=0\r\n"
                                     "WallpaperStyle=2\r\n"));
}

void TestFileWallpaper::rewritesValuesAndKeepsOtherLines_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");

    // Existing keys keep their positions, and unrelated lines stay between them.
    QTest::newRow("values replaced in place")
        << QByteArray("[Desktop]\r\nWallpaperStyle=10\r\nColour=0 0 0\r\nWallpaper=/old.bmp\r\n"
                      "TileWallpaper=1\r\n")
        << QByteArray("[Desktop]\r\nWallpaperStyle=2\r\nColour=0 0 0\r\nWallpaper=/new.bmp\r\n"
                      "TileWallpaper=0\r\n");
    // Blank and comment lines stay; the missing keys follow them in the fixed order.
    QTest::newRow("missing values appended in order")
        << QByteArray("Colour=0 0 0\r\n\r\n; note\r\n")
        << QByteArray("Colour=0 0 0\r\n\r\n; note\r\nWallpaper=/new.bmp\r\nTileWallpaper=0\r\n"
                      "WallpaperStyle=2\r\n");
    // The first match is rewritten with canonical case and later duplicates vanish; "tilewallpaper
    // = 1", with spaces around the '=', still counts as the key.
    QTest::newRow("names compared without case, duplicates dropped")
        << QByteArray("wallpaper=/a.bmp\r\nWALLPAPER=/b.bmp\r\ntilewallpaper = 1\r\n")
        << QByteArray("Wallpaper=/new.bmp\r\nTileWallpaper=0\r\nWallpaperStyle=2\r\n");
    // Every line of the rewritten file ends in CR LF, the former last line included.
    QTest::newRow("LF lines end in CR LF, last line without end")
        << QByteArray("Other=x\nWallpaper=/old.bmp")
        << QByteArray("Other=x\r\nWallpaper=/new.bmp\r\nTileWallpaper=0\r\nWallpaperStyle=2\r\n");
    // Names match whole, so a longer name starting with a key is left alone.
    QTest::newRow("names that only begin alike are other lines")
        << QByteArray("WallpaperOld=/keep.bmp\r\nWallpaperStyleX=5\r\n")
        << QByteArray("WallpaperOld=/keep.bmp\r\nWallpaperStyleX=5\r\nWallpaper=/new.bmp\r\n"
                      "TileWallpaper=0\r\nWallpaperStyle=2\r\n");
}

void TestFileWallpaper::rewritesValuesAndKeepsOtherLines()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QVERIFY(Write(m_ini, before));
    FileWallpaper backend(m_ini);
    QString error;
    QVERIFY2(backend.setPicture(QStringLiteral("/new.bmp"), &error), qPrintable(error));
    QCOMPARE(Read(m_ini), after);
}

void TestFileWallpaper::readsWhatWasWritten_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("plain") << "/home/user/Pictures/sea.jpg";
    // A value holding '=' and ';' must come back whole.
    QTest::newRow("spaces, = and ;") << "/home/user/My Pictures/a=b; c.png";
    QTest::newRow("Cyrillic") << QStringLiteral("/home/пользователь/Обои/неделя.bmp");
    QTest::newRow("Windows form") << "C:\\Users\\u\\AppData\\Roaming\\DeskWeek\\WppOld.bmp";
}

void TestFileWallpaper::readsWhatWasWritten()
{
    QFETCH(QString, path);
    FileWallpaper backend(m_ini);
    QString error;
    QVERIFY2(backend.setPicture(path, &error), qPrintable(error));
    QString read;
    // A second object reads, so the value comes from the file and not from a copy kept by the
    // writer.
    QVERIFY2(FileWallpaper(m_ini).currentPicture(&read, &error), qPrintable(error));
    QCOMPARE(read, path);
    const QByteArray line = QByteArray("Wallpaper=") + path.toUtf8() + "\r\n";
    // The path is stored as raw UTF-8, with no quoting or escaping.
    QVERIFY(Read(m_ini).startsWith(line));
}

void TestFileWallpaper::emptyOrMissingFileShowsNoPicture_data()
{
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("no file") << false << QByteArray();
    QTest::newRow("empty file") << true << QByteArray();
    QTest::newRow("no Wallpaper line") << true << QByteArray("TileWallpaper=0\r\n");
    QTest::newRow("empty value") << true << QByteArray("Wallpaper=\r\n");
}

void TestFileWallpaper::emptyOrMissingFileShowsNoPicture()
{
    QFETCH(bool, exists);
    QFETCH(QByteArray, content);
    if (exists)
        QVERIFY(Write(m_ini, content));
    FileWallpaper backend(m_ini);
    // Preset to "stale" to prove currentPicture clears the output rather than leaving it.
    QString path = QStringLiteral("stale");
    QString error;
    QVERIFY2(backend.currentPicture(&path, &error), qPrintable(error));
    QVERIFY(path.isEmpty());
    QVERIFY(backend.desktopCopy().isEmpty());
    // No colour is recorded, so backgroundColour is invalid.
    QVERIFY(!backend.backgroundColour().isValid());
}

void TestFileWallpaper::desktopCopyIsTheRecordedFileWhenItExists()
{
    const QString picture = m_desktop->path(QStringLiteral("Pictures/sea.bmp"));
    FileWallpaper backend(m_ini);
    QString error;
    QVERIFY2(backend.setPicture(picture, &error), qPrintable(error));
    // Empty while the recorded picture does not exist on disk.
    QVERIFY(backend.desktopCopy().isEmpty());
    QVERIFY(QDir().mkpath(QFileInfo(picture).absolutePath()));
    QVERIFY(dw::test::WritePicture(picture, "BMP", 4, 4, 0xff0000, 0x0000ff));
    // Once the picture exists, desktopCopy names it.
    QCOMPARE(backend.desktopCopy(), picture);
}

void TestFileWallpaper::refusesPathsTheFileCannotHold_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("reason");
    QTest::newRow("empty") << ""
                           << "no picture";
    // A line break would let a path add a key line of its own, as the WallpaperStyle=0 here shows.
    QTest::newRow("line feed") << "/a\nWallpaperStyle=0"
                               << "line break";
    QTest::newRow("carriage return") << "/a\r.bmp"
                                     << "line break";
}

void TestFileWallpaper::refusesPathsTheFileCannotHold()
{
    QFETCH(QString, path);
    QFETCH(QString, reason);
    const QByteArray before("Wallpaper=/old.bmp\r\nTileWallpaper=0\r\nWallpaperStyle=2\r\n");
    QVERIFY(Write(m_ini, before));
    FileWallpaper backend(m_ini);
    QString error;
    QVERIFY(!backend.setPicture(path, &error));
    QVERIFY2(error.contains(reason), qPrintable(error));
    // A refused path leaves the file exactly as it was.
    QCOMPARE(Read(m_ini), before);
}

void TestFileWallpaper::unreadableOrUnwritableFileFails()
{
    // A folder where the file should be can be neither read nor replaced.
    QVERIFY(QDir().mkpath(m_ini));
    FileWallpaper backend(m_ini);
    QString path;
    QString error;
    QVERIFY(!backend.currentPicture(&path, &error));
    // The error names the ini path in both the read and the write.
    QVERIFY2(error.contains(m_ini), qPrintable(error));
    error.clear();
    QVERIFY(!backend.setPicture(QStringLiteral("/a.bmp"), &error));
    QVERIFY2(error.contains(m_ini), qPrintable(error));
    QVERIFY(backend.desktopCopy().isEmpty());

    // A file where the data folder should be.
    const QString blocked = m_desktop->path(QStringLiteral("blocked"));
    QVERIFY(Write(blocked, "x"));
    FileWallpaper inBlocked(blocked + QStringLiteral("/DesktopWallpaper.ini"));
    error.clear();
    QVERIFY(!inBlocked.setPicture(QStringLiteral("/a.bmp"), &error));
    // The error names the file that blocks the data folder.
    QVERIFY2(error.contains(blocked), qPrintable(error));
}

// The notice of a changed picture: every new version of the file, however
// it was written, and nothing for the other files of the folder.
void TestFileWallpaper::watchTellsOfANewVersionOfTheFile_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("notices");
    QTest::newRow("replaced whole by another writer") << "replaced" << 1;
    QTest::newRow("written in place") << "in place" << 1;
    QTest::newRow("made where there was none") << "created" << 1;
    QTest::newRow("removed") << "removed" << 1;
    QTest::newRow("another file of the folder") << "other" << 0;
}

void TestFileWallpaper::watchTellsOfANewVersionOfTheFile()
{
    QFETCH(QString, change);
    QFETCH(int, notices);
    // Every row but "created" starts from an existing file.
    if (change != "created")
        QVERIFY(Write(m_ini, "Wallpaper=/pictures/a.bmp\r\n"));
    FileWallpaper backend(m_ini);
    int told = 0;
    QVERIFY(backend.watchPicture([&told] { ++told; }));

    QString error;
    if (change == "replaced") {
        // A second object writes, as another writer would, replacing the whole file.
        FileWallpaper other(m_ini);
        QVERIFY2(other.setPicture(QStringLiteral("/pictures/b.bmp"), &error), qPrintable(error));
    } else if (change == "in place") {
        // Longer content written into the same file.
        QVERIFY(Write(m_ini, "Wallpaper=/pictures/longer-c.bmp\r\n"));
    } else if (change == "created") {
        QVERIFY(Write(m_ini, "Wallpaper=/pictures/d.bmp\r\n"));
    } else if (change == "removed") {
        QVERIFY(QFile::remove(m_ini));
    } else {
        QVERIFY(Write(QFileInfo(m_ini).dir().filePath(QStringLiteral("Other.txt")), "x"));
    }
    if (notices > 0)
        QTRY_COMPARE(told, notices);
    QTest::qWait(300);
    QCOMPARE(told, notices);
}

// A file renamed over the watched one ends the watch on it; the new file is
// watched from then on, also for a change made in place.
void TestFileWallpaper::watchFollowsTheFileThatReplacedIt()
{
    QVERIFY(Write(m_ini, "Wallpaper=/pictures/a.bmp\r\n"));
    FileWallpaper backend(m_ini);
    int told = 0;
    QVERIFY(backend.watchPicture([&told] { ++told; }));
    QString error;
    // The backend's own write also replaces the file and counts as a notice.
    QVERIFY2(backend.setPicture(QStringLiteral("/pictures/b.bmp"), &error), qPrintable(error));
    QTRY_COMPARE(told, 1);
    // A change in place to the new file must be seen too, showing that the watch moved to it.
    QVERIFY(Write(m_ini, "Wallpaper=/pictures/in-place.bmp\r\n"));
    QTRY_COMPARE(told, 2);
    QString picture;
    // Reads the content of the file written in place.
    QVERIFY(backend.currentPicture(&picture, &error));
    QCOMPARE(picture, QStringLiteral("/pictures/in-place.bmp"));
}

QTEST_GUILESS_MAIN(TestFileWallpaper)
#include "TestFileWallpaper.moc"
