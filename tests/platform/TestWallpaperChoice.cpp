/*
 * Checks how a Linux wallpaper backend is chosen and built. ChooseWallpaperBackend reads only a
 * WallpaperSession value: a forced name, the desktop and session names, which displays exist, a
 * sway socket flag and an isRunning callback. That lets a table drive it without touching the real
 * environment. CreateDesktopWallpaper turns a name into a backend object, and the tests require
 * each offered name to come back from name(). An unknown name must still give an object, one whose
 * every call fails. The last slot goes through real environment variables inside a
 * PrivateDesktopSession, where the default "file" backend writes its ini under the session's
 * AppData.
 */
#include "PrivateDesktopSession.h"
#include "platform/DataFolder.h"
#include "platform/DesktopWallpaper.h"
#include "platform/linux/wallpaper/WallpaperChoice.h"

#include <QDir>
#include <QFile>
#include <QTest>

using dw::platform::ChooseWallpaperBackend;
using dw::platform::CreateDesktopWallpaper;
using dw::platform::DesktopWallpaperBackends;
using dw::platform::WallpaperSession;
using dw::test::PrivateDesktopSession;

// Which backend a session gets, and what the factory makes of a name.
class TestWallpaperChoice : public QObject
{
    Q_OBJECT

private slots:
    void choosesBackend_data();
    void choosesBackend();
    void everyNameMakesItsBackend();
    void unknownForcedNameFailsEveryCall();
    void environmentDecides();
};

