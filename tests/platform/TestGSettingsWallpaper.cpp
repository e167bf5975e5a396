/*
 * Tests the GSettings wallpaper backends for three flavours, each described by a Flavour row.
 * initTestCase finds the gsettings program, checks that dconf and every flavour's schema are
 * installed, and starts the private bus once; init then resets every schema the tests touch.
 * Expectations are written and checked with the gsettings program through GSettings, Get and Set,
 * while the backend under test comes from CreateDesktopWallpaper via backend(). Probe runs report
 * one tab-separated line per step, which the tests split and compare field by field.
 */
#include "PrivateDesktopSession.h"
#include "platform/DesktopWallpaper.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>
#include <QThread>
#include <QUrl>
#include <atomic>

using dw::platform::CreateDesktopWallpaper;
using dw::platform::DesktopWallpaper;
using dw::test::PrivateDesktopSession;

namespace {

struct Flavour
{
    // The GSettings schema that holds the flavour's background keys.
    const char* schema;
    // The key holding the picture, as a file URI or as a plain path.
    const char* pictureKey;
    // True when pictureKey holds a file URI rather than a path.
    bool uri;
    // Named only in the message when the schema is missing.
    const char* package;
};

Flavour FlavourOf(const QString& name)
{
    // Any name other than cinnamon or mate gets the gnome row.
    if (name == QStringLiteral("cinnamon"))
        return {"org.cinnamon.desktop.background", "picture-uri", true, "cinnamon-desktop-data"};
    if (name == QStringLiteral("mate"))
        return {"org.mate.background", "picture-filename", false, "mate-desktop-common"};
    return {"org.gnome.desktop.background", "picture-uri", true, "gsettings-desktop-schemas"};
}

// Used both as backend names for CreateDesktopWallpaper and as data row names.
const char* const kFlavours[] = {"gnome", "cinnamon", "mate"};
// The interface schema is reset too, because readsDarkPictureUnderDarkScheme changes its
// color-scheme.
const char* const kSchemasUsed[] = {"org.gnome.desktop.background", "org.gnome.desktop.interface",
                                    "org.cinnamon.desktop.background", "org.mate.background"};

// The real gsettings, found before any test puts a stand-in first in PATH.
QString& GSettingsProgram()
{
    // Empty until initTestCase fills it; the helpers below share it.
    static QString program;
    return program;
}

QString GSettings(const QStringList& arguments)
{
    bool ok = false;
    QString error;
    const QByteArray output =
        PrivateDesktopSession::run(GSettingsProgram(), arguments, &ok, &error);
    // A failure only warns; the trimmed output is still returned, so a failed get gives empty or
    // partial text and the caller's comparison fails.
    if (!ok)
        qWarning("%s", qPrintable(error));
    return QString::fromUtf8(output).trimmed();
}

QString Get(const char* schema, const char* key)
{
    // Returns the value as gsettings prints it, quotes included, e.g. 'stretched'.
    return GSettings({QStringLiteral("get"), QLatin1String(schema), QLatin1String(key)});
}

// Another program of the desktop changing a setting.
void Set(const char* schema, const char* key, const QString& value)
{
    // The value is the text gsettings parses, so callers put quotes into string values themselves,
    // as in "'#19ae84'".
    GSettings({QStringLiteral("set"), QLatin1String(schema), QLatin1String(key), value});
}

QString Uri(const QString& path)
{
    // FullyEncoded percent-encodes the path, e.g. a space becomes %20.
    return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
}

// The value of a picture key as another program would store it for `path`.
QString StoredValue(const Flavour& flavour, const QString& path)
{
    // The value is quoted without escaping, so callers use it only with plain names such as
    // first.bmp.
    return QStringLiteral("'%1'").arg(flavour.uri ? Uri(path) : path);
}

// A string as gsettings prints it: in double quotes when it holds a single
// quote, with the quote and backslashes escaped.
QString PrintedString(const QString& value)
{
    // e.g. it's.bmp prints as "it's.bmp", while a\b prints as 'a\\b'.
    const QChar quote = value.contains(u'\'') ? u'"' : u'\'';
    QString printed = quote;
    for (const QChar c : value) {
        if (c == quote || c == u'\\')
            printed += u'\\';
        printed += c;
    }
    return printed + quote;
}

// What the backend says the desktop shows; "error: ..." when it cannot tell.
QString Shown(const DesktopWallpaper& wallpaper)
{
    QString path;
    QString error;
    // The prefix makes a failure visible in the comparison output and keeps it from ever equalling
    // a path.
    return wallpaper.currentPicture(&path, &error) ? path : QStringLiteral("error: ") + error;
}

} // namespace

