/*
 * Tests the Plasma wallpaper backend against a dbusmock service and against files the test writes,
 * without a real plasmashell. Through QtTest's init(), each test row gets a fresh private session
 * and bus, a backend connected to that bus, and a default look-and-feel and package in the
 * session's data folder. startShell() writes the model's state file, starts python3-dbusmock and
 * gives it an evaluateScript method that pipes each script into node with the model script. Tests
 * then drive the backend or WallpaperBackup's save and restore, and check the state file and the
 * scripts the service logged. Each call runs node anew on the state file, so setState() between
 * calls changes what the next script finds.
 */
#include "PrivateDesktopSession.h"
#include "platform/WallpaperBackup.h"
#include "platform/linux/wallpaper/PlasmaDesktops.h"
#include "platform/linux/wallpaper/PlasmaWallpaper.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using dw::platform::PlasmaWallpaper;
using dw::test::PrivateDesktopSession;

namespace {

// The bus name the dbusmock service takes and the backend calls; the cases without a shell also
// expect it to appear in their error messages.
const QString kPlasma = QStringLiteral("org.kde.plasmashell");

// Empty when no python3 is found at all, which initTestCase turns into a failure before any case
// runs.
QString Python()
{
    // python3-dbusmock installs for the system's interpreter.
    return QFile::exists(QStringLiteral("/usr/bin/python3"))
               ? QStringLiteral("/usr/bin/python3")
               : QStandardPaths::findExecutable(QStringLiteral("python3"));
}

// Tries `node` first, then `nodejs`; empty when neither is on the PATH, and initTestCase fails on
// that.
QString Node()
{
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    return node.isEmpty() ? QStandardPaths::findExecutable(QStringLiteral("nodejs")) : node;
}

// A JSON string is a Python string literal.
QString PythonString(const QString& text)
{
    // The one-element array makes QJsonDocument quote and escape the text; cutting the brackets
    // off leaves the bare literal. For a"b the array serializes as ["a\"b"], and mid(1).chopped(1)
    // gives "a\"b", quotes included.
    return QString::fromUtf8(
        QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact).mid(1).chopped(1));
}

// Python for the stand-in's evaluateScript: runs the script in the model of
// plasmashell's scripting (plasmashell-model.js) on the state file; a script
// error or refusal becomes a D-Bus error reply, as plasmashell sends one.
QString MethodCode(const QString& statePath)
{
    // Passes the script on node's standard input as UTF-8, with the model script and the state
    // path as node's arguments. A non-zero exit becomes a DBusException carrying node's stderr,
    // which is how a script error, such as a missing function, reaches the backend as a D-Bus
    // error. Otherwise node's stdout is the reply. `args` and `ret` are the names dbusmock gives
    // method code for the call's arguments and its return value. The three paths are embedded as
    // JSON literals, so spaces or quotes in them stay intact.
    return QStringLiteral(
               "import subprocess\n"
               "run = subprocess.run([%1, %2, %3], input=args[0].encode('utf-8'),\n"
               "                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)\n"
               "if run.returncode != 0:\n"
               "    raise dbus.exceptions.DBusException(run.stderr.decode('utf-8', 'replace'),\n"
               "        name='org.freedesktop.DBus.Error.Failed')\n"
               "ret = run.stdout.decode('utf-8')\n")
        .arg(PythonString(Node()), PythonString(QStringLiteral(PLASMASHELL_MODEL)),
             PythonString(statePath));
}

// A desktop of the model: its configuration groups as plasmashell keeps
// them; an empty group is left out.
QJsonObject Desktop(int id, int screen, const QString& plugin, const QJsonObject& image,
                    const QJsonObject& colour = {})
{
    // Group names are the config path joined with slashes, the same key kImageGroup names, so
    // ImageValues() can read them back.
    QJsonObject config;
    // Leaving an empty group out matters to the exact comparisons: a desktop built with no picture
    // values has no group at all, not an empty one.
    if (!image.isEmpty())
        config.insert(QStringLiteral("Wallpaper/org.kde.image/General"), image);
    if (!colour.isEmpty())
        config.insert(QStringLiteral("Wallpaper/org.kde.color/General"), colour);
    // The keys the model reads for each desktop; screen -1 is used in the rows for a desktop on no
    // screen.
    return {{QStringLiteral("id"), id},
            {QStringLiteral("screen"), screen},
            {QStringLiteral("wallpaperPlugin"), plugin},
            {QStringLiteral("config"), config}};
}

// Image is always stored, even when empty: Image(QString(), "2") gives a group whose Image is the
// empty string. FillMode and Color are left out when empty.
QJsonObject Image(const QString& image, const QString& fillMode = {}, const QString& colour = {})
{
    QJsonObject values{{QStringLiteral("Image"), image}};
    if (!fillMode.isEmpty())
        values.insert(QStringLiteral("FillMode"), fillMode);
    if (!colour.isEmpty())
        values.insert(QStringLiteral("Color"), colour);
    return values;
}

const QString kImage = QStringLiteral("org.kde.image");
const QString kImageGroup = QStringLiteral("Wallpaper/org.kde.image/General");

// Every "@HOME@" of the desktops' values replaced by `home`.
QJsonArray AtHome(const QJsonArray& desktops, const QString& home)
{
    const QByteArray text = QJsonDocument(desktops).toJson();
    return QJsonDocument::fromJson(QByteArray(text).replace("@HOME@", home.toUtf8())).array();
}

// A wallpaper package `name` under the data folder `dataRoot` with a picture
// of each size; its folder.
QString InstallPackage(const QString& dataRoot, const QString& name, const QStringList& sizes)
{
    // The package layout the backend looks in: wallpapers/NAME/contents/images, with one PNG per
    // size, each named like 1920x1080.png.
    const QString package = QDir(dataRoot).filePath(QStringLiteral("wallpapers/") + name);
    const QString images = QDir(package).filePath(QStringLiteral("contents/images"));
    QDir().mkpath(images);
    for (const QString& size : sizes) {
        // A failed write ends the whole test run, since no row could find the pictures it expects.
        if (!dw::test::WritePicture(QDir(images).filePath(size + QStringLiteral(".png")), "PNG", 4,
                                    2, 0x406080, 0x80a0c0))
            qFatal("cannot write a picture of %s", qPrintable(package));
    }
    // The package folder, not a picture; callers append the picture path themselves.
    return package;
}

// A look-and-feel package `name` under `dataRoot` whose defaults give
// `wallpaper` (none: no such line).
void InstallLookAndFeel(const QString& dataRoot, const QString& name, const QString& wallpaper)
{
    // The look-and-feel defaults file the default-package lookup reads; its [Wallpaper] Image line
    // names a wallpaper package by folder name.
    const QString defaults = QDir(dataRoot).filePath(
        QStringLiteral("plasma/look-and-feel/%1/contents/defaults").arg(name));
    QDir().mkpath(QFileInfo(defaults).absolutePath());
    QFile file(defaults);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(defaults));
    // A colour-scheme group comes first, so the wallpaper group is not the only content of the
    // file.
    file.write("[kdeglobals][General]\nColorScheme=BreezeLight\n\n[Wallpaper]\n");
    if (!wallpaper.isEmpty())
        file.write("Image=" + wallpaper.toUtf8() + '\n');
}

// The picture values of a desktop of the model.
QJsonObject ImageValues(const QJsonValue& desktop)
{
    // A desktop without a picture group gives an empty object, because indexing a missing key
    // yields an undefined value.
    return desktop[QStringLiteral("config")][kImageGroup].toObject();
}

} // namespace

// QTest::addColumn and QFETCH need the outcome and the values map registered as metatypes.
Q_DECLARE_METATYPE(dw::platform::WallpaperRestore)
using SettingValues = QMap<QString, std::optional<QString>>;
// The alias is needed because the comma inside the template arguments would split the macro's
// single argument.
Q_DECLARE_METATYPE(SettingValues)

