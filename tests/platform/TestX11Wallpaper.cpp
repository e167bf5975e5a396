/*
 * Exercises X11Wallpaper against one Xvfb server that initTestCase starts and every test shares,
 * so root properties left by one test are still there for the next. Each test gets a fresh
 * PrivateDesktopSession from init, with DISPLAY pointing at that server. Pictures are written
 * inside the session by picture and then set either by the backend's own code or through feh.
 * Results are read the way another client would see them: RootPixmap asks xprop for the root
 * pixmap ids, and XClient opens its own xcb connection to measure a pixmap and sample its pixels.
 */
#include "PrivateDesktopSession.h"
#include "platform/DesktopWallpaper.h"
#include "platform/linux/wallpaper/X11Wallpaper.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>
#include <cstdlib>
#include <xcb/xcb.h>

using dw::platform::CreateDesktopWallpaper;
using dw::platform::X11Wallpaper;
using dw::test::PrivateDesktopSession;

namespace {

// Screen size handed to Xvfb in initTestCase; checkStretched expects the root pixmap to have
// exactly this size.
constexpr int kWidth = 320;
constexpr int kHeight = 200;
// The two halves of every test picture; checkStretched compares sampled pixels against them.
constexpr unsigned kRed = 0xff0000;
constexpr unsigned kBlue = 0x0000ff;

// A pixmap id as `xprop -root` reports it; 0 when the property is not set.
quint32 RootPixmap(const char* property)
{
    bool ok = false;
    const QString output = QString::fromUtf8(PrivateDesktopSession::run(
        QStringLiteral("xprop"), {QStringLiteral("-root"), QLatin1String(property)}, &ok));
    // Matches an xprop line such as "_XROOTPMAP_ID(PIXMAP): pixmap id # 0x400001" and parses the
    // hex capture, giving 0x400001. A failed xprop run and output without that text both give 0,
    // which callers treat as no pixmap.
    static const QRegularExpression id(QStringLiteral("pixmap id # (0x[0-9a-f]+)"));
    const QRegularExpressionMatch match = id.match(output);
    return ok && match.hasMatch() ? match.captured(1).toUInt(nullptr, 16) : 0;
}

// A client of its own, as any other program of the session would be.
class XClient
{
public:
    // xcb_connect with a null display name connects to the display named by the DISPLAY
    // environment variable; the destructor releases the connection.
    XClient() : m_connection(xcb_connect(nullptr, nullptr)) {}
    ~XClient() { xcb_disconnect(m_connection); }

    // Reports whether the connection opened, which init uses to check that the shared server
    // accepts clients.
    bool isValid() const { return !xcb_connection_has_error(m_connection); }

    // Width and height of a pixmap; an invalid size when it does not exist.
    QSize size(quint32 pixmap) const
    {
        // A pixmap id the server no longer knows makes the request fail, so the reply is null and
        // the size invalid; tests use this to prove that a pixmap was freed. libxcb allocates the
        // reply, so it is released with free.
        xcb_get_geometry_reply_t* reply =
            xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, pixmap), nullptr);
        const QSize result = reply ? QSize(reply->width, reply->height) : QSize();
        std::free(reply);
        return result;
    }

    // The 0xRRGGBB colour at (x, y) of a 24-bit pixmap.
    unsigned pixel(quint32 pixmap, int x, int y) const
    {
        // Asks for a 1x1 Z-pixmap image with all planes; on the 24-bit screen each pixel arrives
        // in 4 bytes, and the colour is their low 24 bits once copied into value.
        xcb_get_image_reply_t* reply =
            xcb_get_image_reply(m_connection,
                                xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap,
                                              int16_t(x), int16_t(y), 1, 1, ~0u),
                                nullptr);
        // If the request fails or returns fewer than 4 bytes, the preset value survives, and once
        // masked it matches neither test colour, so a failed read fails the comparison instead of
        // passing by chance.
        unsigned value = 0xdeadbeef;
        if (reply && xcb_get_image_data_length(reply) >= 4)
            memcpy(&value, xcb_get_image_data(reply), 4);
        std::free(reply);
        return value & 0xffffff;
    }

