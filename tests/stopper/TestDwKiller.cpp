// dwKiller against the real deskWeek: both programs of the build run with
// private profiles; the desktop is the file backend, or a real dconf store on
// a private session bus.
#include "ConfigLines.h"
#include "PrivateDesktopSession.h"
#include "TempDataFolder.h"
#include "platform/InstanceChannel.h"
#include "platform/ProcessTools.h"
#include "settings/PlannerSettings.h"
#include "stopper/StopMode.h"

#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QScopeGuard>
#include <QSet>
#include <QStandardPaths>
#include <QTest>
#include <QUrl>

using dw::platform::InstanceChannel;
using dw::stopper::StopMode;
using dw::test::TempDataFolder;

namespace {

// The environment of one profile's programs.
QProcessEnvironment ProfileEnvironment(const QString& appData, const QString& wallpaper)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("AppData", appData);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("DESKWEEK_WALLPAPER", wallpaper);
    // dconf reads its store under the desktop session's own XDG_CONFIG_HOME.
    if (wallpaper == "file") {
        env.insert("XDG_CONFIG_HOME", appData + "/config");
        env.remove("DBUS_SESSION_BUS_ADDRESS");
    }
    return env;
}

class Program
{
public:
    Program(const QString& program, const QStringList& arguments, const QProcessEnvironment& env)
    {
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedChannels);
        m_process.start(program, arguments);
        m_process.waitForStarted();
    }
    ~Program()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    QProcess& process() { return m_process; }
    qint64 pid() const { return m_process.processId(); }

private:
    QProcess m_process;
};

// Runs dwKiller to its end; how long it took, or -1 when it did not end.
qint64 RunKiller(const QStringList& arguments, const QProcessEnvironment& env)
{
    QProcess killer;
    killer.setProcessEnvironment(env);
    killer.setProcessChannelMode(QProcess::ForwardedChannels);
    QElapsedTimer took;
    took.start();
    killer.start(QStringLiteral(DWKILLER_BIN), arguments);
    if (!killer.waitForFinished(40000) || killer.exitStatus() != QProcess::NormalExit ||
        killer.exitCode() != 0)
        return -1;
    return took.elapsed();
}

bool ChannelAnswers(const QString& dataFolder)
{
    QLocalSocket socket;
    socket.connectToServer(InstanceChannel::ChannelName(dataFolder));
    const bool ok = socket.waitForConnected(200);
    socket.abort();
    return ok;
}

// The running planners of the build whose profile lies in `appData`.
QSet<qint64> PlannersOf(const QString& appData)
{
    QSet<qint64> found;
    const QString planner = QFileInfo(QStringLiteral(DESKWEEK_BIN)).canonicalFilePath();
    auto processes = dw::platform::CreateProcessTools();
    for (const qint64 pid : processes->findProcesses(QStringLiteral("deskWeek"))) {
        if (QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid)) != planner)
            continue;
        QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
        if (environ.open(QIODevice::ReadOnly) &&
            environ.readAll().split('\0').contains("AppData=" + appData.toUtf8()))
            found.insert(pid);
    }
    return found;
}

// Ends the planners a test left behind (started by dwKiller, not by the test).
void EndPlannersOf(const QString& appData)
{
    auto processes = dw::platform::CreateProcessTools();
    for (const qint64 pid : PlannersOf(appData))
        processes->forceEnd(pid, nullptr);
}