// The GNOME family against a real dconf store: a private session bus that
// activates dconf-service with a private HOME; what the backend wrote is
// checked with gsettings itself, and gsettings changes settings the way other
// programs of the desktop do. GIO keeps the home folder and the session bus it
// first saw for the life of the process, so one session serves every test and
// the store is reset between them; cases that need another environment run
// the probe program as a child.
class TestGSettingsWallpaper : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void setsStretchedPictureAndReadsItBack_data();
    void setsStretchedPictureAndReadsItBack();
    void readsDarkPictureUnderDarkScheme();
    void readsWhatOthersStored_data();
    void readsWhatOthersStored();
    void backgroundColourIsPrimaryColour_data();
    void backgroundColourIsPrimaryColour();
    void refusesMissingOrRelativePicture_data();
    void refusesMissingOrRelativePicture();
    void learnsOfChangesByOthersWithoutAsking_data();
    void learnsOfChangesByOthersWithoutAsking();
    void backendMadeOnAnotherThreadIsWatchedFromGuiThread();
    void readsFromAnotherThreadWhileChangesArrive();
    void startsNoProgram();
    void failsWithReasonInOtherEnvironments_data();
    void failsWithReasonInOtherEnvironments();
    void outlivesItsSessionBus();

private:
    void addFlavours();
    std::unique_ptr<DesktopWallpaper> backend(const QString& name);
    QString picture(const QString& relative);
    QStringList probe(const QString& name, const QString& picture,
                      const QProcessEnvironment& environment);

    std::unique_ptr<PrivateDesktopSession> m_desktop;
};

void TestGSettingsWallpaper::initTestCase()
{
    m_desktop = std::make_unique<PrivateDesktopSession>();
    QVERIFY(m_desktop->isValid());
    // Looked up before any test changes PATH.
    GSettingsProgram() = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
    QVERIFY2(!GSettingsProgram().isEmpty(), "gsettings is missing (Debian package libglib2.0-bin)");
    QVERIFY2(QFile::exists(QStringLiteral("/usr/share/dbus-1/services/ca.desrt.dconf.service")),
             "dconf-service is missing (Debian packages dconf-service, dconf-gsettings-backend)");
    QString error;
    // From here on gsettings and the backends talk to the private bus.
    QVERIFY2(m_desktop->startBus(&error), qPrintable(error));
    // list-schemas prints one name per line; every flavour's schema must be among them.
    const QString schemas = GSettings({QStringLiteral("list-schemas")});
    for (const char* name : kFlavours) {
        const Flavour flavour = FlavourOf(QLatin1String(name));
        QVERIFY2(
            schemas.split(u'\n').contains(QLatin1String(flavour.schema)),
            qPrintable(QStringLiteral("schema %1 is missing (Debian package %2)")
                           .arg(QLatin1String(flavour.schema), QLatin1String(flavour.package))));
    }
}

void TestGSettingsWallpaper::init()
{
    for (const char* schema : kSchemasUsed)
        GSettings({QStringLiteral("reset-recursively"), QLatin1String(schema)});
    // Also shows that the store answers at all before the test starts.
    QCOMPARE(Get("org.gnome.desktop.interface", "color-scheme"), QStringLiteral("'default'"));
}

void TestGSettingsWallpaper::cleanupTestCase()
{
    m_desktop.reset();
}

void TestGSettingsWallpaper::addFlavours()
{
    QTest::addColumn<QString>("name");
    for (const char* name : kFlavours)
        QTest::newRow(name) << name;
}

std::unique_ptr<DesktopWallpaper> TestGSettingsWallpaper::backend(const QString& name)
{
    auto made = CreateDesktopWallpaper(name);
    // A backend of another name would test the wrong code, so the whole run stops.
    if (made->name() != name)
        qFatal("no backend %s", qPrintable(name));
    return made;
}

