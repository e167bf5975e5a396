// The desktop's own wallpaper setting kept in the data folder and given back:
// the file's format and bounds, and the choice between the saved setting,
// the copy "WppOld.bmp" and nothing, against the "file" backend.
#include "PrivateDesktopSession.h"
#include "platform/WallpaperBackup.h"
#include "platform/linux/wallpaper/FileWallpaper.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <sys/stat.h>

using dw::platform::FileWallpaper;
using dw::platform::WallpaperRestore;
using dw::platform::WallpaperSetting;
using dw::test::PrivateDesktopSession;

// Registering WallpaperRestore with the meta-type system is what lets it be a QTest data column
// and come back out through QFETCH in the restore table.
Q_DECLARE_METATYPE(WallpaperRestore)

namespace {

// Gives the file's inode number, or 0 when stat fails. The tests compare inodes across saves: an
// unchanged number with unchanged bytes means the file was left alone, while a different number
// means another file now sits at that path.
ino_t Inode(const QString& path)
{
    struct stat info = {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

// A file that cannot be opened reads as "<missing>" rather than as nothing, so a missing file
// never equals an expected empty content.
QByteArray Read(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Parent folders are made first, so a test can write into the session's data folder before any
// code under test has created it. The result is true only when every byte was written.
bool Write(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Builds a saved setting by hand for the "file" backend with a fixed picture, so each row can vary
// only the format, the version and the values. `values` is pasted in unquoted, so a row can put
// any JSON there, including JSON that does not parse.
QByteArray SettingJson(const QByteArray& format, int version, const QByteArray& values)
{
    return "{\"format\":\"" + format + "\",\"version\":" + QByteArray::number(version) +
           ",\"backend\":\"file\",\"picture\":\"/p.png\",\"values\":" + values + "}";
}

} // namespace

class TestWallpaperBackup : public QObject
{
    Q_OBJECT

private slots:
    // A key whose value is std::nullopt (the desktop had no such key) and a key whose value is a
    // non-null empty string must stay distinct after being written to text and parsed back.
    void textKeepsAbsentAndEmptyValuesApart()
    {
        const WallpaperSetting setting{QStringLiteral("xfce"),
                                       QStringLiteral("/home/u/Bilder/sea 1.jpg"),
                                       {{QStringLiteral("/a/last-image"), QStringLiteral("s:x")},
                                        {QStringLiteral("/a/image-style"), std::nullopt},
                                        {QStringLiteral("empty"), QString(QLatin1String(""))}}};
        WallpaperSetting read;
        QString error;
        QVERIFY2(dw::platform::ParseWallpaperSetting(dw::platform::WallpaperSettingText(setting),
                                                     &read, &error),
                 qPrintable(error));
        QCOMPARE(read, setting);
        // value() also gives an empty optional for a key the map lacks, so this check only means
        // something together with the equality above; the next check shows the empty string did
        // not collapse into "no value".
        QVERIFY(!read.values.value(QStringLiteral("/a/image-style")).has_value());
        QVERIFY(read.values.value(QStringLiteral("empty")).has_value());
    }

    // Only the first row is accepted. Each other row breaks one rule: the format string, a later
    // version, a value that is not a string, a missing values object, too many values, too many
    // bytes, truncated JSON, or a top level that is not an object.
    void refusesForeignOrOversizedFiles_data()
    {
        const QByteArray format = "deskWeek desktop wallpaper setting";
        QByteArray many = "{";
        // i runs from 0 through the limit inclusive, so the loop makes one key more than
        // MaxSavedSettingValues allows. With a limit of 3 it gives
        // {"k0":"v","k1":"v","k2":"v","k3":"v"}; only the first key is written without a leading
        // comma.
        for (int i = 0; i <= dw::platform::MaxSavedSettingValues; ++i)
            many += (i ? ",\"k" : "\"k") + QByteArray::number(i) + "\":\"v\"";
        many += "}";
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("readable");
        QTest::newRow("ours") << SettingJson(format, 1, "{\"a\":\"b\",\"c\":null}") << true;
        QTest::newRow("another format") << SettingJson("something else", 1, "{}") << false;
        QTest::newRow("a later version") << SettingJson(format, 2, "{}") << false;
        QTest::newRow("a value that is a number") << SettingJson(format, 1, "{\"a\":3}") << false;
        QTest::newRow("no values")
            << QByteArray("{\"format\":\"" + format + "\",\"version\":1,\"backend\":\"file\"}")
            << false;
        QTest::newRow("too many values") << SettingJson(format, 1, many) << false;
        // A single value of MaxSavedSettingBytes characters on its own already makes the whole
        // text longer than that many bytes once the surrounding JSON is added.
        QTest::newRow("too large")
            << SettingJson(format, 1,
                           "{\"a\":\"" + QByteArray(dw::platform::MaxSavedSettingBytes, 'x') +
                               "\"}")
            << false;
        // The text ends with `"values":{}}`, and chopped(3) removes the `{}}`, leaving `"values":`
        // with nothing after it.
        QTest::newRow("cut short") << SettingJson(format, 1, "{}").chopped(3) << false;
        QTest::newRow("an array") << QByteArray("[1,2]") << false;
    }

    void refusesForeignOrOversizedFiles()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, readable);
        WallpaperSetting setting;
        QString error;
        QCOMPARE(dw::platform::ParseWallpaperSetting(text, &setting, &error), readable);
        // In every row the error text is empty exactly when the text is accepted, so each refusal
        // comes with a reason.
        QCOMPARE(error.isEmpty(), readable);
    }

    // The user's setting is saved, the planner shows its composed picture,
    // something may happen to the user's files, then the restore runs.
    void restoreGivesBackWhatWasThere_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<bool>("pictureGone");
        QTest::addColumn<bool>("copyKept");
        QTest::addColumn<QByteArray>("shownBeforeRestore"); // empty: the composed picture
        QTest::addColumn<WallpaperRestore>("outcome");
        QTest::addColumn<QByteArray>("after"); // @ stands for the data folder

        // The user's desktop ini, with CRLF line ends. $PIC becomes the real picture path at run
        // time, and the unrelated Other line checks that a restore keeps keys it does not own.
        const QByteArray user = "Other=kept\r\nWallpaper=$PIC\r\nTileWallpaper=1\r\n"
                                "WallpaperStyle=10\r\n";
        QTest::newRow("the user's path, tile and style exactly")
            << user << false << true << QByteArray() << WallpaperRestore::Setting << user;
        // A desktop that had no Wallpaper key is given none back; the restore does not fall back
        // to WppOld.bmp.
        QTest::newRow("a desktop without a picture gets none, not the copy")
            << QByteArray("Other=kept\r\n") << false << true << QByteArray()
            << WallpaperRestore::Setting << QByteArray("Other=kept\r\n");
        // When the user's picture has been deleted, the restore points the desktop at WppOld.bmp.
        // It writes tile 0 and style 2 instead of the user's 1 and 10, and it reports an error.
        QTest::newRow("the picture is gone: its copy")
            << user << true << true << QByteArray() << WallpaperRestore::PictureCopy
            << QByteArray("Other=kept\r\nWallpaper=@/WppOld.bmp\r\nTileWallpaper=0\r\n"
                          "WallpaperStyle=2\r\n");
        // Expected text for this row: the same lines setPicture wrote when the composed picture
        // was shown, so a Failed restore leaves the desktop exactly as it found it.
        QTest::newRow("the picture and its copy are gone: the week stays")
            << user << true << false << QByteArray() << WallpaperRestore::Failed
            << QByteArray("Other=kept\r\nWallpaper=@/deskWeek-Modifed.bmp\r\nTileWallpaper=0\r\n"
                          "WallpaperStyle=2\r\n");
        // The ini is replaced with a picture that is not the composed one. The restore then
        // returns NotNeeded and leaves the file byte for byte, even without the Other line.
        const QByteArray chosen = "Wallpaper=/elsewhere/new.png\r\n";
        QTest::newRow("the user chose another picture meanwhile: left alone")
            << user << false << true << chosen << WallpaperRestore::NotNeeded << chosen;
    }

    void restoreGivesBackWhatWasThere()
    {
        QFETCH(QByteArray, before);
        QFETCH(bool, pictureGone);
        QFETCH(bool, copyKept);
        QFETCH(QByteArray, shownBeforeRestore);
        QFETCH(WallpaperRestore, outcome);
        QFETCH(QByteArray, after);

        PrivateDesktopSession session;
        const QString data = session.path(QStringLiteral("AppData/DeskWeek"));
        const QString ini = QDir(data).filePath(QStringLiteral("DesktopWallpaper.ini"));
        const QString picture = session.path(QStringLiteral("Pictures/sea.png"));
        QVERIFY(Write(picture, "png"));
        // This ini is the file the "file" backend reads and writes, so it plays the role of the
        // desktop's settings.
        QVERIFY(Write(ini, QByteArray(before).replace("$PIC", picture.toUtf8())));
        FileWallpaper desktop(ini);

        QString error;
        // The save must happen while the user's own picture is still shown, and the saved JSON
        // must not be readable by group or others.
        QVERIFY2(dw::platform::SaveWallpaperSetting(desktop, data, &error), qPrintable(error));
        QCOMPARE(QFile::permissions(QDir(data).filePath(QStringLiteral("DesktopWallpaper.json"))) &
                     (QFileDevice::ReadOther | QFileDevice::ReadGroup),
                 QFileDevice::Permissions());
        const QString composed = QDir(data).filePath(QStringLiteral("deskWeek-Modifed.bmp"));
        QVERIFY(Write(composed, "BM"));
        // Showing the composed picture is the state every restore starts from. The copy, the
        // deletion and the overwrite below come after it, modelling what happens during the week.
        QVERIFY2(desktop.setPicture(composed, &error), qPrintable(error));
        if (copyKept)
            QVERIFY(Write(QDir(data).filePath(QStringLiteral("WppOld.bmp")), "BM"));
        if (pictureGone)
            QVERIFY(QFile::remove(picture));
        if (!shownBeforeRestore.isEmpty())
            QVERIFY(Write(ini, shownBeforeRestore));

        QCOMPARE(dw::platform::RestoreUserWallpaper(desktop, data, &error), outcome);
        // Both the PictureCopy and the Failed rows delete the picture, and both must explain it in
        // `error`; the other rows leave `error` empty.
        QCOMPARE(error.isEmpty(), !pictureGone);
        // In the expected text, $PIC is replaced by the real picture path and @ by the data
        // folder.
        QCOMPARE(Read(ini),
                 QByteArray(after).replace("$PIC", picture.toUtf8()).replace("@", data.toUtf8()));
    }

    // Every composition on a desktop showing the user's own picture saves its
    // setting: the same setting leaves the file as it is (no rewrite, no
    // sync), another one replaces it.
    void sameSettingIsNotWrittenAgain()
    {
        PrivateDesktopSession session;
        const QString data = session.path(QStringLiteral("AppData/DeskWeek"));
        const QString ini = QDir(data).filePath(QStringLiteral("DesktopWallpaper.ini"));
        const QString saved = QDir(data).filePath(QStringLiteral("DesktopWallpaper.json"));
        QVERIFY(Write(ini, "Wallpaper=/pictures/sea.png\r\n"));
        FileWallpaper desktop(ini);
        QString error;
        QVERIFY2(dw::platform::SaveWallpaperSetting(desktop, data, &error), qPrintable(error));
        const QByteArray first = Read(saved);
        // The inode is taken so the next saves can tell a file left alone from one replaced.
        const ino_t inode = Inode(saved);

        QVERIFY2(dw::platform::SaveWallpaperSetting(desktop, data, &error), qPrintable(error));
        QCOMPARE(Inode(saved), inode);
        QCOMPARE(Read(saved), first);

        QVERIFY(Write(ini, "Wallpaper=/pictures/forest.png\r\n"));
        QVERIFY2(dw::platform::SaveWallpaperSetting(desktop, data, &error), qPrintable(error));
        // A different inode for the changed setting shows that another file now occupies the path.
        QVERIFY(Inode(saved) != inode);
        QVERIFY(Read(saved).contains("forest.png"));
    }

    // The saved setting names the xfce backend while the desktop uses "file". The restore ignores
    // that setting, falls back to WppOld.bmp, and names xfce in the error.
    void settingOfAnotherDesktopIsNotApplied()
    {
        PrivateDesktopSession session;
        const QString data = session.path(QStringLiteral("AppData/DeskWeek"));
        const QString ini = QDir(data).filePath(QStringLiteral("DesktopWallpaper.ini"));
        const WallpaperSetting foreign{QStringLiteral("xfce"), QString(), {}};
        QVERIFY(Write(QDir(data).filePath(QStringLiteral("DesktopWallpaper.json")),
                      dw::platform::WallpaperSettingText(foreign)));
        QVERIFY(Write(QDir(data).filePath(QStringLiteral("WppOld.bmp")), "BM"));
        // The shown picture is a numbered composition inside the data folder. The result being
        // PictureCopy rather than NotNeeded shows that such a name still counts as the planner's
        // own picture.
        QVERIFY(Write(ini, "Wallpaper=" + data.toUtf8() + "/deskWeek-Modifed-2.bmp\r\n"));
        FileWallpaper desktop(ini);
        QString error;
        QCOMPARE(dw::platform::RestoreUserWallpaper(desktop, data, &error),
                 WallpaperRestore::PictureCopy);
        QVERIFY2(error.contains(QStringLiteral("xfce")), qPrintable(error));
        QString shown;
        QVERIFY(desktop.currentPicture(&shown, &error));
        QCOMPARE(shown, QDir(data).filePath(QStringLiteral("WppOld.bmp")));
    }
};

// Runs the slots under a QCoreApplication with no GUI. The .moc include is needed because the
// Q_OBJECT class lives in this .cpp.
QTEST_GUILESS_MAIN(TestWallpaperBackup)
#include "TestWallpaperBackup.moc"
