/*
 * Checks the X11 global hotkeys against a private Xvfb server that is started once for the whole
 * class, with xdotool sending key presses as a separate client. Each test builds an X11Hotkeys on
 * that display and connects its activated signal so actions pile up in m_seen. It then registers a
 * list of bindings, checks the problem strings returned, sends keys and waits with QTRY_COMPARE
 * for the recorded list. After each test, cleanup turns off any lock key the test switched on and
 * empties m_seen, because the server keeps lock state from one test to the next. The last slots
 * check the command-line action words and which hotkey backend CreateGlobalHotkeys picks from
 * environment variables.
 */
#include "DefaultHotkeys.h"
#include "platform/GlobalHotkeys.h"
#include "platform/linux/hotkeys/X11Hotkeys.h"

#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

using namespace dw::platform;
using dw::platform::hotkeys::X11Hotkeys;
using dw::test::kDefaultKeys;

namespace {

} // namespace

// The X11 grabs against a real X server (Xvfb of the test's own), with the
// key presses made by xdotool as another client.
class TestX11Hotkeys : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void eachCombinationCallsItsAction_data();
    void eachCombinationCallsItsAction();
    void keysWorkWhateverLockIsOn_data();
    void keysWorkWhateverLockIsOn();
    void keyHeldDownActsOnce();
    void combinationHeldByAnotherProgramIsReported();
    void unregisterFreesEveryCombination();
    void sameKeyTwiceRunsTheFirstAction();
    void noServerIsReported();
    void actionWordsOfTheCommandLine();
    void choiceFollowsTheSession_data();
    void choiceFollowsTheSession();

private:
    // Sends a key spec such as "ctrl+9" to the test display through xdotool. The test fails if
    // xdotool has not finished within 10 s or exits with a code other than 0.
    void key(const QString& keys);
    // Records what `hotkeys` reports.
    void record(X11Hotkeys& hotkeys);
    // Presses the lock key and flips the flag that tracks it, so cleanup knows to press it once
    // more.
    void toggleLock(const QString& lock, bool* on);

    // The Xvfb process; it runs from initTestCase until cleanupTestCase.
    QProcess m_server;
    // Display name such as ":5", built from the number Xvfb reports at start-up.
    QString m_display;
    // Actions in the order the activated signal delivered them.
    QList<HotkeyAction> m_seen;
    // Whether a test left Num Lock or Caps Lock on the shared server.
    bool m_numLock = false;
    bool m_capsLock = false;
};

void TestX11Hotkeys::initTestCase()
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    // Both programs are required; without them the whole class fails here at the start.
    QVERIFY2(!xvfb.isEmpty(), "Xvfb is missing (Debian package xvfb)");
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty(),
             "xdotool is missing (Debian package xdotool)");
    // -noreset: a connection made while the last client leaves must not fail.
    m_server.start(xvfb,
                   {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-noreset"),
                    QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    // `-displayfd 1` makes Xvfb pick a free display itself and write its number as a line on
    // stdout once it accepts clients. `-nolisten tcp` keeps the server local.
    QVERIFY2(m_server.waitForStarted(), qPrintable(m_server.errorString()));
    // Each wait allows up to 60 s. On a timeout the assertion message shows what Xvfb wrote to
    // stderr.
    while (!m_server.canReadLine())
        QVERIFY2(m_server.waitForReadyRead(60000), m_server.readAllStandardError().constData());
    // The reported number gets a ':' prefix, so "5" becomes ":5".
    m_display = QLatin1Char(':') + QString::fromLatin1(m_server.readLine().trimmed());
}

void TestX11Hotkeys::cleanupTestCase()
{
    // Ends Xvfb with SIGTERM and waits for it to exit.
    m_server.terminate();
    m_server.waitForFinished();
}

void TestX11Hotkeys::cleanup()
{
    // Pressing a lock key again turns it off, so the next test starts with both locks off.
    if (m_numLock)
        toggleLock(QStringLiteral("Num_Lock"), &m_numLock);
    if (m_capsLock)
        toggleLock(QStringLiteral("Caps_Lock"), &m_capsLock);
    m_seen.clear();
}

void TestX11Hotkeys::key(const QString& keys)
{
    QProcess xdotool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
    xdotool.setProcessEnvironment(env);
    xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("key"), keys});
    QVERIFY(xdotool.waitForFinished(10000));
    QCOMPARE(xdotool.exitCode(), 0);
}

void TestX11Hotkeys::toggleLock(const QString& lock, bool* on)
{
    key(lock);
    *on = !*on;
}

void TestX11Hotkeys::record(X11Hotkeys& hotkeys)
{
    // The connection ends with the hotkeys object, which is local to each test.
    connect(&hotkeys, &GlobalHotkeys::activated, this,
            [this](HotkeyAction action) { m_seen.append(action); });
}

