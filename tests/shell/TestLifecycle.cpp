#include "../wallpaper/HeldComposition.h"
#include "ConfigLines.h"
#include "MainWindowFixture.h"
#include "TempDataFolder.h"
#include "WidgetLookup.h"
#include "common/Clock.h"
#include "options/OptionsPage.h"
#include "platform/GlobalHotkeys.h"
#include "platform/PowerEvents.h"
#include "settings/PlannerSettings.h"
#include "shell/MainWindow.h"
#include "shell/OptionsSetup.h"
#include "store/PlanStore.h"
#include "sync/SyncPort.h"
#include "wallpaper/WallpaperService.h"

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <cstdio>

using dw::MainWindow;
using dw::test::Child;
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

// Power events the test sends itself.
class FakePowerEvents final : public dw::platform::PowerEvents
{
public:
    bool isAvailable() const override { return true; }
    QString unavailableReason() const override { return {}; }
};

// Global hotkeys that record what the planner asks of them. The first
// `heldFor` registrations find a combination another program holds.
class RecordingHotkeys final : public dw::platform::GlobalHotkeys
{
public:
    RecordingHotkeys(QStringList* calls, int heldFor) : m_calls(calls), m_heldFor(heldFor) {}
    QString name() const override { return QStringLiteral("recording"); }
    QStringList registerAll(const QList<dw::platform::HotkeyBinding>&) override
    {
        *m_calls << QStringLiteral("register");
        m_held = m_heldFor-- > 0;
        return m_held ? QStringList{QStringLiteral("Ctrl+9: занята другой программой")}
                      : QStringList();
    }
    void unregisterAll() override { *m_calls << QStringLiteral("unregister"); }
    void releaseAtExit() override { *m_calls << QStringLiteral("release"); }
    bool heldElsewhere() const override { return m_held; }

private:
    QStringList* m_calls;
    int m_heldFor;
    bool m_held = false;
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
        MainWindow::Services services;
        services.firstRunDialog = [&](dw::PlannerSettings&) { steps << "dialog"; };
        services.backUpWallpaper = [&] { steps << "BackUpWpp"; };
        MainWindow main(services);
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
        QCOMPARE(data.read("Data.json"), dw::PlanStore::DefaultDocumentBytes());
        QCOMPARE(data.read("Config.ini"), ConfigWith({}, now));
        QVERIFY(data.read("Config.ini").contains("WppDateToChange=01.09.2046 10:30:15\r\n"));
        // A first start shows the window even though the new file says HideOnStart.
        QVERIFY(main.showOnStart());
        QVERIFY(QFileInfo::exists(config.autostartFile())); // StartWithOS=true
        QCOMPARE(main.headerCaption(), QStringLiteral("    DeskWeek 3.0.3"));
    }

    // The blocks chosen in the first-run dialog are what the desktop shows
    // from the start: declined, nothing is composed.
    void firstRunChoiceOfTheBlocksIsDrawn_data()
    {
        QTest::addColumn<bool>("blocks");
        QTest::newRow("blocks declined") << false;
        QTest::newRow("blocks chosen") << true;
    }

    void firstRunChoiceOfTheBlocksIsDrawn()
    {
        QFETCH(bool, blocks);
        TempDataFolder data(false);
        TempConfigHome config;
        MainWindow::Services services;
        services.firstRunDialog = [blocks](dw::PlannerSettings& settings) {
            settings.SetShowBloks(blocks);
        };
        services.backUpWallpaper = [] {};
        MainWindow main(services);
        dw::WallpaperService& wallpaper = main.session().wallpaper();
        QCOMPARE(wallpaper.blocksShown(), blocks);
        QCOMPARE(wallpaper.compositionsStarted(), blocks ? 1 : 0);
        QVERIFY(wallpaper.waitForComposition(std::chrono::seconds(60)));
    }

    void laterStartKeepsTheFiles()
    {
        TempDataFolder data;
        TempConfigHome config;
        data.write("Config.ini", ConfigWith({"StartWithOS=0", "CheckUpdate=0"}));
        data.write("Data.json", "{\"note\":\"mine\"}\r\n");
        MainWindow main;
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
        MainWindow main;
        QVERIFY(main.showOnStart());
    }

    // Suspend stops the timers; resume starts them again and has the sync
    // client try the server at once rather than after the wait it was in.
    void resumeRestartsTheTimersAndTriesTheServerAtOnce()
    {
        TempDataFolder data;
        TempConfigHome config;
        data.write("Config.ini", ConfigWith({"StartWithOS=0", "CheckUpdate=0"}));
        auto sync = std::make_shared<dw::test::RecordingSyncPort::Shared>();
        sync->connected = false;
        dw::platform::PowerEvents* power = nullptr;
        MainWindow::Services services;
        services.createSyncClient = [&](dw::PlanStore&, dw::PlannerSettings&) {
            return std::make_unique<dw::test::RecordingSyncPort>(sync);
        };
        services.createPowerEvents = [&]() -> std::unique_ptr<dw::platform::PowerEvents> {
            auto events = std::make_unique<FakePowerEvents>();
            power = events.get();
            return events;
        };
        MainWindow main(services);
        QVERIFY(power);
        emit power->suspending();
        QVERIFY(!main.session().tPostData.isActive());
        QCOMPARE(sync->reconnectsNow, 0);
        emit power->resumed();
        QVERIFY(main.session().tPostData.isActive());
        QCOMPARE(sync->reconnectsNow, 1);
    }

    void timersAreEnabledAtTheEndOfStartUp()
    {
        TempDataFolder data;
        TempConfigHome config;
        data.write("Config.ini", ConfigWith({"StartWithOS=0", "CheckUpdate=0"}));
        MainWindow main;
        const QList<std::pair<QTimer*, int>> periodic = {{&main.session().tPostData, 1000},
                                                         {&main.session().tWppChange, 60000},
                                                         {&main.session().tRestart, 7000000}};
        dw::WallpaperService& wallpaper = main.session().wallpaper();
        for (auto [timer, interval] : periodic) {
            QVERIFY(timer->isActive());
            QCOMPARE(timer->interval(), interval);
        }
        QVERIFY(wallpaper.active());
        QVERIFY(!main.session().tFixHalt.isActive());
        QCOMPARE(main.session().tFixHalt.interval(), 5000);

        main.StopAllTimers(); // suspend
        for (auto [timer, interval] : periodic)
            QVERIFY(!timer->isActive());
        QVERIFY(!wallpaper.active());
        main.GoAllTimers(); // resume
        for (auto [timer, interval] : periodic)
            QVERIFY(timer->isActive());
        QVERIFY(wallpaper.active());
    }

    void exitWaitsForTheCompositionThenRestores()
    {
        TempDataFolder data;
        TempConfigHome config;
        data.write("Config.ini", ConfigWith({"StartWithOS=0", "CheckUpdate=0"}));
        data.write("WppOld.bmp", "BM");
        MainWindow main;
        QStringList restored;
        connect(&main, &MainWindow::restoreUserWallpaper, this,
                [&](const QString& path) { restored << path; });
        QSignalSpy quitSpy(QCoreApplication::instance(), &QCoreApplication::aboutToQuit);

        dw::WallpaperService& wallpaper = main.session().wallpaper();
        dw::test::HeldComposition running(wallpaper);
        bool restoredWhileDrawing = true;
        bool timersOffWhileDrawing = false;
        QTimer::singleShot(100, this, [&] {
            restoredWhileDrawing = !restored.isEmpty();
            timersOffWhileDrawing = !main.session().tPostData.isActive() && !wallpaper.active() &&
                                    !main.session().tWppChange.isActive() &&
                                    !main.session().tRestart.isActive();
            running.release();
        });
        main.ExitPlanner();

        QVERIFY(!restoredWhileDrawing);
        QVERIFY(timersOffWhileDrawing);
        QVERIFY(wallpaper.idle());
        QCOMPARE(restored, QStringList{data.file("WppOld.bmp")});
        // Nothing comes back after the exit command, even on a resume.
        main.GoAllTimers();
        QVERIFY(!wallpaper.active());
        QVERIFY(!main.session().tPostData.isActive());
    }

    // A composition that does not end (a text of megabytes once took
    // minutes) holds the exit command no longer than its bound: the user's
    // own picture still goes back and the program ends.
    void exitDoesNotWaitForACompositionThatDoesNotEnd()
    {
        TempDataFolder data;
        TempConfigHome config;
        data.write("Config.ini", ConfigWith({"StartWithOS=0", "CheckUpdate=0"}));
        MainWindow main;
        QSignalSpy restore(&main, &MainWindow::restoreUserWallpaper);
        dw::test::HeldComposition running(main.session().wallpaper()); // no end comes
        main.ExitPlanner();
        QCOMPARE(restore.count(), 1);
        QVERIFY(!main.session().wallpaper().idle()); // the exit went on without it
    }

    // The desktop's saved setting goes back even without a copy of the
    // picture; the restore itself decides whether there is anything to do.
    void exitWithoutSavedPictureStillAsksForTheRestore()
    {
        TempDataFolder data;
        TempConfigHome config;
        data.write("Config.ini", ConfigWith({"StartWithOS=0", "CheckUpdate=0"}));
        MainWindow main;
        QSignalSpy restore(&main, &MainWindow::restoreUserWallpaper);
        main.ExitPlanner();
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
        MainWindow::Services services;
        services.firstRunDialog = [&](dw::PlannerSettings&) { takenOver = true; };
        services.endRequested = [&] { return takenOver; };
        services.backUpWallpaper = [&] { backedUp = true; };
        services.createSyncClient = [&](dw::PlanStore&, dw::PlannerSettings&) {
            syncCreated = true;
            return std::unique_ptr<dw::SyncPort>();
        };
        MainWindow main(services);
        QVERIFY(main.firstRun());
        QVERIFY(!backedUp);
        QVERIFY(!syncCreated);
        for (QTimer* timer :
             {&main.session().tPostData, &main.session().tWppChange, &main.session().tRestart})
            QVERIFY(!timer->isActive());
        QVERIFY(!main.session().wallpaper().active());
        QCOMPARE(main.session().wallpaper().compositionsStarted(), 0);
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
        MainWindow main;
        QSignalSpy restore(&main, &MainWindow::restoreUserWallpaper);
        dw::WallpaperService& wallpaper = main.session().wallpaper();
        dw::test::HeldComposition running(wallpaper);
        bool endedWhileDrawing = false;
        QTimer::singleShot(100, this, [&] {
            endedWhileDrawing = !main.session().tPostData.isActive() && !wallpaper.active();
            running.release();
        });
        main.EndOnTakeover();
        QVERIFY(wallpaper.idle());
        QVERIFY(endedWhileDrawing);
        QCOMPARE(restore.count(), 0);
        main.GoAllTimers();
        QVERIFY(!main.session().tPostData.isActive());
    }

    // A takeover frees the keys as its first step, before it waits for a
    // running composition: the newcomer grabs them meanwhile.
    void takeoverReleasesTheKeysBeforeItWaits()
    {
        TempDataFolder data;
        TempConfigHome config;
        data.write("Config.ini", ConfigWith({"StartWithOS=0", "CheckUpdate=0"}));
        QStringList calls;
        MainWindow::Services services;
        services.createHotkeys = [&calls] { return std::make_unique<RecordingHotkeys>(&calls, 0); };
        MainWindow main(services);
        QCOMPARE(calls, QStringList{"register"});
        dw::test::HeldComposition running(main.session().wallpaper());
        QStringList whileDrawing;
        QTimer::singleShot(100, this, [&] {
            whileDrawing = calls;
            running.release();
        });
        main.EndOnTakeover();
        QCOMPARE(whileDrawing, (QStringList{"register", "release"}));
    }

    // A combination another program holds is tried again for a while: the
    // older planner of a takeover lets its keys go a moment later. What is
    // still held at the end is logged, once.
    void keysHeldElsewhereAreTriedAgain_data()
    {
        QTest::addColumn<int>("heldFor"); // registrations that find a key held
        QTest::addColumn<bool>("takenInTheEnd");
        QTest::newRow("freed after three tries") << 3 << true;
        QTest::newRow("held for good") << 1000 << false;
    }
    void keysHeldElsewhereAreTriedAgain()
    {
        QFETCH(int, heldFor);
        QFETCH(bool, takenInTheEnd);
        TempDataFolder data;
        TempConfigHome config;
        data.write("Config.ini", ConfigWith({"StartWithOS=0", "CheckUpdate=0"}));
        QStringList calls;
        MainWindow::Services services;
        services.createHotkeys = [&calls, heldFor] {
            return std::make_unique<RecordingHotkeys>(&calls, heldFor);
        };
        MainWindow main(services);
        QSignalSpy told(&main.session(), &dw::PlannerSession::hotkeyProblemsChanged);
        QCOMPARE(main.session().hotkeyProblems().size(), 1);
        QVERIFY(!data.read("ErrLog.txt").contains("RegisterHotKeys"));
        const int wait = dw::PlannerSession::kHotkeyRetryForMs + 5000;
        if (takenInTheEnd) {
            QTRY_VERIFY_WITH_TIMEOUT(main.session().hotkeyProblems().isEmpty(), wait);
            QCOMPARE(int(calls.count("register")), 4);
            QVERIFY(told.last().at(0).toStringList().isEmpty());
            QVERIFY(!data.read("ErrLog.txt").contains("RegisterHotKeys"));
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(data.read("ErrLog.txt").contains("RegisterHotKeys"), wait);
            const int tries = int(calls.count("register"));
            QTest::qWait(3 * dw::PlannerSession::kHotkeyRetryMs);
            QCOMPARE(int(calls.count("register")), tries); // no more tries
            QCOMPARE(int(data.read("ErrLog.txt").count("занята другой программой")), 1);
            QCOMPARE(main.session().hotkeyProblems().size(), 1);
        }
    }

    // Without dwKiller the restart is not attempted: nobody would start the
    // planner again. It is logged once, and the safety net never fires.
    void restartWithoutDwKillerIsNotAttempted()
    {
        TempDataFolder data;
        TempConfigHome config;
        data.write("Config.ini", ConfigWith({"StartWithOS=0", "CheckUpdate=0"}));
        QFile::remove(QDir(QCoreApplication::applicationDirPath()).filePath("dwKiller"));
        MainWindow main;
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
        MainWindow main;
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
        MainWindow main;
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
            MainWindow main;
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
            MainWindow main;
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
        MainWindow main;
        QVERIFY(data.read("ErrLog.txt").contains("CheckUpdate: "));
    }

    // A start with StartWithOS=0 removes the entry this planner wrote; another
    // program's entry of the same name stays.
    void startWithoutAutostartRemovesOnlyTheOwnEntry()
    {
        TempDataFolder data;
        TempConfigHome config;
        data.write("Config.ini", ConfigWith({"CheckUpdate=0"}));
        {
            MainWindow first;
        }
        QVERIFY(QFileInfo::exists(config.autostartFile()));
        data.write("Config.ini", ConfigWith({"CheckUpdate=0", "StartWithOS=0"}));
        {
            MainWindow second;
        }
        QVERIFY(!QFileInfo::exists(config.autostartFile()));

        const QByteArray foreign = "[Desktop Entry]\nType=Application\nExec=/usr/bin/other\n";
        QFile file(config.autostartFile());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(foreign);
        file.close();
        MainWindow third;
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), foreign);
        QVERIFY(!data.read("ErrLog.txt").contains("StartUp"));
    }

    // OK on the options page adds or removes the entry at once, both ways.
    void autostartFollowsTheCheckBoxOnOK()
    {
        TempDataFolder data;
        TempConfigHome config;
        data.write("Config.ini", ConfigWith({"CheckUpdate=0", "StartWithOS=0"}));
        MainWindow main;
        dw::OptionsSetup options(main, {});
        dw::OptionsPage& page = options.frame();
        QVERIFY(!QFileInfo::exists(config.autostartFile()));
        for (const bool on : {true, false, true}) {
            page.LoadSettings();
            Child<QCheckBox>(page, "cbAutorun")->setChecked(on);
            page.btCloseClick();
            QCOMPARE(QFileInfo::exists(config.autostartFile()), on);
            QCOMPARE(main.settings().StartWithOS(), on);
        }
    }

    // "Применить" on the options page while a composition runs: the picture
    // is set once it has ended, not under it.
    void applyWaitsForTheRunningComposition()
    {
        TempDataFolder data;
        TempConfigHome config;
        data.write("Config.ini", ConfigWith({"StartWithOS=0", "CheckUpdate=0", "ShowBloks=0"}));
        QVERIFY(QDir().mkpath(data.file("Wpp")));
        QImage picture(40, 30, QImage::Format_RGB32);
        picture.fill(QColor(20, 60, 200));
        QVERIFY(picture.save(data.file("Wpp/sea.bmp")));
        MainWindow main;
        dw::OptionsSetup options(main, {});
        dw::OptionsPage& page = options.frame();
        page.LoadSettings();
        Child<QListWidget>(page, "WppBox")->setCurrentRow(0);
        // The blocks are hidden: a rotation step's composition is under way.
        dw::test::HeldComposition running(main.session().wallpaper(),
                                          dw::test::HeldComposition::Start::EvenIfHidden);
        page.btApplyClick();
        QTest::qWait(600);
        QVERIFY(!data.read("DesktopWallpaper.ini").contains("sea.bmp"));
        running.release();
        QTRY_VERIFY(data.read("DesktopWallpaper.ini").contains("sea.bmp"));
    }

    void unreadablePlanIsSetAsideAndReported()
    {
        TempDataFolder data;
        TempConfigHome config;
        data.write("Config.ini", ConfigWith({"StartWithOS=0", "CheckUpdate=0"}));
        data.write("Data.json", "{broken");
        MainWindow main;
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
