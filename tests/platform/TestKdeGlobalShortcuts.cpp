#include "DefaultHotkeys.h"
#include "PrivateDesktopSession.h"
#include "platform/GlobalHotkeys.h"
#include "platform/linux/hotkeys/KdeGlobalShortcuts.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>
#include <memory>

using namespace dw::platform;
using dw::platform::hotkeys::KdeGlobalShortcuts;
using dw::test::kDefaultKeys;

namespace {

const QString kService = QStringLiteral("org.kde.kglobalaccel");
const QString kComponent = QLatin1String(KdeGlobalShortcuts::Component);

// Calls a method of the service's main object and returns its answer.
QList<QVariant> CallService(const QString& method, const QList<QVariant>& arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(
        kService, QStringLiteral("/kglobalaccel"), QStringLiteral("org.kde.KGlobalAccel"), method);
    message.setArguments(arguments);
    const QDBusMessage reply = QDBusConnection::sessionBus().call(message, QDBus::Block, 10000);
    if (reply.type() != QDBusMessage::ReplyMessage)
        qWarning() << method << reply.errorName() << reply.errorMessage();
    return reply.arguments();
}

// The unique names of the components the service holds.
QStringList Components()
{
    QStringList names;
    const QList<QVariant> reply = CallService(QStringLiteral("allMainComponents"), {});
    if (!reply.isEmpty())
        for (const QStringList& id : qdbus_cast<QList<QStringList>>(reply.first()))
            names << id.value(0);
    return names;
}

// "action: title" of every action of `component` the service lists.
QStringList ActionsOf(const QString& component)
{
    QStringList actions;
    const QList<QVariant> reply =
        CallService(QStringLiteral("allActionsForComponent"), {QStringList{component, {}, {}, {}}});
    if (!reply.isEmpty())
        for (const QStringList& id : qdbus_cast<QList<QStringList>>(reply.first()))
            actions << id.value(1) + QStringLiteral(": ") + id.value(3);
    return actions;
}

// The keys the service gave an action of another program, registered as that
// program's KGlobalAccel library does it.
QList<int> HoldKey(const QStringList& actionId, int key)
{
    CallService(QStringLiteral("doRegister"), {actionId});
    const QList<QVariant> reply =
        CallService(QStringLiteral("setShortcut"),
                    {actionId, QVariant::fromValue(QList<int>{key}), QVariant::fromValue(6u)});
    return reply.isEmpty() ? QList<int>() : qdbus_cast<QList<int>>(reply.first());
}

// A stand-in for deskWeek at `path`: it appends the path it was started by and
// its arguments, "|"-separated, as one line to `records`.
bool WriteRecorder(const QString& path, const QString& records)
{
    if (!QDir().mkpath(QFileInfo(path).path()))
        return false;
    QFile script(path);
    if (!script.open(QIODevice::WriteOnly))
        return false;
    script.write("#!/bin/sh\n{ printf '%s' \"$0\"; for a in \"$@\"; do printf '|%s' \"$a\"; done; "
                 "printf '\\n'; } >> '" +
                 records.toUtf8() + "'\n");
    script.close();
    return script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                 QFileDevice::ExeOwner);
}

} // namespace

// KDE's global shortcuts against the real kglobalaccel daemon of Debian,
// started on a private session bus with an Xvfb of the test's own, where it
// grabs the keys; xdotool presses them as another X client. The planner is
// stood in for by a script that records how it was started.
class TestKdeGlobalShortcuts : public QObject
{
    Q_OBJECT

public slots:
    void probePressed(const QString& component, const QString& action, qlonglong timestamp);

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void eachCombinationRunsThePlannerWithItsWord_data();
    void eachCombinationRunsThePlannerWithItsWord();
    void changedKeysFreeTheOldOnes();
    void combinationHeldByAnotherProgramIsReported();
    void sameKeyTwiceRunsTheFirstAction();
    void unregisterRemovesThemFromTheService();
    void anotherProgramPathReplacesTheCommands();
    void shortcutsOutliveThePlannerAndTheService();
    void noServiceIsReported();
    void programPathTheServiceCannotRunIsReported();
    void choiceFollowsTheSession_data();
    void choiceFollowsTheSession();

private:
    void startService();
    void stopService();
    void key(const QString& keys);
    QStringList records() const;
    QString record(const QString& program, HotkeyAction action) const
    {
        return program + u'|' + HotkeyActionWord(action);
    }

