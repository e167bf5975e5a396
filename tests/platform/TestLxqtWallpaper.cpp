/*
 * Tests LxqtWallpaper by installing a shell script named pcmanfm-qt into a fresh
 * PrivateDesktopSession before each case and destroying the session after it.
 * handsPictureToPcmanfm runs the whole path: setPicture calls the script, the script logs its
 * arguments to $HOME/pcmanfm-qt.args, and in "apply" mode it writes settings.conf, which
 * currentPicture and backgroundColour then read back. The failure rows steer the script through
 * $PCMANFM_MODE, or hide it by changing PATH. The settings rows skip the script entirely and write
 * settings.conf under configHome for a chosen profile.
 */
#include "PrivateDesktopSession.h"
#include "platform/linux/wallpaper/LxqtWallpaper.h"

#include <QDir>
#include <QFile>
#include <QTest>

using dw::platform::LxqtWallpaper;
using dw::test::PrivateDesktopSession;

namespace {

// Stands in for pcmanfm-qt: logs its arguments one per line, then acts as
// $PCMANFM_MODE says: "apply" saves the picture as the desktop does, "ignore"
// saves nothing, "fail" complains and exits 3.
const QByteArray kStandIn = R"(#!/bin/sh
printf '%s\n' "$@" > "$HOME/pcmanfm-qt.args"
case "$PCMANFM_MODE" in
apply)
    mkdir -p "$XDG_CONFIG_HOME/pcmanfm-qt/lxqt"
    printf '[Desktop]\nBgColor=#000000\nWallpaper=%s\nWallpaperMode=%s\n' "$2" "$4" \
        > "$XDG_CONFIG_HOME/pcmanfm-qt/lxqt/settings.conf" ;;
fail)
    echo "pcmanfm-qt: cannot connect to the desktop" >&2
    exit 3 ;;
esac
)";