void TestX11Hotkeys::eachCombinationCallsItsAction_data()
{
    // The rows come from the shared helper; each has a `keys` spec for xdotool and an `action`
    // number.
    dw::test::AddDefaultKeyRows();
}

void TestX11Hotkeys::eachCombinationCallsItsAction()
{
    QFETCH(QString, keys);
    QFETCH(int, action);
    X11Hotkeys hotkeys(m_display);
    record(hotkeys);
    QCOMPARE(hotkeys.registerAll(kDefaultKeys), QStringList());
    // The plain and Alt presses of 9 are sent first. Only the row's combination may be recorded,
    // so the one-element list shows that neither is taken for Ctrl+9.
    key(QStringLiteral("9")); // without Ctrl: not ours
    key(QStringLiteral("alt+9"));
    key(keys);
    // QTRY_COMPARE keeps polling until m_seen matches or its timeout passes, since the X events
    // arrive asynchronously.
    QTRY_COMPARE(m_seen, QList<HotkeyAction>{HotkeyAction(action)});
}

void TestX11Hotkeys::keysWorkWhateverLockIsOn_data()
{
    QTest::addColumn<bool>("numLock");
    QTest::addColumn<bool>("capsLock");
    QTest::newRow("num lock") << true << false;
    QTest::newRow("caps lock") << false << true;
    QTest::newRow("both") << true << true;
}

void TestX11Hotkeys::keysWorkWhateverLockIsOn()
{
    QFETCH(bool, numLock);
    QFETCH(bool, capsLock);
    X11Hotkeys hotkeys(m_display);
    record(hotkeys);
    QList<HotkeyBinding> keys = kDefaultKeys;
    keys.append({HotkeyAction::ShowEditor, u'q'}); // a letter: its case must not matter
    keys.removeAt(4);
    // No problems means every binding, in every lock state, was grabbed at registration.
    const QStringList problems = hotkeys.registerAll(keys);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));
    // The locks are switched on only after registering, so the grabs made then must already cover
    // those lock states.
    if (numLock)
        toggleLock(QStringLiteral("Num_Lock"), &m_numLock);
    if (capsLock)
        toggleLock(QStringLiteral("Caps_Lock"), &m_capsLock);
    key(QStringLiteral("ctrl+0"));
    key(QStringLiteral("ctrl+q"));
    // ctrl+0 must give ShowMain and ctrl+q ShowEditor, in that order.
    QTRY_COMPARE(m_seen, QList<HotkeyAction>({HotkeyAction::ShowMain, HotkeyAction::ShowEditor}));
}

// Held past the server's repeat delay (660 ms), the key repeats; a toggle
// must not flicker for as long as the user holds it.
void TestX11Hotkeys::keyHeldDownActsOnce()
{
    X11Hotkeys hotkeys(m_display);
    record(hotkeys);
    QCOMPARE(hotkeys.registerAll(kDefaultKeys), QStringList());
    QProcess xdotool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
    xdotool.setProcessEnvironment(env);
    // Holds Ctrl+7 for 1.5 s, well past the repeat delay, and releases 7 before Ctrl. The repeats
    // this produces must not record more actions.
    xdotool.start(QStringLiteral("xdotool"), {"keydown", "ctrl+7", "sleep", "1.5", "keyup", "7",
                                              "sleep", "0.1", "keyup", "ctrl"});
    QVERIFY(xdotool.waitForFinished(10000));
    QCOMPARE(xdotool.exitCode(), 0);
    // After the release, a fresh press must act again, so exactly two ToggleBlocks are expected.
    key(QStringLiteral("ctrl+7")); // a new press acts again
    QTRY_COMPARE(m_seen, QList<HotkeyAction>(2, HotkeyAction::ToggleBlocks));
}