    std::unique_ptr<dw::test::PrivateDesktopSession> m_session;
    QProcess m_xvfb;
    QProcess m_daemon;
    QString m_display;
    QString m_program; // a path with a space, quotes and a dollar sign
    QString m_records;
    QStringList m_probed;      // "component/action" of the presses reported to other programs
    QList<QStringList> m_held; // other programs' actions to give up after a case
};

void TestKdeGlobalShortcuts::initTestCase()
{
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("kglobalaccel5"));
    QVERIFY2(!daemon.isEmpty(), "kglobalaccel5 is missing (Debian package libkf5globalaccel-bin)");
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty(),
             "xdotool is missing (Debian package xdotool)");
    m_session = std::make_unique<dw::test::PrivateDesktopSession>();
    QVERIFY(m_session->isValid());
    QString error;
    // No activation: the daemon runs only while this test runs it.
    QVERIFY2(m_session->startBus(&error, false), qPrintable(error));
    m_xvfb.start(QStringLiteral("Xvfb"),
                 {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-noreset"),
                  QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    QVERIFY2(m_xvfb.waitForStarted(), qPrintable(m_xvfb.errorString()));
    while (!m_xvfb.canReadLine())
        QVERIFY2(m_xvfb.waitForReadyRead(60000), m_xvfb.readAllStandardError().constData());
    m_display = QLatin1Char(':') + QString::fromLatin1(m_xvfb.readLine().trimmed());
    m_session->setVariable("DISPLAY", m_display.toUtf8());
    m_records = m_session->path(QStringLiteral("records.txt"));
    m_program = m_session->path(QStringLiteral("it's \"deskWeek\" $HOME/deskWeek"));
    QVERIFY(WriteRecorder(m_program, m_records));
    startService();
    // Presses the service reports to other programs' components (any path).
    QVERIFY(QDBusConnection::sessionBus().connect(kService, QString(),
                                                  QStringLiteral("org.kde.kglobalaccel.Component"),
                                                  QStringLiteral("globalShortcutPressed"), this,
                                                  SLOT(probePressed(QString, QString, qlonglong))));
}

void TestKdeGlobalShortcuts::cleanupTestCase()
{
    stopService();
    m_xvfb.terminate();
    m_xvfb.waitForFinished();
    m_session.reset();
}

void TestKdeGlobalShortcuts::cleanup()
{
    if (m_daemon.state() != QProcess::Running)
        startService();
    KdeGlobalShortcuts(m_program).unregisterAll();
    for (const QStringList& id : std::as_const(m_held))
        CallService(QStringLiteral("unregister"), {id[0], id[1]});
    m_held.clear();
    // The service forgets a component without actions when it saves its settings.
    QTRY_VERIFY_WITH_TIMEOUT(!Components().contains(kComponent), 10000);
    QFile::remove(m_records);
    m_probed.clear();
}

void TestKdeGlobalShortcuts::startService()
{
    m_daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // It grabs the keys through its X11 plugin, whatever platform the tests use.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // Its warnings stay; its notes on every key event do not.
    environment.insert(QStringLiteral("QT_LOGGING_RULES"),
                       QStringLiteral("kf.globalaccel.kglobalacceld.debug=false"));
    m_daemon.setProcessEnvironment(environment);
    m_daemon.start(QStandardPaths::findExecutable(QStringLiteral("kglobalaccel5")), {});
    QVERIFY2(m_daemon.waitForStarted(), qPrintable(m_daemon.errorString()));
    QTRY_VERIFY_WITH_TIMEOUT(
        QDBusConnection::sessionBus().interface()->isServiceRegistered(kService).value(), 30000);
}

void TestKdeGlobalShortcuts::stopService()
{
    if (m_daemon.state() == QProcess::NotRunning)
        return;
    m_daemon.terminate();
    if (!m_daemon.waitForFinished(10000)) {
        m_daemon.kill();
        m_daemon.waitForFinished();
    }
    QTRY_VERIFY_WITH_TIMEOUT(
        !QDBusConnection::sessionBus().interface()->isServiceRegistered(kService).value(), 10000);
}

void TestKdeGlobalShortcuts::key(const QString& keys)
{
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("key"), keys});
    QVERIFY(xdotool.waitForFinished(10000));
    QCOMPARE(xdotool.exitCode(), 0);
}

