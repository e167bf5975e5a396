// The KDE wallpaper backend against Debian's real plasmashell: one shell,
// started by the test on an Xvfb of its own with a private session bus and a
// fresh Plasma profile, shared by the cases in their order. What the shell
// stores is read back with its own scripting, and what it shows with a
// screenshot of the X root window.
#include "PrivateDesktopSession.h"
#include "platform/WallpaperBackup.h"
#include "platform/linux/wallpaper/PlasmaWallpaper.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUrl>
#include <memory>

using dw::platform::PlasmaWallpaper;
using dw::platform::WallpaperRestore;
using dw::test::PrivateDesktopSession;

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 800;
// Plasma's panel along the bottom edge, which covers the wallpaper there.
constexpr int kPanelHeight = 60;
const QString kPlasma = QStringLiteral("org.kde.plasmashell");

// A grid over the screen above the panel.
QList<QPoint> SamplePoints()
{
    QList<QPoint> points;
    for (int y = 1; y <= 6; ++y) {
        for (int x = 1; x <= 9; ++x)
            points.append(QPoint(x * kWidth / 10 + 3, y * (kHeight - kPanelHeight) / 7 + 5));
    }
    return points;
}

// The desktop session the shell runs in: Xvfb, then the private bus (with
// the display and the KDE variables in its environment, so that the
// services it starts on demand reach the display), then plasmashell. Ends
// them all, and the services the bus started, which outlive the bus.
class PlasmaSession
{
public:
    ~PlasmaSession() { stop(); }