// KDE Plasma against a stand-in plasmashell: python3-dbusmock owns
// org.kde.plasmashell on a private session bus and runs every script it is
// sent with node against a model of Plasma's desktop scripting, whose
// desktops live in a state file of the test (plasmashell-model.js says what
// the model holds and how faults are injected). The backend's own scripts
// run in a real JavaScript engine: a wrong script fails the test.
class TestPlasmaWallpaper : public QObject
{
    Q_OBJECT

private slots:
    // Only checks that python3 with dbusmock and node exist; each row's session is made in init().
    void initTestCase();
    // QtTest calls init() and cleanup() around every data row, so each row has its own bus, home,
    // state file and backend.
    void init();
    void cleanup();
    // Each *_data slot fills the rows that QtTest then runs its namesake with, one row at a time.
    void sendsScriptForEveryDesktop_data();
    void sendsScriptForEveryDesktop();
    void failureOfTheShellIsReported_data();
    void failureOfTheShellIsReported();
    void readsTheFirstDesktop_data();
    void readsTheFirstDesktop();
    void restoresEveryDesktopExactly_data();
    void restoresEveryDesktopExactly();
    void goneUserPictureFallsBackToItsCopy();
    void lockedWidgetsAreReported();
    void malformedListOfDesktopsIsRefused_data();
    void malformedListOfDesktopsIsRefused();
    void malformedRestoreReportIsAnError();
    void desktopAddedWhileComposedGetsTheFirstSetting();
    void settingOfAnEarlierReleaseShowsItsPicture();
    void damagedSavedSettingIsNotApplied_data();
    void damagedSavedSettingIsNotApplied();
    void withoutShellReadsItsConfiguration_data();
    void withoutShellReadsItsConfiguration();
    void withoutBusFails();
    void packageShowsThePictureThatFitsTheScreen_data();
    void packageShowsThePictureThatFitsTheScreen();
    void defaultPackageFollowsTheLookAndFeel_data();
    void defaultPackageFollowsTheLookAndFeel();

private:
    // Writes `state` as the model's state file, starts the dbusmock service and installs
    // evaluateScript; false when either fails.
    bool startShell(const QJsonObject& state);
    QJsonObject state() const;
    void setState(const QJsonObject& state);
    // Starts the stand-in with `desktops`; false when it did not start.
    bool startWithDesktops(const QJsonArray& desktops);
    // An empty list when the service cannot be asked.
    QStringList scripts();
    // Writes a small BMP picture at `name`, taken under the session when relative, and returns its
    // absolute path.
    QString picture(const QString& name);
    // The folder where WallpaperBackup keeps the saved setting and the composed pictures; init()
    // creates it.
    QString dataFolder() const { return m_desktop->path(QStringLiteral("AppData/DeskWeek")); }
    // The composed picture and the copy of the user's picture, as the
    // composition leaves them in the data folder.
    QString composedPicture();

    // What Plasma shows where no picture was chosen: the session's own
    // default package, its largest picture (the test has no screen).
    QString m_defaultPicture;
    // The private session, its bus and its folders; made in init() and dropped in cleanup().
    std::unique_ptr<PrivateDesktopSession> m_desktop;
    // The python3 -m dbusmock process; it runs only in cases that call startShell().
    QProcess m_shell;
    // Named bus connections to drop in cleanup(): the backend's first, the test's own second, and
    // any a case appends.
    QStringList m_connections;
    // Rebuilt per row on the backend's named connection.
    std::unique_ptr<PlasmaWallpaper> m_backend;
};

// dbusmock must load in the interpreter Python() picks, which is the one the service is later
// started with.
void TestPlasmaWallpaper::initTestCase()
{
    const QString python = Python();
    QVERIFY2(!python.isEmpty(), "python3 is missing");
    bool ok = false;
    PrivateDesktopSession::run(python, {QStringLiteral("-c"), QStringLiteral("import dbusmock")},
                               &ok);
    QVERIFY2(ok, qPrintable(python + QStringLiteral(" has no dbusmock (Debian package "
                                                    "python3-dbusmock)")));
    QVERIFY2(!Node().isEmpty(), "node is missing (Debian package nodejs)");
}

void TestPlasmaWallpaper::init()
{
    // A new session per row keeps one row's state file, pictures and bus names out of the next.
    m_desktop = std::make_unique<PrivateDesktopSession>();
    QString error;
    // The bus has to exist before dataFolder() and setVariable(), which both work on this session.
    QVERIFY2(m_desktop->startBus(&error, false), qPrintable(error));
    QVERIFY(QDir().mkpath(dataFolder()));
    // Plasma's own packages of the machine stay out of the tests.
    m_desktop->setVariable("XDG_DATA_DIRS",
                           m_desktop->path(QStringLiteral("system-data")).toUtf8());
    m_desktop->setVariable("XDG_CONFIG_DIRS",
                           m_desktop->path(QStringLiteral("system-config")).toUtf8());
    // The session's user data folder; pictures written with path() and the rows' @HOME@ values
    // both resolve under the same home.
    const QString data = m_desktop->path(QStringLiteral(".local/share"));
    // Breeze's defaults name Next, and Next is installed with two sizes. With no screen under
    // QTEST_GUILESS_MAIN, the larger 1920x1080 picture is the one the backend is expected to name.
    InstallLookAndFeel(data, QStringLiteral("org.kde.breeze.desktop"), QStringLiteral("Next"));
    m_defaultPicture = InstallPackage(data, QStringLiteral("Next"),
                                      {QStringLiteral("1920x1080"), QStringLiteral("640x480")}) +
                       QStringLiteral("/contents/images/1920x1080.png");
    // The backend takes the first name; startShell() and scripts() reuse the second for their own
    // calls.
    m_connections = {QStringLiteral("plasma-backend"), QStringLiteral("plasma-test")};
    m_backend = std::make_unique<PlasmaWallpaper>(
        QDBusConnection::connectToBus(m_desktop->busAddress(), m_connections.first()));
}

// The backend goes first, so its copy of the connection is gone before the named connections are
// dropped.
void TestPlasmaWallpaper::cleanup()
{
    m_backend.reset();
    // Ending the service before the session lets the bus go down with no client still attached.
    if (m_shell.state() != QProcess::NotRunning) {
        m_shell.terminate();
        m_shell.waitForFinished();
    }
    // Connections made with connectToBus stay registered under their names until disconnected, and
    // the next row reuses the same names.
    for (const QString& name : std::as_const(m_connections))
        QDBusConnection::disconnectFromBus(name);
    m_desktop.reset();
}

