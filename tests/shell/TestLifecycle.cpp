#include "ConfigLines.h"
#include "TempDataFolder.h"
#include "common/Clock.h"
#include "settings/TSettings.h"
#include "shell/TfmMain.h"
#include "store/TDeskWeek.h"
#include "sync/SyncPort.h"
#include "wallpaper/DrawState.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QLineEdit>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <cstdio>

using dw::TfmMain;
using dw::test::ConfigWith;
using dw::test::TempDataFolder;

namespace {

// A private XDG_CONFIG_HOME so the autostart entry never lands in the real one.
class TempConfigHome
{
public:
    TempConfigHome() { qputenv("XDG_CONFIG_HOME", m_dir.path().toUtf8()); }
    ~TempConfigHome() { qunsetenv("XDG_CONFIG_HOME"); }
    QString autostartFile() const { return m_dir.filePath("autostart/deskWeek.desktop"); }

private:
    QTemporaryDir m_dir;
};

// A stand-in dwKiller beside the test program that records its arguments in
// killer-args.txt of the data folder; removed again with the object. Other
// test programs of this folder may start it too; only a start from this
// process (which sets DESKWEEK_STAND_IN_RECORD) records.
class RecordingKiller
{
public:
    explicit RecordingKiller(const TempDataFolder& data)
        : m_path(QDir(QCoreApplication::applicationDirPath()).filePath("dwKiller"))
    {
        QFile script(m_path);
        m_placed = script.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                   script.write("#!/bin/sh\n[ \"$DESKWEEK_STAND_IN_RECORD\" = 1 ] || exit 0\n"
                                "printf '%s' \"$*\" > \"" +
                                data.file("killer-args.txt").toUtf8() + "\"\n") > 0;
        script.close();
        m_placed = m_placed && QFile::setPermissions(m_path, QFile::ReadOwner | QFile::WriteOwner |
                                                                 QFile::ExeOwner);
    }
    ~RecordingKiller() { QFile::remove(m_path); }
    bool placed() const { return m_placed; }

private:
    QString m_path;
    bool m_placed = false;
};

} // namespace

class TestLifecycle : public QObject
{
    Q_OBJECT

private slots:
    void firstStartCreatesTheDefaultFiles()
    {
        TempDataFolder data(false);
        TempConfigHome config;
        const QDateTime now({2026, 12, 15}, {10, 30, 15});
        dw::Clock::pin(now);
        // The first-run dialog and the wallpaper backup are the main window's tests.
        QStringList steps;
        TfmMain::Services services;
        services.firstRunDialog = [&](dw::TSettings&) { steps << "dialog"; };
        services.backUpWallpaper = [&] { steps << "BackUpWpp"; };
        TfmMain main(services);
        dw::Clock::reset();

        QVERIFY(main.firstRun());
        QCOMPARE(steps, QStringList({"dialog", "BackUpWpp"}));
        QVERIFY(QFileInfo(data.file("Wpp")).isDir());
        // The folder with the sync key and the texts is the user's alone.
        const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                QFileDevice::WriteOther | QFileDevice::ExeOther;
        for (const QString& path : {data.folder(), data.file("Config.ini"), data.file("Data.json")})
            QVERIFY2(!(QFile::permissions(path) & others), qPrintable(path));
        QCOMPARE(data.read("Data.json"), dw::TDeskWeek::DefaultDocumentBytes());
        QCOMPARE(data.read("Config.ini"), ConfigWith({}, now));
        QVERIFY(data.read("Config.ini").contains("WppDateToChange=01.09.2046 10:30:15\r\n"));
        // A first start shows the window even though the new file says HideOnStart.
        QVERIFY(main.showOnStart());
        QVERIFY(QFileInfo::exists(config.autostartFile())); // StartWithOS=true
        QCOMPARE(main.headerCaption(), QStringLiteral("    DeskWeek 3.0.3"));
    }

    void laterStartKeepsTheFiles()
    {
        TempDataFolder data;
        TempConfigHome config;
        data.write("Config.ini", ConfigWith({"StartWithOS=0", "CheckUpdate=0"}));
        data.write("Data.json", "{\"note\":\"mine\"}\r\n");
        TfmMain main;
        QVERIFY(!main.firstRun());
        QVERIFY(!main.showOnStart()); // HideOnStart=-1 on a later start
        QCOMPARE(main.store().text("note"), QStringLiteral("mine"));
        QCOMPARE(data.read("Data.json"), QByteArray("{\"note\":\"mine\"}\r\n"));
        QVERIFY(!QFileInfo::exists(config.autostartFile()));
    }

    void hideOnStartOffShowsTheWindow()
    {
        TempDataFolder data;
        TempConfigHome config;
        data.write("Config.ini", ConfigWith({"HideOnStart=0", "StartWithOS=0", "CheckUpdate=0"}));
        TfmMain main;
        QVERIFY(main.showOnStart());
    }