private:
    xcb_connection_t* m_connection;
};

} // namespace

// The plain X11 backend under an Xvfb of the test's own, both through feh
// and by setting the root window's pixmap itself; checked with xprop and the
// pixmap's pixels as another X client sees them.
class TestX11Wallpaper : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void setsStretchedRootPixmap_data();
    void setsStretchedRootPixmap();
    void replacingFreesThePreviousPixmap();
    void pixmapOfAnotherProgramHasNoKnownFile();
    void rootWithoutPixmapShowsNoPicture();
    void unreadablePictureFails_data();
    void unreadablePictureFails();
    void withoutDisplayFails_data();
    void withoutDisplayFails();
    void factoryUsesFehWhenThere_data();
    void factoryUsesFehWhenThere();
    void readsFehbg_data();
    void readsFehbg();

private:
    QString picture(const QString& name);
    void checkStretched(quint32 pixmap);

    QProcess m_server;
    QByteArray m_display;
    QString m_feh;
    std::unique_ptr<PrivateDesktopSession> m_desktop;
};

void TestX11Wallpaper::initTestCase()
{
    // Missing tools fail the whole test case here rather than causing unclear failures later.
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    QVERIFY2(!xvfb.isEmpty(), "Xvfb is missing (Debian package xvfb)");
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("xprop")).isEmpty(),
             "xprop is missing (Debian package x11-utils)");
    m_feh = QStandardPaths::findExecutable(QStringLiteral("feh"));
    QVERIFY2(!m_feh.isEmpty(), "feh is missing (Debian package feh)");
    // -noreset: the root pixmap must outlive the last client; -displayfd
    // picks a free display and prints its number.
    m_server.start(
        xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
               QStringLiteral("0"), QStringLiteral("%1x%2x24").arg(kWidth).arg(kHeight),
               QStringLiteral("-noreset"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    QVERIFY2(m_server.waitForStarted(), qPrintable(m_server.errorString()));
    // The server writes its display number and a newline to fd 1, which QProcess reads as standard
    // output. The loop waits, up to 60 s per wait, until the whole line is there, so that a number
    // such as "1" becomes ":1".
    while (!m_server.canReadLine())
        QVERIFY2(m_server.waitForReadyRead(60000), m_server.readAllStandardError().constData());
    m_display = ':' + m_server.readLine().trimmed();
}

void TestX11Wallpaper::cleanupTestCase()
{
    // Ends the shared server once all tests are done; waiting keeps it from outliving the test
    // program.
    m_server.terminate();
    m_server.waitForFinished();
}

void TestX11Wallpaper::init()
{
    // A new session for each test function and data row, so files such as .fehbg written by one
    // row are not seen by the next.
    m_desktop = std::make_unique<PrivateDesktopSession>();
    m_desktop->setVariable("DISPLAY", m_display);
    // Connecting here checks that the server from initTestCase accepts clients on this DISPLAY
    // before any test runs; the message names the display that failed.
    XClient client;
    QVERIFY2(client.isValid(), m_display.constData());
}

void TestX11Wallpaper::cleanup()
{
    m_desktop.reset();
}

QString TestX11Wallpaper::picture(const QString& name)
{
    // Subfolders are created for names such as "Обои/…". The code uses qFatal because this helper
    // returns a value and QVERIFY can only return from void functions, so a picture that cannot be
    // written aborts the whole run.
    const QString path = m_desktop->path(name);
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (!dw::test::WritePicture(path, "BMP", 64, 32, kRed, kBlue))
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// The 64x32 picture, red left and blue right, fills the whole screen.
void TestX11Wallpaper::checkStretched(quint32 pixmap)
{
    XClient client;
    QCOMPARE(client.size(pixmap), QSize(kWidth, kHeight));
    // The 64x32 picture is scaled 5x in width and 6.25x in height to 320x200, so source columns
    // 0..31 land on screen columns 0..159 and 32..63 on 160..319. The samples at x = 150 and x =
    // 170 stay 10 pixels clear of that boundary, and the corners show that the picture reaches
    // every edge.
    QCOMPARE(client.pixel(pixmap, 0, 0), kRed);
    QCOMPARE(client.pixel(pixmap, kWidth / 2 - 10, kHeight - 1), kRed);
    QCOMPARE(client.pixel(pixmap, kWidth / 2 + 10, kHeight / 2), kBlue);
    QCOMPARE(client.pixel(pixmap, kWidth - 1, kHeight - 1), kBlue);
}

void TestX11Wallpaper::setsStretchedRootPixmap_data()
{
    QTest::addColumn<bool>("useFeh");
    QTest::addColumn<QString>("file");
    // The odd names put a non-ASCII folder, both quote kinds, a dollar sign and, for feh, a
    // backslash into the path; each must reach the desktop unchanged and read back unchanged.
    QTest::newRow("root pixmap") << false << "deskWeek-Modifed.bmp";
    QTest::newRow("root pixmap, odd name") << false << QStringLiteral("Обои/it's \"a\" $HOME.bmp");
    QTest::newRow("feh") << true << "deskWeek-Modifed.bmp";
    QTest::newRow("feh, odd name") << true << QStringLiteral("Обои/it's \"a\" \\ $HOME.bmp");
}

void TestX11Wallpaper::setsStretchedRootPixmap()
{
    QFETCH(bool, useFeh);
    QFETCH(QString, file);
    const QString path = picture(file);
    // An empty feh path makes the backend build the root pixmap itself; a feh path makes it run
    // feh.
    X11Wallpaper backend(useFeh ? m_feh : QString());
    QString error;
    QVERIFY2(backend.setPicture(path, &error), qPrintable(error));

    // Both root properties must name the same pixmap, so a program reading either one finds the
    // new picture.
    const quint32 pixmap = RootPixmap("_XROOTPMAP_ID");
    QVERIFY(pixmap != 0);
    QCOMPARE(RootPixmap("ESETROOT_PMAP_ID"), pixmap);
    checkStretched(pixmap);
    // .fehbg appears in the session on the feh route and never on the root-pixmap one.
    QCOMPARE(QFile::exists(m_desktop->path(QStringLiteral(".fehbg"))), useFeh);

    QString read;
    // A second, fresh backend reads the picture back, so the answer comes from the desktop and the
    // files on disk, not from state kept in the first object.
    QVERIFY2(X11Wallpaper(useFeh ? m_feh : QString()).currentPicture(&read, &error),
             qPrintable(error));
    QCOMPARE(read, path);
    QCOMPARE(backend.desktopCopy(), path);
}

void TestX11Wallpaper::replacingFreesThePreviousPixmap()
{
    X11Wallpaper backend{QString()};
    QString error;
    QVERIFY2(backend.setPicture(picture(QStringLiteral("a.bmp")), &error), qPrintable(error));
    const quint32 first = RootPixmap("_XROOTPMAP_ID");
    // Fresh XClient temporaries give each check a connection of its own, as another program's
    // would be.
    QVERIFY(XClient().size(first).isValid());

    QVERIFY2(backend.setPicture(picture(QStringLiteral("b.bmp")), &error), qPrintable(error));
    const quint32 second = RootPixmap("_XROOTPMAP_ID");
    QVERIFY(second != first);
    // size(first) turns invalid only once the server has freed the first pixmap, which it must do
    // when the second one replaces it.
    QVERIFY2(!XClient().size(first).isValid(), "the replaced pixmap is still allocated");
    checkStretched(second);
}

void TestX11Wallpaper::pixmapOfAnotherProgramHasNoKnownFile()
{
    X11Wallpaper own{QString()};
    QString error;
    QVERIFY2(own.setPicture(picture(QStringLiteral("a.bmp")), &error), qPrintable(error));
    // feh is another program here: it replaces our pixmap.
    bool ok = false;
    // --no-fehbg keeps feh from writing .fehbg, so nothing on disk tells the backend which file
    // this pixmap shows.
    PrivateDesktopSession::run(m_feh,
                               {QStringLiteral("--no-fehbg"), QStringLiteral("--bg-scale"),
                                picture(QStringLiteral("b.bmp"))},
                               &ok, &error);
    QVERIFY2(ok, qPrintable(error));
    const quint32 fehPixmap = RootPixmap("_XROOTPMAP_ID");

    // The preset text shows that currentPicture clears its output on failure instead of leaving an
    // older value.
    QString read = QStringLiteral("stale");
    QVERIFY(!own.currentPicture(&read, &error));
    QVERIFY2(error.contains(QStringLiteral("another program")), qPrintable(error));
    QVERIFY(read.isEmpty());
    QVERIFY(own.desktopCopy().isEmpty());

    // Setting ours again frees feh's pixmap, as feh would free ours.
    const QString path = picture(QStringLiteral("c.bmp"));
    QVERIFY2(own.setPicture(path, &error), qPrintable(error));
    QVERIFY(!XClient().size(fehPixmap).isValid());
    QVERIFY2(own.currentPicture(&read, &error), qPrintable(error));
    QCOMPARE(read, path);
}

void TestX11Wallpaper::rootWithoutPixmapShowsNoPicture()
{
    bool ok = false;
    // Removes only _XROOTPMAP_ID on the shared server, so the root has no pixmap property for this
    // test.
    PrivateDesktopSession::run(
        QStringLiteral("xprop"),
        {QStringLiteral("-root"), QStringLiteral("-remove"), QStringLiteral("_XROOTPMAP_ID")}, &ok);
    QVERIFY(ok);
    QCOMPARE(RootPixmap("_XROOTPMAP_ID"), 0u);
    QString read = QStringLiteral("stale");
    QString error;
    // A root without a pixmap is no error: the call succeeds and clears read to empty.
    QVERIFY2(X11Wallpaper(QString()).currentPicture(&read, &error), qPrintable(error));
    QVERIFY(read.isEmpty());
    // feh with no ~/.fehbg shows nothing it knows of either.
    QVERIFY2(X11Wallpaper(m_feh).currentPicture(&read, &error), qPrintable(error));
    QVERIFY(read.isEmpty());
}

void TestX11Wallpaper::unreadablePictureFails_data()
{
    QTest::addColumn<bool>("useFeh");
    QTest::addColumn<QString>("reason");
    QTest::newRow("root pixmap") << false << "cannot read the picture";
    QTest::newRow("feh") << true << "feh failed";
}

void TestX11Wallpaper::unreadablePictureFails()
{
    QFETCH(bool, useFeh);
    QFETCH(QString, reason);
    // The file starts with the BMP signature but holds no bitmap, so only decoding it can fail.
    const QString path = m_desktop->path(QStringLiteral("broken.bmp"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("BM not really a bitmap");
    file.close();
    // The shared server may already carry a pixmap from earlier tests, so the check is that it
    // stays unchanged, not that it is 0.
    const quint32 before = RootPixmap("_XROOTPMAP_ID");
    QString error;
    QVERIFY(!X11Wallpaper(useFeh ? m_feh : QString()).setPicture(path, &error));
    QVERIFY2(error.contains(reason), qPrintable(error));
    QCOMPARE(RootPixmap("_XROOTPMAP_ID"), before);
}

void TestX11Wallpaper::withoutDisplayFails_data()
{
    QTest::addColumn<bool>("useFeh");
    QTest::addColumn<QByteArray>("display");
    QTest::addColumn<QString>("reason");
    // With DISPLAY empty, both routes fail with the same message, so that check happens before feh
    // runs. With a display number that has no server, the plain route reports the connection
    // failure, while the feh route reports that feh failed.
    QTest::newRow("no DISPLAY") << false << QByteArray() << "DISPLAY is not set";
    QTest::newRow("feh, no DISPLAY") << true << QByteArray() << "DISPLAY is not set";
    QTest::newRow("no server") << false << QByteArray(":4095") << "cannot open the X display";
    QTest::newRow("feh, no server") << true << QByteArray(":4095") << "feh failed";
}

void TestX11Wallpaper::withoutDisplayFails()
{
    QFETCH(bool, useFeh);
    QFETCH(QByteArray, display);
    QFETCH(QString, reason);
    const QString path = picture(QStringLiteral("week.bmp"));
    m_desktop->setVariable("DISPLAY", display);
    X11Wallpaper backend(useFeh ? m_feh : QString());
    QString error;
    QVERIFY(!backend.setPicture(path, &error));
    QVERIFY2(error.contains(reason), qPrintable(error));
    // Only the plain route is expected to fail reading with the same reason as setting.
    if (!useFeh) {
        QString read;
        error.clear();
        QVERIFY(!backend.currentPicture(&read, &error));
        QVERIFY2(error.contains(reason), qPrintable(error));
    }
}

void TestX11Wallpaper::factoryUsesFehWhenThere_data()
{
    QTest::addColumn<bool>("fehInPath");
    QTest::newRow("feh in PATH") << true;
    QTest::newRow("no feh in PATH") << false;
}

void TestX11Wallpaper::factoryUsesFehWhenThere()
{
    QFETCH(bool, fehInPath);
    // PATH is replaced by a folder holding only a link to xprop, which hides feh from the factory
    // while RootPixmap, which runs xprop, still works.
    if (!fehInPath) {
        // Only the test's own tool stays reachable.
        const QString bin = m_desktop->path(QStringLiteral("bin"));
        QVERIFY(QDir().mkpath(bin));
        QVERIFY(QFile::link(QStandardPaths::findExecutable(QStringLiteral("xprop")),
                            bin + QStringLiteral("/xprop")));
        m_desktop->setVariable("PATH", bin.toUtf8());
    }
    // A plain X session without a desktop gets this backend.
    const auto backend = CreateDesktopWallpaper();
    QCOMPARE(backend->name(), QStringLiteral("x11"));
    const QString path = picture(QStringLiteral("week.bmp"));
    QString error;
    QVERIFY2(backend->setPicture(path, &error), qPrintable(error));
    // The factory chose feh exactly when .fehbg appears; either way the root pixmap must show the
    // stretched picture.
    QCOMPARE(QFile::exists(m_desktop->path(QStringLiteral(".fehbg"))), fehInPath);
    checkStretched(RootPixmap("_XROOTPMAP_ID"));
}

void TestX11Wallpaper::readsFehbg_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QString>("expected");
    // In the first row '"'"' closes the quoted string, adds a double-quoted single quote and
    // reopens it. The older form '\'' does the same with a backslash, so '/a/it'\''s.jpg' joins
    // '/a/it', ' and 's.jpg' into /a/it's.jpg.
    QTest::newRow("feh 3") << QByteArray("#!/bin/sh\nfeh --no-fehbg --bg-scale "
                                         "'/tmp/it'\"'\"'s a \"b\" \\ $x.png' \n")
                           << "/tmp/it's a \"b\" \\ $x.png";
    QTest::newRow("older quoting")
        << QByteArray("feh  --bg-fill '/a/it'\\''s.jpg'\n") << "/a/it's.jpg";
    // With one path per screen the first path wins, and feh named by its full path still counts as
    // a feh line.
    QTest::newRow("two screens") << QByteArray("#!/bin/sh\n/usr/bin/feh --no-fehbg --bg-scale "
                                               "'/a/one.png' '/a/two.png' \n")
                                 << "/a/one.png";
    QTest::newRow("double quotes")
        << QByteArray("feh --bg-scale \"/a/\\$b \\\"c\\\".png\"\n") << "/a/$b \"c\".png";
    // Scripts without a feh line, and empty ones, give an empty path rather than an error.
    QTest::newRow("no feh line") << QByteArray("#!/bin/sh\necho hello\n") << "";
    QTest::newRow("empty") << QByteArray() << "";
}

void TestX11Wallpaper::readsFehbg()
{
    QFETCH(QByteArray, script);
    QFETCH(QString, expected);
    // PictureOfFehbg is called on the class and works on the script text alone, so these rows need
    // no picture or running feh.
    QCOMPARE(X11Wallpaper::PictureOfFehbg(script), expected);
}

QTEST_GUILESS_MAIN(TestX11Wallpaper)
#include "TestX11Wallpaper.moc"
