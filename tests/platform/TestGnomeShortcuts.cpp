/*
 * Tests drive GnomeShortcuts against the real gsettings tool. Each test first resets the
 * custom-keybindings list, then calls registerAll or unregisterAll, then reads back the list and
 * each entry's binding, command and name, each read in a separate gsettings process. The only
 * shared state is the dconf store of the session, which init() clears before every test. Expected
 * values are written in the text gsettings prints, so strings carry its quotes and arrays its
 * brackets.
 */
#include "DefaultHotkeys.h"
#include "platform/GlobalHotkeys.h"
#include "platform/linux/hotkeys/GnomeShortcuts.h"

#include <QProcess>
#include <QtTest>

using namespace dw::platform;
using dw::platform::hotkeys::GnomeShortcuts;
using dw::test::kDefaultKeys;

namespace {

// kList is the media-keys schema id. kUserEntry is a relocatable entry path that the tests fill in
// as a shortcut the user made, so it sits beside the planner's own entries.
const QString kList = QStringLiteral("org.gnome.settings-daemon.plugins.media-keys");
const QString kUserEntry =
    QStringLiteral("/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom0/");

// Runs the real gsettings tool of the session and returns its output.
QString Gsettings(const QStringList& arguments)
{
    QProcess tool;
    tool.start(QStringLiteral("gsettings"), arguments);
    // A timeout (20 s) or a nonzero exit only warns. The output is still returned, often empty, so
    // the failure shows up in the test's own comparison.
    if (!tool.waitForFinished(20000) || tool.exitCode() != 0)
        qWarning() << "gsettings" << arguments << tool.readAllStandardError();
    return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
}

// Reads one key of a relocatable entry, addressed as "schema:path" the way gsettings expects.
QString EntryKey(const QString& path, const QString& key)
{
    return Gsettings(
        {QStringLiteral("get"), kList + QStringLiteral(".custom-keybinding:") + path, key});
}

} // namespace

// GNOME's custom keybindings, written by the planner and read back by the
// gsettings tool from dconf on this test's own session bus.
class TestGnomeShortcuts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void registerWritesFiveEntries();
    void programPathIsQuotedForTheShell();
    void usersOwnShortcutsStayAndTakenOnesAreReported();
    void unregisterRemovesOnlyOurEntries();
    void reRegisteringReplaces();

private:
    QStringList listed() const
    {
        // gsettings prints "['a', 'b']". Splitting on ", " leaves "['" on the first item and "']"
        // on the last, so callers rely on size() and contains() rather than exact items.
        return Gsettings({"get", kList, "custom-keybindings"}).split(", ");
    }
};

void TestGnomeShortcuts::initTestCase()
{
    // The test writes real dconf settings, so it must run on a private session bus whose address
    // is in this variable.
    QVERIFY2(!qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS").isEmpty(),
             "run under dbus-run-session");
    // list-keys on any made-up path only lists keys when the relocatable schema is installed, so
    // empty output means the schema is absent.
    QVERIFY2(!Gsettings({"list-keys", kList + ".custom-keybinding:/x/"}).isEmpty(),
             "GNOME's media-keys schema is missing (Debian package gnome-settings-daemon-common)");
}

void TestGnomeShortcuts::init()
{
    // Without this reset, entries left by an earlier test would inflate the counts and the
    // contains() checks.
    Gsettings({"reset", kList, "custom-keybindings"});
}

void TestGnomeShortcuts::registerWritesFiveEntries()
{
    GnomeShortcuts shortcuts(QStringLiteral("/opt/deskWeek/deskWeek"));
    // An empty list of problems means no wanted key was already taken.
    QCOMPARE(shortcuts.registerAll(kDefaultKeys), QStringList());
    const QString list = Gsettings({"get", kList, "custom-keybindings"});
    for (int i = 0; i < HotkeyActionCount; ++i)
        QVERIFY2(list.contains(GnomeShortcuts::EntryPath(HotkeyAction(i))), qPrintable(list));
    const QString note = GnomeShortcuts::EntryPath(HotkeyAction::ShowNote);
    // Strings come back single-quoted. The command's program path is itself single-quoted for the
    // shell, so gsettings switches to double quotes around the whole value.
    QCOMPARE(EntryKey(note, "binding"), QStringLiteral("'<Control>9'"));
    QCOMPARE(EntryKey(note, "command"), QStringLiteral("\"'/opt/deskWeek/deskWeek' --show-note\""));
    QVERIFY(EntryKey(note, "name").contains(QStringLiteral("deskWeek")));
    const QString blocks = GnomeShortcuts::EntryPath(HotkeyAction::ToggleBlocks);
    QCOMPARE(EntryKey(blocks, "command"),
             QStringLiteral("\"'/opt/deskWeek/deskWeek' --toggle-blocks\""));
    // The letter is lowercased in the accelerator: 'Q' gives "<Control>q".
    QCOMPARE(GnomeShortcuts::Accelerator(u'Q'), QStringLiteral("<Control>q"));
}