QString TestGSettingsWallpaper::picture(const QString& relative)
{
    const QString path = m_desktop->path(QStringLiteral("pictures/") + relative);
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (!dw::test::WritePicture(path, "BMP", 8, 4, 0x204080, 0xffffff))
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

QStringList TestGSettingsWallpaper::probe(const QString& name, const QString& picture,
                                          const QProcessEnvironment& environment)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    // GSETTINGS_WALLPAPER_PROBE gives the probe program; it gets the flavour and the picture path.
    process.start(QStringLiteral(GSETTINGS_WALLPAPER_PROBE), {name, picture});
    // A timeout, crash or nonzero exit gives an empty list, so the caller's line count check
    // fails.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        qWarning("probe failed: %s", process.readAllStandardError().constData());
        return {};
    }
    return QString::fromUtf8(process.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

void TestGSettingsWallpaper::setsStretchedPictureAndReadsItBack_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("file");
    for (const char* name : kFlavours) {
        QTest::addRow("%s plain", name) << name << "deskWeek-Modifed.bmp";
        // Apostrophe, double quotes, backslash, space, percent and $ test quoting in the store and
        // encoding in the URI at once.
        QTest::addRow("%s quotes, backslash, space", name)
            << name << "it's a \"week\" \\ 100% $HOME.bmp";
        QTest::addRow("%s Cyrillic", name) << name << QStringLiteral("Обои/неделя #1.bmp");
    }
}

void TestGSettingsWallpaper::setsStretchedPictureAndReadsItBack()
{
    QFETCH(QString, name);
    QFETCH(QString, file);
    const Flavour flavour = FlavourOf(name);
    const QString path = picture(file);
    const auto wallpaper = backend(name);

    QString error;
    QVERIFY2(wallpaper->setPicture(path, &error), qPrintable(error));

    // What another program of the desktop reads from the store.
    QCOMPARE(Get(flavour.schema, "picture-options"), QStringLiteral("'stretched'"));
    const QString stored = Get(flavour.schema, flavour.pictureKey);
    if (flavour.uri) {
        const QString uri = Uri(path);
        // An absolute path yields a URI with three slashes after file:.
        QVERIFY2(uri.startsWith(QStringLiteral("file:///")), qPrintable(uri));
        // Compared in gsettings' printed form, which switches to double quotes for a value with an
        // apostrophe.
        QCOMPARE(stored, PrintedString(uri));
    } else {
        QCOMPARE(stored, PrintedString(path));
    }
    if (name == QStringLiteral("gnome"))
        QCOMPARE(Get(flavour.schema, "picture-uri-dark"), stored);

    // The backend that wrote it knows at once; a new one reads it.
    QCOMPARE(Shown(*wallpaper), path);
    QCOMPARE(wallpaper->desktopCopy(), path);
    QCOMPARE(Shown(*backend(name)), path);
    // The store is the private one, never the developer's.
    QVERIFY(QFile::exists(m_desktop->path(QStringLiteral(".config/dconf/user"))));
}

void TestGSettingsWallpaper::readsDarkPictureUnderDarkScheme()
{
    const QString light = picture(QStringLiteral("light.bmp"));
    const QString dark = picture(QStringLiteral("dark.bmp"));
    Set("org.gnome.desktop.background", "picture-uri", Uri(light));
    Set("org.gnome.desktop.background", "picture-uri-dark", Uri(dark));
    const auto wallpaper = backend(QStringLiteral("gnome"));
    // Under the default scheme the light picture is the one shown.
    QCOMPARE(Shown(*wallpaper), light);
    Set("org.gnome.desktop.interface", "color-scheme", QStringLiteral("prefer-dark"));
    // The switch to the dark scheme reaches the backend only by notification, so QTRY lets the
    // event loop run.
    QTRY_COMPARE(Shown(*wallpaper), dark);

    // Setting a picture covers both schemes.
    const QString week = picture(QStringLiteral("week.bmp"));
    QString error;
    QVERIFY2(wallpaper->setPicture(week, &error), qPrintable(error));
    // The picture is written for both schemes, so a new backend under the light scheme shows the
    // same file.
    QCOMPARE(Shown(*wallpaper), week);
    Set("org.gnome.desktop.interface", "color-scheme", QStringLiteral("prefer-light"));
    QCOMPARE(Shown(*backend(QStringLiteral("gnome"))), week);
}