// Returns an empty array when the file cannot be opened, so a missing arguments file fails the
// comparison instead of failing somewhere else.
QByteArray Read(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates the parent directories first and succeeds only if the file opened and every byte was
// written; a directory that could not be made shows up as a failed open.
bool Write(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

// LXQt through a stand-in pcmanfm-qt (the desktop is not installed here):
// the arguments it gets, the read-back of its settings.conf, and its
// failures.
class TestLxqtWallpaper : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void handsPictureToPcmanfm();
    void failuresOfPcmanfmAreReported_data();
    void failuresOfPcmanfmAreReported();
    void readsSettingsOfTheProfile_data();
    void readsSettingsOfTheProfile();

private:
    QString picture(const QString& name);

    std::unique_ptr<PrivateDesktopSession> m_desktop;
};

// A fresh session for each case, so no args file or settings.conf from one row can reach the next.
void TestLxqtWallpaper::init()
{
    m_desktop = std::make_unique<PrivateDesktopSession>();
    QVERIFY(m_desktop->installProgram(QStringLiteral("pcmanfm-qt"), kStandIn));
}

void TestLxqtWallpaper::cleanup()
{
    m_desktop.reset();
}

// Writes an 8×4 BMP at the path inside the session; it uses qFatal because QVERIFY cannot be used
// in a function that returns a value.
QString TestLxqtWallpaper::picture(const QString& name)
{
    const QString path = m_desktop->path(name);
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (!dw::test::WritePicture(path, "BMP", 8, 4, 0x204080, 0xffffff))
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

void TestLxqtWallpaper::handsPictureToPcmanfm()
{
    m_desktop->setVariable("PCMANFM_MODE", "apply");
    // Cyrillic letters, spaces, "$HOME" and "*" show whether the path reaches the program
    // unexpanded as one argument; the args file then holds it on one line, byte for byte.
    const QString path = picture(QStringLiteral("Обои/моя неделя $HOME *.bmp"));
    LxqtWallpaper backend;
    QString error;
    QVERIFY2(backend.setPicture(path, &error), qPrintable(error));
    // The script's apply branch takes $2 and $4, here the path and "stretch", and writes them as
    // Wallpaper= and WallpaperMode=, so the read-back below depends on this order.
    QCOMPARE(Read(m_desktop->path(QStringLiteral("pcmanfm-qt.args"))),
             "--set-wallpaper\n" + path.toUtf8() + "\n--wallpaper-mode\nstretch\n");
    QString read;
    QVERIFY2(backend.currentPicture(&read, &error), qPrintable(error));
    QCOMPARE(read, path);
    QCOMPARE(backend.desktopCopy(), path);
    // The script always writes BgColor=#000000.
    QCOMPARE(backend.backgroundColour(), QColor(Qt::black));
}

void TestLxqtWallpaper::failuresOfPcmanfmAreReported_data()
{
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<QString>("reason");
    // "ignore" matches no branch of the script, so it exits 0 and writes no settings; the backend
    // must notice the missing record itself.
    QTest::newRow("nothing saved") << QByteArray("ignore") << "did not record";
    QTest::newRow("tool fails") << QByteArray("fail") << "cannot connect to the desktop";
    // The script has no "missing" mode; that row is handled by changing PATH below.
    QTest::newRow("tool missing") << QByteArray("missing") << "pcmanfm-qt is not installed";
}

void TestLxqtWallpaper::failuresOfPcmanfmAreReported()
{
    QFETCH(QByteArray, mode);
    QFETCH(QString, reason);
    m_desktop->setVariable("PCMANFM_MODE", mode);
    if (mode == "missing")
        m_desktop->setVariable("PATH", m_desktop->path(QStringLiteral("nowhere")).toUtf8());
    QString error;
    QVERIFY(!LxqtWallpaper().setPicture(picture(QStringLiteral("week.bmp")), &error));
    QVERIFY2(error.contains(reason), qPrintable(error));
}

void TestLxqtWallpaper::readsSettingsOfTheProfile_data()
{
    QTest::addColumn<QString>("profile");
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QColor>("colour");
    // #19ae84 gives 0x19=25, 0xae=174 and 0x84=132, the QColor expected.
    QTest::newRow("lxqt profile") << "lxqt"
                                  << QByteArray("[Desktop]\nBgColor=#19ae84\nWallpaper=/a/b c.png\n"
                                                "WallpaperMode=zoom\n")
                                  << "/a/b c.png" << QColor(25, 174, 132);
    // With only the "default" profile present the picture must still be found, and with no BgColor
    // line the colour is an invalid QColor.
    QTest::newRow("default profile")
        << "default" << QByteArray("[Desktop]\nWallpaper=/a/d.png\n") << "/a/d.png" << QColor();
    // pcmanfm-qt 1.2 records "none" for every mode given on its command line
    // while it shows the picture: the picture is what it shows.
    QTest::newRow("mode none still names the picture shown")
        << "lxqt" << QByteArray("[Desktop]\nWallpaper=/a/b.png\nWallpaperMode=none\n") << "/a/b.png"
        << QColor();
    // An empty profile writes nothing: currentPicture must still succeed and return an empty path.
    QTest::newRow("no settings") << "" << QByteArray() << "" << QColor();
}

void TestLxqtWallpaper::readsSettingsOfTheProfile()
{
    QFETCH(QString, profile);
    QFETCH(QByteArray, settings);
    QFETCH(QString, expected);
    QFETCH(QColor, colour);
    if (!profile.isEmpty())
        QVERIFY(Write(m_desktop->configHome() +
                          QStringLiteral("/pcmanfm-qt/%1/settings.conf").arg(profile),
                      settings));
    LxqtWallpaper backend;
    // The "stale" starting value shows that currentPicture overwrites its output even when it
    // finds no picture.
    QString read = QStringLiteral("stale");
    QString error;
    QVERIFY2(backend.currentPicture(&read, &error), qPrintable(error));
    QCOMPARE(read, expected);
    QCOMPARE(backend.backgroundColour(), colour);
}

QTEST_GUILESS_MAIN(TestLxqtWallpaper)
#include "TestLxqtWallpaper.moc"