void TestX11Hotkeys::combinationHeldByAnotherProgramIsReported()
{
    // This client grabs Ctrl+9 before the tested object tries to.
    X11Hotkeys other(m_display); // another client of the X server
    QCOMPARE(other.registerAll({{HotkeyAction::ShowNote, u'9'}}), QStringList());
    X11Hotkeys hotkeys(m_display);
    record(hotkeys);
    const QStringList problems = hotkeys.registerAll(kDefaultKeys);
    QCOMPARE(problems.size(), 4); // every lock state of Ctrl+9
    for (const QString& problem : problems)
        QVERIFY2(problem.startsWith(QStringLiteral("Ctrl+9")) &&
                     problem.contains(QStringLiteral("занята другой программой")),
                 qPrintable(problem));
    // The lock states show in the text; at least one problem names Num Lock.
    QVERIFY(problems.join(u'\n').contains(QStringLiteral("Num Lock")));
    // Held by another client: worth trying again later.
    QVERIFY(hotkeys.heldElsewhere());
    // The others were taken all the same.
    key(QStringLiteral("ctrl+8"));
    // ctrl+8 is ShowTemplate. Only it is expected, because the failed Ctrl+9 did not stop the
    // other grabs.
    QTRY_COMPARE(m_seen, QList<HotkeyAction>{HotkeyAction::ShowTemplate});

    // Once the other client lets go, registering again takes it.
    other.unregisterAll();
    // Calling registerAll again on the same object, without unregistering first, now succeeds and
    // clears heldElsewhere.
    QCOMPARE(hotkeys.registerAll(kDefaultKeys), QStringList());
    QVERIFY(!hotkeys.heldElsewhere());
    key(QStringLiteral("ctrl+9"));
    // m_seen still holds the earlier ShowTemplate, so the new ShowNote is appended after it.
    QTRY_COMPARE(m_seen, QList<HotkeyAction>({HotkeyAction::ShowTemplate, HotkeyAction::ShowNote}));
}

void TestX11Hotkeys::unregisterFreesEveryCombination()
{
    auto hotkeys = std::make_unique<X11Hotkeys>(m_display);
    record(*hotkeys);
    const QStringList problems = hotkeys->registerAll(kDefaultKeys);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));
    hotkeys->unregisterAll();
    key(QStringLiteral("ctrl+0"));
    // Nothing is expected here, so QTRY cannot be used; a fixed 300 ms wait gives a stray action
    // time to arrive.
    QTest::qWait(300);
    QVERIFY(m_seen.isEmpty());
    // Free for another program now; registering again takes them back.
    {
        X11Hotkeys other(m_display);
        QCOMPARE(other.registerAll(kDefaultKeys), QStringList());
        // While the other client holds everything, each default combination fails in each of its
        // four lock states. 20 problems therefore means five combinations times four.
        QCOMPARE(hotkeys->registerAll(kDefaultKeys).size(), 20);
    }
    // The other client was destroyed at the end of the block, which released its grabs, so taking
    // them back succeeds.
    QCOMPARE(hotkeys->registerAll(kDefaultKeys), QStringList());
    key(QStringLiteral("ctrl+7"));
    QTRY_COMPARE(m_seen, QList<HotkeyAction>{HotkeyAction::ToggleBlocks});
    // Leaving frees them too.
    hotkeys.reset();
    X11Hotkeys after(m_display);
    QCOMPARE(after.registerAll(kDefaultKeys), QStringList());
}

void TestX11Hotkeys::sameKeyTwiceRunsTheFirstAction()
{
    X11Hotkeys hotkeys(m_display);
    record(hotkeys);
    const QStringList problems =
        hotkeys.registerAll({{HotkeyAction::ShowNote, u'5'}, {HotkeyAction::ShowTemplate, u'5'}});
    // Binding Ctrl+5 twice gives one problem, not one per lock state, and heldElsewhere stays
    // false because the clash is within the same list.
    QCOMPARE(problems.size(), 1);
    QVERIFY2(problems[0].startsWith(QStringLiteral("Ctrl+5")), qPrintable(problems[0]));
    QVERIFY(!hotkeys.heldElsewhere()); // no other program to wait for
    key(QStringLiteral("ctrl+5"));
    QTRY_COMPARE(m_seen, QList<HotkeyAction>{HotkeyAction::ShowNote});
    // The 200 ms wait lets a second, late action show up if there were one; only ShowNote may be
    // recorded.
    QTest::qWait(200);
    QCOMPARE(m_seen.size(), 1);
}

void TestX11Hotkeys::noServerIsReported()
{
    // No server runs on ":987". registerAll gives one problem naming that display rather than one
    // per key, and unregisterAll must cope with an object that has no connection.
    X11Hotkeys hotkeys(QStringLiteral(":987"));
    const QStringList problems = hotkeys.registerAll(kDefaultKeys);
    QCOMPARE(problems.size(), 1);
    QVERIFY2(problems[0].contains(QStringLiteral(":987")), qPrintable(problems[0]));
    hotkeys.unregisterAll(); // nothing to free, and no crash
}

void TestX11Hotkeys::actionWordsOfTheCommandLine()
{
    const QStringList words{"--show-main", "--show-note", "--show-template", "--toggle-blocks",
                            "--show-editor"};
    // The words follow the action values 0 through HotkeyActionCount - 1, and each word maps back
    // to its action.
    for (int i = 0; i < HotkeyActionCount; ++i) {
        QCOMPARE(HotkeyActionWord(HotkeyAction(i)), words[i]);
        QCOMPARE(HotkeyActionOfWord(words[i]), std::optional(HotkeyAction(i)));
    }
    // Only an exact match is accepted: case, the leading dashes and the full word all count, so
    // "--show", "show-note" and "--SHOW-NOTE" are all refused.
    for (const char* other : {"", "--show", "show-note", "--SHOW-NOTE", "quit", "/reg"})
        QVERIFY(!HotkeyActionOfWord(QLatin1String(other)));
    // The letter is shown upper-case after "Ctrl+".
    QCOMPARE(HotkeyText(u'q'), QStringLiteral("Ctrl+Q"));
}

