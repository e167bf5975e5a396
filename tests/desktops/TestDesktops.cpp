// The planner against each desktop's real wallpaper program from Debian, in a
// private session (HOME, session bus, Xvfb): the user's picture is set with
// the desktop's own tool and style, the planner shows the week on it, and
// when the planner ends the desktop's own setting reads back exactly as
// before and the screen shows the user's picture again.
#include "PrivateDesktopSession.h"
#include "settings/PlannerSettings.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>
#include <QThread>
#include <QUrl>
#include <csignal>
#include <memory>
#include <unistd.h>

using dw::test::PrivateDesktopSession;

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;

// One desktop: the program that draws its background, and its own ways of
// setting a picture and of telling its setting. The snippets run in bash with
// $PIC (the user's picture) and $PIC_DARK (a second one) set.
struct Desktop
{
    QString backend;      // DESKWEEK_WALLPAPER
    QString start;        // the desktop's background program, run in the background
    QString setPicture;   // sets $PIC with the desktop's own tool and style
    QString readSetting;  // prints the desktop's setting
    bool drawsOnX = true; // its background can be screenshot from the X root
    bool sway = false;    // a headless sway instead of Xvfb; screenshots by grim
    // NAME=value: set before the display and the bus start, so that the
    // services the bus starts on demand see them too.
    QStringList variables = {};
};

// A desktop script sent to plasmashell; waits for the shell to answer.
QString PlasmaScript(const QString& script)
{
    return QStringLiteral("for i in $(seq 50); do dbus-send --session --print-reply=literal "
                          "--dest=org.kde.plasmashell /PlasmaShell "
                          "org.kde.PlasmaShell.evaluateScript string:\"%1\" 2>/dev/null && "
                          "exit 0; sleep 0.5; done; exit 1")
        .arg(script);
}

// The programs of a sway session run as this user: sway refuses root.
const char* const kSwayUser = "deskweek-sway";

// Runs a bash snippet and returns what it printed; fails the test on an error.
// The command line prefix that runs a program as the session's user (empty:
// as the test itself).
QStringList g_runAs;

QByteArray Bash(const QString& snippet, bool* ok)
{
    QProcess process;
    QStringList command =
        g_runAs + QStringList{QStringLiteral("bash"), QStringLiteral("-c"), snippet};
    process.start(command.takeFirst(), command);
    *ok = process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit &&
          process.exitCode() == 0;
    if (!*ok)
        qWarning("bash -c '%s' failed: %s", qPrintable(snippet),
                 process.readAllStandardError().constData());
    return process.readAllStandardOutput();
}

// A grid of points over the screen, clear of the edges.
QList<QPoint> SamplePoints()
{
    QList<QPoint> points;
    for (int y = 1; y <= 5; ++y) {
        for (int x = 1; x <= 7; ++x)
            points.append(QPoint(x * kWidth / 8 + 3, y * kHeight / 6 + 5));
    }
    return points;
}

// The points where two pictures of the screen's size differ, as text.
QString Differences(const QImage& shown, const QImage& expected)
{
    return dw::test::PictureDifferences(shown, expected, SamplePoints());
}

// The user's picture: four coloured quarters at half the screen's size, so
// that every style that fills the screen (zoom, fill, stretched, scaled) shows
// it the same.
QImage UserPicture(QRgb a, QRgb b, QRgb c, QRgb d)
{
    QImage image(kWidth / 2, kHeight / 2, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const bool right = x >= image.width() / 2;
            const bool lower = y >= image.height() / 2;
            image.setPixel(x, y, lower ? (right ? d : c) : (right ? b : a));
        }
    }
    return image;
}

} // namespace

// Declared before the first QFETCH and row that use it.
Q_DECLARE_METATYPE(Desktop)

class TestDesktops : public QObject
{
    Q_OBJECT

private slots:
    void planGoesOnAndTheUsersSettingComesBack_data();
    void planGoesOnAndTheUsersSettingComesBack();
    void cleanup();

private:
    bool startX(QString* error);
    bool startSway(QString* error);
    QImage screenshot();
    QString waitForScreen(const QImage& expected, int timeoutMs);
    void stopAll();
    void reportIdleCost(const QString& backend);