    bool start(const QString& plasmashell, QString* error)
    {
        m_session = std::make_unique<PrivateDesktopSession>();
        m_x.start(QStringLiteral("Xvfb"),
                  {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                   QStringLiteral("0"), QStringLiteral("%1x%2x24").arg(kWidth).arg(kHeight),
                   QStringLiteral("-noreset"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        if (!m_x.waitForStarted()) {
            *error = QStringLiteral("Xvfb does not start: ") + m_x.errorString();
            return false;
        }
        while (!m_x.canReadLine()) {
            if (!m_x.waitForReadyRead(20000)) {
                *error = QStringLiteral("Xvfb printed no display number");
                return false;
            }
        }
        m_session->setVariable("DISPLAY", ':' + m_x.readLine().trimmed());
        m_session->setVariable("XDG_CURRENT_DESKTOP", "KDE");
        m_session->setVariable("KDE_FULL_SESSION", "true");
        m_session->setVariable("KDE_SESSION_VERSION", "5");
        m_session->setVariable("QT_QUICK_BACKEND", "software");
        m_session->setVariable("QT_XCB_GL_INTEGRATION", "none");
        m_session->setVariable("QT_QPA_PLATFORM", "xcb");
        if (!m_session->startBus(error))
            return false;
        m_bus =
            QDBusConnection::connectToBus(m_session->busAddress(), QStringLiteral("plasma-test"));
        m_shell.setProcessChannelMode(QProcess::MergedChannels);
        m_shell.setStandardOutputFile(log());
        m_shell.start(plasmashell, {QStringLiteral("--no-respawn")});
        if (!m_shell.waitForStarted()) {
            *error = QStringLiteral("plasmashell does not start: ") + m_shell.errorString();
            return false;
        }
        // It answers scripts once its desktops are loaded.
        QElapsedTimer timer;
        timer.start();
        QString answer;
        while (timer.elapsed() < 120000) {
            if (m_shell.state() == QProcess::NotRunning) {
                *error = QStringLiteral("plasmashell ended: ") + logTail();
                return false;
            }
            if (evaluate(QStringLiteral("print(desktops().length)"), &answer, nullptr) &&
                answer.toInt() > 0)
                return true;
            QThread::msleep(500);
        }
        *error = QStringLiteral("plasmashell showed no desktop within two minutes: ") + logTail();
        return false;
    }

    void stop()
    {
        if (!m_session)
            return;
        if (m_shell.state() != QProcess::NotRunning) {
            m_shell.terminate();
            if (!m_shell.waitForFinished(15000)) {
                m_shell.kill();
                m_shell.waitForFinished();
            }
        }
        // Every other client of the private bus is a program of this session.
        m_session->endBusClients();
        m_bus = QDBusConnection(QString());
        QDBusConnection::disconnectFromBus(QStringLiteral("plasma-test"));
        m_session.reset();
        if (m_x.state() != QProcess::NotRunning) {
            m_x.terminate();
            m_x.waitForFinished();
        }
    }

    bool evaluate(const QString& script, QString* answer, QString* error) const
    {
        QDBusMessage message = QDBusMessage::createMethodCall(
            kPlasma, QStringLiteral("/PlasmaShell"), QStringLiteral("org.kde.PlasmaShell"),
            QStringLiteral("evaluateScript"));
        message << script;
        const QDBusMessage reply = m_bus.call(message, QDBus::Block, 30000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            if (error)
                *error = reply.errorMessage();
            return false;
        }
        *answer = reply.arguments().first().toString();
        return true;
    }

    QImage screenshot() const
    {
        const QString file = m_session->path(QStringLiteral("screen.png"));
        QFile::remove(file);
        bool ok = false;
        PrivateDesktopSession::run(QStringLiteral("import"),
                                   {QStringLiteral("-window"), QStringLiteral("root"), file}, &ok);
        return ok ? QImage(file).convertToFormat(QImage::Format_RGB32) : QImage();
    }

    // Waits until the screen shows `expected`; empty when it does, else how
    // it differs at the end.
    QString waitForScreen(const QImage& expected)
    {
        QElapsedTimer timer;
        timer.start();
        QString differences;
        do {
            differences = dw::test::PictureDifferences(screenshot(), expected, SamplePoints());
            if (differences.isEmpty())
                break;
            QThread::msleep(300);
        } while (timer.elapsed() < 30000);
        return differences;
    }

    PrivateDesktopSession& session() { return *m_session; }
    QDBusConnection backendBus() const
    {
        return QDBusConnection::connectToBus(m_session->busAddress(),
                                             QStringLiteral("plasma-backend"));
    }

private:
    QString log() const { return m_session->path(QStringLiteral("plasmashell.log")); }
    QString logTail() const
    {
        QFile file(log());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll().right(4000))
                                              : QString();
    }

    std::unique_ptr<PrivateDesktopSession> m_session;
    QProcess m_x;
    QProcess m_shell;
    QDBusConnection m_bus{QString()};
};

// The first desktop as plasmashell stores it: its plugin and, for the picture
// and the colour plugins, the keys stored and their values.
const QString kStateScript = QStringLiteral(
    "var d = desktops()[0];\n"
    "function group(name) {\n"
    "    d.currentConfigGroup = [\"Wallpaper\", name, \"General\"];\n"
    "    var values = {};\n"
    "    var keys = d.configKeys;\n"
    "    for (var i = 0; i < keys.length; ++i)\n"
    "        values[keys[i]] = String(d.readConfig(keys[i]));\n"
    "    return values;\n"
    "}\n"
    "print(JSON.stringify({plugin: String(d.wallpaperPlugin), image: group(\"org.kde.image\"),\n"
    "                      color: group(\"org.kde.color\")}));\n");

QJsonObject Values(std::initializer_list<std::pair<const char*, const char*>> values)
{
    QJsonObject object;
    for (const auto& [key, value] : values)
        object.insert(QLatin1String(key), QLatin1String(value));
    return object;
}

} // namespace

class TestPlasmaShell : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    // In this order: the first ones find the profile fresh.
    void freshProfileShowsTheDefaultPicture();
    void weekIsShownAndKeysNeverStoredStayUnstored();
    void usersOwnValuesComeBackExactly();
    void plainColourComesBack();

private:
    QJsonObject storedState();
    // The stored state once it is `expected`, or as it is after a while:
    // plasmashell settles some values (an empty Image) after the script.
    QJsonObject settledState(const QJsonObject& expected);
    QString dataFolder() { return m_plasma.session().path(QStringLiteral("AppData/DeskWeek")); }
    // A picture of the screen's size in the data folder named as the
    // composition names its pictures: four coloured quarters.
    QImage composeWeek();
    // What the planner does from start to exit: keeps the desktop's setting,
    // shows the week stretched, and gives the setting back.
    void showWeekThenRestore();
    void run(const QString& script);

    PlasmaSession m_plasma;
    std::unique_ptr<PlasmaWallpaper> m_backend;
};

void TestPlasmaShell::initTestCase()
{
    const QString plasmashell = QStandardPaths::findExecutable(QStringLiteral("plasmashell"));
    if (plasmashell.isEmpty())
        QSKIP("plasmashell is missing (Debian packages plasma-workspace and plasma-desktop; "
              "scripts/install-packages.sh installs them)");
    QString error;
    QVERIFY2(m_plasma.start(plasmashell, &error), qPrintable(error));
    QVERIFY(QDir().mkpath(dataFolder()));
    m_backend = std::make_unique<PlasmaWallpaper>(m_plasma.backendBus());
}