void TestX11Hotkeys::choiceFollowsTheSession_data()
{
    // chosen goes into DESKWEEK_HOTKEYS and desktop into XDG_CURRENT_DESKTOP. display says whether
    // DISPLAY points at the test server, and name is the backend expected.
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("sessionType");
    QTest::addColumn<QString>("desktop");
    QTest::addColumn<bool>("display");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("problem"); // part of what registering says; empty: nothing
    QTest::newRow("x11 session") << ""
                                 << "x11"
                                 << "XFCE" << true << "x11"
                                 << "";
    // A tty session without DISPLAY gets the none backend, and registering reports a problem that
    // mentions DISPLAY.
    QTest::newRow("no display") << ""
                                << "tty"
                                << "" << false << "none"
                                << "DISPLAY";
    QTest::newRow("GNOME on Wayland") << ""
                                      << "wayland"
                                      << "ubuntu:GNOME" << true << "gnome"
                                      << "";
    QTest::newRow("Budgie on Wayland") << ""
                                       << "wayland"
                                       << "Budgie:GNOME" << true << "gnome"
                                       << "";
    QTest::newRow("KDE on Wayland") << ""
                                    << "wayland"
                                    << "KDE" << true << "kde"
                                    << "";
    // sway gets the none backend, and its one problem names a command-line action word such as
    // "--show-main".
    QTest::newRow("sway on Wayland") << ""
                                     << "wayland"
                                     << "sway" << true << "none"
                                     << "--show-main";
    // A hand choice overrides the session: x11 is taken on a KDE Wayland session.
    QTest::newRow("chosen by hand") << "x11"
                                    << "wayland"
                                    << "KDE" << true << "x11"
                                    << "";
    // "none" chosen by hand gives the none backend, and registering reports nothing.
    QTest::newRow("switched off") << "none"
                                  << "x11"
                                  << "" << true << "none"
                                  << "";
    // An unknown choice gives none, and the problem lists the known names.
    QTest::newRow("unknown") << "carbon"
                             << "x11"
                             << "" << true << "none"
                             << "carbon не знаком (x11, gnome, kde, none)";
}

void TestX11Hotkeys::choiceFollowsTheSession()
{
    QFETCH(QString, chosen);
    QFETCH(QString, sessionType);
    QFETCH(QString, desktop);
    QFETCH(bool, display);
    QFETCH(QString, name);
    QFETCH(QString, problem);
    // DISPLAY is saved so it can be put back afterwards. WAYLAND_DISPLAY is always removed so the
    // real session's Wayland socket cannot sway the choice, and DISPLAY is pointed at the test
    // Xvfb so x11 rows really grab keys there.
    const QByteArray savedDisplay = qgetenv("DISPLAY");
    qputenv("DESKWEEK_HOTKEYS", chosen.toUtf8());
    qputenv("XDG_SESSION_TYPE", sessionType.toUtf8());
    qputenv("XDG_CURRENT_DESKTOP", desktop.toUtf8());
    qunsetenv("WAYLAND_DISPLAY");
    if (display)
        qputenv("DISPLAY", m_display.toUtf8());
    else
        qunsetenv("DISPLAY");
    auto hotkeys = CreateGlobalHotkeys(QStringLiteral("/usr/bin/deskWeek"));
    QCOMPARE(hotkeys->name(), name);
    // GNOME's settings and KDE's service are other tests'.
    if (name != QLatin1String("gnome") && name != QLatin1String("kde")) {
        const QStringList problems = hotkeys->registerAll(kDefaultKeys);
        if (problem.isEmpty())
            QCOMPARE(problems, QStringList());
        else
            QVERIFY2(problems.size() == 1 && problems[0].contains(problem),
                     qPrintable(problems.join(u'\n')));
        // Frees the grabs before the object is destroyed and the variables are reset for the next
        // row.
        hotkeys->unregisterAll();
    }
    hotkeys.reset();
    for (const char* variable : {"DESKWEEK_HOTKEYS", "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP"})
        qunsetenv(variable);
    qputenv("DISPLAY", savedDisplay);
}

// Runs the slots under a QCoreApplication with no GUI; the .moc include serves the Q_OBJECT class
// in this .cpp.
QTEST_GUILESS_MAIN(TestX11Hotkeys)
#include "TestX11Hotkeys.moc"
