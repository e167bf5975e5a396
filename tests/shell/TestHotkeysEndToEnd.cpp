// The real deskWeek on a real X server (Xvfb with openbox as its window
// manager), its global hotkeys pressed by xdotool as the user would.
#include "TempDataFolder.h"
#include "platform/InstanceChannel.h"
#include "platform/linux/hotkeys/X11Hotkeys.h"
#include "settings/PlannerSettings.h"

#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QtTest>

using dw::test::TempDataFolder;

class TestHotkeysEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void hotkeysReachThePlannerUntilSwitchedOff();
    void keysHeldElsewhereAtStartAndInATakeoverArrive();

private:
    QProcessEnvironment environment(const TempDataFolder& data) const;
    QString run(const QString& program, const QStringList& arguments, int* exitCode = nullptr);
    QString xdotool(const QStringList& arguments, int* exitCode = nullptr)
    {
        return run(QStringLiteral("xdotool"), arguments, exitCode);
    }
    // The planner's main window, shown and not minimised.
    bool windowShown();
    // Counts the pixels of exactly each of `colours` in a picture of the shown
    // main window; false when there is no picture.
    bool pixelsOf(const QList<QRgb>& colours, QList<int>* counts);
    QString wallpaper(const TempDataFolder& data) const;

    QProcess m_server;
    QProcess m_windowManager;
    QString m_display;
    QProcessEnvironment m_env;
};

void TestHotkeysEndToEnd::initTestCase()
{
    for (const char* program : {"Xvfb", "xdotool", "xprop", "openbox", "import"})
        QVERIFY2(!QStandardPaths::findExecutable(QLatin1String(program)).isEmpty(), program);
    m_server.start(QStringLiteral("Xvfb"), {"-displayfd", "1", "-noreset", "-nolisten", "tcp",
                                            "-screen", "0", "1280x800x24"});
    QVERIFY(m_server.waitForStarted());
    while (!m_server.canReadLine())
        QVERIFY2(m_server.waitForReadyRead(60000), m_server.readAllStandardError().constData());
    m_display = QLatin1Char(':') + QString::fromLatin1(m_server.readLine().trimmed());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
    m_windowManager.setProcessEnvironment(env);
    m_windowManager.start(QStringLiteral("openbox"), {});
    QVERIFY(m_windowManager.waitForStarted());
    // The window manager is there once it names itself on the root window;
    // one that starts later takes over the planner's window and unmaps it for
    // a moment.
    m_env = env;
    QVERIFY(QTest::qWaitFor(
        [this] {
            return run(QStringLiteral("xprop"), {"-root", "_NET_SUPPORTING_WM_CHECK"})
                .contains(QLatin1String("window id"));
        },
        30000));
}

void TestHotkeysEndToEnd::cleanupTestCase()
{
    m_windowManager.terminate();
    m_windowManager.waitForFinished();
    m_server.terminate();
    m_server.waitForFinished();
}

QProcessEnvironment TestHotkeysEndToEnd::environment(const TempDataFolder& data) const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", m_display);
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("DESKWEEK_WALLPAPER", "file");
    env.insert("DESKWEEK_HOTKEYS", "x11");
    env.insert("AppData", data.appData());
    env.insert("XDG_CONFIG_HOME", data.appData() + "/config");
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    env.remove("WAYLAND_DISPLAY");
    return env;
}

QString TestHotkeysEndToEnd::run(const QString& program, const QStringList& arguments,
                                 int* exitCode)
{
    QProcess process;
    process.setProcessEnvironment(m_env);
    process.start(program, arguments);
    process.waitForFinished(20000);
    if (exitCode)
        *exitCode = process.exitCode();
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

bool TestHotkeysEndToEnd::windowShown()
{
    int code = 0;
    xdotool({"search", "--onlyvisible", "--name", "^deskWeek$"}, &code);
    return code == 0;
}

bool TestHotkeysEndToEnd::pixelsOf(const QList<QRgb>& colours, QList<int>* counts)
{
    counts->fill(0, colours.size());
    const QString window = xdotool({"search", "--onlyvisible", "--name", "^deskWeek$"})
                               .split(QLatin1Char('\n'))
                               .value(0);
    if (window.isEmpty())
        return false;
    QProcess import;
    import.setProcessEnvironment(m_env);
    import.start(QStringLiteral("import"), {"-window", window, "png:-"});
    if (!import.waitForFinished(20000))
        return false;
    const QImage image = QImage::fromData(import.readAllStandardOutput(), "PNG");
    if (image.isNull())
        return false;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const int i = colours.indexOf(image.pixel(x, y) & 0xffffff);
            if (i >= 0)
                ++(*counts)[i];
        }
    return true;
}

QString TestHotkeysEndToEnd::wallpaper(const TempDataFolder& data) const
{
    const QString ini = QString::fromUtf8(data.read(QStringLiteral("DesktopWallpaper.ini")));
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("Wallpaper=([^\r\n]*)")).match(ini);
    return m.hasMatch() ? QFileInfo(m.captured(1)).fileName() : QString();
}

