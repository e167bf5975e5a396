#include "PrivateDesktopSession.h"
#include "platform/linux/wallpaper/SwayWallpaper.h"

#include <QDir>
#include <QFile>
#include <QTest>

using dw::platform::SwayWallpaper;
using dw::test::PrivateDesktopSession;

namespace {

// Stands in for swaymsg: logs its arguments one per line and answers as
// sway does, per $SWAY_MODE: "ok", "refuse" (exit 2) or "silent".
const QByteArray kSwaymsg = R"(#!/bin/sh
printf '%s\n' "$@" > "$HOME/swaymsg.args"
case "$SWAY_MODE" in
ok) echo '[ { "success": true } ]' ;;
refuse) echo '[ { "success": false, "parse_error": false, "error": "Unknown output" } ]'
        exit 2 ;;
esac
)";

// Stands in for a running swaybg: stays alive under that name.
const QByteArray kSwaybg = "#!/bin/sh\nwhile :; do sleep 1; done\n";

// Returns an empty array when the file cannot be opened, so a missing argument log never equals an
// expected command.
QByteArray Read(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// sway through a stand-in swaymsg and swaybg (the compositor is not
// installed here): the command sent, the names refused, and the background
// read from the running swaybg's arguments.
class TestSwayWallpaper : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void sendsBackgroundCommand_data();
    void sendsBackgroundCommand();
    void refusesNamesSwayWouldExpand_data();
    void refusesNamesSwayWouldExpand();
    void failuresAreReported_data();
    void failuresAreReported();
    void readsRunningSwaybg_data();
    void readsRunningSwaybg();
    void commandPutsTheSavedBackgroundBack_data();
    void commandPutsTheSavedBackgroundBack();

private:
    QString picture(const QString& name);

    std::unique_ptr<PrivateDesktopSession> m_desktop;
    QProcess m_swaybg;
};

void TestSwayWallpaper::init()
{
    m_desktop = std::make_unique<PrivateDesktopSession>();
    QVERIFY(m_desktop->installProgram(QStringLiteral("swaymsg"), kSwaymsg));
    QVERIFY(m_desktop->installProgram(QStringLiteral("swaybg"), kSwaybg));
    // A non-empty SWAYSOCK marks this as a sway session; one failuresAreReported row clears it to
    // test the opposite.
    m_desktop->setVariable("SWAYSOCK", m_desktop->path(QStringLiteral("sway-ipc.sock")).toUtf8());
    m_desktop->setVariable("SWAY_MODE", "ok");
}

void TestSwayWallpaper::cleanup()
{
    if (m_swaybg.state() != QProcess::NotRunning) {
        m_swaybg.kill();
        m_swaybg.waitForFinished();
    }
    // Resetting the session after swaybg has ended keeps that order safe.
    m_desktop.reset();
}

QString TestSwayWallpaper::picture(const QString& name)
{
    const QString path = m_desktop->path(name);
    // Creates parent folders, which the Cyrillic row needs for its subfolder.
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Writes a small 8 by 4 PNG; qFatal is used because QVERIFY can only be used in functions that
    // return void.
    if (!dw::test::WritePicture(path, "PNG", 8, 4, 0x204080, 0xffffff))
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

void TestSwayWallpaper::sendsBackgroundCommand_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("plain") << "deskWeek-Modifed.png";
    // The doubled space and these marks must reach sway unchanged.
    QTest::newRow("spaces and allowed marks") << "my  week +1@2%=3:4^5_6-7.png";
    QTest::newRow("Cyrillic") << QStringLiteral("Обои/неделя.png");
}

void TestSwayWallpaper::sendsBackgroundCommand()
{
    QFETCH(QString, file);
    const QString path = picture(file);
    QString error;
    QVERIFY2(SwayWallpaper().setPicture(path, &error), qPrintable(error));
    // printf writes one argument per line: --raw, then the whole command as a single argument,
    // with the path in double quotes and stretch as the mode.
    QCOMPARE(Read(m_desktop->path(QStringLiteral("swaymsg.args"))),
             "--raw\noutput * bg \"" + path.toUtf8() + "\" stretch\n");
}

void TestSwayWallpaper::refusesNamesSwayWouldExpand_data()
{
    QTest::addColumn<QString>("file");
    // Each name holds one character that sway's command parsing would treat specially, and the row
    // is named after the file name itself.
    for (const char* name : {"a$HOME.png", "a`id`.png", "a\"b.png", "a'b.png", "a;b.png", "a,b.png",
                             "a\\b.png", "a*.png", "a(b).png", "a~b.png"})
        QTest::newRow(name) << QString::fromUtf8(name);
}

void TestSwayWallpaper::refusesNamesSwayWouldExpand()
{
    QFETCH(QString, file);
    const QString path = picture(file);
    QString error;
    QVERIFY(!SwayWallpaper().setPicture(path, &error));
    QVERIFY2(error.contains(QStringLiteral("sway cannot take the file name")), qPrintable(error));
    // The file name is refused before swaymsg runs, so no argument log exists.
    QVERIFY(!QFile::exists(m_desktop->path(QStringLiteral("swaymsg.args"))));
}