    std::unique_ptr<PrivateDesktopSession> m_session;
    QProcess m_x;
    QProcess m_desktop;
    QProcess m_planner;
    bool m_sway = false;
};

void TestDesktops::planGoesOnAndTheUsersSettingComesBack_data()
{
    QTest::addColumn<Desktop>("desktop");
    QTest::addColumn<bool>("withPicture");

    QTest::newRow("plain X11, feh")
        << Desktop{QStringLiteral("x11"), QString(), QStringLiteral("feh --bg-fill \"$PIC\""),
                   QStringLiteral("cat ~/.fehbg")}
        << true;
    QTest::newRow("plain X11, no picture")
        << Desktop{QStringLiteral("x11"), QString(), QString(),
                   QStringLiteral("cat ~/.fehbg 2>/dev/null || echo no fehbg")}
        << false;
    // xfdesktop makes the properties of its monitor on its first start.
    QTest::newRow("XFCE, xfdesktop")
        << Desktop{QStringLiteral("xfce"), QStringLiteral("xfdesktop --disable-wm-check"),
                   QStringLiteral(
                       "for i in $(seq 50); do xfconf-query -c xfce4-desktop -l | grep -q "
                       "last-image && break; sleep 0.2; done\n"
                       "for p in $(xfconf-query -c xfce4-desktop -l | grep /last-image); do\n"
                       "  xfconf-query -c xfce4-desktop -p ${p%last-image}image-style -s 5\n"
                       "  xfconf-query -c xfce4-desktop -p $p -s \"$PIC\"\n"
                       "done"),
                   QStringLiteral("xfconf-query -c xfce4-desktop -l -v")}
        << true;
    // The picture and its mode as the desktop's preferences store them.
    QTest::newRow("LXQt, pcmanfm-qt")
        << Desktop{QStringLiteral("lxqt"), QStringLiteral("pcmanfm-qt --desktop"), QString(),
                   QStringLiteral("grep -E '^(Wallpaper|WallpaperMode)=' "
                                  "~/.config/pcmanfm-qt/default/settings.conf")}
        << true;
    QTest::newRow("MATE, caja")
        << Desktop{QStringLiteral("mate"), QStringLiteral("caja -n --force-desktop"),
                   QStringLiteral("gsettings set org.mate.background picture-options zoom && "
                                  "gsettings set org.mate.background picture-filename \"$PIC\""),
                   QStringLiteral("gsettings list-recursively org.mate.background | grep "
                                  "-E 'picture-(filename|options)'")}
        << true;
    QTest::newRow("Cinnamon keys")
        << Desktop{QStringLiteral("cinnamon"), QString(),
                   QStringLiteral("gsettings set org.cinnamon.desktop.background picture-options "
                                  "spanned && gsettings set org.cinnamon.desktop.background "
                                  "picture-uri \"$PIC_URI\""),
                   QStringLiteral("gsettings list-recursively org.cinnamon.desktop.background | "
                                  "grep picture-"),
                   false}
        << true;
    QTest::newRow("GNOME keys, light and dark pictures")
        << Desktop{QStringLiteral("gnome"), QString(),
                   QStringLiteral("gsettings set org.gnome.desktop.background picture-options "
                                  "centered && gsettings set org.gnome.desktop.background "
                                  "picture-uri \"$PIC_URI\" && gsettings set "
                                  "org.gnome.desktop.background picture-uri-dark "
                                  "\"$PIC_DARK_URI\""),
                   QStringLiteral("dconf dump /org/gnome/desktop/background/; gsettings "
                                  "list-recursively org.gnome.desktop.background | grep picture-"),
                   false}
        << true;
    // plasmashell keeps its values in its own file; its scripting tells the
    // keys stored (a key never written stays so) and their values.
    QTest::newRow("KDE Plasma, plasmashell")
        << Desktop{QStringLiteral("kde"),
                   QStringLiteral("plasmashell --no-respawn"),
                   PlasmaScript(QStringLiteral(
                       "var d = desktops()[0]; d.currentConfigGroup = "
                       "['Wallpaper', 'org.kde.image', 'General']; "
                       "d.writeConfig('Image', '$PIC_URI'); d.writeConfig('FillMode', '2');")),
                   PlasmaScript(QStringLiteral(
                       "var d = desktops()[0]; d.currentConfigGroup = "
                       "['Wallpaper', 'org.kde.image', 'General']; var keys = d.configKeys; "
                       "print(d.wallpaperPlugin); for (var i = 0; i < keys.length; ++i) "
                       "print(' ' + keys[i] + '=' + d.readConfig(keys[i]));")),
                   true,
                   false,
                   {QStringLiteral("XDG_CURRENT_DESKTOP=KDE"),
                    QStringLiteral("KDE_FULL_SESSION=true"),
                    QStringLiteral("KDE_SESSION_VERSION=5"),
                    QStringLiteral("QT_QUICK_BACKEND=software"),
                    QStringLiteral("QT_XCB_GL_INTEGRATION=none")}}
        << true;
    QTest::newRow("sway, headless")
        << Desktop{QStringLiteral("sway"),
                   QString(),
                   QStringLiteral("swaymsg \"output * bg \\\"$PIC\\\" fill #204060\""),
                   QStringLiteral(
                       "pgrep -a -u \"$(id -u)\" -x swaybg | grep -v defunct | cut -d' ' -f2-"),
                   false,
                   true}
        << true;
}