void TestPlasmaShell::cleanupTestCase()
{
    m_backend.reset();
    QDBusConnection::disconnectFromBus(QStringLiteral("plasma-backend"));
    m_plasma.stop();
}

void TestPlasmaShell::cleanup()
{
    // Each case starts from the user's picture: the composed one is put away.
    QFile::remove(
        QDir(dataFolder()).filePath(QLatin1String(dw::platform::SavedWallpaperSettingName)));
    QFile::remove(QDir(dataFolder()).filePath(QLatin1String(dw::platform::SavedPictureCopyName)));
}

QJsonObject TestPlasmaShell::storedState()
{
    QString answer;
    QString error;
    if (!m_plasma.evaluate(kStateScript, &answer, &error))
        qWarning("cannot read plasmashell's state: %s", qPrintable(error));
    return QJsonDocument::fromJson(answer.toUtf8()).object();
}

QJsonObject TestPlasmaShell::settledState(const QJsonObject& expected)
{
    QElapsedTimer timer;
    timer.start();
    QJsonObject state = storedState();
    while (state != expected && timer.elapsed() < 10000) {
        QThread::msleep(200);
        state = storedState();
    }
    return state;
}

QImage TestPlasmaShell::composeWeek()
{
    QImage week(kWidth, kHeight, QImage::Format_RGB32);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const bool right = x >= kWidth / 2;
            const bool lower = y >= kHeight / 2;
            week.setPixel(x, y,
                          lower ? (right ? 0xe0c040 : 0x30a050) : (right ? 0x2060c0 : 0xc03020));
        }
    }
    const QDir data(dataFolder());
    if (!week.save(data.filePath(QStringLiteral("deskWeek-Modifed-1.bmp"))) ||
        !week.save(data.filePath(QLatin1String(dw::platform::SavedPictureCopyName))))
        qFatal("cannot write the composed picture");
    return week;
}

// A profile on which no picture was ever chosen shows Plasma's default
// wallpaper package; the backend names the picture of it that is on the
// screen, so that the week is composed on it.
void TestPlasmaShell::freshProfileShowsTheDefaultPicture()
{
    QCOMPARE(storedState()[QStringLiteral("image")].toObject(), QJsonObject());
    QString path;
    QString error;
    QVERIFY2(m_backend->currentPicture(&path, &error), qPrintable(error));
    QVERIFY2(path.endsWith(QStringLiteral("/wallpapers/Next/contents/images/1280x800.png")),
             qPrintable(path));
    const QImage picture = QImage(path).convertToFormat(QImage::Format_RGB32);
    QCOMPARE(picture.size(), QSize(kWidth, kHeight));
    const QString differences = m_plasma.waitForScreen(picture);
    QVERIFY2(differences.isEmpty(),
             qPrintable(QStringLiteral("the screen does not show ") + path + ": " + differences));
    // Reading stored nothing.
    QCOMPARE(storedState()[QStringLiteral("image")].toObject(), QJsonObject());
}

// The week goes onto the screen stretched; at exit the user's screen is
// back, and of the keys never stored only those the composition wrote are
// stored now, with what Plasma shows without them.
void TestPlasmaShell::weekIsShownAndKeysNeverStoredStayUnstored()
{
    // What the user sees before; it is what they see after.
    const QImage usersScreen = m_plasma.screenshot();
    QVERIFY(!usersScreen.isNull());
    showWeekThenRestore();
    if (QTest::currentTestFailed())
        return;
    // Plasma's scripting cannot remove a key: FillMode, written by the
    // composition, holds what Plasma shows without it. The picture plugin
    // drops the empty Image itself; Color was never written.
    const QJsonObject expected{{QStringLiteral("plugin"), QStringLiteral("org.kde.image")},
                               {QStringLiteral("image"), Values({{"FillMode", "2"}})},
                               {QStringLiteral("color"), QJsonObject()}};
    QCOMPARE(settledState(expected), expected);
    const QString differences = m_plasma.waitForScreen(usersScreen);
    QVERIFY2(differences.isEmpty(),
             qPrintable(QStringLiteral("the user's picture is not back: ") + differences));
}

void TestPlasmaShell::run(const QString& script)
{
    QString answer;
    QString error;
    QVERIFY2(m_plasma.evaluate(script, &answer, &error), qPrintable(error));
}