void TestSwayWallpaper::failuresAreReported_data()
{
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<bool>("socket");
    QTest::addColumn<QString>("reason");
    QTest::newRow("sway refuses") << QByteArray("refuse") << true << "Unknown output";
    QTest::newRow("no answer") << QByteArray("silent") << true << "no result";
    QTest::newRow("no sway session") << QByteArray("ok") << false << "SWAYSOCK";
}

void TestSwayWallpaper::failuresAreReported()
{
    QFETCH(QByteArray, mode);
    QFETCH(bool, socket);
    QFETCH(QString, reason);
    m_desktop->setVariable("SWAY_MODE", mode);
    // An empty SWAYSOCK stands for a desktop that is not running sway.
    if (!socket)
        m_desktop->setVariable("SWAYSOCK", QByteArray());
    QString error;
    QVERIFY(!SwayWallpaper().setPicture(picture(QStringLiteral("week.png")), &error));
    QVERIFY2(error.contains(reason), qPrintable(error));
}

void TestSwayWallpaper::readsRunningSwaybg_data()
{
    QTest::addColumn<QStringList>("arguments"); // empty: no swaybg runs
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QColor>("colour");
    // These are short options: -o output, -i image, -m mode. With no colour given,
    // backgroundColour stays an invalid QColor.
    QTest::newRow("sway 1.8") << QStringList{"-o", "*", "-i", "/a/b c.png", "-m", "stretch"}
                              << "/a/b c.png" << QColor();
    QTest::newRow("long options and colour")
        << QStringList{"--output=HDMI-A-1", "--color", "#19ae84ff", "--image=/a/d.png"}
        << "/a/d.png" << QColor(25, 174, 132);
    // A swaybg with only a colour yields an empty picture and that colour.
    QTest::newRow("colour only") << QStringList{"-o", "*", "-c", "#000000"} << ""
                                 << QColor(Qt::black);
    // When no swaybg runs, currentPicture still succeeds, with an empty result and no colour.
    QTest::newRow("no swaybg") << QStringList() << "" << QColor();
}

void TestSwayWallpaper::readsRunningSwaybg()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, expected);
    QFETCH(QColor, colour);
    if (!arguments.isEmpty()) {
        m_swaybg.start(m_desktop->path(QStringLiteral("stand-ins/swaybg")), arguments);
        QVERIFY(m_swaybg.waitForStarted());
    }
    SwayWallpaper backend;
    // Starting from a non-empty value proves currentPicture overwrites it, even with an empty
    // string.
    QString read = QStringLiteral("stale");
    QString error;
    QVERIFY2(backend.currentPicture(&read, &error), qPrintable(error));
    QCOMPARE(read, expected);
    QCOMPARE(backend.backgroundColour(), colour);
}

void TestSwayWallpaper::commandPutsTheSavedBackgroundBack_data()
{
    QTest::addColumn<QString>("image");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("colour");
    QTest::addColumn<QString>("command"); // empty: refused
    QTest::newRow("picture, mode and colour") << "/home/u/my sea.png"
                                              << "fill"
                                              << "#204060"
                                              << "output * bg \"/home/u/my sea.png\" fill #204060";
    // A missing mode becomes stretch, and a missing colour is left out of the command.
    QTest::newRow("picture without a mode") << "/a.png"
                                            << ""
                                            << ""
                                            << "output * bg \"/a.png\" stretch";
    // Without a picture the colour, alpha included, is passed through together with the given
    // mode.
    QTest::newRow("colour only") << ""
                                 << "solid_color"
                                 << "#102030ff"
                                 << "output * bg #102030ff solid_color";
    // When nothing is saved, the command falls back to solid black.
    QTest::newRow("nothing: black") << ""
                                    << ""
                                    << ""
                                    << "output * bg #000000 solid_color";
    // Each refused row is valid except for one field: a name sway would expand, a mode outside the
    // known words, or a colour that does not parse.
    QTest::newRow("a name sway would expand") << "/a/$(rm -rf ~).png"
                                              << "fill"
                                              << ""
                                              << "";
    QTest::newRow("an unknown mode") << "/a.png"
                                     << "fill; exec xterm"
                                     << ""
                                     << "";
    QTest::newRow("a colour that is no colour") << "/a.png"
                                                << "fill"
                                                << "#12; exit"
                                                << "";
}

void TestSwayWallpaper::commandPutsTheSavedBackgroundBack()
{
    QFETCH(QString, image);
    QFETCH(QString, mode);
    QFETCH(QString, colour);
    QFETCH(QString, command);
    // Starts with no values; the loop turns each empty test string into std::nullopt, which stands
    // for a key saved without a value.
    dw::platform::WallpaperSetting setting{QStringLiteral("sway"), image, {}};
    for (const auto& [key, value] :
         {std::pair{QStringLiteral("image"), image}, std::pair{QStringLiteral("mode"), mode},
          std::pair{QStringLiteral("color"), colour}})
        setting.values.insert(key, value.isEmpty() ? std::nullopt : std::optional(value));
    QString error;
    QCOMPARE(SwayWallpaper::BackgroundCommand(setting, &error), command);
    // An error is reported exactly when no command comes back.
    QCOMPARE(error.isEmpty(), !command.isEmpty());
}

QTEST_GUILESS_MAIN(TestSwayWallpaper)
#include "TestSwayWallpaper.moc"
