/*
 * Runs XfceWallpaper against a real xfconfd that the private session bus starts on demand. Query,
 * Get and Create seed and read the xfce4-desktop channel with xfconf-query. init gives each test
 * and data row a new PrivateDesktopSession with its own bus, plus a named QDBusConnection to that
 * bus for the backend. cleanup drops the backend, then that connection, then the session, in that
 * order. Tests seed backdrop properties, call setPicture, currentPicture or backgroundColour, and
 * compare the results with what xfconf-query reports.
 */
#include "PrivateDesktopSession.h"
#include "platform/linux/wallpaper/XfceWallpaper.h"

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTest>

using dw::platform::XfceWallpaper;
using dw::test::PrivateDesktopSession;

namespace {

// Two backdrops on different monitors and workspaces, so setPicture must reach each existing
// backdrop and not just one; kFirst is where the backend writes when the channel has no backdrop
// yet.
const QString kMonitorA = QStringLiteral("/backdrop/screen0/monitorVirtual-1/workspace0/");
const QString kMonitorB = QStringLiteral("/backdrop/screen0/monitorVirtual-2/workspace1/");
const QString kFirst = QStringLiteral("/backdrop/screen0/monitor0/workspace0/");

// xfconf-query, the xfconf client of XFCE itself, on the private bus.
QString Query(const QStringList& arguments, bool* ok = nullptr)
{
    // Prepends the channel option, so callers name only the property and the action, and trims
    // xfconf-query's trailing newline. The success flag also serves as an existence check, since
    // querying an unset property fails.
    bool succeeded = false;
    const QByteArray output = PrivateDesktopSession::run(
        QStringLiteral("xfconf-query"),
        QStringList{QStringLiteral("-c"), "xfce4-desktop"} + arguments, &succeeded);
    if (ok)
        *ok = succeeded;
    return QString::fromUtf8(output).trimmed();
}

QString Get(const QString& property)
{
    return Query({QStringLiteral("-p"), property});
}

bool Create(const QString& property, const char* type, const QString& value)
{
    // -n creates the property when it is missing and -t sets its type, so image-style is stored as
    // an int rather than as a string.
    bool ok = false;
    Query({QStringLiteral("-p"), property, QStringLiteral("-n"), QStringLiteral("-t"),
           QLatin1String(type), QStringLiteral("-s"), value},
          &ok);
    return ok;
}

} // namespace

// XFCE against a real xfconfd, activated on a private session bus with a
// private HOME and checked with xfconf-query.
class TestXfceWallpaper : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void setsEveryBackdropStretched();
    void freshChannelGetsTheFirstBackdrop();
    void readsWhatXfceShows_data();
    void readsWhatXfceShows();
    void backgroundColour_data();
    void backgroundColour();
    void refusesMissingPicture();
    void withoutXfconfdFails();
    void withoutBusFails();

private:
    QString picture(const QString& name);

    std::unique_ptr<PrivateDesktopSession> m_desktop;
    std::unique_ptr<XfceWallpaper> m_backend;
    QString m_connection;
};

void TestXfceWallpaper::initTestCase()
{
    // The service file is what lets the bus start xfconfd on the first call; without it every test
    // would fail with a bus error instead of this message.
    QVERIFY2(QFile::exists(QStringLiteral("/usr/share/dbus-1/services/org.xfce.Xfconf.service")),
             "xfconfd is missing (Debian package xfconf)");
    bool ok = false;
    QString error;
    // --version checks that xfconf-query itself runs, which every helper above depends on.
    PrivateDesktopSession::run(QStringLiteral("xfconf-query"), {QStringLiteral("--version")}, &ok,
                               &error);
    QVERIFY2(ok, qPrintable(QStringLiteral("xfconf-query does not run (Debian packages xfconf and "
                                           "libxfconf-0-3): ") +
                            error));
}

void TestXfceWallpaper::init()
{
    m_desktop = std::make_unique<PrivateDesktopSession>();
    QString error;
    // A bus of its own for each test, so xfconfd and the channel start empty every time.
    QVERIFY2(m_desktop->startBus(&error), qPrintable(error));
    // QDBusConnection reuses a connection that already has this name, so cleanup must disconnect
    // the name before the next test connects to its new bus address.
    m_connection = QStringLiteral("xfce-%1").arg(QTest::currentDataTag());
    m_backend = std::make_unique<XfceWallpaper>(
        QDBusConnection::connectToBus(m_desktop->busAddress(), m_connection));
}