// The rows fix the precedence. A forced name beats everything. Next a recognised desktop name
// beats both the session name and what is running. The session name decides when the desktop name
// is missing or unknown. A sway socket or a known shell process comes next, and a process counts
// only while some display exists. Plain X11 with nothing recognised gives x11, and everything else
// gives file.
void TestWallpaperChoice::choosesBackend_data()
{
    QTest::addColumn<QString>("forced");
    QTest::addColumn<QString>("currentDesktop");
    QTest::addColumn<QString>("desktopSession");
    QTest::addColumn<QString>("displays"); // "x11", "wayland", "both", ""
    QTest::addColumn<bool>("swaySocket");
    QTest::addColumn<QStringList>("running");
    QTest::addColumn<QString>("expected");

    // With this empty list, isRunning answers false for every process.
    const QStringList none;
    QTest::newRow("headless") << ""
                              << ""
                              << ""
                              << "" << false << none << "file";
    QTest::newRow("GNOME") << ""
                           << "GNOME"
                           << ""
                           << "wayland" << false << none << "gnome";
    // The desktop name is a colon-separated list, and an entry anywhere in it can decide. Ubuntu,
    // Flashback and Budgie lists reach gnome through their GNOME entry, while Unity and Pantheon
    // map to gnome with no GNOME entry at all.
    QTest::newRow("Ubuntu's list") << ""
                                   << "ubuntu:GNOME"
                                   << ""
                                   << "x11" << false << none << "gnome";
    QTest::newRow("GNOME Flashback") << ""
                                     << "GNOME-Flashback:GNOME"
                                     << ""
                                     << "x11" << false << none << "gnome";
    QTest::newRow("Unity") << ""
                           << "Unity:Unity7:ubuntu"
                           << ""
                           << "x11" << false << none << "gnome";
    QTest::newRow("Budgie") << ""
                            << "Budgie:GNOME"
                            << ""
                            << "x11" << false << none << "gnome";
    QTest::newRow("Pantheon") << ""
                              << "Pantheon"
                              << ""
                              << "x11" << false << none << "gnome";
    QTest::newRow("Cinnamon") << ""
                              << "X-Cinnamon"
                              << ""
                              << "x11" << false << none << "cinnamon";
    QTest::newRow("MATE") << ""
                          << "MATE"
                          << ""
                          << "x11" << false << none << "mate";
    QTest::newRow("KDE") << ""
                         << "KDE"
                         << ""
                         << "wayland" << false << none << "kde";
    QTest::newRow("XFCE") << ""
                          << "XFCE"
                          << ""
                          << "x11" << false << none << "xfce";
    QTest::newRow("LXQt") << ""
                          << "LXQt"
                          << ""
                          << "x11" << false << none << "lxqt";
    QTest::newRow("sway by name") << ""
                                  << "sway"
                                  << ""
                                  << "wayland" << true << none << "sway";
    QTest::newRow("desktop name wins over what runs")
        << ""
        << "XFCE"
        << ""
        << "x11" << false << QStringList{"plasmashell"} << "xfce";
    QTest::newRow("session name when no desktop name") << ""
                                                       << ""
                                                       << "plasma"
                                                       << "wayland" << false << none << "kde";
    QTest::newRow("session xfce") << ""
                                  << ""
                                  << "xfce"
                                  << "x11" << false << none << "xfce";
    // i3 is not a recognised desktop, so the session name "mate" decides.
    QTest::newRow("unknown desktop, session names one") << ""
                                                        << "i3"
                                                        << "mate"
                                                        << "x11" << false << none << "mate";
    QTest::newRow("sway socket only") << ""
                                      << ""
                                      << ""
                                      << "wayland" << true << none << "sway";
    QTest::newRow("plasmashell runs") << ""
                                      << ""
                                      << ""
                                      << "x11" << false << QStringList{"plasmashell"} << "kde";
    QTest::newRow("xfdesktop runs") << ""
                                    << ""
                                    << ""
                                    << "x11" << false << QStringList{"xfdesktop"} << "xfce";
    QTest::newRow("caja runs") << ""
                               << ""
                               << ""
                               << "x11" << false << QStringList{"caja"} << "mate";
    QTest::newRow("pcmanfm-qt runs") << ""
                                     << ""
                                     << ""
                                     << "x11" << false << QStringList{"pcmanfm-qt"} << "lxqt";
    QTest::newRow("gnome-shell runs")
        << ""
        << ""
        << ""
        << "wayland" << false << QStringList{"gnome-shell"} << "gnome";
    // A running plasmashell with no display at all is ignored, so the result is file rather than
    // kde.
    QTest::newRow("shell without a display is not ours")
        << ""
        << ""
        << ""
        << "" << false << QStringList{"plasmashell"} << "file";
    QTest::newRow("plain X") << ""
                             << ""
                             << ""
                             << "x11" << false << none << "x11";
    QTest::newRow("i3 on X") << ""
                             << "i3"
                             << ""
                             << "x11" << false << none << "x11";
    // Both an X11 and a Wayland display exist with nothing recognised. The result is file, not
    // x11, so an X display next to Wayland does not count as plain X.
    QTest::newRow("unknown Wayland compositor") << ""
                                                << ""
                                                << ""
                                                << "both" << false << none << "file";
    QTest::newRow("forced wins") << "xfce"
                                 << "GNOME"
                                 << "gnome"
                                 << "wayland" << false << none << "xfce";
    QTest::newRow("forced file on a desktop")
        << "file"
        << "KDE"
        << ""
        << "x11" << false << QStringList{"plasmashell"} << "file";
    // The forced name is trimmed and compared case-blind: " X11 " gives "x11".
    QTest::newRow("forced name is case-blind") << " X11 "
                                               << ""
                                               << ""
                                               << "" << false << none << "x11";
    // An unknown forced name is returned unchanged rather than replaced by a guess. The factory
    // then builds the always-failing backend tested below.
    QTest::newRow("forced unknown is kept") << "beos"
                                            << "GNOME"
                                            << ""
                                            << "x11" << false << none << "beos";
}

// Each row becomes a WallpaperSession; "both" sets both display flags. isRunning answers from the
// row's list alone, so no real process is looked at.
void TestWallpaperChoice::choosesBackend()
{
    QFETCH(QString, forced);
    QFETCH(QString, currentDesktop);
    QFETCH(QString, desktopSession);
    QFETCH(QString, displays);
    QFETCH(bool, swaySocket);
    QFETCH(QStringList, running);
    QFETCH(QString, expected);

    WallpaperSession session;
    session.forced = forced;
    session.currentDesktop = currentDesktop;
    session.desktopSession = desktopSession;
    session.x11Display = displays == "x11" || displays == "both";
    session.waylandDisplay = displays == "wayland" || displays == "both";
    session.swaySocket = swaySocket;
    session.isRunning = [running](const QString& name) { return running.contains(name); };
    QCOMPARE(ChooseWallpaperBackend(session), expected);
}