namespace {

// A profile started before (no first-run dialog) whose desktop shows the
// user's own picture "mine.png".
bool MakeStartedProfileWithPicture(const TempDataFolder& data)
{
    dw::PlannerSettings::WriteNewFile(data.file("Config.ini"), QDateTime::currentDateTime());
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(QColor(200, 120, 40));
    if (!picture.save(data.file("mine.png")))
        return false;
    data.write("DesktopWallpaper.ini", "Wallpaper=" + data.file("mine.png").toUtf8() +
                                           "\r\nTileWallpaper=0\r\nWallpaperStyle=2\r\n");
    return true;
}

} // namespace

void TestHotkeysEndToEnd::hotkeysReachThePlannerUntilSwitchedOff()
{
    TempDataFolder data;
    QVERIFY(MakeStartedProfileWithPicture(data));
    // The note and the template each marked in a colour nothing else of the
    // window has: a picture of the window tells which of them is shown.
    constexpr QRgb kNoteColour = 0x00ff00;
    constexpr QRgb kTemplateColour = 0x0000ff;
    data.write("Data.json",
               "{\"ver\":\"HTML\",\"note\":\"<p><span style=\\\"background-color:#00ff00\\\">"
               "NOTE NOTE NOTE NOTE</span></p>\",\"template\":\"<p><span "
               "style=\\\"background-color:#0000ff\\\">TEMPLATE TEMPLATE</span></p>\"}\r\n");
    QList<int> counts;
    auto shows = [&](QRgb colour, QRgb other) {
        return pixelsOf({colour, other}, &counts) && counts[0] > 200 && counts[1] == 0;
    };
    m_env = environment(data);
    QProcess planner;
    planner.setProcessEnvironment(m_env);
    planner.setProcessChannelMode(QProcess::ForwardedChannels);
    planner.start(QStringLiteral(DESKWEEK_BIN), {});
    QVERIFY(planner.waitForStarted());
    auto stop = qScopeGuard([&planner] {
        planner.terminate();
        if (!planner.waitForFinished(15000))
            planner.kill();
    });
    // Waited for without QTRY: a window lookup made while windows are being
    // mapped can miss once, and QTRY takes such a flicker for a failure.
    QVERIFY(QTest::qWaitFor([this] { return windowShown(); }, 20000));
    QTRY_VERIFY_WITH_TIMEOUT(wallpaper(data).startsWith("deskWeek-Modifed"), 20000);
    // Out of sight, as the user leaves it.
    const QString shown = xdotool({"search", "--onlyvisible", "--name", "^deskWeek$"});
    for (const QString& id : shown.split(QLatin1Char('\n')))
        xdotool({"windowminimize", "--sync", id});
    QVERIFY(QTest::qWaitFor([this] { return !windowShown(); }, 10000));

    // Ctrl+9: the note, in the window brought to the front.
    xdotool({"key", "ctrl+9"});
    QVERIFY(QTest::qWaitFor([this] { return windowShown(); }, 10000));
    QVERIFY2(QTest::qWaitFor([&] { return shows(kNoteColour, kTemplateColour); }, 10000),
             qPrintable(QStringLiteral("note pixels %1, template pixels %2")
                            .arg(counts.value(0))
                            .arg(counts.value(1))));

    // Ctrl+7 hides the blocks (the user's picture is back), Ctrl+7 again
    // brings them back with the next redraw. With Num Lock on as well.
    xdotool({"key", "Num_Lock"});
    xdotool({"key", "ctrl+7"});
    QTRY_COMPARE_WITH_TIMEOUT(wallpaper(data), QStringLiteral("mine.png"), 10000);
    QVERIFY(data.read("Config.ini").contains("ShowBloks=0\r\n"));
    xdotool({"key", "Num_Lock"});
    xdotool({"key", "ctrl+7"});
    QTRY_VERIFY_WITH_TIMEOUT(wallpaper(data).startsWith("deskWeek-Modifed"), 15000);
    QVERIFY(data.read("Config.ini").contains("ShowBloks=-1\r\n"));

    // The command line hands the same action to the running planner.
    int code = -1;
    run(QStringLiteral(DESKWEEK_BIN), {"--toggle-blocks"}, &code);
    QCOMPARE(code, 0);
    QTRY_COMPARE_WITH_TIMEOUT(wallpaper(data), QStringLiteral("mine.png"), 10000);
    QVERIFY(planner.state() == QProcess::Running);
    run(QStringLiteral(DESKWEEK_BIN), {"--toggle-blocks"});
    QTRY_VERIFY_WITH_TIMEOUT(wallpaper(data).startsWith("deskWeek-Modifed"), 15000);

    // Unchecking the hotkeys on the options page and pressing OK frees them:
    // Ctrl+8 opens the settings strip, whose second button is the options.
    xdotool({"key", "ctrl+8"});
    QVERIFY2(QTest::qWaitFor([&] { return shows(kTemplateColour, kNoteColour); }, 10000),
             qPrintable(QStringLiteral("template pixels %1, note pixels %2")
                            .arg(counts.value(0))
                            .arg(counts.value(1))));
    const QString window = xdotool({"search", "--onlyvisible", "--name", "^deskWeek$"})
                               .split(QLatin1Char('\n'))
                               .value(0);
    QVERIFY(!window.isEmpty());
    const QString geometry = xdotool({"getwindowgeometry", "--shell", window});
    const int x = QRegularExpression("X=(\\d+)").match(geometry).captured(1).toInt();
    const int y = QRegularExpression("Y=(\\d+)").match(geometry).captured(1).toInt();
    auto click = [&](int left, int top) {
        xdotool({"mousemove", QString::number(x + left), QString::number(y + top), "click", "1"});
        QTest::qWait(400);
    };
    QTest::qWait(500);
    click(330 + 135 + 52, 25 + 8 + 30);          // the strip's options button
    click(330 + 190, 105 + 12);                  // the tab "Горячие клавиши"
    click(330 + 8 + 452 + 9, 105 + 26 + 8 + 10); // the switch in the group's header
    click(330 + 440 + 25, 105 + 410 + 15);       // OK
    QTRY_VERIFY_WITH_TIMEOUT(data.read("Config.ini").contains("UseHotKey=0\r\n"), 10000);
    xdotool({"key", "ctrl+7"});
    QTest::qWait(1500);
    QVERIFY(wallpaper(data).startsWith("deskWeek-Modifed"));
    QVERIFY(data.read("Config.ini").contains("ShowBloks=-1\r\n"));
}