QStringList TestKdeGlobalShortcuts::records() const
{
    QFile file(m_records);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

void TestKdeGlobalShortcuts::probePressed(const QString& component, const QString& action,
                                          qlonglong)
{
    m_probed << component + u'/' + action;
}

void TestKdeGlobalShortcuts::eachCombinationRunsThePlannerWithItsWord_data()
{
    dw::test::AddDefaultKeyRows();
}

void TestKdeGlobalShortcuts::eachCombinationRunsThePlannerWithItsWord()
{
    QFETCH(QString, keys);
    QFETCH(int, action);
    KdeGlobalShortcuts shortcuts(m_program);
    QCOMPARE(shortcuts.registerAll(kDefaultKeys), QStringList());
    // System Settings lists them under the planner's names.
    const QStringList listed = ActionsOf(kComponent);
    for (int i = 0; i < HotkeyActionCount; ++i) {
        const QString expected = KdeGlobalShortcuts::ActionName(HotkeyAction(i)) +
                                 QStringLiteral(": ") + HotkeyActionTitle(HotkeyAction(i));
        QVERIFY2(listed.contains(expected), qPrintable(listed.join(u'\n')));
    }
    key(keys);
    QTRY_COMPARE(records(), QStringList{record(m_program, HotkeyAction(action))});
}

void TestKdeGlobalShortcuts::changedKeysFreeTheOldOnes()
{
    KdeGlobalShortcuts shortcuts(m_program);
    QCOMPARE(shortcuts.registerAll(kDefaultKeys), QStringList());
    // A new key for the note, and the template's and the blocks' keys swapped.
    QList<HotkeyBinding> changed = kDefaultKeys;
    changed[1].key = u'n';
    changed[2].key = u'7';
    changed[3].key = u'8';
    QCOMPARE(shortcuts.registerAll(changed), QStringList());

    // The old Ctrl+9 is free: another program gets it, and a press reaches it.
    const QStringList probe{QStringLiteral("probe"), QStringLiteral("nine"),
                            QStringLiteral("Probe"), QStringLiteral("Nine")};
    m_held << probe;
    const int ctrl9 = KdeGlobalShortcuts::KeyCode(u'9');
    QCOMPARE(HoldKey(probe, ctrl9), QList<int>{ctrl9});
    key(QStringLiteral("ctrl+9"));
    QTRY_COMPARE(m_probed, QStringList{QStringLiteral("probe/nine")});

    // Each press starts the program anew: one at a time, so that a busy
    // machine cannot finish them out of order.
    QStringList expected;
    const std::pair<const char*, HotkeyAction> presses[] = {{"ctrl+n", HotkeyAction::ShowNote},
                                                            {"ctrl+8", HotkeyAction::ToggleBlocks},
                                                            {"ctrl+7", HotkeyAction::ShowTemplate}};
    for (const auto& [keys, action] : presses) {
        key(QString::fromLatin1(keys));
        expected << record(m_program, action);
        QTRY_COMPARE(records(), expected);
    }
}

void TestKdeGlobalShortcuts::combinationHeldByAnotherProgramIsReported()
{
    const QStringList other{QStringLiteral("org.example.clock"), QStringLiteral("show-alarm"),
                            QStringLiteral("Часы"), QStringLiteral("Будильник")};
    m_held << other;
    const int ctrl8 = KdeGlobalShortcuts::KeyCode(u'8');
    QCOMPARE(HoldKey(other, ctrl8), QList<int>{ctrl8});

    KdeGlobalShortcuts shortcuts(m_program);
    QCOMPARE(shortcuts.registerAll(kDefaultKeys),
             QStringList{QStringLiteral("Ctrl+8: уже назначена в KDE («Часы: Будильник»)")});
    // The others were taken all the same.
    key(QStringLiteral("ctrl+7"));
    QTRY_COMPARE(records(), QStringList{record(m_program, HotkeyAction::ToggleBlocks)});
    // Once the other program lets it go, registering again takes it.
    CallService(QStringLiteral("unregister"), {other[0], other[1]});
    QCOMPARE(shortcuts.registerAll(kDefaultKeys), QStringList());
    key(QStringLiteral("ctrl+8"));
    QTRY_COMPARE(records(), QStringList({record(m_program, HotkeyAction::ToggleBlocks),
                                         record(m_program, HotkeyAction::ShowTemplate)}));
}

void TestKdeGlobalShortcuts::sameKeyTwiceRunsTheFirstAction()
{
    KdeGlobalShortcuts shortcuts(m_program);
    const QStringList problems =
        shortcuts.registerAll({{HotkeyAction::ShowNote, u'5'}, {HotkeyAction::ShowTemplate, u'5'}});
    QCOMPARE(problems,
             QStringList{QStringLiteral("Ctrl+5: назначена двум действиям, работает первое")});
    key(QStringLiteral("ctrl+5"));
    QTRY_COMPARE(records(), QStringList{record(m_program, HotkeyAction::ShowNote)});
}

void TestKdeGlobalShortcuts::unregisterRemovesThemFromTheService()
{
    KdeGlobalShortcuts shortcuts(m_program);
    QCOMPARE(shortcuts.registerAll(kDefaultKeys), QStringList());
    QVERIFY(QFile::exists(KdeGlobalShortcuts::EntryPath()));
    const QString settings = m_session->path(QStringLiteral(".config/kglobalshortcutsrc"));
    auto saved = [&settings] {
        QFile file(settings);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    QTRY_VERIFY(saved().contains(QStringLiteral("show-main=Ctrl+0")));

    shortcuts.unregisterAll();
    QTRY_VERIFY_WITH_TIMEOUT(!Components().contains(kComponent), 10000);
    QVERIFY(!QFile::exists(KdeGlobalShortcuts::EntryPath()));
    QTRY_VERIFY(!saved().contains(kComponent));
    // Ctrl+0 is free for another program, and a press reaches that one alone.
    const QStringList probe{QStringLiteral("probe"), QStringLiteral("zero"),
                            QStringLiteral("Probe"), QStringLiteral("Zero")};
    m_held << probe;
    const int ctrl0 = KdeGlobalShortcuts::KeyCode(u'0');
    QCOMPARE(HoldKey(probe, ctrl0), QList<int>{ctrl0});
    key(QStringLiteral("ctrl+0"));
    QTRY_COMPARE(m_probed, QStringList{QStringLiteral("probe/zero")});
    QCOMPARE(records(), QStringList());
    // Switched on again, they work again.
    CallService(QStringLiteral("unregister"), {probe[0], probe[1]});
    QCOMPARE(shortcuts.registerAll(kDefaultKeys), QStringList());
    key(QStringLiteral("ctrl+0"));
    QTRY_COMPARE(records(), QStringList{record(m_program, HotkeyAction::ShowMain)});
}

void TestKdeGlobalShortcuts::anotherProgramPathReplacesTheCommands()
{
    QCOMPARE(KdeGlobalShortcuts(m_program).registerAll(kDefaultKeys), QStringList());
    // The planner moved: the service must run the new path, not the one it read first.
    const QString moved = m_session->path(QStringLiteral("moved/deskWeek"));
    QVERIFY(WriteRecorder(moved, m_records));
    KdeGlobalShortcuts shortcuts(moved);
    QCOMPARE(shortcuts.registerAll(kDefaultKeys), QStringList());
    key(QStringLiteral("ctrl+9"));
    QTRY_COMPARE(records(), QStringList{record(moved, HotkeyAction::ShowNote)});
    shortcuts.unregisterAll();
}

void TestKdeGlobalShortcuts::shortcutsOutliveThePlannerAndTheService()
{
    {
        KdeGlobalShortcuts shortcuts(m_program);
        QCOMPARE(shortcuts.registerAll(kDefaultKeys), QStringList());
        shortcuts.releaseAtExit();
    }
    // A new login: the service starts again from its saved settings, and a
    // press starts the planner, which does not run.
    const QString settings = m_session->path(QStringLiteral(".config/kglobalshortcutsrc"));
    auto saved = [&settings] {
        QFile file(settings);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    QTRY_VERIFY(saved().contains(QStringLiteral("show-editor=Ctrl+6")));
    stopService();
    startService();
    QVERIFY(Components().contains(kComponent));
    key(QStringLiteral("ctrl+6"));
    QTRY_COMPARE(records(), QStringList{record(m_program, HotkeyAction::ShowEditor)});
}

void TestKdeGlobalShortcuts::noServiceIsReported()
{
    stopService();
    KdeGlobalShortcuts shortcuts(m_program);
    const QStringList problems = shortcuts.registerAll(kDefaultKeys);
    QCOMPARE(problems.size(), 1);
    QVERIFY2(problems[0].contains(QStringLiteral("kglobalaccel")), qPrintable(problems[0]));
    QVERIFY(!QFile::exists(KdeGlobalShortcuts::EntryPath()));
    shortcuts.unregisterAll(); // nothing to remove, and no crash
    // A bus that is not there at all.
    KdeGlobalShortcuts nowhere(
        m_program, QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"),
                                                 QStringLiteral("nowhere")));
    const QStringList noBus = nowhere.registerAll(kDefaultKeys);
    QCOMPARE(noBus.size(), 1);
    QVERIFY2(noBus[0].contains(QStringLiteral("D-Bus")), qPrintable(noBus[0]));
}

void TestKdeGlobalShortcuts::programPathTheServiceCannotRunIsReported()
{
    const QString percent = m_session->path(QStringLiteral("100%/deskWeek"));
    KdeGlobalShortcuts shortcuts(percent);
    const QStringList problems = shortcuts.registerAll(kDefaultKeys);
    QCOMPARE(problems.size(), 1);
    QVERIFY2(problems[0].contains(percent), qPrintable(problems[0]));
    QVERIFY(!QFile::exists(KdeGlobalShortcuts::EntryPath()));
    QVERIFY(!Components().contains(kComponent));
}

void TestKdeGlobalShortcuts::choiceFollowsTheSession_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("sessionType");
    QTest::addColumn<QString>("desktop");
    QTest::addColumn<QString>("name");
    QTest::newRow("Plasma on Wayland") << ""
                                       << "wayland"
                                       << "KDE"
                                       << "kde";
    QTest::newRow("Plasma among others") << ""
                                         << "wayland"
                                         << "X-Custom:kde"
                                         << "kde";
    QTest::newRow("Plasma on X11") << ""
                                   << "x11"
                                   << "KDE"
                                   << "x11";
    QTest::newRow("chosen by hand") << "kde"
                                    << "x11"
                                    << "XFCE"
                                    << "kde";
    QTest::newRow("not KDE") << ""
                             << "wayland"
                             << "KDEish"
                             << "none";
}

void TestKdeGlobalShortcuts::choiceFollowsTheSession()
{
    QFETCH(QString, chosen);
    QFETCH(QString, sessionType);
    QFETCH(QString, desktop);
    QFETCH(QString, name);
    m_session->setVariable("DESKWEEK_HOTKEYS", chosen.toUtf8());
    m_session->setVariable("XDG_SESSION_TYPE", sessionType.toUtf8());
    m_session->setVariable("XDG_CURRENT_DESKTOP", desktop.toUtf8());
    auto hotkeys = CreateGlobalHotkeys(m_program);
    QCOMPARE(hotkeys->name(), name);
    if (name == QLatin1String("kde")) {
        // The one chosen is the real thing: Ctrl+9 runs the planner's word.
        QCOMPARE(hotkeys->registerAll(kDefaultKeys), QStringList());
        key(QStringLiteral("ctrl+9"));
        QTRY_COMPARE(records(), QStringList{record(m_program, HotkeyAction::ShowNote)});
        hotkeys->unregisterAll();
        QFile::remove(m_records);
    }
    hotkeys.reset();
    for (const char* variable : {"DESKWEEK_HOTKEYS", "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP"})
        m_session->setVariable(variable, QByteArray());
}

QTEST_GUILESS_MAIN(TestKdeGlobalShortcuts)
#include "TestKdeGlobalShortcuts.moc"