void TestGnomeShortcuts::programPathIsQuotedForTheShell()
{
    GnomeShortcuts shortcuts(QStringLiteral("/tmp/it's here/deskWeek"));
    QCOMPARE(shortcuts.registerAll({{HotkeyAction::ShowEditor, u'e'}}), QStringList());
    const QString path = GnomeShortcuts::EntryPath(HotkeyAction::ShowEditor);
    // The desktop splits the command as a shell would: sh tells what it gets.
    // gsettings prints the text in double quotes, its backslashes doubled.
    QString command = EntryKey(path, "command");
    // gsettings wraps the command in double quotes because it contains the path's single quotes
    // and apostrophe. The next step strips them and halves the doubled backslashes to get the
    // stored text back.
    QVERIFY2(command.startsWith(u'"') && command.endsWith(u'"'), qPrintable(command));
    command =
        command.mid(1, command.size() - 2).replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
    QProcess sh;
    // printf '%s|' prints each word sh produced, followed by '|'. The expected output therefore
    // means exactly two words, with the space and apostrophe kept inside the path.
    sh.start(QStringLiteral("sh"), {"-c", QStringLiteral("printf '%s|' ") + command});
    QVERIFY(sh.waitForFinished());
    QCOMPARE(QString::fromUtf8(sh.readAllStandardOutput()),
             QStringLiteral("/tmp/it's here/deskWeek|--show-editor|"));
    QCOMPARE(EntryKey(path, "binding"), QStringLiteral("'<Control>e'"));
}

// The user's entry takes <Control>8, which a default binding also wants (ShowTemplate, as the
// check below shows). The planner must skip that one, report it, and leave the user's entry alone.
void TestGnomeShortcuts::usersOwnShortcutsStayAndTakenOnesAreReported()
{
    const QString schema = kList + QStringLiteral(".custom-keybinding:") + kUserEntry;
    Gsettings({"set", schema, "name", "Terminal"});
    Gsettings({"set", schema, "command", "xterm"});
    Gsettings({"set", schema, "binding", "<Control>8"});
    Gsettings({"set", kList, "custom-keybindings", QStringLiteral("['%1']").arg(kUserEntry)});

    GnomeShortcuts shortcuts(QStringLiteral("/usr/bin/deskWeek"));
    const QStringList problems = shortcuts.registerAll(kDefaultKeys);
    QCOMPARE(problems,
             QStringList{QStringLiteral("Ctrl+8: уже назначена в настройках GNOME («Terminal»)")});
    const QStringList paths = listed();
    // The list is five long: the user's entry plus every default except the taken one.
    QCOMPARE(paths.size(), 5); // the user's and four of ours
    // The user's entry keeps its place at the front, so the planner's entries are added after it.
    QVERIFY(paths.first().contains(kUserEntry));
    QVERIFY(!paths.join(u',').contains(GnomeShortcuts::EntryPath(HotkeyAction::ShowTemplate)));
    QCOMPARE(EntryKey(kUserEntry, "binding"), QStringLiteral("'<Control>8'"));
}

void TestGnomeShortcuts::unregisterRemovesOnlyOurEntries()
{
    const QString schema = kList + QStringLiteral(".custom-keybinding:") + kUserEntry;
    Gsettings({"set", schema, "binding", "<Super>t"});
    Gsettings({"set", kList, "custom-keybindings", QStringLiteral("['%1']").arg(kUserEntry)});
    GnomeShortcuts shortcuts(QStringLiteral("/usr/bin/deskWeek"));
    QCOMPARE(shortcuts.registerAll(kDefaultKeys), QStringList());
    // <Super>t clashes with nothing, so every default is added beside the user's entry: six in
    // all.
    QCOMPARE(listed().size(), 6);
    shortcuts.unregisterAll();
    // After unregisterAll the list is byte for byte what the user had before.
    QCOMPARE(Gsettings({"get", kList, "custom-keybindings"}),
             QStringLiteral("['%1']").arg(kUserEntry));
    const QString note = GnomeShortcuts::EntryPath(HotkeyAction::ShowNote);
    // The planner's entry keys are cleared to empty strings, not just dropped from the list.
    QCOMPARE(EntryKey(note, "binding"), QStringLiteral("''"));
    QCOMPARE(EntryKey(note, "command"), QStringLiteral("''"));
    QCOMPARE(EntryKey(kUserEntry, "binding"), QStringLiteral("'<Super>t'"));
}

void TestGnomeShortcuts::reRegisteringReplaces()
{
    GnomeShortcuts shortcuts(QStringLiteral("/usr/bin/deskWeek"));
    QCOMPARE(shortcuts.registerAll(kDefaultKeys), QStringList());
    QList<HotkeyBinding> changed = kDefaultKeys;
    // Index 1 of kDefaultKeys is the ShowNote binding, as the check of its binding below confirms.
    changed[1].key = u'N';
    QCOMPARE(shortcuts.registerAll(changed), QStringList());
    // Registering again replaces the entries rather than adding a second set, so the count stays
    // at five.
    QCOMPARE(listed().size(), 5);
    QCOMPARE(EntryKey(GnomeShortcuts::EntryPath(HotkeyAction::ShowNote), "binding"),
             QStringLiteral("'<Control>n'"));
}

QTEST_GUILESS_MAIN(TestGnomeShortcuts)
#include "TestGnomeShortcuts.moc"