    void timersAreEnabledAtTheEndOfStartUp()
    {
        TempDataFolder data;
        TempConfigHome config;
        data.write("Config.ini", ConfigWith({"StartWithOS=0", "CheckUpdate=0"}));
        TfmMain main;
        const QList<std::pair<QTimer*, int>> periodic = {{&main.session().tPostData, 1000},
                                                         {&main.session().tWppChange, 60000},
                                                         {&main.session().tCheckData, 3000},
                                                         {&main.session().tRestart, 7000000}};
        for (auto [timer, interval] : periodic) {
            QVERIFY(timer->isActive());
            QCOMPARE(timer->interval(), interval);
        }
        QVERIFY(!main.session().tFixHalt.isActive());
        QCOMPARE(main.session().tFixHalt.interval(), 5000);

        main.StopAllTimers(); // suspend
        for (auto [timer, interval] : periodic)
            QVERIFY(!timer->isActive());
        main.GoAllTimers(); // resume
        for (auto [timer, interval] : periodic)
            QVERIFY(timer->isActive());
    }

    void exitWaitsForTheCompositionThenRestores()
    {
        TempDataFolder data;
        TempConfigHome config;
        data.write("Config.ini", ConfigWith({"StartWithOS=0", "CheckUpdate=0"}));
        data.write("WppOld.bmp", "BM");
        TfmMain main;
        QStringList restored;
        connect(&main, &TfmMain::restoreUserWallpaper, this,
                [&](const QString& path) { restored << path; });
        QSignalSpy quitSpy(QCoreApplication::instance(), &QCoreApplication::aboutToQuit);

        dw::DrawIdle = false; // a composition is running
        bool restoredWhileDrawing = true;
        bool timersOffWhileDrawing = false;
        QTimer::singleShot(100, this, [&] {
            restoredWhileDrawing = !restored.isEmpty();
            timersOffWhileDrawing =
                !main.session().tPostData.isActive() && !main.session().tCheckData.isActive() &&
                !main.session().tWppChange.isActive() && !main.session().tRestart.isActive();
            main.DrawTerm();
        });
        main.CloceMenuClick();

        QVERIFY(!restoredWhileDrawing);
        QVERIFY(timersOffWhileDrawing);
        QCOMPARE(restored, QStringList{data.file("WppOld.bmp")});
        // No timer comes back after the exit command, even on a resume.
        main.GoAllTimers();
        QVERIFY(!main.session().tCheckData.isActive());
    }

    // A composition that does not end (a text of megabytes once took
    // minutes) holds the exit command no longer than its bound: the user's
    // own picture still goes back and the program ends.
    void exitDoesNotWaitForACompositionThatDoesNotEnd()
    {
        TempDataFolder data;
        TempConfigHome config;
        data.write("Config.ini", ConfigWith({"StartWithOS=0", "CheckUpdate=0"}));
        TfmMain main;
        QSignalSpy restore(&main, &TfmMain::restoreUserWallpaper);
        dw::DrawIdle = false; // a composition is running, and no end comes
        auto idleAgain = qScopeGuard([] { dw::DrawIdle = true; });
        main.CloceMenuClick();
        QCOMPARE(restore.count(), 1);
        QVERIFY(!dw::DrawIdle); // the exit went on without it
    }

    // The desktop's saved setting goes back even without a copy of the
    // picture; the restore itself decides whether there is anything to do.
    void exitWithoutSavedPictureStillAsksForTheRestore()
    {
        TempDataFolder data;
        TempConfigHome config;
        data.write("Config.ini", ConfigWith({"StartWithOS=0", "CheckUpdate=0"}));
        TfmMain main;
        QSignalSpy restore(&main, &TfmMain::restoreUserWallpaper);
        main.CloceMenuClick();
        QCOMPARE(restore.count(), 1);
    }

    // A newer instance takes over while the first-run dialog is open: the
    // rest of start-up never runs.
    void takeoverInTheFirstRunDialogStopsStartUp()
    {
        TempDataFolder data;
        TempConfigHome config;
        bool takenOver = false;
        bool backedUp = false;
        bool syncCreated = false;
        TfmMain::Services services;
        services.firstRunDialog = [&](dw::TSettings&) { takenOver = true; };
        services.endRequested = [&] { return takenOver; };
        services.backUpWallpaper = [&] { backedUp = true; };
        services.createSyncClient = [&](dw::TDeskWeek&, dw::TSettings&) {
            syncCreated = true;
            return std::unique_ptr<dw::SyncPort>();
        };
        TfmMain main(services);
        QVERIFY(main.firstRun());
        QVERIFY(!backedUp);
        QVERIFY(!syncCreated);
        for (QTimer* timer : {&main.session().tPostData, &main.session().tCheckData,
                              &main.session().tWppChange, &main.session().tRestart})
            QVERIFY(!timer->isActive());
        QVERIFY(!QFileInfo::exists(config.autostartFile()));
    }