void TestGSettingsWallpaper::readsWhatOthersStored_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("options");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<QString>("expected");

    // The stored URI is percent-decoded into a path.
    QTest::newRow("gnome encoded URI")
        << "gnome"
        << "zoom"
        << "file:///usr/share/My%20Sea.jpg" << true << "/usr/share/My Sea.jpg";
    QTest::newRow("gnome plain path") << "gnome"
                                      << "centered"
                                      << "/usr/share/sea.jpg" << true << "/usr/share/sea.jpg";
    // The none style means no picture, whatever the key holds.
    QTest::newRow("gnome no picture shown") << "gnome"
                                            << "none"
                                            << "file:///usr/share/sea.jpg" << true << "";
    QTest::newRow("gnome empty") << "gnome"
                                 << "zoom"
                                 << "" << true << "";
    // A URI of another scheme cannot be read, and the error must say so.
    QTest::newRow("gnome not a local file") << "gnome"
                                            << "zoom"
                                            << "resource:///org/gnome/shell/sea.jpg" << false << "";
    QTest::newRow("cinnamon URI") << "cinnamon"
                                  << "scaled"
                                  << "file:///tmp/%D0%B0.png" << true
                                  << QStringLiteral("/tmp/а.png");
    QTest::newRow("cinnamon no picture shown") << "cinnamon"
                                               << "none"
                                               << "file:///tmp/a.png" << true << "";
    // MATE stores a plain path, spaces included, and its wallpaper style shows it.
    QTest::newRow("mate path") << "mate"
                               << "wallpaper"
                               << "/tmp/a b.png" << true << "/tmp/a b.png";
    QTest::newRow("mate no picture") << "mate"
                                     << "stretched"
                                     << "" << true << "";
}

void TestGSettingsWallpaper::readsWhatOthersStored()
{
    QFETCH(QString, name);
    QFETCH(QString, options);
    QFETCH(QString, value);
    QFETCH(bool, readable);
    QFETCH(QString, expected);
    const Flavour flavour = FlavourOf(name);
    Set(flavour.schema, "picture-options", options);
    Set(flavour.schema, flavour.pictureKey, QStringLiteral("'%1'").arg(value));
    // The style schema rejects unknown values, so a mistyped row fails here rather than later.
    QCOMPARE(Get(flavour.schema, "picture-options"), QStringLiteral("'%1'").arg(options));

    QString read = QStringLiteral("stale");
    QString error;
    const auto wallpaper = backend(name);
    // The read succeeds exactly when the row says readable; on failure the error names the stored
    // value.
    QCOMPARE(wallpaper->currentPicture(&read, &error), readable);
    if (readable) {
        QCOMPARE(read, expected);
    } else {
        QVERIFY2(error.contains(value) && error.contains(QStringLiteral("not a local file")),
                 qPrintable(error));
        QVERIFY(wallpaper->desktopCopy().isEmpty());
    }
}

void TestGSettingsWallpaper::backgroundColourIsPrimaryColour_data()
{
    addFlavours();
}

void TestGSettingsWallpaper::backgroundColourIsPrimaryColour()
{
    QFETCH(QString, name);
    Set(FlavourOf(name).schema, "primary-color", QStringLiteral("'#19ae84'"));
    // '#19ae84' gives red 0x19 = 25, green 0xae = 174, blue 0x84 = 132.
    QCOMPARE(backend(name)->backgroundColour(), QColor(25, 174, 132));
}

void TestGSettingsWallpaper::refusesMissingOrRelativePicture_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("reason");
    for (const char* name : kFlavours) {
        QTest::addRow("%s missing", name) << name << "/nonexistent/week.bmp"
                                          << "no picture at";
        QTest::addRow("%s relative", name) << name << "week.bmp"
                                           << "not absolute";
        QTest::addRow("%s line break", name) << name << "/tmp/a\n.bmp"
                                             << "line break";
        QTest::addRow("%s empty", name) << name << ""
                                        << "no picture";
    }
}

