#include "PrivateDesktopSession.h"
#include "platform/DesktopWallpaper.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTest>
#include <QUrl>

using dw::platform::CreateDesktopWallpaper;
using dw::platform::DesktopWallpaper;
using dw::test::PrivateDesktopSession;

namespace {

struct Flavour
{
    const char* schema;
    const char* pictureKey;
    bool uri;
    const char* package;
};

Flavour FlavourOf(const QString& name)
{
    if (name == QStringLiteral("cinnamon"))
        return {"org.cinnamon.desktop.background", "picture-uri", true, "cinnamon-desktop-data"};
    if (name == QStringLiteral("mate"))
        return {"org.mate.background", "picture-filename", false, "mate-desktop-common"};
    return {"org.gnome.desktop.background", "picture-uri", true, "gsettings-desktop-schemas"};
}

QString GSettings(const QStringList& arguments)
{
    bool ok = false;
    QString error;
    const QByteArray output =
        PrivateDesktopSession::run(QStringLiteral("gsettings"), arguments, &ok, &error);
    if (!ok)
        qWarning("%s", qPrintable(error));
    return QString::fromUtf8(output).trimmed();
}

QString Get(const char* schema, const char* key)
{
    return GSettings({QStringLiteral("get"), QLatin1String(schema), QLatin1String(key)});
}

void Set(const char* schema, const char* key, const QString& value)
{
    GSettings({QStringLiteral("set"), QLatin1String(schema), QLatin1String(key), value});
}

// A string as gsettings prints it: in double quotes when it holds a single
// quote, with the quote and backslashes escaped.
QString PrintedString(const QString& value)
{
    const QChar quote = value.contains(u'\'') ? u'"' : u'\'';
    QString printed = quote;
    for (const QChar c : value) {
        if (c == quote || c == u'\\')
            printed += u'\\';
        printed += c;
    }
    return printed + quote;
}

} // namespace

// The GNOME family against a real dconf store: gsettings under a private
// session bus that activates dconf-service with a private HOME; every value is
// checked with gsettings itself.
class TestGSettingsWallpaper : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void setsStretchedPictureAndReadsItBack_data();
    void setsStretchedPictureAndReadsItBack();
    void readsDarkPictureUnderDarkScheme();
    void readsWhatOthersStored_data();
    void readsWhatOthersStored();
    void backgroundColourIsPrimaryColour_data();
    void backgroundColourIsPrimaryColour();
    void refusesMissingOrRelativePicture_data();
    void refusesMissingOrRelativePicture();
    void withoutBusNothingIsStoredAndSaysSo_data();
    void withoutBusNothingIsStoredAndSaysSo();
    void missingToolOrSchemaFails_data();
    void missingToolOrSchemaFails();

private:
    void addFlavours();
    std::unique_ptr<DesktopWallpaper> backend(const QString& name);
    QString picture(const QString& relative);

    std::unique_ptr<PrivateDesktopSession> m_desktop;
};

void TestGSettingsWallpaper::initTestCase()
{
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("gsettings")).isEmpty(),
             "gsettings is missing (Debian package libglib2.0-bin)");
    QVERIFY2(QFile::exists(QStringLiteral("/usr/share/dbus-1/services/ca.desrt.dconf.service")),
             "dconf-service is missing (Debian packages dconf-service, dconf-gsettings-backend)");
    const QString schemas = GSettings({QStringLiteral("list-schemas")});
    for (const char* name : {"gnome", "cinnamon", "mate"}) {
        const Flavour flavour = FlavourOf(QLatin1String(name));
        QVERIFY2(
            schemas.split(u'\n').contains(QLatin1String(flavour.schema)),
            qPrintable(QStringLiteral("schema %1 is missing (Debian package %2)")
                           .arg(QLatin1String(flavour.schema), QLatin1String(flavour.package))));
    }
}

