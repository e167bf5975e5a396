// Starts the real deskWeek program with private profiles and checks how
// instances take over from each other, the logon wait and the exit on SIGTERM.
#include "TempDataFolder.h"
#include "platform/InstanceChannel.h"
#include "settings/PlannerSettings.h"
#include "shell/CommandLine.h"
#include "store/PlanStore.h"

#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QThread>
#include <csignal>
#include <sys/socket.h>

Q_DECLARE_METATYPE(dw::CommandLine::Kind)

using dw::CommandLine;
using dw::platform::HotkeyAction;
using dw::test::TempDataFolder;

namespace {

class Planner
{
public:
    Planner(const TempDataFolder& data, const QStringList& args = {},
            const QList<std::pair<QString, QString>>& extraEnv = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DESKWEEK_WALLPAPER", "file");
        for (const auto& [name, value] : extraEnv)
            env.insert(name, value);
        env.insert("AppData", data.appData());
        env.insert("XDG_CONFIG_HOME", data.appData() + "/config");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.remove("DBUS_SESSION_BUS_ADDRESS");
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedChannels);
        m_process.start(QStringLiteral(DESKWEEK_BIN), args);
        m_process.waitForStarted();
    }
    ~Planner()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    QProcess& process() { return m_process; }
    bool running() const { return m_process.state() == QProcess::Running; }

private:
    QProcess m_process;
};

// True once a planner of this profile listens on its instance channel.
bool channelAnswers(const TempDataFolder& data)
{
    QLocalSocket socket;
    socket.connectToServer(dw::platform::InstanceChannel::ChannelName(data.folder()));
    const bool ok = socket.waitForConnected(200);
    socket.abort();
    return ok;
}

// Whether a thread of process `pid` has a name that contains `name` (Qt
// names its threads after their class).
bool HasThread(qint64 pid, const char* name)
{
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks + '/' + task + "/comm");
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().contains(name))
            return true;
    }
    return false;
}

// The process listening on this profile's instance channel, or 0.
qint64 ListenerOf(const TempDataFolder& data)
{
    QLocalSocket socket;
    socket.connectToServer(dw::platform::InstanceChannel::ChannelName(data.folder()));
    if (!socket.waitForConnected(200))
        return 0;
    ucred credentials{};
    socklen_t size = sizeof credentials;
    const bool known = ::getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED,
                                    &credentials, &size) == 0;
    socket.abort();
    return known ? credentials.pid : 0;
}

// Whether process `pid` has ended (gone, or a zombie its parent has not
// collected yet).
bool Ended(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    return line.mid(line.lastIndexOf(')') + 2, 1) == "Z";
}

// A profile that has been started before: a first start would wait for the
// first-run dialog, which nobody answers here.
void MakeLaterStart(const TempDataFolder& data)
{
    dw::PlannerSettings::WriteNewFile(data.file("Config.ini"), QDateTime::currentDateTime());
}

} // namespace

class TestProgramEntry : public QObject
{
    Q_OBJECT

private slots:
    void firstStartCreatesDefaultFiles()
    {
        TempDataFolder data(false);
        Planner planner(data);
        // Start-up then waits for the first-run dialog.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(data.file("Config.ini")), 15000);
        QVERIFY(planner.running());
        QCOMPARE(data.read("Data.json"), dw::PlanStore::DefaultDocumentBytes());
        const QStringList lines = QString::fromUtf8(data.read("Config.ini")).split("\r\n");
        QCOMPARE(lines.size(), 17); // sixteen lines, each ended by CR LF
        QVERIFY(
            QRegularExpression("^WppDateToChange=\\d\\d\\.\\d\\d\\.\\d{4}( \\d\\d:\\d\\d:\\d\\d)?$")
                .match(lines[4])
                .hasMatch());
        QStringList expected = dw::PlannerSettings::NewFileLines(QDateTime::currentDateTime());
        expected[4] = lines[4];
        expected << QString();
        QCOMPARE(lines, expected);
        QVERIFY(QFileInfo(data.file("Wpp")).isDir());
    }