void TestGSettingsWallpaper::refusesMissingOrRelativePicture()
{
    QFETCH(QString, name);
    QFETCH(QString, path);
    QFETCH(QString, reason);
    const Flavour flavour = FlavourOf(name);
    const QString before = Get(flavour.schema, flavour.pictureKey);
    QString error;
    QVERIFY(!backend(name)->setPicture(path, &error));
    QVERIFY2(error.contains(reason), qPrintable(error));
    // A refused path leaves the stored value as it was.
    QCOMPARE(Get(flavour.schema, flavour.pictureKey), before);
}

void TestGSettingsWallpaper::learnsOfChangesByOthersWithoutAsking_data()
{
    addFlavours();
}

// The backend answers from its copy; only the change notification, delivered
// by the event loop, renews it.
void TestGSettingsWallpaper::learnsOfChangesByOthersWithoutAsking()
{
    QFETCH(QString, name);
    const Flavour flavour = FlavourOf(name);
    const QString first = picture(QStringLiteral("first.bmp"));
    const QString second = picture(QStringLiteral("second.bmp"));
    Set(flavour.schema, flavour.pictureKey, StoredValue(flavour, first));
    const auto wallpaper = backend(name);
    QCOMPARE(Shown(*wallpaper), first);
    // Whoever watches the picture is told too, on this thread.
    int told = 0;
    QThread* toldOn = nullptr;
    QVERIFY(wallpaper->watchPicture([&] {
        ++told;
        toldOn = QThread::currentThread();
    }));
    // Setting a watch alone must bring no notice.
    QTest::qWait(200);
    QCOMPARE(told, 0);

    Set(flavour.schema, flavour.pictureKey, StoredValue(flavour, second));
    QCOMPARE(Shown(*wallpaper), first); // no event has been delivered yet
    QTRY_COMPARE(Shown(*wallpaper), second);
    QCOMPARE(wallpaper->desktopCopy(), second);
    // At least one, since more than one notice may arrive for a change.
    QVERIFY(told >= 1);
    // The callback runs on the thread that made the watch.
    QCOMPARE(toldOn, QThread::currentThread());

    Set(flavour.schema, "primary-color", QStringLiteral("'#102030'"));
    // The colour copy is renewed by notification as well.
    QTRY_COMPARE(wallpaper->backgroundColour(), QColor(0x10, 0x20, 0x30));
    // No picture: MATE has no "none" style, only an empty file name.
    if (name == QStringLiteral("mate"))
        Set(flavour.schema, flavour.pictureKey, QStringLiteral("''"));
    else
        Set(flavour.schema, "picture-options", QStringLiteral("'none'"));
    QTRY_COMPARE(Shown(*wallpaper), QString());
}

// The drawing thread may be the first to ask for the desktop; the watch still
// has to be made where GLib's notifications are delivered.
void TestGSettingsWallpaper::backendMadeOnAnotherThreadIsWatchedFromGuiThread()
{
    const Flavour flavour = FlavourOf(QStringLiteral("gnome"));
    const QString first = picture(QStringLiteral("first.bmp"));
    const QString second = picture(QStringLiteral("second.bmp"));
    Set(flavour.schema, flavour.pictureKey, StoredValue(flavour, first));
    std::unique_ptr<DesktopWallpaper> wallpaper;
    QString shownThere;
    std::unique_ptr<QThread> thread(QThread::create([&] {
        // The backend is made and first read on the other thread.
        wallpaper = CreateDesktopWallpaper(QStringLiteral("gnome"));
        shownThere = Shown(*wallpaper);
    }));
    thread->start();
    QVERIFY(thread->wait(60000));
    QCOMPARE(shownThere, first);

    QCoreApplication::processEvents(); // the GUI thread starts the watch
    Set(flavour.schema, flavour.pictureKey, StoredValue(flavour, second));
    // Still the old picture until the GUI thread delivers the notification.
    QCOMPARE(Shown(*wallpaper), first);
    QTRY_COMPARE(Shown(*wallpaper), second);

    // A picture the drawing thread sets is known at once, before the GUI
    // thread has seen the notification.
    const QString third = picture(QStringLiteral("third.bmp"));
    QString error;
    bool set = false;
    thread.reset(QThread::create([&] { set = wallpaper->setPicture(third, &error); }));
    thread->start();
    QVERIFY(thread->wait(60000));
    QVERIFY2(set, qPrintable(error));
    // Read on the GUI thread right after the other thread set it.
    QCOMPARE(Shown(*wallpaper), third);
}