    // A takeover waits for a running composition like the exit command, but
    // leaves the week on the desktop for the newcomer.
    void takeoverWaitsForTheCompositionAndKeepsTheDesktop()
    {
        TempDataFolder data;
        TempConfigHome config;
        data.write("Config.ini", ConfigWith({"StartWithOS=0", "CheckUpdate=0"}));
        data.write("WppOld.bmp", "BM");
        TfmMain main;
        QSignalSpy restore(&main, &TfmMain::restoreUserWallpaper);
        dw::DrawIdle = false; // a composition is running
        bool endedWhileDrawing = false;
        QTimer::singleShot(100, this, [&] {
            endedWhileDrawing =
                !main.session().tPostData.isActive() && !main.session().tCheckData.isActive();
            main.DrawTerm();
        });
        main.EndOnTakeover();
        QVERIFY(dw::DrawIdle);
        QVERIFY(endedWhileDrawing);
        QCOMPARE(restore.count(), 0);
        main.GoAllTimers();
        QVERIFY(!main.session().tPostData.isActive());
    }

    // Without dwKiller the restart is not attempted: nobody would start the
    // planner again. It is logged once, and the safety net never fires.
    void restartWithoutDwKillerIsNotAttempted()
    {
        TempDataFolder data;
        TempConfigHome config;
        data.write("Config.ini", ConfigWith({"StartWithOS=0", "CheckUpdate=0"}));
        QFile::remove(QDir(QCoreApplication::applicationDirPath()).filePath("dwKiller"));
        TfmMain main;
        for (int tick = 0; tick < 3; ++tick) {
            QVERIFY(QMetaObject::invokeMethod(&main, "tRestartTimer"));
            QVERIFY(!main.session().tFixHalt.isActive());
        }
        QCOMPARE(data.read("ErrLog.txt").count("periodic restart is not attempted"), 1);
    }

    void restartHandsOverToDwKiller()
    {
        TempDataFolder data;
        TempConfigHome config;
        data.write("Config.ini", ConfigWith({"StartWithOS=0", "CheckUpdate=0"}));
        const RecordingKiller killer(data);
        QVERIFY(killer.placed());
        TfmMain main;
        QVERIFY(QMetaObject::invokeMethod(&main, "tRestartTimer"));
        QVERIFY(main.session().tFixHalt.isActive());
        QTRY_COMPARE(data.read("killer-args.txt"), QByteArray("restart"));
    }

    // The restart waits while the planner is in use (a window shown, or input
    // within the last five minutes) and comes at the first quiet check.
    void restartWaitsForAQuietMoment_data()
    {
        QTest::addColumn<bool>("shown");
        QTest::addColumn<int>("usedSecondsAgo"); // -1: never used
        QTest::addColumn<bool>("restartsAtOnce");
        QTest::newRow("window shown, never used") << true << -1 << false;
        QTest::newRow("hidden, used 2 minutes ago") << false << 120 << false;
        QTest::newRow("hidden, used 4:59 ago") << false << 299 << false;
        QTest::newRow("hidden, used 5 minutes ago") << false << 300 << true;
        QTest::newRow("hidden, never used") << false << -1 << true;
    }
    void restartWaitsForAQuietMoment()
    {
        QFETCH(bool, shown);
        QFETCH(int, usedSecondsAgo);
        QFETCH(bool, restartsAtOnce);
        TempDataFolder data;
        TempConfigHome config;
        data.write("Config.ini", ConfigWith({"StartWithOS=0", "CheckUpdate=0"}));
        const RecordingKiller killer(data);
        QVERIFY(killer.placed());
        const QString record = data.file("killer-args.txt");
        auto resetClock = qScopeGuard([] { dw::Clock::reset(); });
        const QDateTime start({2026, 12, 15}, {10, 0});
        dw::Clock::pin(start);
        TfmMain main;
        if (usedSecondsAgo >= 0)
            QTest::keyClick(main.view().searchBox(), Qt::Key_A);
        if (shown) {
            main.show();
            QVERIFY(QTest::qWaitForWindowExposed(&main));
        }
        dw::Clock::pin(start.addSecs(qMax(usedSecondsAgo, 0)));
        QVERIFY(QMetaObject::invokeMethod(&main, "tRestartTimer"));
        if (!restartsAtOnce) {
            QVERIFY(!main.session().tFixHalt.isActive());
            QVERIFY(main.session().tRestart.isActive());
            QCOMPARE(main.session().tRestart.interval(), 60000);
            QTest::qWait(300);
            QVERIFY(!QFileInfo::exists(record));
            // The quiet moment: the window away, five minutes without input.
            main.hide();
            dw::Clock::pin(start.addSecs(qMax(usedSecondsAgo, 0) + 300));
            QVERIFY(QMetaObject::invokeMethod(&main, "tRestartTimer"));
        }
        QVERIFY(main.session().tFixHalt.isActive());
        QCOMPARE(main.session().tRestart.interval(), 7000000);
        QTRY_COMPARE(data.read("killer-args.txt"), QByteArray("restart"));
    }