void TestPlasmaShell::showWeekThenRestore()
{
    QString error;
    QVERIFY2(dw::platform::SaveWallpaperSetting(*m_backend, dataFolder(), &error),
             qPrintable(error));
    const QImage week = composeWeek();
    const QString composed = QDir(dataFolder()).filePath(QStringLiteral("deskWeek-Modifed-1.bmp"));
    QVERIFY2(m_backend->setPicture(composed, &error), qPrintable(error));
    const QJsonObject shown = storedState()[QStringLiteral("image")].toObject();
    QCOMPARE(shown[QStringLiteral("Image")].toString(),
             QUrl::fromLocalFile(composed).toString(QUrl::FullyEncoded));
    QCOMPARE(shown[QStringLiteral("FillMode")].toString(), QStringLiteral("0"));
    const QString differences = m_plasma.waitForScreen(week);
    QVERIFY2(differences.isEmpty(),
             qPrintable(QStringLiteral("the screen does not show the week: ") + differences));
    QCOMPARE(dw::platform::RestoreUserWallpaper(*m_backend, dataFolder(), &error),
             WallpaperRestore::Setting);
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

// A picture, fill mode and colour the user chose come back as they were.
void TestPlasmaShell::usersOwnValuesComeBackExactly()
{
    const QString sea = m_plasma.session().path(QStringLiteral("Pictures/my sea.png"));
    QVERIFY(QDir().mkpath(QFileInfo(sea).absolutePath()));
    QVERIFY(dw::test::WritePicture(sea, "PNG", kWidth / 4, kHeight / 4, 0x204060, 0xa0c0e0));
    const QString seaUrl = QUrl::fromLocalFile(sea).toString(QUrl::FullyEncoded);
    run(QStringLiteral("var d = desktops()[0];\n"
                       "d.currentConfigGroup = [\"Wallpaper\", \"org.kde.image\", \"General\"];\n"
                       "d.writeConfig(\"Image\", \"%1\");\n"
                       "d.writeConfig(\"FillMode\", \"1\");\n"
                       "d.writeConfig(\"Color\", \"10,20,30\");\n")
            .arg(seaUrl));
    QString error;
    const QJsonObject before = storedState();
    QString path;
    QVERIFY2(m_backend->currentPicture(&path, &error), qPrintable(error));
    QCOMPARE(path, sea);

    showWeekThenRestore();
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(settledState(before), before);
}

// A desktop of a plain colour shows it again, and the week was composed on
// that colour.
void TestPlasmaShell::plainColourComesBack()
{
    run(QStringLiteral("var d = desktops()[0];\n"
                       "d.wallpaperPlugin = \"org.kde.color\";\n"
                       "d.currentConfigGroup = [\"Wallpaper\", \"org.kde.color\", \"General\"];\n"
                       "d.writeConfig(\"Color\", \"25,174,132\");\n"));
    QString error;
    QImage colour(kWidth, kHeight, QImage::Format_RGB32);
    colour.fill(qRgb(25, 174, 132));
    QVERIFY2(m_plasma.waitForScreen(colour).isEmpty(), "the screen does not show the colour");
    const QJsonObject before = storedState();
    QString path = QStringLiteral("stale");
    QVERIFY2(m_backend->currentPicture(&path, &error), qPrintable(error));
    QCOMPARE(path, QString());
    QCOMPARE(m_backend->backgroundColour(), QColor(25, 174, 132));

    showWeekThenRestore();
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(storedState()[QStringLiteral("plugin")], before[QStringLiteral("plugin")]);
    QCOMPARE(storedState()[QStringLiteral("color")], before[QStringLiteral("color")]);
    QVERIFY2(m_plasma.waitForScreen(colour).isEmpty(), "the colour is not back");
}

// The planner's screen is the shell's: an offscreen one of the same size,
// so that the backend picks the picture Plasma shows there.
int main(int argc, char** argv)
{
    QTemporaryDir screens;
    const QString config = screens.filePath(QStringLiteral("screens.json"));
    QFile file(config);
    if (!screens.isValid() || !file.open(QIODevice::WriteOnly) ||
        !file.write(QStringLiteral("{\"screens\":[{\"name\":\"screen\",\"x\":0,\"y\":0,"
                                   "\"width\":%1,\"height\":%2,\"logicalDpi\":96,"
                                   "\"logicalBaseDpi\":96,\"dpr\":1}]}")
                        .arg(kWidth)
                        .arg(kHeight)
                        .toUtf8()))
        return 2;
    file.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + config.toUtf8());
    QGuiApplication app(argc, argv);
    TestPlasmaShell test;
    return QTest::qExec(&test, argc, argv);
}

#include "TestPlasmaShell.moc"