// The keys are held by another client when the planner takes them (an older
// planner still ending would hold them so): they reach the planner once
// freed. Then a newer planner takes over, and the keys reach it.
void TestHotkeysEndToEnd::keysHeldElsewhereAtStartAndInATakeoverArrive()
{
    TempDataFolder data;
    QVERIFY(MakeStartedProfileWithPicture(data));
    m_env = environment(data);
    auto holder = std::make_unique<dw::platform::hotkeys::X11Hotkeys>(m_display);
    QCOMPARE(holder->registerAll({{dw::platform::HotkeyAction::ToggleBlocks, u'7'}}),
             QStringList());

    auto start = [this](QProcess& planner) {
        planner.setProcessEnvironment(m_env);
        planner.setProcessChannelMode(QProcess::ForwardedChannels);
        planner.start(QStringLiteral(DESKWEEK_BIN), {});
        return planner.waitForStarted();
    };
    auto stop = [](QProcess& planner) {
        planner.terminate();
        if (!planner.waitForFinished(15000))
            planner.kill();
    };
    QProcess first;
    QVERIFY(start(first));
    auto stopFirst = qScopeGuard([&] { stop(first); });
    // Start-up writes the autostart entry in the same step as it takes the
    // keys: once the entry is there, the planner has found Ctrl+7 held.
    const QString autostart = data.appData() + "/config/autostart/deskWeek.desktop";
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(autostart), 30000);
    QTest::qWait(1000);
    holder.reset();
    QTRY_VERIFY_WITH_TIMEOUT(wallpaper(data).startsWith("deskWeek-Modifed"), 30000);
    // The planner takes the freed key at its next try (the week is composed
    // at once, perhaps before that try): until then another client could
    // still take it.
    QTRY_VERIFY_WITH_TIMEOUT(!dw::platform::hotkeys::X11Hotkeys(m_display)
                                  .registerAll({{dw::platform::HotkeyAction::ToggleBlocks, u'7'}})
                                  .isEmpty(),
                             10000);
    xdotool({"key", "ctrl+7"});
    QTRY_COMPARE_WITH_TIMEOUT(wallpaper(data), QStringLiteral("mine.png"), 10000);
    QVERIFY(data.read("Config.ini").contains("ShowBloks=0\r\n"));

    // A newer planner takes over; the keys follow it.
    QProcess second;
    QVERIFY(start(second));
    auto stopSecond = qScopeGuard([&] { stop(second); });
    QVERIFY(first.waitForFinished(30000));
    QCOMPARE(first.exitCode(), 0);
    QTest::qWait(2000);
    xdotool({"key", "ctrl+7"});
    QTRY_VERIFY_WITH_TIMEOUT(data.read("Config.ini").contains("ShowBloks=-1\r\n"), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(wallpaper(data).startsWith("deskWeek-Modifed"), 30000);
    QVERIFY2(!data.read("ErrLog.txt").contains("RegisterHotKeys"), data.read("ErrLog.txt"));
}

QTEST_MAIN(TestHotkeysEndToEnd)
#include "TestHotkeysEndToEnd.moc"