void TestGSettingsWallpaper::init()
{
    m_desktop = std::make_unique<PrivateDesktopSession>();
    QVERIFY(m_desktop->isValid());
    QString error;
    QVERIFY2(m_desktop->startBus(&error), qPrintable(error));
}

void TestGSettingsWallpaper::cleanup()
{
    m_desktop.reset();
}

void TestGSettingsWallpaper::addFlavours()
{
    QTest::addColumn<QString>("name");
}

std::unique_ptr<DesktopWallpaper> TestGSettingsWallpaper::backend(const QString& name)
{
    auto made = CreateDesktopWallpaper(name);
    if (made->name() != name)
        qFatal("no backend %s", qPrintable(name));
    return made;
}

QString TestGSettingsWallpaper::picture(const QString& relative)
{
    const QString path = m_desktop->path(relative);
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (!dw::test::WritePicture(path, "BMP", 8, 4, 0x204080, 0xffffff))
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

void TestGSettingsWallpaper::setsStretchedPictureAndReadsItBack_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("file");
    for (const char* name : {"gnome", "cinnamon", "mate"}) {
        QTest::addRow("%s plain", name) << name << "deskWeek-Modifed.bmp";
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
    QString value;
    if (flavour.uri) {
        const QString uri = QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
        QVERIFY2(uri.startsWith(QStringLiteral("file:///")), qPrintable(uri));
        QCOMPARE(stored, PrintedString(uri));
    } else {
        QCOMPARE(stored, PrintedString(path));
    }
    if (name == QStringLiteral("gnome"))
        QCOMPARE(Get(flavour.schema, "picture-uri-dark"), stored);

    QString read;
    QVERIFY2(backend(name)->currentPicture(&read, &error), qPrintable(error));
    QCOMPARE(read, path);
    QCOMPARE(wallpaper->desktopCopy(), path);
    // The store is the private one, never the developer's.
    QVERIFY(QFile::exists(m_desktop->path(QStringLiteral(".config/dconf/user"))));
}

void TestGSettingsWallpaper::readsDarkPictureUnderDarkScheme()
{
    const QString light = picture(QStringLiteral("light.bmp"));
    const QString dark = picture(QStringLiteral("dark.bmp"));
    Set("org.gnome.desktop.background", "picture-uri",
        QUrl::fromLocalFile(light).toString(QUrl::FullyEncoded));
    Set("org.gnome.desktop.background", "picture-uri-dark",
        QUrl::fromLocalFile(dark).toString(QUrl::FullyEncoded));
    const auto wallpaper = backend(QStringLiteral("gnome"));
    QString read;
    QString error;
    QVERIFY2(wallpaper->currentPicture(&read, &error), qPrintable(error));
    QCOMPARE(read, light);
    Set("org.gnome.desktop.interface", "color-scheme", QStringLiteral("prefer-dark"));
    QVERIFY2(wallpaper->currentPicture(&read, &error), qPrintable(error));
    QCOMPARE(read, dark);

    // Setting a picture covers both schemes.
    const QString week = picture(QStringLiteral("week.bmp"));
    QVERIFY2(wallpaper->setPicture(week, &error), qPrintable(error));
    QVERIFY2(wallpaper->currentPicture(&read, &error), qPrintable(error));
    QCOMPARE(read, week);
    Set("org.gnome.desktop.interface", "color-scheme", QStringLiteral("default"));
    QVERIFY2(wallpaper->currentPicture(&read, &error), qPrintable(error));
    QCOMPARE(read, week);
}

void TestGSettingsWallpaper::readsWhatOthersStored_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("options");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<QString>("expected");

    QTest::newRow("gnome encoded URI")
        << "gnome"
        << "zoom"
        << "file:///usr/share/My%20Sea.jpg" << true << "/usr/share/My Sea.jpg";
    QTest::newRow("gnome plain path") << "gnome"
                                      << "centered"
                                      << "/usr/share/sea.jpg" << true << "/usr/share/sea.jpg";
    QTest::newRow("gnome no picture shown") << "gnome"
                                            << "none"
                                            << "file:///usr/share/sea.jpg" << true << "";
    QTest::newRow("gnome empty") << "gnome"
                                 << "zoom"
                                 << "" << true << "";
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
    QCOMPARE(Get(flavour.schema, "picture-options"), QStringLiteral("'%1'").arg(options));

    QString read = QStringLiteral("stale");
    QString error;
    QCOMPARE(backend(name)->currentPicture(&read, &error), readable);
    if (readable) {
        QCOMPARE(read, expected);
    } else {
        QVERIFY2(error.contains(value) && error.contains(QStringLiteral("not a local file")),
                 qPrintable(error));
        QVERIFY(backend(name)->desktopCopy().isEmpty());
    }
}