// An empty object when the file is missing or is not a JSON object, which makes later comparisons
// fail rather than crash.
QJsonObject TestPlasmaWallpaper::state() const
{
    QFile file(m_desktop->path(QStringLiteral("plasmashell-state.json")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

// Replaces the whole file; the next script the service runs sees only this state.
void TestPlasmaWallpaper::setState(const QJsonObject& state)
{
    QFile file(m_desktop->path(QStringLiteral("plasmashell-state.json")));
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(state).toJson()) < 0)
        qFatal("cannot write the stand-in's state");
}

// The state file has to exist before the service starts, since evaluateScript reads it on every
// call.
bool TestPlasmaWallpaper::startShell(const QJsonObject& initial)
{
    setState(initial);
    // Output goes to the null device and stderr to the test's own stderr, so a failing service
    // still shows why.
    m_shell.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_shell.setStandardOutputFile(QProcess::nullDevice());
    // The arguments are the bus name, the object path and the main interface the backend
    // addresses.
    m_shell.start(Python(),
                  {QStringLiteral("-m"), QStringLiteral("dbusmock"), kPlasma,
                   QStringLiteral("/PlasmaShell"), QStringLiteral("org.kde.PlasmaShell")});
    if (!m_shell.waitForStarted())
        return false;
    // The test's own connection, so its calls do not pass through the backend's.
    QDBusConnection test = QDBusConnection::connectToBus(m_desktop->busAddress(), m_connections[1]);
    // The stand-in is ready once it owns the name; it takes a moment to start.
    while (!test.interface()->isServiceRegistered(kPlasma).value()) {
        // A service that died on start would otherwise keep this loop waiting for a name that
        // never appears.
        if (m_shell.state() == QProcess::NotRunning)
            return false;
        // qWait keeps the event loop running while polling, unlike a plain sleep.
        QTest::qWait(50);
    }
    // dbusmock's control interface: this adds evaluateScript taking one string and returning one
    // string, implemented by MethodCode().
    QDBusMessage add = QDBusMessage::createMethodCall(kPlasma, QStringLiteral("/PlasmaShell"),
                                                      QStringLiteral("org.freedesktop.DBus.Mock"),
                                                      QStringLiteral("AddMethod"));
    // Both signatures are the D-Bus type code s: one string in, one string out.
    add << QStringLiteral("org.kde.PlasmaShell") << QStringLiteral("evaluateScript")
        << QStringLiteral("s") << QStringLiteral("s")
        << MethodCode(m_desktop->path(QStringLiteral("plasmashell-state.json")));
    const QDBusMessage reply = test.call(add);
    if (reply.type() == QDBusMessage::ErrorMessage)
        qWarning("AddMethod: %s", qPrintable(reply.errorMessage()));
    return reply.type() != QDBusMessage::ErrorMessage;
}

// Starts the service with a state holding only the desktops list, so no fault is injected.
bool TestPlasmaWallpaper::startWithDesktops(const QJsonArray& desktops)
{
    return startShell({{QStringLiteral("desktops"), desktops}});
}

// The scripts the stand-in received, oldest first.
QStringList TestPlasmaWallpaper::scripts()
{
    // dbusmock records each call on its mock interface; GetMethodCalls returns those of the named
    // method in the order they arrived.
    QDBusConnection test = QDBusConnection::connectToBus(m_desktop->busAddress(), m_connections[1]);
    const QDBusMessage reply =
        test.call(QDBusMessage::createMethodCall(kPlasma, QStringLiteral("/PlasmaShell"),
                                                 QStringLiteral("org.freedesktop.DBus.Mock"),
                                                 QStringLiteral("GetMethodCalls"))
                  << QStringLiteral("evaluateScript"));
    // An empty list also results when the service never started; callers compare against expected
    // counts, so that case still fails.
    QStringList result;
    if (reply.type() == QDBusMessage::ErrorMessage || reply.arguments().isEmpty())
        return result;
    // a(tav): time and arguments of each call.
    const QDBusArgument calls = reply.arguments().first().value<QDBusArgument>();
    // Each element holds a time and an array of variants; both levels must be entered and left in
    // order, or the rest of the reply cannot be read.
    calls.beginArray();
    while (!calls.atEnd()) {
        quint64 time = 0;
        QVariantList arguments;
        calls.beginStructure();
        calls >> time;
        calls.beginArray();
        while (!calls.atEnd()) {
            QDBusVariant argument;
            calls >> argument;
            arguments.append(argument.variant());
        }
        calls.endArray();
        calls.endStructure();
        // evaluateScript takes a single argument, the script itself.
        if (!arguments.isEmpty())
            result.append(arguments.first().toString());
    }
    calls.endArray();
    return result;
}

QString TestPlasmaWallpaper::picture(const QString& name)
{
    // Rows pass names relative to the home, and composedPicture() passes absolute ones.
    const QString path = name.startsWith(u'/') ? name : m_desktop->path(name);
    // Names such as "Обои/моя неделя.bmp" need their folder made first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    // The content is BMP whatever the extension, so "sea.png" holds a BMP picture too; only the
    // path matters to these tests.
    if (!dw::test::WritePicture(path, "BMP", 8, 4, 0x204080, 0xffffff))
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// Writes WppOld.bmp as the copy of the user's picture that goneUserPictureFallsBackToItsCopy
// expects the restore to use, then returns the composed picture's path.
QString TestPlasmaWallpaper::composedPicture()
{
    const QDir data(dataFolder());
    picture(data.filePath(QStringLiteral("WppOld.bmp")));
    return picture(data.filePath(QStringLiteral("deskWeek-Modifed-1.bmp")));
}

void TestPlasmaWallpaper::sendsScriptForEveryDesktop_data()
{
    // Relative names under the home; each row checks that a hard name reaches plasmashell's script
    // and the model unchanged.
    QTest::addColumn<QString>("file");
    QTest::newRow("plain") << "deskWeek-Modifed.bmp";
    // Quotes, a backslash, an apostrophe, a percent sign and a closing script tag, each of which
    // must be escaped in a JavaScript literal or in a URL.
    QTest::newRow("quotes, backslash, apostrophe") << "it's \"the\" week \\ 100% </script>.bmp";
    // Cyrillic text in a subfolder and the file name, with a space that becomes %20 in the file
    // URL.
    QTest::newRow("Cyrillic and spaces") << QStringLiteral("Обои/моя неделя.bmp");
}

void TestPlasmaWallpaper::sendsScriptForEveryDesktop()
{
    QFETCH(QString, file);
    // Three desktops that differ in plugin, screen and stored values: one image desktop with fill
    // mode 2, a colour desktop on screen 1, and one on no screen with nothing stored.
    QVERIFY(startWithDesktops(
        {Desktop(1, 0, kImage,
                 Image(QStringLiteral("file:///usr/share/a.png"), QStringLiteral("2"))),
         Desktop(7, 1, QStringLiteral("org.kde.color"), {},
                 {{QStringLiteral("Color"), QStringLiteral("1,2,3")}}),
         Desktop(9, -1, kImage, {})}));
    const QString path = picture(file);
    QString error;
    QVERIFY2(m_backend->setPicture(path, &error), qPrintable(error));

    const QStringList sent = scripts();
    // The backend must set every desktop in one script, not one call per desktop.
    QCOMPARE(sent.size(), 1);
    const QString& script = sent.first();
    // The picture reaches the script as a string literal that decodes to
    // its file URL.
    static const QRegularExpression urlLine(QStringLiteral("^var url = (\".*\");$"),
                                            QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = urlLine.match(script);
    QVERIFY2(match.hasMatch(), qPrintable(script));
    // Wrapping the captured literal in brackets lets QJsonDocument decode it; this also requires
    // the literal to be valid JSON as well as JavaScript.
    const QJsonDocument literal = QJsonDocument::fromJson('[' + match.captured(1).toUtf8() + ']');
    QVERIFY2(literal.isArray(), qPrintable(match.captured(1)));
    // StrictMode rejects characters that should have been percent-encoded, so a URL built by
    // joining the raw path would fail here.
    const QUrl url(literal.array().first().toString(), QUrl::StrictMode);
    QVERIFY(url.isValid());
    QCOMPARE(url.toLocalFile(), path);
    // Every desktop, whatever it showed, now shows the picture stretched.
    const QJsonArray desktops = state()[QStringLiteral("desktops")].toArray();
    // No desktop was added or dropped by the script.
    QCOMPARE(desktops.size(), 3);
    for (const QJsonValue desktop : desktops) {
        // The colour desktop and the one with nothing stored are switched to the picture plugin as
        // well.
        QCOMPARE(desktop[QStringLiteral("wallpaperPlugin")].toString(), kImage);
        const QJsonObject values = ImageValues(desktop);
        QCOMPARE(QUrl(values[QStringLiteral("Image")].toString()).toLocalFile(), path);
        QCOMPARE(values[QStringLiteral("FillMode")].toString(), QStringLiteral("0"));
    }
}

void TestPlasmaWallpaper::failureOfTheShellIsReported_data()
{
    // Two image desktops on screens 0 and 1, the common base of the rows.
    const QJsonArray two{Desktop(1, 0, kImage, Image(QStringLiteral("/a.png"))),
                         Desktop(2, 1, kImage, Image(QStringLiteral("/b.png")))};
    // The second desktop with ignoresWrites set in the model, so the script's writes do not stick
    // there and only one of the two desktops takes the picture.
    QJsonObject stubborn = two[1].toObject();
    stubborn.insert(QStringLiteral("ignoresWrites"), true);
    QTest::addColumn<QJsonObject>("shell");
    QTest::addColumn<QString>("reason");
    // locked makes the model refuse the script the way plasmashell refuses it while widgets are
    // locked; the message must reach the error.
    QTest::newRow("widgets locked")
        << QJsonObject{{QStringLiteral("desktops"), two}, {QStringLiteral("locked"), true}}
        << "Widgets are locked";
    // missingFunctions removes desktops() from the model's scripting, so node fails with a
    // JavaScript ReferenceError that must reach the error text.
    QTest::newRow("script error") << QJsonObject{{QStringLiteral("desktops"), two},
                                                 {QStringLiteral("missingFunctions"),
                                                  QJsonArray{QStringLiteral("desktops")}}}
                                  << "ReferenceError";
    // With no desktops, the script has nothing to set and the backend must report that rather than
    // succeed.
    QTest::newRow("no desktops") << QJsonObject{{QStringLiteral("desktops"), QJsonArray()}}
                                 << "no desktop";
    QTest::newRow("one of two desktops")
        << QJsonObject{{QStringLiteral("desktops"), QJsonArray{two[0], stubborn}}}
        << "1 of 2 desktops";
    // answer replaces the model's reply; an empty reply carries no confirmation of what was set.
    QTest::newRow("no report") << QJsonObject{{QStringLiteral("desktops"), two},
                                              {QStringLiteral("answer"), QString()}}
                               << "did not confirm";
}

void TestPlasmaWallpaper::failureOfTheShellIsReported()
{
    QFETCH(QJsonObject, shell);
    QFETCH(QString, reason);
    // The service must start for each row; only the backend's call is expected to fail.
    QVERIFY(startShell(shell));
    QString error;
    // The picture exists, so the failure comes from the shell's side alone.
    QVERIFY(!m_backend->setPicture(picture(QStringLiteral("week.bmp")), &error));
    QVERIFY2(error.contains(reason), qPrintable(error));
    // Exactly one script per row: the backend does not retry after a failure.
    QCOMPARE(scripts().size(), 1);
}

void TestPlasmaWallpaper::readsTheFirstDesktop_data()
{
    // `readable` is what currentPicture returns, `expected` the path it gives, `colour` what
    // backgroundColour returns afterwards.
    QTest::addColumn<QJsonObject>("shell");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QColor>("colour");
    auto one = [](const QJsonObject& desktop) {
        return QJsonObject{{QStringLiteral("desktops"), QJsonArray{desktop}}};
    };
    // The stored file URL is percent-decoded: a%20b.png becomes the local path "/usr/share/a
    // b.png".
    QTest::newRow("image URL") << one(Desktop(1, 0, kImage,
                                              Image(QStringLiteral("file:///usr/share/a%20b.png"),
                                                    QStringLiteral("2"))))
                               << true << "/usr/share/a b.png" << QColor();
    // A plain path, not a URL, is taken as it is.
    QTest::newRow("image path") << one(Desktop(1, 0, kImage, Image(QStringLiteral("/usr/a.png"))))
                                << true << "/usr/a.png" << QColor();
    // Plasma shows its default picture where none was chosen.
    QTest::newRow("no picture chosen: the default one")
        << one(Desktop(1, 0, kImage, {})) << true << "@DEFAULT@" << QColor();
    // The colour plugin wins over the picture values it still holds: no picture, and the colour
    // comes from its "R,G,B" text.
    QTest::newRow("plain colour")
        << one(Desktop(1, 0, QStringLiteral("org.kde.color"), Image(QStringLiteral("/old.png")),
                       {{QStringLiteral("Color"), QStringLiteral("25,174,132")}}))
        << true << "" << QColor(25, 174, 132);
    // Another plugin shows no picture and no colour, but reading it still succeeds.
    QTest::newRow("other plugin") << one(Desktop(1, 0, QStringLiteral("org.kde.potd"), {})) << true
                                  << "" << QColor();
    // A URL that is not a local file cannot be named as a path, so reading fails with an error.
    QTest::newRow("remote image")
        << one(Desktop(1, 0, kImage, Image(QStringLiteral("https://example.org/a.png")))) << false
        << "" << QColor();
    // The desktop on screen 0 is read even when a desktop on no screen and one on screen 1 come
    // before it in the list.
    QTest::newRow("the first screen's, not the first listed")
        << QJsonObject{{QStringLiteral("desktops"),
                        QJsonArray{Desktop(4, -1, kImage, Image(QStringLiteral("/other.png"))),
                                   Desktop(5, 1, kImage, Image(QStringLiteral("/right.png"))),
                                   Desktop(6, 0, kImage, Image(QStringLiteral("/left.png")))}}}
        << true << "/left.png" << QColor();
    // No desktop is readable with an empty path; the colour stays invalid.
    QTest::newRow("no desktops") << QJsonObject{{QStringLiteral("desktops"), QJsonArray()}} << true
                                 << "" << QColor();
    // The locked flag makes the model refuse even the read script.
    QJsonObject locked = one(Desktop(1, 0, kImage, Image(QStringLiteral("/a.png"))));
    locked.insert(QStringLiteral("locked"), true);
    QTest::newRow("refused") << locked << false << "" << QColor();
}

void TestPlasmaWallpaper::readsTheFirstDesktop()
{
    QFETCH(QJsonObject, shell);
    QFETCH(bool, readable);
    QFETCH(QString, expected);
    QFETCH(QColor, colour);
    // The session's default picture is known only after init(), so the rows name it by this
    // marker.
    if (expected == QStringLiteral("@DEFAULT@"))
        expected = m_defaultPicture;
    QVERIFY(startShell(shell));
    // A value the backend must overwrite; the rows that expect an empty path prove it is cleared
    // and not left as it was.
    QString path = QStringLiteral("stale");
    QString error;
    QCOMPARE(m_backend->currentPicture(&path, &error), readable);
    if (readable)
        QCOMPARE(path, expected);
    else
        QVERIFY(!error.isEmpty());
    QCOMPARE(m_backend->backgroundColour(), colour);
    // Reading changes nothing.
    QCOMPARE(state()[QStringLiteral("desktops")], shell[QStringLiteral("desktops")]);
}

// The user's setting is saved through the data folder, the week is
// composed onto every desktop, and the restore gives each desktop back what
// it had, as the model of plasmashell then holds it.
void TestPlasmaWallpaper::restoresEveryDesktopExactly_data()
{
    // The desktops before saving; @HOME@ in their values is replaced by the session's home.
    QTest::addColumn<QJsonArray>("before"); // "@HOME@" stands for the session's home
    // Created before the service starts; a name ending in a slash is made as a folder, any other
    // as a picture.
    QTest::addColumn<QStringList>("files"); // the user's pictures under the home
    // Whether setPicture is expected to succeed on these desktops.
    QTest::addColumn<bool>("composes");     // false: there is no desktop to compose on
    // The desktops after the restore; an empty array means exactly `before`.
    QTest::addColumn<QJsonArray>("after");  // empty: exactly `before`
    // What RestoreUserWallpaper is expected to return.
    QTest::addColumn<dw::platform::WallpaperRestore>("outcome");
    using dw::platform::WallpaperRestore;

    QTest::newRow("two desktops, their own pictures and fill modes")
        << QJsonArray{Desktop(1, 0, kImage,
                              Image(QStringLiteral("file://@HOME@/Pictures/sea%20view.jpg"),
                                    QStringLiteral("1"), QStringLiteral("10,20,30"))),
                      Desktop(
                          8, 1, kImage,
                          Image(QStringLiteral("@HOME@/Pictures/forest.png"), QStringLiteral("6")))}
        << QStringList{QStringLiteral("Pictures/sea view.jpg"),
                       QStringLiteral("Pictures/forest.png")}
        << true << QJsonArray() << WallpaperRestore::Setting;
    // Desktop 4 shows a colour but also has picture values stored, and must get both back. Desktop
    // 5 had no picture values, so composing leaves an empty Image and FillMode 2 on it, and those
    // stay after the restore.
    QTest::newRow("a plain colour desktop gets its plugin back, the picture values too")
        << QJsonArray{Desktop(3, 0, kImage,
                              Image(QStringLiteral("file://@HOME@/sea.png"), QStringLiteral("2"))),
                      Desktop(4, 1, QStringLiteral("org.kde.color"),
                              Image(QStringLiteral("file://@HOME@/old.png"), QStringLiteral("1")),
                              {{QStringLiteral("Color"), QStringLiteral("25,174,132")}}),
                      Desktop(5, -1, QStringLiteral("org.kde.color"), {},
                              {{QStringLiteral("Color"), QStringLiteral("0,0,0")}})}
        << QStringList{QStringLiteral("sea.png")} << true
        << QJsonArray{Desktop(3, 0, kImage,
                              Image(QStringLiteral("file://@HOME@/sea.png"), QStringLiteral("2"))),
                      Desktop(4, 1, QStringLiteral("org.kde.color"),
                              Image(QStringLiteral("file://@HOME@/old.png"), QStringLiteral("1")),
                              {{QStringLiteral("Color"), QStringLiteral("25,174,132")}}),
                      Desktop(5, -1, QStringLiteral("org.kde.color"),
                              Image(QString(), QStringLiteral("2")),
                              {{QStringLiteral("Color"), QStringLiteral("0,0,0")}})}
        << WallpaperRestore::Setting;
    // A single-quote, double quotes, a backslash, a line break, Cyrillic, a symbol and a character
    // outside the Basic Multilingual Plane must all survive the save file and the restore script.
    QTest::newRow("quotes, a line break and other scripts in the path")
        << QJsonArray{Desktop(2, 0, kImage,
                              Image(QStringLiteral("@HOME@/it's \"my\" \\ wall\nнеделя ☀ 𝄞.png"),
                                    QStringLiteral("3")))}
        << QStringList{QStringLiteral("it's \"my\" \\ wall\nнеделя ☀ 𝄞.png")} << true
        << QJsonArray() << WallpaperRestore::Setting;
    // A stored package folder is given back as the folder URL, trailing slash included.
    QTest::newRow("a wallpaper package folder")
        << QJsonArray{Desktop(
               2, 0, kImage,
               Image(QStringLiteral("file://@HOME@/wallpapers/Next/"), QStringLiteral("2")))}
        << QStringList{QStringLiteral("wallpapers/Next/")} << true << QJsonArray()
        << WallpaperRestore::Setting;
    // Plasma's scripting cannot remove a value: one never stored comes back
    // as what Plasma shows without it.
    QTest::newRow("nothing stored: the default picture, scaled and cropped")
        << QJsonArray{Desktop(2, 0, kImage, {})} << QStringList() << true
        << QJsonArray{Desktop(2, 0, kImage, {{QStringLiteral("FillMode"), QStringLiteral("2")}})}
        << WallpaperRestore::Setting;
    // The restore gives back the picture and adds FillMode 2, which composing wrote. Color, which
    // composing did not write, stays unstored.
    QTest::newRow("a chosen picture, fill mode and colour never stored")
        << QJsonArray{Desktop(2, 0, kImage, Image(QStringLiteral("file://@HOME@/sea.png")))}
        << QStringList{QStringLiteral("sea.png")} << true
        << QJsonArray{Desktop(2, 0, kImage,
                              Image(QStringLiteral("file://@HOME@/sea.png"), QStringLiteral("2")))}
        << WallpaperRestore::Setting;
    // An empty Color is a stored value and must come back as an empty string, not as a removed
    // key.
    QTest::newRow("a value stored empty comes back empty")
        << QJsonArray{Desktop(
               2, 0, kImage,
               QJsonObject{{QStringLiteral("Image"), QStringLiteral("file://@HOME@/sea.png")},
                           {QStringLiteral("FillMode"), QStringLiteral("6")},
                           {QStringLiteral("Color"), QString()}})}
        << QStringList{QStringLiteral("sea.png")} << true << QJsonArray()
        << WallpaperRestore::Setting;
    // With no desktops, composing fails, and the restore finds nothing to do and reports
    // NotNeeded.
    QTest::newRow("no desktops") << QJsonArray() << QStringList() << false << QJsonArray()
                                 << WallpaperRestore::NotNeeded;
}

void TestPlasmaWallpaper::restoresEveryDesktopExactly()
{
    QFETCH(QJsonArray, before);
    QFETCH(QStringList, files);
    QFETCH(bool, composes);
    QFETCH(QJsonArray, after);
    QFETCH(dw::platform::WallpaperRestore, outcome);
    before = AtHome(before, m_desktop->home());
    // The expected state is built from the same home, so both sides hold the same absolute paths.
    after = after.isEmpty() ? before : AtHome(after, m_desktop->home());
    for (const QString& file : std::as_const(files)) {
        if (file.endsWith(u'/'))
            QVERIFY(QDir().mkpath(m_desktop->path(file)));
        else
            picture(file);
    }
    QVERIFY(startWithDesktops(before));

    QString error;
    QVERIFY2(dw::platform::SaveWallpaperSetting(*m_backend, dataFolder(), &error),
             qPrintable(error));
    QCOMPARE(m_backend->setPicture(composedPicture(), &error), composes);
    // The composed state must differ from `before`, or an exact match after the restore would
    // prove nothing.
    if (composes)
        QVERIFY(state()[QStringLiteral("desktops")] != QJsonValue(before));

    // The error left by a setPicture that was expected to fail must not be counted against the
    // restore.
    error.clear();
    QCOMPARE(dw::platform::RestoreUserWallpaper(*m_backend, dataFolder(), &error), outcome);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // An exact comparison: any key the restore added, dropped or changed fails the row.
    QCOMPARE(state()[QStringLiteral("desktops")].toArray(), after);
}

void TestPlasmaWallpaper::goneUserPictureFallsBackToItsCopy()
{
    // The user's picture on desktop 1; desktop 2 shows a colour and has no picture values.
    const QString sea = picture(QStringLiteral("Pictures/sea.png"));
    QVERIFY(startWithDesktops(
        {Desktop(1, 0, kImage, Image(QUrl::fromLocalFile(sea).toString(), QStringLiteral("1"))),
         Desktop(2, 1, QStringLiteral("org.kde.color"), {})}));
    QString error;
    QVERIFY2(dw::platform::SaveWallpaperSetting(*m_backend, dataFolder(), &error),
             qPrintable(error));
    QVERIFY2(m_backend->setPicture(composedPicture(), &error), qPrintable(error));
    // The user's picture is deleted after the setting is saved, so the restore cannot give it
    // back.
    QVERIFY(QFile::remove(sea));

    // PictureCopy means the restore fell back to the copy in the data folder, which
    // composedPicture() wrote as WppOld.bmp.
    QCOMPARE(dw::platform::RestoreUserWallpaper(*m_backend, dataFolder(), &error),
             dw::platform::WallpaperRestore::PictureCopy);
    QVERIFY2(error.contains(QStringLiteral("is gone")), qPrintable(error));
    const QString copy = QDir(dataFolder()).filePath(QStringLiteral("WppOld.bmp"));
    // Every desktop shows the copy, including the one that showed a colour, with the picture
    // plugin set.
    for (const QJsonValue desktop : state()[QStringLiteral("desktops")].toArray()) {
        QCOMPARE(desktop[QStringLiteral("wallpaperPlugin")].toString(), kImage);
        QCOMPARE(QUrl(ImageValues(desktop)[QStringLiteral("Image")].toString()).toLocalFile(),
                 copy);
    }
}

void TestPlasmaWallpaper::lockedWidgetsAreReported()
{
    const QString sea = picture(QStringLiteral("sea.png"));
    QVERIFY(startWithDesktops({Desktop(1, 0, kImage, Image(sea, QStringLiteral("1")))}));
    QString error;
    QVERIFY2(dw::platform::SaveWallpaperSetting(*m_backend, dataFolder(), &error),
             qPrintable(error));
    QVERIFY2(m_backend->setPicture(composedPicture(), &error), qPrintable(error));
    // Locks the shell only after composing, so the save and setPicture succeeded and only the
    // reads and the restore meet the lock.
    QJsonObject locked = state();
    locked.insert(QStringLiteral("locked"), true);
    setState(locked);

    dw::platform::WallpaperSetting setting;
    // Reading the current setting is refused too, not only writing it.
    QVERIFY(!m_backend->readSetting(&setting, &error));
    QVERIFY2(error.contains(QStringLiteral("Widgets are locked")), qPrintable(error));
    QCOMPARE(dw::platform::RestoreUserWallpaper(*m_backend, dataFolder(), &error),
             dw::platform::WallpaperRestore::Failed);
    QVERIFY2(error.contains(QStringLiteral("Widgets are locked")), qPrintable(error));
    // A failed restore leaves the model exactly as it was, lock included.
    QCOMPARE(state(), locked);
}

void TestPlasmaWallpaper::malformedListOfDesktopsIsRefused_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("reason");
    // One desktop in the form the backend's read script answers with. %1 fills the id and %2 the
    // image value, both as raw JSON text, so a row can put a string, a number or null there.
    const QString desktop =
        QStringLiteral("{\"id\":%1,\"screen\":0,\"plugin\":\"org.kde.image\",\"image\":%2,"
                       "\"fillMode\":\"2\",\"color\":null,\"plainColor\":null}");
    const QString good = desktop.arg(1).arg(QStringLiteral("\"/a.png\""));
    // A reply that is not JSON at all.
    QTest::newRow("no JSON") << "deskweek-image:/a.png"
                             << "no JSON";
    // Valid JSON with no count, which the row expects to be refused as being of another form.
    QTest::newRow("another object") << "{\"desktops\":[]}"
                                    << "not of the form";
    // The count says two desktops but the list holds one.
    QTest::newRow("cut short") << "{\"count\":2,\"desktops\":[" + good + "]}"
                               << "cut short";
    // The count matches, but the same id appears twice.
    QTest::newRow("a desktop twice") << "{\"count\":2,\"desktops\":[" + good + ',' + good + "]}"
                                     << "twice";
    // The id is a JSON string and the image is null; the row expects both to be refused as being
    // of another form.
    QTest::newRow("an id that is text")
        << "{\"count\":1,\"desktops\":[" + desktop.arg(QStringLiteral("\"1\""), "null") + "]}"
        << "not of the form";
    // The id is 1 but the image is the number 5 where text or null belongs.
    QTest::newRow("a value that is a number")
        << "{\"count\":1,\"desktops\":[" + desktop.arg(QStringLiteral("1"), QStringLiteral("5")) +
               "]}"
        << "not of the form";
    // chopped(1) drops the desktop's closing brace, so the extra key lands inside the desktop
    // object.
    QTest::newRow("a key more") << "{\"count\":1,\"desktops\":[" + good.chopped(1) +
                                       ",\"extra\":1}]}"
                                << "not of the form";
    // A count of 65 is refused by its size alone, one over the 64 the message names, even though
    // the list is empty.
    QTest::newRow("too many desktops")
        << QStringLiteral("{\"count\":65,\"desktops\":[]}") << "at most 64";
    // A 9000-character image value, longer than the form allows.
    QTest::newRow("a value too long")
        << "{\"count\":1,\"desktops\":[" +
               desktop.arg(QStringLiteral("1"), '"' + QString(9000, u'x') + '"') + "]}"
        << "not of the form";
    // 307,200 spaces before an otherwise valid object: the reply is refused by its size before it
    // is parsed.
    QTest::newRow("too large") << QString(300 * 1024, u' ') + "{}"
                               << "more than";
}

// The list of desktops is the whole setting: an answer that is not exactly
// of the read script's form is refused, and nothing is kept from it.
void TestPlasmaWallpaper::malformedListOfDesktopsIsRefused()
{
    QFETCH(QString, answer);
    QFETCH(QString, reason);
    // The answer key replaces the model's reply with the row's text for every script, so the read
    // sees only that text.
    QVERIFY(startShell({{QStringLiteral("desktops"),
                         QJsonArray{Desktop(1, 0, kImage, Image(QStringLiteral("/a.png")))}},
                        {QStringLiteral("answer"), answer}}));
    QString error;
    QVERIFY(!dw::platform::SaveWallpaperSetting(*m_backend, dataFolder(), &error));
    QVERIFY2(error.contains(reason), qPrintable(error));
    // A refused read must write no saved setting, or a later restore could apply the malformed
    // values.
    QVERIFY(!QFile::exists(QDir(dataFolder()).filePath(QStringLiteral("DesktopWallpaper.json"))));
    QString path;
    // currentPicture reads through the same answer and must refuse it with the same reason.
    QVERIFY(!m_backend->currentPicture(&path, &error));
    QVERIFY2(error.contains(reason), qPrintable(error));
}

void TestPlasmaWallpaper::malformedRestoreReportIsAnError()
{
    const QString sea = picture(QStringLiteral("sea.png"));
    QVERIFY(startWithDesktops({Desktop(1, 0, kImage, Image(sea, QStringLiteral("1")))}));
    dw::platform::WallpaperSetting setting;
    QString error;
    // The setting is read while the model still answers normally; only the restore's reply is then
    // replaced.
    QVERIFY2(m_backend->readSetting(&setting, &error), qPrintable(error));
    // A reply that is not JSON, one lacking most of the report's keys, and a full report that
    // lists a desktop as failed.
    for (const QString& answer :
         {QStringLiteral("done"), QStringLiteral("{\"restored\":[1]}"),
          QStringLiteral("{\"restored\":[],\"adopted\":[],\"gone\":[],\"failed\":[1]}")}) {
        // Re-read on each pass so the previous answer is overwritten, not kept alongside.
        QJsonObject shell = state();
        shell.insert(QStringLiteral("answer"), answer);
        setState(shell);
        error.clear();
        // restoreSetting must fail on each of these replies and say why.
        QVERIFY2(!m_backend->restoreSetting(setting, &error), qPrintable(answer));
        QVERIFY2(!error.isEmpty(), qPrintable(answer));
    }
}

void TestPlasmaWallpaper::desktopAddedWhileComposedGetsTheFirstSetting()
{
    const QString sea = picture(QStringLiteral("sea.png"));
    // The first desktop on screen 0 with its own picture and fill mode; its saved values are what
    // the added desktop should get.
    const QJsonObject first = Desktop(1, 0, kImage, Image(sea, QStringLiteral("1")));
    const QJsonObject other =
        Desktop(2, 1, kImage, Image(QStringLiteral("/other.png"), QStringLiteral("6")));
    QVERIFY(startWithDesktops({first, other}));
    QString error;
    QVERIFY2(dw::platform::SaveWallpaperSetting(*m_backend, dataFolder(), &error),
             qPrintable(error));
    QVERIFY2(m_backend->setPicture(composedPicture(), &error), qPrintable(error));
    // A screen plugged in: its new desktop got the week; another one, showing
    // a picture of its own, is left alone.
    QJsonObject shell = state();
    QJsonArray desktops = shell[QStringLiteral("desktops")].toArray();
    // A copy of desktop 1 as composing left it, so the added desktop shows the week the way a new
    // desktop would.
    QJsonObject added = desktops[0].toObject();
    added[QStringLiteral("id")] = 3;
    added[QStringLiteral("screen")] = 2;
    // A desktop that also appeared after saving, but shows its own picture rather than the week.
    const QJsonObject own = Desktop(4, -1, kImage, Image(QStringLiteral("/own.png")));
    desktops.append(added);
    desktops.append(own);
    shell[QStringLiteral("desktops")] = desktops;
    setState(shell);

    // The saved setting is loaded from the data folder inside the call, so the restore uses
    // exactly what SaveWallpaperSetting wrote.
    QVERIFY2(m_backend->restoreSetting(
                 [&] {
                     bool missing = false;
                     dw::platform::WallpaperSetting saved;
                     dw::platform::LoadWallpaperSetting(dataFolder(), &saved, &missing, &error);
                     return saved;
                 }(),
                 &error),
             qPrintable(error));
    // The added desktop keeps its own id and screen and takes the first desktop's values and
    // plugin.
    QJsonObject expectedAdded = first;
    expectedAdded[QStringLiteral("id")] = 3;
    expectedAdded[QStringLiteral("screen")] = 2;
    // The desktop with its own picture is still last and unchanged.
    QCOMPARE(state()[QStringLiteral("desktops")].toArray(),
             (QJsonArray{first, other, expectedAdded, own}));
}

// Releases before this one kept the picture alone; such a file still gives
// the picture back, stretched on every desktop.
void TestPlasmaWallpaper::settingOfAnEarlierReleaseShowsItsPicture()
{
    const QString sea = picture(QStringLiteral("sea.png"));
    // An image desktop and a colour desktop, so the old picture has to reach both plugins.
    QVERIFY(startWithDesktops({Desktop(1, 0, kImage, Image(QStringLiteral("/x.png"))),
                               Desktop(2, 1, QStringLiteral("org.kde.color"), {})}));
    // Composing first leaves the desktops showing something other than sea, so the check below
    // proves the restore set it.
    QVERIFY2(m_backend->setPicture(composedPicture(), nullptr), "cannot compose");
    QFile saved(QDir(dataFolder()).filePath(QStringLiteral("DesktopWallpaper.json")));
    QVERIFY(saved.open(QIODevice::WriteOnly));
    // The earlier form: a single picture and no values. The path is JSON-quoted with the same
    // array trick PythonString uses.
    saved.write("{\"format\":\"deskWeek desktop wallpaper setting\",\"version\":1,"
                "\"backend\":\"kde\",\"picture\":" +
                QJsonDocument(QJsonArray{sea}).toJson(QJsonDocument::Compact).mid(1).chopped(1) +
                ",\"values\":{}}");
    saved.close();
    QString error;
    // The restore counts as a restored setting, not as a fallback to the copy.
    QCOMPARE(dw::platform::RestoreUserWallpaper(*m_backend, dataFolder(), &error),
             dw::platform::WallpaperRestore::Setting);
    // Every desktop, the colour one included, shows sea with FillMode 0, which the earlier comment
    // calls stretched.
    for (const QJsonValue desktop : state()[QStringLiteral("desktops")].toArray()) {
        QCOMPARE(QUrl(ImageValues(desktop)[QStringLiteral("Image")].toString()).toLocalFile(), sea);
        QCOMPARE(ImageValues(desktop)[QStringLiteral("FillMode")].toString(), QStringLiteral("0"));
    }
}

void TestPlasmaWallpaper::damagedSavedSettingIsNotApplied_data()
{
    using Values = SettingValues;
    // The values of a saved KDE setting: "desktops" lists the ids separated by commas, and
    // "desktop N/key" holds each value, nullopt where one was never stored.
    QTest::addColumn<Values>("values");
    // The well-formed setting for desktop 1; each row damages one part of it.
    const Values good{{QStringLiteral("desktops"), QStringLiteral("1")},
                      {QStringLiteral("desktop 1/plugin"), QStringLiteral("org.kde.image")},
                      {QStringLiteral("desktop 1/Image"), QStringLiteral("/sea.png")},
                      {QStringLiteral("desktop 1/FillMode"), QStringLiteral("1")},
                      {QStringLiteral("desktop 1/Color"), std::nullopt}};
    // The desktop is listed but its plugin value is missing.
    Values noPlugin = good;
    noPlugin.remove(QStringLiteral("desktop 1/plugin"));
    // A value for desktop 2, which the list does not name.
    Values unlisted = good;
    unlisted.insert(QStringLiteral("desktop 2/Image"), QStringLiteral("/x.png"));
    // A key other than those the backend keeps.
    Values foreignKey = good;
    foreignKey.insert(QStringLiteral("desktop 1/Blur"), QStringLiteral("true"));
    // The same id listed twice.
    Values twice = good;
    twice.insert(QStringLiteral("desktops"), QStringLiteral("1,1"));
    // An id in the list that is not a number.
    Values notANumber = good;
    notANumber.insert(QStringLiteral("desktops"), QStringLiteral("1,x"));
    // The list itself is present as a key but has no value.
    Values noList = good;
    noList.insert(QStringLiteral("desktops"), std::nullopt);
    QTest::newRow("a desktop without its plugin") << noPlugin;
    QTest::newRow("a value of a desktop not listed") << unlisted;
    QTest::newRow("a value the backend does not keep") << foreignKey;
    QTest::newRow("a desktop listed twice") << twice;
    QTest::newRow("an id that is no number") << notANumber;
    QTest::newRow("no list of desktops") << noList;
}

// A saved KDE setting that is not of the backend's form is refused before
// plasmashell is asked anything.
void TestPlasmaWallpaper::damagedSavedSettingIsNotApplied()
{
    using Values = SettingValues;
    QFETCH(Values, values);
    // The desktop shows something other than /sea.png, so any applied value would show in the
    // state.
    const QJsonArray desktops{Desktop(1, 0, kImage, Image(QStringLiteral("/week.png")))};
    QVERIFY(startWithDesktops(desktops));
    QString error;
    // The picture and backend name are valid; only the values are damaged.
    QVERIFY(!m_backend->restoreSetting(
        dw::platform::WallpaperSetting{QStringLiteral("kde"), QStringLiteral("/sea.png"), values},
        &error));
    QVERIFY2(error.contains(QStringLiteral("saved KDE setting")), qPrintable(error));
    // No script reached the service: the setting is checked before plasmashell is asked anything.
    QVERIFY(scripts().isEmpty());
    QCOMPARE(state()[QStringLiteral("desktops")].toArray(), desktops);
}

void TestPlasmaWallpaper::withoutShellReadsItsConfiguration_data()
{
    // The contents of plasma-org.kde.plasma.desktop-appletsrc in the config home.
    QTest::addColumn<QByteArray>("config"); // empty: no file
    QTest::addColumn<bool>("readable");
    QTest::addColumn<QString>("expected");

    // Containment 1 is a panel and is skipped; 12 is the first desktop; 30 is also a desktop but
    // comes later. So the read gives 12's percent-decoded picture.
    const QByteArray panelFirst =
        "[Containments][1]\nplugin=org.kde.panel\nwallpaperplugin=org.kde.image\n\n"
        "[Containments][1][Wallpaper][org.kde.image][General]\nImage=file:///panel.png\n\n"
        "[Containments][12]\nactivityId=x\nplugin=org.kde.desktopcontainment\n"
        "wallpaperplugin=org.kde.image\n\n"
        "[Containments][12][Wallpaper][org.kde.image][General]\nFillMode=2\n"
        "Image=file:///home/u/My%20Sea.jpg\n\n"
        "[Containments][30]\nplugin=org.kde.plasma.folder\n\n"
        "[Containments][30][Wallpaper][org.kde.image][General]\nImage=file:///second.jpg\n";
    QTest::newRow("first desktop, panel skipped") << panelFirst << true << "/home/u/My Sea.jpg";
    // The key carries a bracketed suffix and the value holds the escape \s, so the row expects the
    // key to match and \s to decode to a space.
    QTest::newRow("escaped value, key with locale")
        << QByteArray("[Containments][2]\nplugin=org.kde.plasma.folder\n"
                      "[Containments][2][Wallpaper][org.kde.image][General]\n"
                      "Image[$e]=/home/u/a\\sb.png\n")
        << true << "/home/u/a b.png";
    // A desktop on the colour plugin has no picture, but is still readable.
    QTest::newRow("colour plugin shows no picture")
        << QByteArray("[Containments][2]\nplugin=org.kde.desktopcontainment\n"
                      "wallpaperplugin=org.kde.color\n")
        << true << "";
    // A desktop with no picture group shows the session's default picture, the same one the
    // shell-side rows expect.
    QTest::newRow("no image set: the default one")
        << QByteArray("[Containments][2]\nplugin=org.kde.desktopcontainment\n") << true
        << "@DEFAULT@";
    // Only a panel: no desktop to read.
    QTest::newRow("no desktop listed")
        << QByteArray("[Containments][1]\nplugin=org.kde.panel\n") << false << "";
    QTest::newRow("no file") << QByteArray() << false << "";
    // A valid desktop group followed by kMaxKConfigBytes filler characters: the file goes over the
    // size limit and is not read at all.
    QTest::newRow("larger than any file of Plasma")
        << QByteArray("[Containments][2]\nplugin=org.kde.desktopcontainment\n")
               .append(QByteArray(dw::platform::plasma::kMaxKConfigBytes, '#'))
        << false << "";
}

void TestPlasmaWallpaper::withoutShellReadsItsConfiguration()
{
    QFETCH(QByteArray, config);
    QFETCH(bool, readable);
    QFETCH(QString, expected);
    // No file is written for the "no file" row; the test never starts a shell here, so the D-Bus
    // read fails and the file is the only source.
    if (!config.isEmpty()) {
        QDir().mkpath(m_desktop->configHome());
        QFile file(m_desktop->configHome() +
                   QStringLiteral("/plasma-org.kde.plasma.desktop-appletsrc"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(config);
    }
    QString path = QStringLiteral("stale");
    QString error;
    // path starts as "stale"; readable rows must replace it, "" included.
    QCOMPARE(m_backend->currentPicture(&path, &error), readable);
    if (readable) {
        QCOMPARE(path, expected == QStringLiteral("@DEFAULT@") ? m_defaultPicture : expected);
    } else {
        // Both ways of reading failed, and both say why.
        QVERIFY2(error.contains(kPlasma), qPrintable(error));
        QVERIFY2(error.contains(QStringLiteral("appletsrc")), qPrintable(error));
    }
    // Setting needs the shell itself.
    error.clear();
    // Without the shell there is no way to set the picture, whatever the configuration file says.
    QVERIFY(!m_backend->setPicture(picture(QStringLiteral("week.bmp")), &error));
    QVERIFY2(error.contains(kPlasma), qPrintable(error));
}

void TestPlasmaWallpaper::withoutBusFails()
{
    // The name is added to the list first, so cleanup() drops this connection as well.
    m_connections.append(QStringLiteral("plasma-broken"));
    // A connection to a socket path under the session that nothing listens on.
    PlasmaWallpaper backend(QDBusConnection::connectToBus(
        QStringLiteral("unix:path=") + m_desktop->path(QStringLiteral("no-bus")),
        m_connections.last()));
    QString error;
    QVERIFY(!backend.setPicture(picture(QStringLiteral("week.bmp")), &error));
    QVERIFY2(error.contains(QStringLiteral("no session bus")), qPrintable(error));
    // With no bus, the background colour stays invalid too.
    QVERIFY(!backend.backgroundColour().isValid());
}

// Defines main() with QCoreApplication, so no screen exists and the default picture choice falls
// back to the largest size.
QTEST_GUILESS_MAIN(TestPlasmaWallpaper)
void TestPlasmaWallpaper::packageShowsThePictureThatFitsTheScreen_data()
{
    // Empty files are enough: the choice goes by file name only.
    QTest::addColumn<QStringList>("files"); // under contents/images
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<QString>("expected"); // empty: none
    // Sizes named width x height, plus preview.png, which names no size.
    const QStringList next{"1280x800.png", "1920x1080.png", "3840x2160.jpg", "5120x2880.png",
                           "preview.png"};
    // An exact match of the screen's size is chosen.
    QTest::newRow("the screen's own size") << next << QSize(1920, 1080) << "1920x1080.png";
    // 1600x1200: 1920x1080 is too short, so the smallest picture covering both sides is 3840x2160.
    QTest::newRow("the smallest that covers") << next << QSize(1600, 1200) << "3840x2160.jpg";
    // 7680x4320: no picture covers it, so the largest is taken.
    QTest::newRow("larger than every picture") << next << QSize(7680, 4320) << "5120x2880.png";
    // An invalid size, as with no screen, also picks the largest.
    QTest::newRow("no screen: the largest") << next << QSize() << "5120x2880.png";
    // Names that parse as no size give no picture.
    QTest::newRow("names that are no size")
        << QStringList{"screenshot.png", "x.png"} << QSize(1920, 1080) << "";
    QTest::newRow("an empty package") << QStringList() << QSize(1920, 1080) << "";
}

void TestPlasmaWallpaper::packageShowsThePictureThatFitsTheScreen()
{
    QFETCH(QStringList, files);
    QFETCH(QSize, screen);
    QFETCH(QString, expected);
    QTemporaryDir package;
    const QString images = package.filePath(QStringLiteral("contents/images"));
    QVERIFY(QDir().mkpath(images));
    for (const QString& name : std::as_const(files)) {
        QFile file(QDir(images).filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // PackagePicture is given the package folder and looks in its contents/images.
    const QString shown = dw::platform::plasma::PackagePicture(package.path(), screen);
    // An empty expectation means no picture, an empty string.
    QCOMPARE(shown, expected.isEmpty() ? QString() : QDir(images).filePath(expected));
    // A picture file is shown as it is.
    QCOMPARE(dw::platform::plasma::PackagePicture(QStringLiteral("/usr/share/a.png"), screen),
             QStringLiteral("/usr/share/a.png"));
}

void TestPlasmaWallpaper::defaultPackageFollowsTheLookAndFeel_data()
{
    // Each step: "user" or "system" data folder, then what goes there:
    // "lnf NAME WALLPAPER" (WALLPAPER "-": none named), "package NAME", or
    // "kdeglobals NAME" (the user's look-and-feel choice).
    QTest::addColumn<QStringList>("steps");
    // Each step places files in one of two data folders; `expected` is resolved against the same
    // folders below.
    QTest::addColumn<QString>("expected"); // "user/NAME", "system/NAME", an absolute path, "" none
    // Breeze's defaults name Next and Next is in the system folder.
    QTest::newRow("Breeze's wallpaper, installed by the system")
        << QStringList{"system lnf org.kde.breeze.desktop Next", "system package Next"}
        << "system/Next";
    // With Next in both folders, the user's copy is the one expected.
    QTest::newRow("the user's copy of a package comes first")
        << QStringList{"system lnf org.kde.breeze.desktop Next", "system package Next",
                       "user package Next"}
        << "user/Next";
    // kdeglobals chooses Dusk's look-and-feel, whose defaults name Dusk, so Dusk replaces Next.
    QTest::newRow("the look-and-feel the user chose")
        << QStringList{"system lnf org.kde.breeze.desktop Next", "system package Next",
                       "system lnf org.example.dusk Dusk", "system package Dusk",
                       "kdeglobals org.example.dusk"}
        << "system/Dusk";
    // The defaults have no Image line, and Next is used.
    QTest::newRow("a look-and-feel naming no wallpaper: Next")
        << QStringList{"system lnf org.kde.breeze.desktop -", "system package Next"}
        << "system/Next";
    // The chosen look-and-feel is not installed, so Breeze's defaults apply.
    QTest::newRow("a chosen look-and-feel that is not installed: Breeze's")
        << QStringList{"system lnf org.kde.breeze.desktop Next", "system package Next",
                       "kdeglobals org.example.gone"}
        << "system/Next";
    // A look-and-feel name containing a parent-folder step must not be followed, even though the
    // folder it points at exists.
    QTest::newRow("a look-and-feel name that leaves its folder is not followed")
        << QStringList{"system lnf org.kde.breeze.desktop Next", "system package Next",
                       "user lnf evil Dusk", "user package Dusk",
                       "kdeglobals ../look-and-feel/evil"}
        << "system/Next";
    // A wallpaper name with parent-folder steps is not followed either; Next is used.
    QTest::newRow("a wallpaper name that leaves its folder is not followed")
        << QStringList{"system lnf org.kde.breeze.desktop ../../x", "system package Next"}
        << "system/Next";
    // The defaults name Next but no Next package exists: no package.
    QTest::newRow("the default package is not installed")
        << QStringList{"system lnf org.kde.breeze.desktop Next"} << "";
}

void TestPlasmaWallpaper::defaultPackageFollowsTheLookAndFeel()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, expected);
    // Away with what init() installed.
    QVERIFY(QDir(m_desktop->path(QStringLiteral(".local/share"))).removeRecursively());
    // "user" is the session's user data folder and "system" the folder init() put into
    // XDG_DATA_DIRS.
    const QMap<QString, QString> roots{
        {QStringLiteral("user"), m_desktop->path(QStringLiteral(".local/share"))},
        {QStringLiteral("system"), m_desktop->path(QStringLiteral("system-data"))}};
    for (const QString& step : std::as_const(steps)) {
        // "kdeglobals NAME" writes the user's choice; "ROOT lnf NAME WALLPAPER" and "ROOT package
        // NAME" install into that root. "-" stands for no wallpaper line.
        const QStringList words = step.split(u' ');
        if (words[0] == QStringLiteral("kdeglobals")) {
            QVERIFY(QDir().mkpath(m_desktop->configHome()));
            QFile file(m_desktop->configHome() + QStringLiteral("/kdeglobals"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The choice is stored as LookAndFeelPackage in the [KDE] group, between other groups,
            // as in a real kdeglobals.
            file.write("[General]\nColorScheme=x\n\n[KDE]\nLookAndFeelPackage=" +
                       words[1].toUtf8() + "\nwidgetStyle=Breeze\n");
        } else if (words[1] == QStringLiteral("lnf")) {
            InstallLookAndFeel(roots[words[0]], words[2],
                               words[3] == QStringLiteral("-") ? QString() : words[3]);
        } else {
            // One picture is enough, since only the package folder is compared.
            InstallPackage(roots[words[0]], words[2], {QStringLiteral("8x4")});
        }
    }
    // "system/Next" gives slash 6, so the expected path is the system root's wallpapers/Next. An
    // empty expectation gives -1, and an absolute path gives 0; both are compared as they are.
    const qsizetype slash = expected.indexOf(u'/');
    const QString wanted = slash > 0
                               ? QDir(roots[expected.left(slash)])
                                     .filePath(QStringLiteral("wallpapers") + expected.mid(slash))
                               : expected;
    // The result is compared as a folder path, with no trailing slash.
    QCOMPARE(dw::platform::plasma::DefaultWallpaperPackage(), wanted);
}

#include "TestPlasmaWallpaper.moc"