// sway, headless, drawn by its pixman renderer, as a user of its own when
// the test runs as root (sway refuses root). The session's files become that
// user's.
bool TestDesktops::startSway(QString* error)
{
    g_runAs.clear();
    if (::geteuid() == 0) {
        bool ok = false;
        Bash(QStringLiteral("id -u %1 >/dev/null 2>&1 || useradd --system --no-create-home "
                            "--shell /usr/sbin/nologin %1")
                 .arg(QLatin1String(kSwayUser)),
             &ok);
        if (!ok) {
            *error = QStringLiteral("cannot create the user %1").arg(QLatin1String(kSwayUser));
            return false;
        }
        Bash(QStringLiteral("chown -R %1: \"%2\"").arg(QLatin1String(kSwayUser), m_session->home()),
             &ok);
        if (!ok) {
            *error = QStringLiteral("cannot give the session to %1").arg(QLatin1String(kSwayUser));
            return false;
        }
        g_runAs = QStringList{QStringLiteral("setpriv"),
                              QStringLiteral("--reuid=%1").arg(QLatin1String(kSwayUser)),
                              QStringLiteral("--regid=%1").arg(QLatin1String(kSwayUser)),
                              QStringLiteral("--clear-groups")};
    }
    const QString config = m_session->path(QStringLiteral("sway.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly) ||
        !file.write(QStringLiteral("output * mode %1x%2\n").arg(kWidth).arg(kHeight).toUtf8()))
        return false;
    file.close();
    QFile::setPermissions(config, QFile::permissions(config) | QFileDevice::ReadOther);
    m_session->setVariable("WLR_BACKENDS", "headless");
    m_session->setVariable("WLR_LIBINPUT_NO_DEVICES", "1");
    m_session->setVariable("WLR_RENDERER", "pixman");
    QStringList command =
        g_runAs + QStringList{QStringLiteral("sway"), QStringLiteral("-c"), config};
    m_desktop.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_desktop.setStandardOutputFile(QProcess::nullDevice());
    m_desktop.start(command.takeFirst(), command);
    if (!m_desktop.waitForStarted()) {
        *error = m_desktop.errorString();
        return false;
    }
    const QDir runtime(qEnvironmentVariable("XDG_RUNTIME_DIR"));
    QElapsedTimer timer;
    timer.start();
    QStringList sockets;
    QStringList displays;
    while (timer.elapsed() < 20000) {
        sockets = runtime.entryList({QStringLiteral("sway-ipc.*.sock")}, QDir::System);
        displays = runtime.entryList({QStringLiteral("wayland-?")}, QDir::System);
        if (!sockets.isEmpty() && !displays.isEmpty())
            break;
        QThread::msleep(100);
    }
    if (sockets.isEmpty() || displays.isEmpty()) {
        *error = QStringLiteral("sway made no IPC socket or display in %1").arg(runtime.path());
        return false;
    }
    m_session->setVariable("SWAYSOCK", runtime.filePath(sockets.first()).toUtf8());
    m_session->setVariable("WAYLAND_DISPLAY", displays.first().toUtf8());
    // The planner has no Wayland platform here: its screen is told.
    const QString screens = m_session->path(QStringLiteral("screens.json"));
    QFile screenFile(screens);
    if (!screenFile.open(QIODevice::WriteOnly))
        return false;
    screenFile.write(QStringLiteral("{\"screens\":[{\"name\":\"HEADLESS-1\",\"x\":0,\"y\":0,"
                                    "\"width\":%1,\"height\":%2,\"logicalDpi\":96,"
                                    "\"logicalBaseDpi\":96,\"dpr\":1}]}")
                         .arg(kWidth)
                         .arg(kHeight)
                         .toUtf8());
    screenFile.close();
    QFile::setPermissions(screens, QFile::permissions(screens) | QFileDevice::ReadOther);
    m_session->setVariable("QT_QPA_PLATFORM", "offscreen:configfile=" + screens.toUtf8());
    return true;
}

bool TestDesktops::startX(QString* error)
{
    m_x.start(QStringLiteral("Xvfb"),
              {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
               QStringLiteral("0"), QStringLiteral("%1x%2x24").arg(kWidth).arg(kHeight),
               QStringLiteral("-br"), QStringLiteral("-noreset"), QStringLiteral("-nolisten"),
               QStringLiteral("tcp")});
    if (!m_x.waitForStarted()) {
        *error = QStringLiteral("Xvfb does not start: ") + m_x.errorString();
        return false;
    }
    while (!m_x.canReadLine()) {
        if (!m_x.waitForReadyRead(10000)) {
            *error = QStringLiteral("Xvfb printed no display number");
            return false;
        }
    }
    const QByteArray display = ':' + m_x.readLine().trimmed();
    m_session->setVariable("DISPLAY", display);
    // Qt programs of the desktop (pcmanfm-qt, the planner) draw on it.
    m_session->setVariable("QT_QPA_PLATFORM", "xcb");
    return true;
}

QImage TestDesktops::screenshot()
{
    const QString file = m_session->path(QStringLiteral("screen.png"));
    QFile::remove(file);
    bool ok = false;
    // Without a window manager or a tray the planner's window stays on the
    // screen, over the desktop; the user would put it away.
    if (m_planner.state() == QProcess::Running && !m_sway)
        Bash(QStringLiteral("for w in $(xdotool search --all --onlyvisible --pid %1); do "
                            "xdotool windowunmap $w; done; true")
                 .arg(m_planner.processId()),
             &ok);
    if (m_sway)
        Bash(QStringLiteral("grim \"%1\"").arg(file), &ok);
    else
        Bash(QStringLiteral("import -window root \"%1\"").arg(file), &ok);
    return ok ? QImage(file).convertToFormat(QImage::Format_RGB32) : QImage();
}

// Waits until the screen shows `expected`; empty when it does, else how it
// differs at the end.
QString TestDesktops::waitForScreen(const QImage& expected, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    QString differences;
    do {
        differences = Differences(screenshot(), expected);
        if (differences.isEmpty())
            return {};
        QThread::msleep(300);
    } while (timer.elapsed() < timeoutMs);
    return differences;
}

void TestDesktops::planGoesOnAndTheUsersSettingComesBack()
{
    QFETCH(Desktop, desktop);
    QFETCH(bool, withPicture);

    m_session = std::make_unique<PrivateDesktopSession>();
    m_sway = desktop.sway;
    const bool screenshots = desktop.drawsOnX || desktop.sway;
    QString error;
    if (m_sway) {
        QVERIFY2(startSway(&error), qPrintable(error));
    } else {
        for (const QString& variable : std::as_const(desktop.variables))
            m_session->setVariable(qPrintable(variable.section(u'=', 0, 0)),
                                   variable.section(u'=', 1).toUtf8());
        // The bus hands the display on to the services it starts.
        QVERIFY2(startX(&error), qPrintable(error));
        QVERIFY2(m_session->startBus(&error), qPrintable(error));
    }
    m_session->setVariable("DESKWEEK_WALLPAPER", desktop.backend.toUtf8());
    m_session->setVariable("GSETTINGS_BACKEND", "dconf");

    // The user's pictures, and what the screen shows with the first one.
    const QImage userPicture = UserPicture(0xc03020, 0x2060c0, 0x30a050, 0xe0c040);
    const QString picture = m_session->path(QStringLiteral("Pictures/my sea.png"));
    const QString dark = m_session->path(QStringLiteral("Pictures/night.png"));
    QVERIFY(QDir().mkpath(QFileInfo(picture).absolutePath()));
    QVERIFY(userPicture.save(picture));
    QVERIFY(UserPicture(0x101010, 0x202020, 0x303030, 0x404040).save(dark));
    m_session->setVariable("PIC", picture.toUtf8());
    m_session->setVariable("PIC_DARK", dark.toUtf8());
    m_session->setVariable("PIC_URI", QUrl::fromLocalFile(picture).toEncoded());
    m_session->setVariable("PIC_DARK_URI", QUrl::fromLocalFile(dark).toEncoded());
    if (desktop.backend == QStringLiteral("lxqt")) {
        const QString conf =
            m_session->configHome() + QStringLiteral("/pcmanfm-qt/default/settings.conf");
        QVERIFY(QDir().mkpath(QFileInfo(conf).absolutePath()));
        QFile file(conf);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[Desktop]\nWallpaper=" + picture.toUtf8() +
                   "\nWallpaperMode=zoom\nBgColor=#000000\n");
    }

    if (!desktop.start.isEmpty()) {
        m_desktop.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_desktop.setStandardOutputFile(QProcess::nullDevice());
        m_desktop.start(QStringLiteral("bash"),
                        {QStringLiteral("-c"), QStringLiteral("exec ") + desktop.start});
        QVERIFY2(m_desktop.waitForStarted(), qPrintable(m_desktop.errorString()));
    }
    bool ok = false;
    if (!desktop.setPicture.isEmpty()) {
        Bash(desktop.setPicture, &ok);
        QVERIFY(ok);
    }
    const QImage black(kWidth, kHeight, QImage::Format_RGB32);
    QImage usersScreen = black;
    usersScreen.fill(Qt::black);
    if (withPicture)
        usersScreen = userPicture.scaled(kWidth, kHeight);
    if (screenshots) {
        const QString differences = waitForScreen(usersScreen, 60000);
        QVERIFY2(differences.isEmpty(),
                 qPrintable(QStringLiteral("the desktop does not show the user's picture: ") +
                            differences));
    }
    const QByteArray before = Bash(desktop.readSetting, &ok);
    QVERIFY(ok);

    // The planner, on a profile that has been started before.
    const QString data = m_session->path(QStringLiteral("AppData/DeskWeek"));
    QVERIFY(QDir().mkpath(data));
    dw::PlannerSettings::WriteNewFile(QDir(data).filePath(QStringLiteral("Config.ini")),
                                      QDateTime::currentDateTime());
    if (!g_runAs.isEmpty()) {
        // The files made since belong to the session's user.
        QProcess::execute(
            QStringLiteral("chown"),
            {QStringLiteral("-R"), QLatin1String(kSwayUser) + u':', m_session->home()});
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    m_planner.setProcessEnvironment(environment);
    m_planner.setProcessChannelMode(QProcess::ForwardedChannels);
    QStringList planner = g_runAs + QStringList{QStringLiteral(DESKWEEK_BIN)};
    m_planner.start(planner.takeFirst(), planner);
    QVERIFY2(m_planner.waitForStarted(), qPrintable(m_planner.errorString()));

    // The desktop names a composed picture, and shows it.
    static const QRegularExpression composedName(
        QStringLiteral("[^'\"\\s=]*deskWeek-Modifed[^'\"\\s]*\\.bmp"));
    QString composed;
    QElapsedTimer timer;
    timer.start();
    while (composed.isEmpty() && timer.elapsed() < 60000 &&
           m_planner.state() == QProcess::Running) {
        const QRegularExpressionMatch match =
            composedName.match(QString::fromUtf8(Bash(desktop.readSetting, &ok)));
        if (match.hasMatch())
            composed = match.captured(0).remove(QStringLiteral("file://"));
        else
            QThread::msleep(300);
    }
    const QByteArray errLog = [&] {
        QFile log(QDir(data).filePath(QStringLiteral("ErrLog.txt")));
        return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
    }();
    QVERIFY2(!composed.isEmpty(), errLog.constData());
    const QImage week = QImage(composed).convertToFormat(QImage::Format_RGB32);
    QCOMPARE(week.size(), QSize(kWidth, kHeight));
    QVERIFY2(!Differences(week, usersScreen).isEmpty(), "the composed week shows no panels");
    if (screenshots) {
        const QString differences = waitForScreen(week, 60000);
        QVERIFY2(differences.isEmpty(),
                 qPrintable(QStringLiteral("the desktop does not show the week: ") + differences));
    }

    reportIdleCost(desktop.backend);

    // The planner ends as on a logout: its exit command.
    ::kill(pid_t(m_planner.processId()), SIGTERM);
    QVERIFY(m_planner.waitForFinished(30000));
    QCOMPARE(m_planner.exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_planner.exitCode(), 0);

    QCOMPARE(QString::fromUtf8(Bash(desktop.readSetting, &ok)), QString::fromUtf8(before));
    if (screenshots) {
        const QString differences = waitForScreen(usersScreen, 60000);
        QVERIFY2(differences.isEmpty(),
                 qPrintable(QStringLiteral("the user's picture is not back: ") + differences));
    }
}

// CPU time, in clock ticks, of the planner and of the programs it started
// and waited for: utime, stime, cutime and cstime of /proc/PID/stat.
static QList<qint64> CpuTicks(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = stat.readAll();
    // The fields after the command name, which is in parentheses.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 15)
        return {};
    return {fields[11].toLongLong() + fields[12].toLongLong(),
            fields[13].toLongLong() + fields[14].toLongLong()};
}

// By hand only (DESKWEEK_IDLE_SECONDS=60): what the shown week costs while
// nothing changes. Reports, asserts nothing.
void TestDesktops::reportIdleCost(const QString& backend)
{
    const int seconds = qEnvironmentVariableIntValue("DESKWEEK_IDLE_SECONDS");
    if (seconds <= 0)
        return;
    const QList<qint64> start = CpuTicks(m_planner.processId());
    QThread::sleep(seconds);
    const QList<qint64> end = CpuTicks(m_planner.processId());
    if (start.size() != 2 || end.size() != 2)
        return;
    const double msPerTick = 1000.0 / double(sysconf(_SC_CLK_TCK));
    qInfo("idle cost %s: %.0f ms CPU in %d s (planner %.0f ms, programs it started %.0f ms)",
          qPrintable(backend), double(end[0] + end[1] - start[0] - start[1]) * msPerTick, seconds,
          double(end[0] - start[0]) * msPerTick, double(end[1] - start[1]) * msPerTick);
}

void TestDesktops::stopAll()
{
    for (QProcess* process : {&m_planner, &m_desktop, &m_x}) {
        if (process->state() == QProcess::NotRunning)
            continue;
        process->terminate();
        if (!process->waitForFinished(5000)) {
            process->kill();
            process->waitForFinished();
        }
    }
}

void TestDesktops::cleanup()
{
    stopAll();
    if (m_session)
        m_session->endBusClients();
    g_runAs.clear();
    m_session.reset();
}

QTEST_GUILESS_MAIN(TestDesktops)
#include "TestDesktops.moc"