void TestGSettingsWallpaper::readsFromAnotherThreadWhileChangesArrive()
{
    const Flavour flavour = FlavourOf(QStringLiteral("gnome"));
    const QStringList pictures{picture(QStringLiteral("a.bmp")), picture(QStringLiteral("b.bmp"))};
    Set(flavour.schema, flavour.pictureKey, StoredValue(flavour, pictures[0]));
    const auto wallpaper = backend(QStringLiteral("gnome"));

    // Atomic because the reader thread polls it while this thread sets it.
    std::atomic<bool> stop{false};
    int reads = 0;
    QStringList unexpected;
    std::unique_ptr<QThread> reader(QThread::create([&] {
        while (!stop) {
            const QString shown = Shown(*wallpaper);
            // At most five entries keep the failure message short; any value other than the two
            // pictures, an error text included, counts.
            if (!pictures.contains(shown) && unexpected.size() < 5)
                unexpected.append(shown);
            // The desktop copy must never be empty between two pictures.
            if (wallpaper->desktopCopy().isEmpty() && unexpected.size() < 5)
                unexpected.append(QStringLiteral("no desktop copy"));
            ++reads;
        }
    }));
    reader->start();
    for (int round = 1; round <= 6; ++round) {
        // Alternates b, a, b, …; round 1 takes pictures[1] because a is already stored, so every
        // round is a real change.
        const QString next = pictures[round % 2];
        Set(flavour.schema, flavour.pictureKey, StoredValue(flavour, next));
        // QTRY runs the event loop, so notifications arrive while the reader keeps reading.
        QTRY_COMPARE(Shown(*wallpaper), next);
    }
    stop = true;
    QVERIFY(reader->wait(60000));
    QVERIFY(reads > 0);
    QVERIFY2(unexpected.isEmpty(), qPrintable(unexpected.join(u'|')));
}

// Reading and writing happen in this process: a gsettings found in PATH is
// never started.
void TestGSettingsWallpaper::startsNoProgram()
{
    const QString marker = m_desktop->path(QStringLiteral("gsettings-was-started"));
    const auto restorePath =
        qScopeGuard([this, path = qgetenv("PATH")] { m_desktop->setVariable("PATH", path); });
    QVERIFY(m_desktop->installProgram(QStringLiteral("gsettings"),
                                      "#!/bin/sh\ntouch '" + marker.toUtf8() + "'\nexit 1\n"));
    const QString path = picture(QStringLiteral("week.bmp"));
    for (const char* name : kFlavours) {
        const auto wallpaper = backend(QLatin1String(name));
        QString error;
        QVERIFY2(wallpaper->setPicture(path, &error), qPrintable(error));
        QCOMPARE(Shown(*wallpaper), path);
        QCOMPARE(Shown(*backend(QLatin1String(name))), path);
        // The default colour must be readable without the program.
        QVERIFY(wallpaper->backgroundColour().isValid());
    }
    // No marker means the program found in PATH was never started.
    QVERIFY(!QFile::exists(marker));
}

void TestGSettingsWallpaper::failsWithReasonInOtherEnvironments_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("variable");
    QTest::addColumn<QString>("value"); // "EMPTY": an empty folder
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("readable");

    // The dconf backend takes the write, finds no bus and drops it; only the
    // read-back tells.
    const QString noBus = QStringLiteral("unix:path=") + QDir::tempPath() + "/no-such-bus";
    QTest::newRow("gnome without bus")
        << "gnome"
        << "DBUS_SESSION_BUS_ADDRESS" << noBus << "did not store" << true;
    QTest::newRow("mate without bus")
        << "mate"
        << "DBUS_SESSION_BUS_ADDRESS" << noBus << "did not store" << true;
    for (const char* name : kFlavours) {
        const QString schema = QLatin1String(FlavourOf(QLatin1String(name)).schema);
        QTest::addRow("%s without schemas", name)
            << name << "XDG_DATA_DIRS"
            << "EMPTY" << schema + QStringLiteral(" is not installed") << false;
    }
    // The memory backend takes writes but keeps them in that process only.
    QTest::newRow("gnome, settings kept in memory only") << "gnome"
                                                         << "GSETTINGS_BACKEND"
                                                         << "memory"
                                                         << "only in memory" << false;
}