void TestXfceWallpaper::cleanup()
{
    // The backend was built with the connection, so it goes first; the session and its bus go
    // last, once nothing uses them.
    m_backend.reset();
    QDBusConnection::disconnectFromBus(m_connection);
    m_desktop.reset();
}

QString TestXfceWallpaper::picture(const QString& name)
{
    const QString path = m_desktop->path(name);
    QDir().mkpath(QFileInfo(path).absolutePath());
    // These tests only need a small picture file that exists.
    if (!dw::test::WritePicture(path, "BMP", 8, 4, 0x204080, 0xffffff))
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

void TestXfceWallpaper::setsEveryBackdropStretched()
{
    // Preset values the backend must overwrite: a style of 5 on one backdrop and no style at all
    // on the other. The desktop-icons property lies outside the backdrops and must stay 2.
    QVERIFY(Create(kMonitorA + "last-image", "string", QStringLiteral("/usr/share/a.png")));
    QVERIFY(Create(kMonitorA + "image-style", "int", QStringLiteral("5")));
    QVERIFY(Create(kMonitorB + "last-image", "string", QStringLiteral("/usr/share/b.png")));
    QVERIFY(Create(QStringLiteral("/desktop-icons/style"), "int", QStringLiteral("2")));

    const QString path = picture(QStringLiteral("Обои/it's a \"week\".bmp"));
    QString error;
    QVERIFY2(m_backend->setPicture(path, &error), qPrintable(error));
    // Each backdrop found gets the path and style 3, the value this test expects for stretched.
    for (const QString& folder : {kMonitorA, kMonitorB}) {
        QCOMPARE(Get(folder + "last-image"), path);
        QCOMPARE(Get(folder + "image-style"), QStringLiteral("3"));
    }
    QCOMPARE(Get(QStringLiteral("/desktop-icons/style")), QStringLiteral("2"));
    bool exists = true;
    // Query fails for a property that does not exist, so exists turning false shows that no kFirst
    // backdrop was added beside the existing ones.
    Query({QStringLiteral("-p"), kFirst + "last-image"}, &exists);
    QVERIFY2(!exists, "a backdrop was made up beside the desktop's own");

    QString read;
    QVERIFY2(m_backend->currentPicture(&read, &error), qPrintable(error));
    QCOMPARE(read, path);
    QCOMPARE(m_backend->desktopCopy(), path);
}

void TestXfceWallpaper::freshChannelGetsTheFirstBackdrop()
{
    // An empty channel has no backdrop to update, so the backend creates kFirst with the path and
    // style 3.
    const QString path = picture(QStringLiteral("week.bmp"));
    QString error;
    QVERIFY2(m_backend->setPicture(path, &error), qPrintable(error));
    QCOMPARE(Get(kFirst + "last-image"), path);
    QCOMPARE(Get(kFirst + "image-style"), QStringLiteral("3"));
}

void TestXfceWallpaper::readsWhatXfceShows_data()
{
    QTest::addColumn<QString>("image");
    QTest::addColumn<QString>("style"); // empty: not set
    QTest::addColumn<QString>("expected");
    // A style of 0 means no picture even though a path is stored; a path with no style counts as
    // shown; nothing stored reads as empty rather than as an error.
    QTest::newRow("zoomed") << "/usr/share/a b.png"
                            << "5"
                            << "/usr/share/a b.png";
    QTest::newRow("no style set") << "/usr/share/a.png"
                                  << ""
                                  << "/usr/share/a.png";
    QTest::newRow("style none shows no picture") << "/usr/share/a.png"
                                                 << "0"
                                                 << "";
    QTest::newRow("nothing stored") << ""
                                    << ""
                                    << "";
}

void TestXfceWallpaper::readsWhatXfceShows()
{
    QFETCH(QString, image);
    QFETCH(QString, style);
    QFETCH(QString, expected);
    // Empty columns leave a property uncreated, so these rows test unset values and not empty
    // strings.
    if (!image.isEmpty())
        QVERIFY(Create(kMonitorA + "last-image", "string", image));
    if (!style.isEmpty())
        QVERIFY(Create(kMonitorA + "image-style", "int", style));
    // The preset shows that an empty result overwrites read.
    QString read = QStringLiteral("stale");
    QString error;
    QVERIFY2(m_backend->currentPicture(&read, &error), qPrintable(error));
    QCOMPARE(read, expected);
}

void TestXfceWallpaper::backgroundColour_data()
{
    QTest::addColumn<QString>("property");
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<QColor>("expected");
    // color1 holds 16-bit channels: 6425 × 255 / 65535 is exactly 25, 44718 gives 174 and 33924
    // gives 132. rgba1 holds doubles from 0 to 1.
    QTest::newRow("rgba1 doubles")
        << "rgba1" << QStringList{"1", "0.5", "0", "1"} << QColor::fromRgbF(1.0f, 0.5f, 0.0f);
    QTest::newRow("color1 of older releases")
        << "color1" << QStringList{"6425", "44718", "33924", "65535"} << QColor(25, 174, 132);
    QTest::newRow("none") << "" << QStringList() << QColor();
}

void TestXfceWallpaper::backgroundColour()
{
    QFETCH(QString, property);
    QFETCH(QStringList, values);
    QFETCH(QColor, expected);
    // A backdrop with an image is created first, so the colour is read from an existing backdrop.
    QVERIFY(Create(kMonitorA + "last-image", "string", QStringLiteral("/a.png")));
    if (!property.isEmpty()) {
        // Repeating -t and -s after -n creates an array property with one element per value: four
        // doubles for rgba1, four unsigned ints for color1.
        QStringList arguments{QStringLiteral("-p"), kMonitorA + property, QStringLiteral("-n")};
        const QString type =
            property == "rgba1" ? QStringLiteral("double") : QStringLiteral("uint");
        for (const QString& value : values)
            arguments << QStringLiteral("-t") << type << QStringLiteral("-s") << value;
        bool ok = false;
        Query(arguments, &ok);
        QVERIFY(ok);
    }
    // With neither property set, the colour is an invalid QColor.
    QCOMPARE(m_backend->backgroundColour(), expected);
}

void TestXfceWallpaper::refusesMissingPicture()
{
    QVERIFY(Create(kMonitorA + "last-image", "string", QStringLiteral("/usr/share/a.png")));
    QString error;
    // The picture is never written, so setPicture must fail and the stored path must stay as it
    // was.
    QVERIFY(!m_backend->setPicture(m_desktop->path(QStringLiteral("missing.bmp")), &error));
    QVERIFY2(error.contains(QStringLiteral("no picture at")), qPrintable(error));
    QCOMPARE(Get(kMonitorA + "last-image"), QStringLiteral("/usr/share/a.png"));
}

// A bus whose daemon knows no xfconfd to start.
void TestXfceWallpaper::withoutXfconfdFails()
{
    // Replaces what init built with a session whose bus cannot start xfconfd; the framework's own
    // cleanup resets these again afterwards.
    cleanup();
    m_desktop = std::make_unique<PrivateDesktopSession>();
    QString error;
    QVERIFY2(m_desktop->startBus(&error, false), qPrintable(error));
    m_connection = QStringLiteral("xfce-no-service");
    m_backend = std::make_unique<XfceWallpaper>(
        QDBusConnection::connectToBus(m_desktop->busAddress(), m_connection));
    QVERIFY(!m_backend->setPicture(picture(QStringLiteral("week.bmp")), &error));
    // All three calls fail, and both that return error text name the service that could not be
    // reached.
    QVERIFY2(error.contains(QStringLiteral("org.xfce.Xfconf")), qPrintable(error));
    QString read;
    error.clear();
    QVERIFY(!m_backend->currentPicture(&read, &error));
    QVERIFY2(error.contains(QStringLiteral("org.xfce.Xfconf")), qPrintable(error));
    QVERIFY(!m_backend->backgroundColour().isValid());
}

void TestXfceWallpaper::withoutBusFails()
{
    const QString name = QStringLiteral("xfce-broken");
    // The address names a socket path inside the session where no bus listens, so the connection
    // never opens; m_backend from init stays untouched and is cleaned up as usual.
    XfceWallpaper backend(QDBusConnection::connectToBus(
        QStringLiteral("unix:path=") + m_desktop->path(QStringLiteral("no-bus")), name));
    QString error;
    QVERIFY(!backend.setPicture(picture(QStringLiteral("week.bmp")), &error));
    QVERIFY2(error.contains(QStringLiteral("no session bus")), qPrintable(error));
    // This named connection is not covered by cleanup, so it is removed here.
    QDBusConnection::disconnectFromBus(name);
}

QTEST_GUILESS_MAIN(TestXfceWallpaper)
#include "TestXfceWallpaper.moc"