// A later start of a profile whose own picture (orange) is on the desktop and
// kept as WppOld.bmp (blue); the file backend's setting names the picture.
struct Profile
{
    explicit Profile(const QString& appData) : folder(appData + "/DeskWeek")
    {
        QDir().mkpath(folder);
        dw::PlannerSettings::WriteNewFile(folder + "/Config.ini", QDateTime::currentDateTime());
        QImage mine(64, 48, QImage::Format_RGB32);
        mine.fill(QColor(200, 120, 40));
        mine.save(folder + "/mine.png");
        QImage old(64, 48, QImage::Format_RGB32);
        old.fill(QColor(20, 60, 200));
        old.save(folder + "/WppOld.bmp");
        writeSetting(folder + "/mine.png");
    }
    void writeSetting(const QString& picture) const
    {
        QFile file(folder + "/DesktopWallpaper.ini");
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write("Wallpaper=" + picture.toUtf8() +
                       "\r\nTileWallpaper=0\r\nWallpaperStyle=2\r\n");
    }
    // The picture the file backend's desktop shows.
    QString shown() const
    {
        QFile file(folder + "/DesktopWallpaper.ini");
        if (!file.open(QIODevice::ReadOnly))
            return {};
        for (const QByteArray& line : file.readAll().split('\n'))
            if (line.startsWith("Wallpaper="))
                return QString::fromUtf8(line.mid(10).trimmed());
        return {};
    }
    QString oldPicture() const { return folder + "/WppOld.bmp"; }
    QByteArray errLog() const
    {
        QFile file(folder + "/ErrLog.txt");
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QString folder;
};

// A stand-in Updater: a copy of sleep under that name, so that the process's
// executable is called Updater.
QString MakeStandInUpdater(const QTemporaryDir& dir)
{
    const QString path = dir.filePath("Updater");
    QFile::copy(QStandardPaths::findExecutable("sleep"), path);
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ExeOwner |
                                    QFileDevice::ReadOther | QFileDevice::ExeOther |
                                    QFileDevice::ReadGroup | QFileDevice::ExeGroup);
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                          QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                          QFileDevice::ExeOther | QFileDevice::ReadGroup |
                                          QFileDevice::ExeGroup);
    return path;
}

} // namespace