void TestGSettingsWallpaper::backgroundColourIsPrimaryColour_data()
{
    addFlavours();
    QTest::newRow("gnome") << "gnome";
    QTest::newRow("cinnamon") << "cinnamon";
    QTest::newRow("mate") << "mate";
}

void TestGSettingsWallpaper::backgroundColourIsPrimaryColour()
{
    QFETCH(QString, name);
    Set(FlavourOf(name).schema, "primary-color", QStringLiteral("'#19ae84'"));
    QCOMPARE(backend(name)->backgroundColour(), QColor(25, 174, 132));
}

void TestGSettingsWallpaper::refusesMissingOrRelativePicture_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("reason");
    for (const char* name : {"gnome", "cinnamon", "mate"}) {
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
    QCOMPARE(Get(flavour.schema, flavour.pictureKey), before);
}

void TestGSettingsWallpaper::withoutBusNothingIsStoredAndSaysSo_data()
{
    addFlavours();
    QTest::newRow("gnome") << "gnome";
    QTest::newRow("mate") << "mate";
}

// gsettings exits 0 here, so only the read-back can tell.
void TestGSettingsWallpaper::withoutBusNothingIsStoredAndSaysSo()
{
    QFETCH(QString, name);
    const QString path = picture(QStringLiteral("week.bmp"));
    m_desktop->setVariable("DBUS_SESSION_BUS_ADDRESS",
                           "unix:path=" + m_desktop->path(QStringLiteral("no-bus")).toUtf8());
    QString error;
    QVERIFY(!backend(name)->setPicture(path, &error));
    QVERIFY2(error.contains(QStringLiteral("did not store")), qPrintable(error));
}

void TestGSettingsWallpaper::missingToolOrSchemaFails_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("variable");
    QTest::addColumn<QString>("reason");
    QTest::newRow("gnome without gsettings") << "gnome" << QByteArray("PATH") << "not installed";
    QTest::newRow("mate without gsettings") << "mate" << QByteArray("PATH") << "not installed";
    QTest::newRow("gnome without schemas")
        << "gnome" << QByteArray("XDG_DATA_DIRS") << "org.gnome.desktop.background";
    QTest::newRow("cinnamon without schemas")
        << "cinnamon" << QByteArray("XDG_DATA_DIRS") << "org.cinnamon.desktop.background";
}

void TestGSettingsWallpaper::missingToolOrSchemaFails()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, variable);
    QFETCH(QString, reason);
    const QString path = picture(QStringLiteral("week.bmp"));
    const QString empty = m_desktop->path(QStringLiteral("empty"));
    QVERIFY(QDir().mkpath(empty));
    m_desktop->setVariable(variable.constData(), empty.toUtf8());
    const auto wallpaper = backend(name);
    QString error;
    QVERIFY(!wallpaper->setPicture(path, &error));
    QVERIFY2(error.contains(reason), qPrintable(error));
    QString read;
    error.clear();
    QVERIFY(!wallpaper->currentPicture(&read, &error));
    QVERIFY2(error.contains(reason), qPrintable(error));
    QVERIFY(!wallpaper->backgroundColour().isValid());
}

QTEST_GUILESS_MAIN(TestGSettingsWallpaper)
#include "TestGSettingsWallpaper.moc"