    void secondStartEndsTheFirst()
    {
        TempDataFolder data;
        MakeLaterStart(data);
        Planner first(data);
        QTRY_VERIFY_WITH_TIMEOUT(channelAnswers(data), 15000);
        Planner second(data);
        QVERIFY(first.process().waitForFinished(15000));
        QCOMPARE(first.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(first.process().exitCode(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(channelAnswers(data), 15000);
        QVERIFY(second.running());

        // Another profile's planner is not touched.
        TempDataFolder other;
        MakeLaterStart(other);
        Planner third(other);
        QTRY_VERIFY_WITH_TIMEOUT(channelAnswers(other), 15000);
        QVERIFY(second.running());
    }

    // The first-run dialog of a new profile is open when the planner is asked
    // to end: a newer instance or SIGTERM ends it all the same.
    void endedWhileTheFirstRunDialogIsOpen_data()
    {
        QTest::addColumn<bool>("bySignal");
        QTest::newRow("a second start") << false;
        QTest::newRow("SIGTERM") << true;
    }
    void endedWhileTheFirstRunDialogIsOpen()
    {
        QFETCH(bool, bySignal);
        TempDataFolder data(false);
        Planner first(data);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(data.file("Config.ini")), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(channelAnswers(data), 15000);
        QTest::qWait(500); // the dialog's own loop runs now
        std::unique_ptr<Planner> second;
        if (bySignal)
            ::kill(pid_t(first.process().processId()), SIGTERM);
        else
            second = std::make_unique<Planner>(data);
        QVERIFY(first.process().waitForFinished(15000));
        QCOMPARE(first.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(first.process().exitCode(), 0);
        if (second)
            QVERIFY(second->running());
    }

    // A takeover that arrives while a large wallpaper is being composed waits
    // for the drawing thread: the ending instance never crashes.
    void takeoverDuringACompositionEndsCleanly()
    {
        TempDataFolder data;
        MakeLaterStart(data);
        QImage picture(6000, 4000, QImage::Format_RGB32);
        picture.fill(QColor(30, 140, 90));
        QVERIFY(picture.save(data.file("large.jpg"), "JPEG", 60));
        data.write("DesktopWallpaper.ini", "Wallpaper=" + data.file("large.jpg").toUtf8() +
                                               "\r\nTileWallpaper=0\r\nWallpaperStyle=2\r\n");
        Planner first(data);
        // The drawing thread starts with the first composition.
        auto composing = [&] { return HasThread(first.process().processId(), "TDrawTH"); };
        QElapsedTimer waited;
        waited.start();
        while (!composing() && waited.elapsed() < 30000)
            QThread::msleep(5);
        QVERIFY2(composing(), "no composition started");
        const qint64 firstPid = first.process().processId();
        Planner second(data);
        // The newcomer starts (and opens the store) only once the first has
        // stored its last typing and gone.
        const qint64 secondPid = second.process().processId();
        QTRY_VERIFY_WITH_TIMEOUT(ListenerOf(data) == secondPid, 30000);
        QVERIFY(Ended(firstPid));
        QTRY_COMPARE(first.process().state(), QProcess::NotRunning);
        QCOMPARE(first.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(first.process().exitCode(), 0);
    }

    void newProfileTakesTheProvisionedKey()
    {
        TempDataFolder data(false);
        Planner planner(data, {}, {{"DESKWEEK_NEW_PROFILE_KEY", " 0123abcd "}});
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(data.file("Config.ini")), 15000);
        const QStringList lines = QString::fromUtf8(data.read("Config.ini")).split("\r\n");
        QCOMPARE(lines.value(3), QStringLiteral("Key=0123abcd"));
        QCOMPARE(lines.size(), 17);
    }

    // The local sync script's server: its address and authority file too.
    void newProfileTakesTheProvisionedServer()
    {
        TempDataFolder data(false);
        Planner planner(data, {},
                        {{"DESKWEEK_NEW_PROFILE_KEY", "0123abcd"},
                         {"DESKWEEK_NEW_PROFILE_SYNC_SERVER", " wss://127.0.0.1:3999 "},
                         {"DESKWEEK_NEW_PROFILE_SYNC_CA_FILE", "/srv/tls/ca.pem"}});
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(data.file("Config.ini")), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(data.read("Config.ini").contains("SyncCaFile="), 15000);
        const QStringList lines = QString::fromUtf8(data.read("Config.ini")).split("\r\n");
        QVERIFY(lines.contains(QStringLiteral("Key=0123abcd")));
        QVERIFY(lines.contains(QStringLiteral("SyncServer=wss://127.0.0.1:3999")));
        QVERIFY(lines.contains(QStringLiteral("SyncCaFile=/srv/tls/ca.pem")));
    }

    // The redraw tick puts the week on the desktop; the exit command puts the
    // user's own setting back.
    void composesTheWeekAndRestoresAtExit()
    {
        TempDataFolder data;
        MakeLaterStart(data);
        QImage picture(64, 48, QImage::Format_RGB32);
        picture.fill(QColor(200, 120, 40));
        QVERIFY(picture.save(data.file("mine.png")));
        data.write("DesktopWallpaper.ini", "Wallpaper=" + data.file("mine.png").toUtf8() +
                                               "\r\nTileWallpaper=0\r\nWallpaperStyle=2\r\n");
        Planner planner(data);
        QTRY_VERIFY_WITH_TIMEOUT(data.read("DesktopWallpaper.ini").contains("deskWeek-Modifed"),
                                 20000);
        QVERIFY(QImage(data.file("WppOld.bmp")).pixelColor(10, 10) == QColor(200, 120, 40));

        ::kill(pid_t(planner.process().processId()), SIGTERM);
        QVERIFY(planner.process().waitForFinished(15000));
        QCOMPARE(planner.process().exitCode(), 0);
        // The desktop's own setting comes back exactly, not the copy.
        const QByteArray restored = "Wallpaper=" + data.file("mine.png").toUtf8() +
                                    "\r\nTileWallpaper=0\r\nWallpaperStyle=2\r\n";
        QVERIFY2(data.read("DesktopWallpaper.ini").contains(restored),
                 data.read("DesktopWallpaper.ini").constData());
    }

    // Three days of about 3 MB each, as the sync server accepts them, once
    // took minutes to lay out, and SIGTERM waited for that. A panel shows a
    // few hundred lines: the composition lays out no more.
    void daysOfMegabytesDoNotHoldTheExit()
    {
        TempDataFolder data;
        MakeLaterStart(data);
        dw::PlanStore::WriteDefaultDocument(data.file("Data.json"));
        {
            dw::PlanStore store(data.file("Data.json"));
            const QDate today = QDate::currentDate();
            const QDate monday = today.addDays(1 - today.dayOfWeek());
            const QString day =
                QStringLiteral("<p>- item <b>to do</b> and <i>to check</i> on the list</p>")
                    .repeated(60000);
            // Days of the shown week, not today: the day editor shows today.
            int stored = 0;
            for (int i = 0; i < 7 && stored < 3; ++i) {
                if (monday.addDays(i) != today)
                    store.storeText(monday.addDays(i).toString("dd.MM.yyyy"),
                                    day + QString::number(stored++));
            }
        }
        QImage picture(64, 48, QImage::Format_RGB32);
        picture.fill(QColor(200, 120, 40));
        QVERIFY(picture.save(data.file("mine.png")));
        const QByteArray mine = "Wallpaper=" + data.file("mine.png").toUtf8() +
                                "\r\nTileWallpaper=0\r\nWallpaperStyle=2\r\n";
        data.write("DesktopWallpaper.ini", mine);
        Planner planner(data);
        // The week is composed: only what the panels show was laid out.
        QTRY_VERIFY_WITH_TIMEOUT(data.read("DesktopWallpaper.ini").contains("deskWeek-Modifed"),
                                 60000);

        ::kill(pid_t(planner.process().processId()), SIGTERM);
        // The exit command has run once the desktop's own setting is back,
        // and the process ends: the search's conversion of these days to
        // plain text stops after the day it is at.
        QTRY_VERIFY_WITH_TIMEOUT(data.read("DesktopWallpaper.ini").contains(mine), 30000);
        QVERIFY(planner.process().waitForFinished(60000));
        QCOMPARE(planner.process().exitCode(), 0);
    }

    void sigtermRunsTheExitCommand()
    {
        TempDataFolder data;
        MakeLaterStart(data);
        Planner planner(data);
        QTRY_VERIFY_WITH_TIMEOUT(channelAnswers(data), 15000);
        ::kill(pid_t(planner.process().processId()), SIGTERM);
        QVERIFY(planner.process().waitForFinished(15000));
        QCOMPARE(planner.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(planner.process().exitCode(), 0);
    }

    void commandLineWords_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<CommandLine::Kind>("kind");
        QTest::addColumn<int>("action"); // -1 for none
        QTest::addColumn<bool>("mayBeQtOption");
        using Kind = CommandLine::Kind;
        QTest::newRow("none") << QStringList{} << Kind::Start << -1 << false;
        QTest::newRow("/reg") << QStringList{"/reg"} << Kind::StartAtLogon << -1 << false;
        QTest::newRow("/REG") << QStringList{"/REG"} << Kind::Unknown << -1 << false;
        QTest::newRow("/reg, then help")
            << QStringList{"/reg", "--help"} << Kind::StartAtLogon << -1 << false;
        QTest::newRow("--help") << QStringList{"--help"} << Kind::Help << -1 << false;
        QTest::newRow("-h") << QStringList{"-h"} << Kind::Help << -1 << false;
        QTest::newRow("--Help") << QStringList{"--Help"} << Kind::Unknown << -1 << true;
        QTest::newRow("--version") << QStringList{"--version"} << Kind::Version << -1 << false;
        QTest::newRow("-v") << QStringList{"-v"} << Kind::Version << -1 << false;
        QTest::newRow("--show-note") << QStringList{"--show-note", "x"} << Kind::Action
                                     << int(HotkeyAction::ShowNote) << false;
        QTest::newRow("--toggle-blocks") << QStringList{"--toggle-blocks"} << Kind::Action
                                         << int(HotkeyAction::ToggleBlocks) << false;
        QTest::newRow("-platform")
            << QStringList{"-platform", "xcb"} << Kind::Unknown << -1 << true;
        QTest::newRow("a word") << QStringList{"hello"} << Kind::Unknown << -1 << false;
        QTest::newRow("empty word") << QStringList{""} << Kind::Unknown << -1 << false;
    }
    void commandLineWords()
    {
        QFETCH(QStringList, arguments);
        QFETCH(CommandLine::Kind, kind);
        QFETCH(int, action);
        QFETCH(bool, mayBeQtOption);
        const CommandLine line = CommandLine::Parse(QStringList{"deskWeek"} + arguments);
        QCOMPARE(line.kind, kind);
        QCOMPARE(line.action.has_value(), action >= 0);
        if (action >= 0)
            QCOMPARE(int(*line.action), action);
        QCOMPARE(line.mayBeQtOption(), mayBeQtOption);
    }

    // The help, the version and a word the planner does not know are
    // answered at once; the running planner of the profile runs on.
    void wordsAnsweredWithoutTouchingTheRunningPlanner_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::newRow("--help") << QStringList{"--help"} << 0 << "Usage: deskWeek"
                                << "";
        QTest::newRow("-h lists the action words") << QStringList{"-h"} << 0 << "--toggle-blocks"
                                                   << "";
        QTest::newRow("--version")
            << QStringList{"--version"} << 0 << "deskWeek " DESKWEEK_VERSION << "";
        QTest::newRow("a word") << QStringList{"hello"} << 2 << ""
                                << "deskWeek: unknown argument \"hello\"";
        QTest::newRow("/REG") << QStringList{"/REG"} << 2 << ""
                              << "deskWeek: unknown argument \"/REG\"";
        // Not one of Qt's options either.
        QTest::newRow("--bogus") << QStringList{"--bogus"} << 2 << ""
                                 << "deskWeek: unknown argument \"--bogus\"";
    }
    void wordsAnsweredWithoutTouchingTheRunningPlanner()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        QFETCH(QString, err);
        TempDataFolder data;
        MakeLaterStart(data);
        Planner running(data);
        QTRY_VERIFY_WITH_TIMEOUT(channelAnswers(data), 15000);

        QProcess word;
        word.setProcessEnvironment(running.process().processEnvironment());
        word.start(QStringLiteral(DESKWEEK_BIN), arguments);
        QVERIFY(word.waitForFinished(30000));
        QCOMPARE(word.exitStatus(), QProcess::NormalExit);
        QCOMPARE(word.exitCode(), exitCode);
        const QString stdOut = QString::fromLocal8Bit(word.readAllStandardOutput());
        const QString stdErr = QString::fromLocal8Bit(word.readAllStandardError());
        if (out.isEmpty())
            QVERIFY2(stdOut.isEmpty(), qPrintable(stdOut));
        else
            QVERIFY2(stdOut.contains(out), qPrintable(stdOut));
        if (!err.isEmpty())
            QVERIFY2(stdErr.contains(err), qPrintable(stdErr));
        QTest::qWait(500);
        QVERIFY(running.running());
        QVERIFY(channelAnswers(data));
    }

    void regWaitsOnlyForTheExactWord()
    {
        TempDataFolder waiting(false);
        TempDataFolder upper;
        MakeLaterStart(upper);
        Planner atLogon(waiting, {"/reg"});
        Planner notLogon(upper, {"--show-note"});
        QTRY_VERIFY_WITH_TIMEOUT(channelAnswers(upper), 15000);
        // Start-up of the "/reg" one has not begun: no data folder yet.
        QVERIFY(atLogon.running());
        QVERIFY(!QFileInfo::exists(waiting.folder()));
        // It starts after its ten seconds (a first start: up to its first-run dialog).
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(waiting.file("Config.ini")), 30000);
        QVERIFY(QFileInfo::exists(waiting.file("Data.json")));
    }
};

QTEST_GUILESS_MAIN(TestProgramEntry)
#include "TestProgramEntry.moc"