class TestDwKiller : public QObject
{
    Q_OBJECT

private slots:
    void modeWord_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<StopMode>("mode");
        QTest::newRow("none") << QStringList{} << StopMode::RestoreWallpaper;
        QTest::newRow("empty") << QStringList{""} << StopMode::RestoreWallpaper;
        QTest::newRow("update") << QStringList{"update"} << StopMode::Update;
        QTest::newRow("update in spaces") << QStringList{" update\t"} << StopMode::Update;
        QTest::newRow("Update") << QStringList{"Update"} << StopMode::RestoreWallpaper;
        QTest::newRow("restart") << QStringList{"restart"} << StopMode::Restart;
        QTest::newRow("restart, then more") << QStringList{"restart", "x"} << StopMode::Restart;
        QTest::newRow("space and capital") << QStringList{" Restart"} << StopMode::RestoreWallpaper;
        QTest::newRow("restart now") << QStringList{"restart now"} << StopMode::RestoreWallpaper;
        QTest::newRow("other") << QStringList{"other"} << StopMode::RestoreWallpaper;
    }
    void modeWord()
    {
        QFETCH(QStringList, arguments);
        QFETCH(StopMode, mode);
        QCOMPARE(dw::stopper::ParseStopMode(arguments), mode);
    }

    // No planner runs (the composed week was left on the desktop): the mode's
    // work is done all the same.
    void withoutAPlannerTheModeStillWorks_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("restores");
        QTest::addColumn<bool>("startsPlanner");
        QTest::newRow("no word") << QStringList{} << true << false;
        QTest::newRow("other word") << QStringList{"other"} << true << false;
        QTest::newRow("update") << QStringList{"update"} << false << false;
        QTest::newRow("space and capital") << QStringList{" Restart"} << true << false;
        QTest::newRow("restart") << QStringList{"restart"} << false << true;
    }
    void withoutAPlannerTheModeStillWorks()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, restores);
        QFETCH(bool, startsPlanner);
        TempDataFolder data;
        Profile profile(data.appData());
        const QString composed = profile.folder + "/deskWeek-Modifed.bmp";
        profile.writeSetting(composed);
        const QProcessEnvironment env = ProfileEnvironment(data.appData(), "file");
        QVERIFY(RunKiller(arguments, env) >= 0);
        if (startsPlanner) {
            QTRY_VERIFY_WITH_TIMEOUT(ChannelAnswers(data.folder()), 20000);
            QTest::qWait(2000);
            QCOMPARE(PlannersOf(data.appData()).size(), 1);
            qint64 pid = 0;
            QVERIFY(InstanceChannel::AskRunningInstanceToExit(
                InstanceChannel::ChannelName(data.folder()), &pid));
            QTRY_VERIFY_WITH_TIMEOUT(PlannersOf(data.appData()).isEmpty(), 15000);
        } else {
            QCOMPARE(profile.shown(), restores ? profile.oldPicture() : composed);
            QTest::qWait(1000);
            QVERIFY(PlannersOf(data.appData()).isEmpty());
            QVERIFY(!ChannelAnswers(data.folder()));
        }
        EndPlannersOf(data.appData());
    }

    // A running planner ends through its exit command: dwKiller returns only
    // once its process has ended, and the planner put the user's own picture
    // back itself, in "update" mode too, where dwKiller touches nothing.
    void plannerEndsThroughItsExitCommand_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("update") << QStringList{"update"};
        QTest::newRow("no word") << QStringList{};
    }
    void plannerEndsThroughItsExitCommand()
    {
        QFETCH(QStringList, arguments);
        TempDataFolder data;
        Profile profile(data.appData());
        const QProcessEnvironment env = ProfileEnvironment(data.appData(), "file");
        Program planner(QStringLiteral(DESKWEEK_BIN), {}, env);
        QTRY_VERIFY_WITH_TIMEOUT(profile.shown().endsWith("deskWeek-Modifed.bmp"), 30000);
        // In "update" mode dwKiller sets no picture: the user's own setting on
        // the desktop afterwards is the work of the planner's exit command, and
        // with no word dwKiller leaves it so (never the copy over it).
        QVERIFY(RunKiller(arguments, env) >= 0);
        auto processes = dw::platform::CreateProcessTools();
        QVERIFY(!processes->isRunning(planner.pid()));
        QVERIFY(planner.process().waitForFinished(5000));
        QCOMPARE(planner.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(planner.process().exitCode(), 0);
        QCOMPARE(profile.shown(), profile.folder + "/mine.png");
        QVERIFY(PlannersOf(data.appData()).isEmpty());
    }

    // What was typed a moment before dwKiller asked is in Data.json: the
    // exit command stores it. The planner runs on a private X server and
    // xdotool types into its day editor as a user would.
    void lastTypingIsStored()
    {
        const QString xvfb = QStandardPaths::findExecutable("Xvfb");
        const QString xdotool = QStandardPaths::findExecutable("xdotool");
        QVERIFY2(!xvfb.isEmpty() && !xdotool.isEmpty(), "Xvfb and xdotool are needed");
        QProcess server;
        server.start(xvfb, {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"});
        QVERIFY(server.waitForReadyRead(15000));
        const QByteArray display = ":" + server.readLine().trimmed();
        auto stopServer = qScopeGuard([&] {
            server.terminate();
            server.waitForFinished(5000);
        });
        auto tool = [&](const QStringList& arguments) {
            QProcess run;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("DISPLAY", QString::fromLatin1(display));
            run.setProcessEnvironment(env);
            run.start(xdotool, arguments);
            run.waitForFinished(10000);
            return QString::fromUtf8(run.readAllStandardOutput());
        };

        // The tick of the change detection may store the text first; such a
        // round shows nothing, and another one is made.
        bool shown = false;
        for (int round = 0; round < 3 && !shown; ++round) {
            TempDataFolder data;
            Profile profile(data.appData());
            data.write("Config.ini", dw::test::ConfigWith({"HideOnStart=0", "UseHotKey=0",
                                                           "CheckUpdate=0", "StartWithOS=0"}));
            QProcessEnvironment env = ProfileEnvironment(data.appData(), "file");
            env.insert("QT_QPA_PLATFORM", "xcb");
            env.insert("DISPLAY", QString::fromLatin1(display));
            Program planner(QStringLiteral(DESKWEEK_BIN), {}, env);
            QString window;
            QTRY_VERIFY_WITH_TIMEOUT(
                !(window = tool({"search", "--name", "^deskWeek$"}).section('\n', 0, 0)).isEmpty(),
                20000);
            QTest::qWait(1000); // the window is laid out and drawn
            QMap<QString, int> geometry;
            for (const QString& line : tool({"getwindowgeometry", "--shell", window}).split('\n'))
                geometry.insert(line.section('=', 0, 0), line.section('=', 1).toInt());
            // The day editor fills the right-hand part of the window.
            const int x = geometry["X"] + geometry["WIDTH"] * 7 / 10;
            const int y = geometry["Y"] + geometry["HEIGHT"] * 6 / 10;
            tool({"mousemove", "--sync", QString::number(x), QString::number(y), "click", "1"});
            const QString word = QStringLiteral("typed%1now").arg(round);
            tool({"type", "--delay", "5", word});
            const bool storedBefore = data.read("Data.json").contains(word.toUtf8());
            QVERIFY(RunKiller({"update"}, env) >= 0);
            QVERIFY(planner.process().waitForFinished(5000));
            QCOMPARE(planner.process().exitCode(), 0);
            QVERIFY2(data.read("Data.json").contains(word.toUtf8()), data.read("Data.json"));
            shown = !storedBefore;
        }
        QVERIFY2(shown, "the change detection stored the text first in every round");
    }

    // "update" leaves the desktop to the planner's exit command: with the
    // composed week shown and no planner running, it stays.
    void updateLeavesTheWallpaperAlone()
    {
        TempDataFolder data;
        Profile profile(data.appData());
        profile.writeSetting(profile.folder + "/deskWeek-Modifed.bmp");
        QVERIFY(RunKiller({"update"}, ProfileEnvironment(data.appData(), "file")) >= 0);
        QCOMPARE(profile.shown(), profile.folder + "/deskWeek-Modifed.bmp");
        QVERIFY(RunKiller({"x"}, ProfileEnvironment(data.appData(), "file")) >= 0);
        QCOMPARE(profile.shown(), profile.oldPicture());
    }

    // Only this user's Updaters end; exactly one planner comes back.
    void restartEndsThisUsersUpdatersAndStartsOnePlanner()
    {
        TempDataFolder data;
        Profile profile(data.appData());
        const QProcessEnvironment env = ProfileEnvironment(data.appData(), "file");
        QTemporaryDir bin;
        const QString updater = MakeStandInUpdater(bin);
        Program first(updater, {"600"}, env);
        Program second(updater, {"600"}, env);
        // Another user's Updater (where this test may start one).
        std::unique_ptr<Program> foreign;
        if (::geteuid() == 0 && !QStandardPaths::findExecutable("setpriv").isEmpty())
            foreign = std::make_unique<Program>(
                "setpriv",
                QStringList{"--reuid=nobody", "--regid=nogroup", "--clear-groups", updater, "600"},
                env);
        Program planner(QStringLiteral(DESKWEEK_BIN), {}, env);
        QTRY_VERIFY_WITH_TIMEOUT(ChannelAnswers(data.folder()), 20000);
        if (foreign)
            QTRY_VERIFY(foreign->process().state() == QProcess::Running);

        QVERIFY(RunKiller({"restart"}, env) >= 0);
        QVERIFY(first.process().waitForFinished(5000));
        QVERIFY(second.process().waitForFinished(5000));
        QVERIFY(planner.process().waitForFinished(5000));
        QCOMPARE(planner.process().exitCode(), 0);
        if (foreign) {
            QTest::qWait(500);
            QCOMPARE(foreign->process().state(), QProcess::Running);
        } else {
            qWarning("not root: the other user's Updater is not tried");
        }

        // The planners seen over a few seconds: one, and not the old one.
        QSet<qint64> seen;
        QElapsedTimer watched;
        watched.start();
        while (watched.elapsed() < 5000) {
            seen += PlannersOf(data.appData());
            QTest::qWait(100);
        }
        QCOMPARE(seen.size(), 1);
        QVERIFY(!seen.contains(planner.pid()));
        QTRY_VERIFY_WITH_TIMEOUT(ChannelAnswers(data.folder()), 20000);
        qint64 pid = 0;
        QVERIFY(InstanceChannel::AskRunningInstanceToExit(
            InstanceChannel::ChannelName(data.folder()), &pid));
        QVERIFY(seen.contains(pid));
        QTRY_VERIFY_WITH_TIMEOUT(PlannersOf(data.appData()).isEmpty(), 15000);
    }

    // The periodic restart leaves the composed week on the desktop: the old
    // planner ends as in a takeover, and the desktop never shows the plain
    // picture until the new one has composed again.
    void restartKeepsTheComposedWeekOnTheDesktop()
    {
        TempDataFolder data;
        Profile profile(data.appData());
        const QProcessEnvironment env = ProfileEnvironment(data.appData(), "file");
        auto leftBehind = qScopeGuard([&] { EndPlannersOf(data.appData()); });
        Program planner(QStringLiteral(DESKWEEK_BIN), {}, env);
        QTRY_VERIFY_WITH_TIMEOUT(profile.shown().endsWith("deskWeek-Modifed.bmp"), 30000);

        QProcess killer;
        killer.setProcessEnvironment(env);
        killer.setProcessChannelMode(QProcess::ForwardedChannels);
        killer.start(QStringLiteral(DWKILLER_BIN), {"restart"});
        QVERIFY(killer.waitForStarted());
        QSet<QString> shown;
        QElapsedTimer watched;
        watched.start();
        // Watched until dwKiller is done and the new planner has had time to compose.
        qint64 doneAt = -1;
        while (doneAt < 0 || watched.elapsed() < doneAt + 8000) {
            shown.insert(profile.shown());
            if (doneAt < 0 && killer.state() == QProcess::NotRunning)
                doneAt = watched.elapsed();
            QVERIFY2(watched.elapsed() < 60000, "dwKiller did not end");
            QTest::qWait(20);
        }
        QCOMPARE(killer.exitCode(), 0);
        // Ended while the events ran: waitForFinished would find it gone.
        QTRY_COMPARE_WITH_TIMEOUT(planner.process().state(), QProcess::NotRunning, 5000);
        QCOMPARE(planner.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(planner.process().exitCode(), 0);
        // The composed picture alternates between two names.
        for (const QString& picture : std::as_const(shown))
            QVERIFY2(QFileInfo(picture).fileName().startsWith("deskWeek-Modifed"),
                     qPrintable(picture));
        // The new planner runs; the restart did not end in the user's picture.
        QTRY_VERIFY_WITH_TIMEOUT(ChannelAnswers(data.folder()), 20000);
        QVERIFY(!PlannersOf(data.appData()).contains(planner.pid()));
    }

    // A planner that does not end keeps dwKiller only until its time-out.
    void unresponsivePlannerHoldsTheStopperOnlyUntilItsTimeOut()
    {
        TempDataFolder data;
        Profile profile(data.appData());
        // This test process listens as the planner would, and never ends.
        QLocalServer listener;
        QLocalServer::removeServer(InstanceChannel::ChannelName(data.folder()));
        QVERIFY(listener.listen(InstanceChannel::ChannelName(data.folder())));
        const qint64 took = RunKiller({}, ProfileEnvironment(data.appData(), "file"));
        QVERIFY(took >= 14000);
        QVERIFY2(took < 30000, qPrintable(QString::number(took)));
        QVERIFY(profile.errLog().contains("did not end within"));
        // The desktop showed the user's own picture: it is left so.
        QCOMPARE(profile.shown(), profile.folder + "/mine.png");
    }

    // The GNOME family's desktop through a real dconf store: the planner
    // draws the week there, dwKiller stops it and the user's picture is back.
    void restoresThroughDconf()
    {
        dw::test::PrivateDesktopSession session;
        QVERIFY(session.isValid());
        const QString gsettings = QStandardPaths::findExecutable("gsettings");
        QVERIFY2(!gsettings.isEmpty(), "gsettings is missing");
        QString error;
        QVERIFY2(session.startBus(&error), qPrintable(error));
        const QString appData = session.path("AppData");
        Profile profile(appData);
        auto shown = [&] {
            bool ok = false;
            return QString::fromUtf8(
                       dw::test::PrivateDesktopSession::run(
                           gsettings, {"get", "org.gnome.desktop.background", "picture-uri"}, &ok))
                .trimmed();
        };
        auto uri = [](const QString& path) -> QString {
            return "'" + QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded) + "'";
        };
        bool ok = false;
        dw::test::PrivateDesktopSession::run(
            gsettings,
            {"set", "org.gnome.desktop.background", "picture-uri",
             QUrl::fromLocalFile(profile.folder + "/mine.png").toString(QUrl::FullyEncoded)},
            &ok);
        QVERIFY(ok);
        const QProcessEnvironment env = ProfileEnvironment(appData, "gnome");
        Program planner(QStringLiteral(DESKWEEK_BIN), {}, env);
        QTRY_VERIFY2_WITH_TIMEOUT(shown().contains("deskWeek-Modifed.bmp"),
                                  qPrintable(shown() + " " + profile.errLog()), 30000);
        QVERIFY(RunKiller({}, env) >= 0);
        QVERIFY(planner.process().waitForFinished(5000));
        QCOMPARE(shown(), uri(profile.folder + "/mine.png"));
        // Without a planner, too: the composed week left on the desktop (as
        // after a crash) gives way to the setting the planner saved.
        dw::test::PrivateDesktopSession::run(
            gsettings,
            {"set", "org.gnome.desktop.background", "picture-uri",
             QUrl::fromLocalFile(profile.folder + "/deskWeek-Modifed.bmp")
                 .toString(QUrl::FullyEncoded)},
            &ok);
        QVERIFY(ok);
        QVERIFY(RunKiller({}, env) >= 0);
        QCOMPARE(shown(), uri(profile.folder + "/mine.png"));
    }
};

QTEST_GUILESS_MAIN(TestDwKiller)
#include "TestDwKiller.moc"