    // The safety net after a restart request never ends the planner: run in a
    // child process, which must get past it.
    void restartSafetyNetKeepsThePlannerRunning()
    {
        if (qEnvironmentVariableIsSet("DESKWEEK_SAFETY_NET_CHILD")) {
            TempDataFolder data;
            TempConfigHome config;
            data.write("Config.ini", ConfigWith({"StartWithOS=0", "CheckUpdate=0"}));
            TfmMain main;
            QVERIFY(QMetaObject::invokeMethod(&main, "tFixHaltTimer"));
            QVERIFY(data.read("ErrLog.txt").contains("tFixHaltTimer: "));
            std::printf("planner still running\n");
            std::fflush(stdout);
            return;
        }
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DESKWEEK_SAFETY_NET_CHILD", "1");
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(),
                    {"restartSafetyNetKeepsThePlannerRunning"});
        QVERIFY(child.waitForFinished(60000));
        const QByteArray out = child.readAllStandardOutput();
        QVERIFY2(out.contains("planner still running"), out.constData());
        QCOMPARE(child.exitCode(), 0);
    }

    void checkUpdateStartsTheUpdater_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<bool>("started");
        QTest::newRow("on") << "CheckUpdate=-1" << true;
        QTest::newRow("off") << "CheckUpdate=0" << false;
    }
    void checkUpdateStartsTheUpdater()
    {
        QFETCH(QString, setting);
        QFETCH(bool, started);
        TempDataFolder data;
        TempConfigHome config;
        data.write("Config.ini", ConfigWith({"StartWithOS=0", setting}));
        // A stand-in Updater beside the test program records its arguments.
        const QString updater = QDir(QCoreApplication::applicationDirPath()).filePath("Updater");
        const QString record = data.file("updater-args.txt");
        {
            QFile script(updater);
            QVERIFY(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
            script.write("#!/bin/sh\n[ \"$DESKWEEK_STAND_IN_RECORD\" = 1 ] || exit 0\n"
                         "printf '%s|' \"$@\" > \"" +
                         record.toUtf8() + ".tmp\" && mv \"" + record.toUtf8() + ".tmp\" \"" +
                         record.toUtf8() + "\"\n");
        }
        QFile::setPermissions(updater, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        {
            TfmMain main;
            if (started) {
                QTRY_VERIFY(QFileInfo::exists(record));
                QFile f(record);
                QVERIFY(f.open(QIODevice::ReadOnly));
                QCOMPARE(f.readAll(), QByteArray(DESKWEEK_UPDATE_URL "/apps|DeskWeek|3.0.3|"));
            } else {
                QTest::qWait(300);
                QVERIFY(!QFileInfo::exists(record));
            }
        }
        QFile::remove(updater);
    }

    void missingUpdaterIsLogged()
    {
        TempDataFolder data;
        TempConfigHome config;
        data.write("Config.ini", ConfigWith({"StartWithOS=0", "CheckUpdate=-1"}));
        QFile::remove(QDir(QCoreApplication::applicationDirPath()).filePath("Updater"));
        TfmMain main;
        QVERIFY(data.read("ErrLog.txt").contains("CheckUpdate: "));
    }

    void existingAutostartEntryStaysWhenTurnedOff()
    {
        TempDataFolder data;
        TempConfigHome config;
        data.write("Config.ini", ConfigWith({"CheckUpdate=0"}));
        {
            TfmMain first;
        }
        QVERIFY(QFileInfo::exists(config.autostartFile()));
        data.write("Config.ini", ConfigWith({"CheckUpdate=0", "StartWithOS=0"}));
        TfmMain second;
        QVERIFY(QFileInfo::exists(config.autostartFile()));
    }

    void unreadablePlanIsSetAsideAndReported()
    {
        TempDataFolder data;
        TempConfigHome config;
        data.write("Config.ini", ConfigWith({"StartWithOS=0", "CheckUpdate=0"}));
        data.write("Data.json", "{broken");
        TfmMain main;
        QVERIFY(main.startupNotice().contains("Data.json.unreadable-"));
        QCOMPARE(main.store().text("ver"), QStringLiteral("HTML"));
    }
};

int main(int argc, char* argv[])
{
    // The stand-in programs record only what this process starts.
    qputenv("DESKWEEK_STAND_IN_RECORD", "1");
    QApplication app(argc, argv);
    TestLifecycle test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "TestLifecycle.moc"