void TestGSettingsWallpaper::failsWithReasonInOtherEnvironments()
{
    QFETCH(QString, name);
    QFETCH(QString, variable);
    QFETCH(QString, value);
    QFETCH(QString, reason);
    QFETCH(bool, readable);
    const Flavour flavour = FlavourOf(name);
    const QString before = Get(flavour.schema, flavour.pictureKey);
    if (value == QStringLiteral("EMPTY")) {
        // The placeholder becomes a real empty folder inside the session.
        value = m_desktop->path(QStringLiteral("empty"));
        QVERIFY(QDir().mkpath(value));
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The child gets this process's environment with one variable changed.
    environment.insert(variable, value);
    const QString path = picture(QStringLiteral("week.bmp"));

    const QStringList lines = probe(name, path, environment);
    // Three lines: set, current picture, colour; fields are split on tabs, field 1 being 1 or 0
    // for success.
    QCOMPARE(lines.size(), 3);
    const QStringList set = lines[0].split(u'\t');
    QCOMPARE(set.value(1), QStringLiteral("0"));
    // setPicture must fail and say why.
    QVERIFY2(set.value(2).contains(reason), qPrintable(lines[0]));
    const QStringList current = lines[1].split(u'\t');
    if (readable) {
        QCOMPARE(current.value(1), QStringLiteral("1"));
        // The read succeeds but must not claim the dropped path.
        QVERIFY2(current.value(2) != path, qPrintable(lines[1]));
    } else {
        QCOMPARE(current.value(1), QStringLiteral("0"));
        QVERIFY2(current.value(2).contains(reason), qPrintable(lines[1]));
        // With nothing readable the colour is invalid too.
        QCOMPARE(lines[2], QStringLiteral("colour\tinvalid"));
    }
    // Nothing reached the real store.
    QCOMPARE(Get(flavour.schema, flavour.pictureKey), before);
}

// GIO's shared bus connection, which dconf uses, ends the process when the
// session bus goes away unless told otherwise.
void TestGSettingsWallpaper::outlivesItsSessionBus()
{
    // A bus and a settings store of its own, so that stopping them leaves the
    // other tests' store alone.
    const QString home = m_desktop->path(QStringLiteral("bus-that-goes"));
    const QString runtime = home + QStringLiteral("/run");
    QVERIFY(QDir().mkpath(runtime));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    QProcess bus;
    bus.setProcessEnvironment(environment);
    // --nofork keeps the daemon itself as this child, so terminate stops the bus;
    // --print-address=1 writes the address to standard output.
    bus.start(QStringLiteral("dbus-daemon"),
              {QStringLiteral("--session"), QStringLiteral("--nofork"),
               QStringLiteral("--print-address=1")});
    QVERIFY2(bus.waitForStarted(), qPrintable(bus.errorString()));
    // Waits until a whole line, the address, has arrived.
    while (!bus.canReadLine())
        QVERIFY2(bus.waitForReadyRead(), "dbus-daemon printed no address");
    // The probe connects to this bus instead of the shared one.
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                       QString::fromUtf8(bus.readLine()).trimmed());

    QProcess probe;
    probe.setProcessEnvironment(environment);
    probe.start(
        QStringLiteral(GSETTINGS_WALLPAPER_PROBE),
        {QStringLiteral("gnome"), picture(QStringLiteral("week.bmp")), QStringLiteral("wait")});
    QByteArray output;
    while (!output.contains("waiting\n")) {
        QVERIFY2(probe.waitForReadyRead(60000), output.constData());
        output += probe.readAllStandardOutput();
    }
    // The set on the short-lived bus succeeded.
    QVERIFY2(output.startsWith("set\t1\t"), output.constData());

    // The bus stops while the probe is still running.
    bus.terminate();
    QVERIFY(bus.waitForFinished(10000));
    probe.write("\n");
    probe.closeWriteChannel();
    QVERIFY(probe.waitForFinished(60000));
    output += probe.readAllStandardOutput();
    QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
    QCOMPARE(probe.exitCode(), 0);
    // The probe printed alive after its input was released, so losing the bus did not end the
    // process.
    QVERIFY2(output.endsWith("alive\n"), output.constData());
}

QTEST_GUILESS_MAIN(TestGSettingsWallpaper)
#include "TestGSettingsWallpaper.moc"