// Each wanted name must be offered, and each offered name must build a non-null backend that
// reports that same name. This keeps DesktopWallpaperBackends and the factory in step.
void TestWallpaperChoice::everyNameMakesItsBackend()
{
    const QStringList names = DesktopWallpaperBackends();
    for (const char* wanted :
         {"gnome", "cinnamon", "mate", "kde", "xfce", "lxqt", "sway", "x11", "file"})
        QVERIFY2(names.contains(QLatin1String(wanted)), wanted);
    for (const QString& name : names) {
        const auto backend = CreateDesktopWallpaper(name);
        QVERIFY(backend);
        QCOMPARE(backend->name(), name);
    }
}

// The unknown name is kept on the backend, and every call fails. currentPicture must clear the
// "stale" path it was handed. Its error names the DESKWEEK_WALLPAPER variable and the quoted name,
// and it also mentions gnome, one of the known names. desktopCopy must be empty and
// backgroundColour an invalid QColor.
void TestWallpaperChoice::unknownForcedNameFailsEveryCall()
{
    PrivateDesktopSession desktop;
    const auto backend = CreateDesktopWallpaper(QStringLiteral("beos"));
    QCOMPARE(backend->name(), QStringLiteral("beos"));
    QString path = QStringLiteral("stale");
    QString error;
    QVERIFY(!backend->currentPicture(&path, &error));
    QVERIFY(path.isEmpty());
    QVERIFY2(error.contains(QStringLiteral("DESKWEEK_WALLPAPER")) &&
                 error.contains(QStringLiteral("\"beos\"")) &&
                 error.contains(QStringLiteral("gnome")),
             qPrintable(error));
    error.clear();
    QVERIFY(!backend->setPicture(desktop.path(QStringLiteral("a.bmp")), &error));
    QVERIFY(error.contains(QStringLiteral("beos")));
    QVERIFY(backend->desktopCopy().isEmpty());
    QVERIFY(!backend->backgroundColour().isValid());
}

// The real environment: forced by the variable, or the "file" backend in a
// session without a desktop, writing into the data folder.
void TestWallpaperChoice::environmentDecides()
{
    PrivateDesktopSession desktop;
    // A fresh private session sets no desktop variables, so the default is the file backend.
    QCOMPARE(CreateDesktopWallpaper()->name(), QStringLiteral("file"));
    // The variable's value "MATE" is folded to the lower-case backend name.
    desktop.setVariable("DESKWEEK_WALLPAPER", "MATE");
    QCOMPARE(CreateDesktopWallpaper()->name(), QStringLiteral("mate"));
    // Once the forcing variable is cleared, the desktop variable decides again: KDE gives kde.
    desktop.setVariable("DESKWEEK_WALLPAPER", QByteArray());
    desktop.setVariable("XDG_CURRENT_DESKTOP", "KDE");
    QCOMPARE(CreateDesktopWallpaper()->name(), QStringLiteral("kde"));
    desktop.setVariable("XDG_CURRENT_DESKTOP", QByteArray());

    // With both variables cleared this is the file backend. Its setPicture creates
    // DesktopWallpaper.ini through DataFile, inside the private session's AppData.
    const auto backend = CreateDesktopWallpaper();
    QString error;
    QVERIFY2(backend->setPicture(QStringLiteral("/pictures/a.bmp"), &error), qPrintable(error));
    const QString ini = dw::platform::DataFile(QStringLiteral("DesktopWallpaper.ini"));
    QVERIFY(ini.startsWith(desktop.path(QStringLiteral("AppData"))));
    QVERIFY(QFile::exists(ini));
}

// Runs the slots under a QCoreApplication with no GUI; the .moc include serves the Q_OBJECT class
// in this .cpp.
QTEST_GUILESS_MAIN(TestWallpaperChoice)
#include "TestWallpaperChoice.moc"
