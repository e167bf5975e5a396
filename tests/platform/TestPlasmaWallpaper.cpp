#include "PrivateDesktopSession.h"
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
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>
#include <QUrl>

using dw::platform::PlasmaWallpaper;
using dw::test::PrivateDesktopSession;

namespace {

const QString kPlasma = QStringLiteral("org.kde.plasmashell");

QString Python()
{
    // python3-dbusmock installs for the system's interpreter.
    return QFile::exists(QStringLiteral("/usr/bin/python3"))
               ? QStringLiteral("/usr/bin/python3")
               : QStandardPaths::findExecutable(QStringLiteral("python3"));
}

// Python for the stand-in's evaluateScript: answers a script that writes
// with `setReply` and any other with `readReply`; a reply starting with
// "raise " raises that D-Bus error instead.
QString MethodCode(const QString& setReply, const QString& readReply)
{
    // A JSON string is a Python string literal.
    auto literal = [](const QString& text) {
        return QString::fromUtf8(
            QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact).mid(1).chopped(1));
    };
    auto answer = [literal](const QString& reply) {
        if (reply.startsWith(QStringLiteral("raise ")))
            return QStringLiteral("raise dbus.exceptions.DBusException(%1, "
                                  "name='org.freedesktop.DBus.Error.Failed')")
                .arg(literal(reply.mid(6)));
        return QStringLiteral("ret = %1").arg(literal(reply));
    };
    return QStringLiteral("if 'writeConfig' in args[0]:\n    %1\nelse:\n    %2\n")
        .arg(answer(setReply), answer(readReply));
}

} // namespace

// KDE Plasma against a stand-in plasmashell: python3-dbusmock owns
// org.kde.plasmashell on a private session bus, answers evaluateScript as
// told and records every script it was sent.
class TestPlasmaWallpaper : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void sendsScriptForEveryDesktop_data();
    void sendsScriptForEveryDesktop();
    void failureOfTheShellIsReported_data();
    void failureOfTheShellIsReported();
    void readsTheFirstDesktop_data();
    void readsTheFirstDesktop();
    void withoutShellReadsItsConfiguration_data();
    void withoutShellReadsItsConfiguration();
    void withoutBusFails();

private:
    bool startShell(const QString& setReply, const QString& readReply);
    QStringList scripts();
    QString picture(const QString& name);

    std::unique_ptr<PrivateDesktopSession> m_desktop;
    QProcess m_shell;
    QStringList m_connections;
    std::unique_ptr<PlasmaWallpaper> m_backend;
};

void TestPlasmaWallpaper::initTestCase()
{
    const QString python = Python();
    QVERIFY2(!python.isEmpty(), "python3 is missing");
    bool ok = false;
    PrivateDesktopSession::run(python, {QStringLiteral("-c"), QStringLiteral("import dbusmock")},
                               &ok);
    QVERIFY2(ok, qPrintable(python + QStringLiteral(" has no dbusmock (Debian package "
                                                    "python3-dbusmock)")));
}

void TestPlasmaWallpaper::init()
{
    m_desktop = std::make_unique<PrivateDesktopSession>();
    QString error;
    QVERIFY2(m_desktop->startBus(&error, false), qPrintable(error));
    m_connections = {QStringLiteral("plasma-backend"), QStringLiteral("plasma-test")};
    m_backend = std::make_unique<PlasmaWallpaper>(
        QDBusConnection::connectToBus(m_desktop->busAddress(), m_connections.first()));
}

void TestPlasmaWallpaper::cleanup()
{
    m_backend.reset();
    if (m_shell.state() != QProcess::NotRunning) {
        m_shell.terminate();
        m_shell.waitForFinished();
    }
    for (const QString& name : std::as_const(m_connections))
        QDBusConnection::disconnectFromBus(name);
    m_desktop.reset();
}

bool TestPlasmaWallpaper::startShell(const QString& setReply, const QString& readReply)
{
    m_shell.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_shell.start(Python(),
                  {QStringLiteral("-m"), QStringLiteral("dbusmock"), kPlasma,
                   QStringLiteral("/PlasmaShell"), QStringLiteral("org.kde.PlasmaShell")});
    if (!m_shell.waitForStarted())
        return false;
    QDBusConnection test = QDBusConnection::connectToBus(m_desktop->busAddress(), m_connections[1]);
    // The stand-in is ready once it owns the name; it takes a moment to start.
    while (!test.interface()->isServiceRegistered(kPlasma).value()) {
        if (m_shell.state() == QProcess::NotRunning)
            return false;
        QTest::qWait(50);
    }
    QDBusMessage add = QDBusMessage::createMethodCall(kPlasma, QStringLiteral("/PlasmaShell"),
                                                      QStringLiteral("org.freedesktop.DBus.Mock"),
                                                      QStringLiteral("AddMethod"));
    add << QStringLiteral("org.kde.PlasmaShell") << QStringLiteral("evaluateScript")
        << QStringLiteral("s") << QStringLiteral("s") << MethodCode(setReply, readReply);
    const QDBusMessage reply = test.call(add);
    if (reply.type() == QDBusMessage::ErrorMessage)
        qWarning("AddMethod: %s", qPrintable(reply.errorMessage()));
    return reply.type() != QDBusMessage::ErrorMessage;
}

// The scripts the stand-in received, oldest first.
QStringList TestPlasmaWallpaper::scripts()
{
    QDBusConnection test = QDBusConnection::connectToBus(m_desktop->busAddress(), m_connections[1]);
    const QDBusMessage reply =
        test.call(QDBusMessage::createMethodCall(kPlasma, QStringLiteral("/PlasmaShell"),
                                                 QStringLiteral("org.freedesktop.DBus.Mock"),
                                                 QStringLiteral("GetMethodCalls"))
                  << QStringLiteral("evaluateScript"));
    QStringList result;
    if (reply.type() == QDBusMessage::ErrorMessage || reply.arguments().isEmpty())
        return result;
    // a(tav): time and arguments of each call.
    const QDBusArgument calls = reply.arguments().first().value<QDBusArgument>();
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
        if (!arguments.isEmpty())
            result.append(arguments.first().toString());
    }
    calls.endArray();
    return result;
}

QString TestPlasmaWallpaper::picture(const QString& name)
{
    const QString path = m_desktop->path(name);
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (!dw::test::WritePicture(path, "BMP", 8, 4, 0x204080, 0xffffff))
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

void TestPlasmaWallpaper::sendsScriptForEveryDesktop_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("plain") << "deskWeek-Modifed.bmp";
    QTest::newRow("quotes, backslash, apostrophe") << "it's \"the\" week \\ 100% </script>.bmp";
    QTest::newRow("Cyrillic and spaces") << QStringLiteral("Обои/моя неделя.bmp");
}

void TestPlasmaWallpaper::sendsScriptForEveryDesktop()
{
    QFETCH(QString, file);
    QVERIFY(startShell(QStringLiteral("deskweek-changed:2/2\n"), QString()));
    const QString path = picture(file);
    QString error;
    QVERIFY2(m_backend->setPicture(path, &error), qPrintable(error));

    const QStringList sent = scripts();
    QCOMPARE(sent.size(), 1);
    const QString& script = sent.first();
    // The picture reaches the script as a string literal that decodes to
    // its file URL.
    static const QRegularExpression urlLine(QStringLiteral("^var url = (\".*\");$"),
                                            QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = urlLine.match(script);
    QVERIFY2(match.hasMatch(), qPrintable(script));
    const QJsonDocument literal = QJsonDocument::fromJson('[' + match.captured(1).toUtf8() + ']');
    QVERIFY2(literal.isArray(), qPrintable(match.captured(1)));
    const QUrl url(literal.array().first().toString(), QUrl::StrictMode);
    QVERIFY(url.isValid());
    QCOMPARE(url.toLocalFile(), path);
    QVERIFY(script.contains(QStringLiteral("d.wallpaperPlugin = \"org.kde.image\"")));
    QVERIFY(script.contains(QStringLiteral("d.writeConfig(\"Image\", url)")));
    QVERIFY(script.contains(QStringLiteral("d.writeConfig(\"FillMode\", 0)")));
}

void TestPlasmaWallpaper::failureOfTheShellIsReported_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("reason");
    QTest::newRow("widgets locked") << "raise Widgets are locked"
                                    << "Widgets are locked";
    QTest::newRow("script error") << "raise Error: ReferenceError: desktops is not defined"
                                  << "ReferenceError";
    QTest::newRow("no desktops") << "deskweek-changed:0/0"
                                 << "no desktop";
    QTest::newRow("one of two desktops") << "deskweek-changed:1/2"
                                         << "1 of 2 desktops";
    QTest::newRow("no report") << ""
                               << "did not confirm";
}

void TestPlasmaWallpaper::failureOfTheShellIsReported()
{
    QFETCH(QString, reply);
    QFETCH(QString, reason);
    QVERIFY(startShell(reply, QString()));
    QString error;
    QVERIFY(!m_backend->setPicture(picture(QStringLiteral("week.bmp")), &error));
    QVERIFY2(error.contains(reason), qPrintable(error));
    QCOMPARE(scripts().size(), 1);
}

void TestPlasmaWallpaper::readsTheFirstDesktop_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QColor>("colour");
    QTest::newRow("image URL") << "deskweek-image:file:///usr/share/a%20b.png\n"
                               << true << "/usr/share/a b.png" << QColor();
    QTest::newRow("image path") << "deskweek-image:/usr/share/a.png\n"
                                << true << "/usr/share/a.png" << QColor();
    QTest::newRow("default image") << "deskweek-image:\n" << true << "" << QColor();
    QTest::newRow("plain colour") << "deskweek-colour:25,174,132\n"
                                  << true << "" << QColor(25, 174, 132);
    QTest::newRow("other plugin") << "" << true << "" << QColor();
    QTest::newRow("remote image") << "deskweek-image:https://example.org/a.png\n"
                                  << false << "" << QColor();
    QTest::newRow("refused") << "raise Widgets are locked" << false << "" << QColor();
}

void TestPlasmaWallpaper::readsTheFirstDesktop()
{
    QFETCH(QString, reply);
    QFETCH(bool, readable);
    QFETCH(QString, expected);
    QFETCH(QColor, colour);
    QVERIFY(startShell(QStringLiteral("deskweek-changed:1/1"), reply));
    QString path = QStringLiteral("stale");
    QString error;
    QCOMPARE(m_backend->currentPicture(&path, &error), readable);
    if (readable)
        QCOMPARE(path, expected);
    else
        QVERIFY(!error.isEmpty());
    QCOMPARE(m_backend->backgroundColour(), colour);
    QVERIFY(!scripts().first().contains(QStringLiteral("writeConfig")));
}

void TestPlasmaWallpaper::withoutShellReadsItsConfiguration_data()
{
    QTest::addColumn<QByteArray>("config"); // empty: no file
    QTest::addColumn<bool>("readable");
    QTest::addColumn<QString>("expected");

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
    QTest::newRow("escaped value, key with locale")
        << QByteArray("[Containments][2]\nplugin=org.kde.plasma.folder\n"
                      "[Containments][2][Wallpaper][org.kde.image][General]\n"
                      "Image[$e]=/home/u/a\\sb.png\n")
        << true << "/home/u/a b.png";
    QTest::newRow("colour plugin shows no picture")
        << QByteArray("[Containments][2]\nplugin=org.kde.desktopcontainment\n"
                      "wallpaperplugin=org.kde.color\n")
        << true << "";
    QTest::newRow("no image set") << QByteArray("[Containments][2]\n"
                                                "plugin=org.kde.desktopcontainment\n")
                                  << true << "";
    QTest::newRow("no desktop listed")
        << QByteArray("[Containments][1]\nplugin=org.kde.panel\n") << false << "";
    QTest::newRow("no file") << QByteArray() << false << "";
}

void TestPlasmaWallpaper::withoutShellReadsItsConfiguration()
{
    QFETCH(QByteArray, config);
    QFETCH(bool, readable);
    QFETCH(QString, expected);
    if (!config.isEmpty()) {
        QDir().mkpath(m_desktop->configHome());
        QFile file(m_desktop->configHome() +
                   QStringLiteral("/plasma-org.kde.plasma.desktop-appletsrc"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(config);
    }
    QString path = QStringLiteral("stale");
    QString error;
    QCOMPARE(m_backend->currentPicture(&path, &error), readable);
    if (readable) {
        QCOMPARE(path, expected);
    } else {
        // Both ways of reading failed, and both say why.
        QVERIFY2(error.contains(kPlasma), qPrintable(error));
        QVERIFY2(error.contains(QStringLiteral("appletsrc")), qPrintable(error));
    }
    // Setting needs the shell itself.
    error.clear();
    QVERIFY(!m_backend->setPicture(picture(QStringLiteral("week.bmp")), &error));
    QVERIFY2(error.contains(kPlasma), qPrintable(error));
}

void TestPlasmaWallpaper::withoutBusFails()
{
    m_connections.append(QStringLiteral("plasma-broken"));
    PlasmaWallpaper backend(QDBusConnection::connectToBus(
        QStringLiteral("unix:path=") + m_desktop->path(QStringLiteral("no-bus")),
        m_connections.last()));
    QString error;
    QVERIFY(!backend.setPicture(picture(QStringLiteral("week.bmp")), &error));
    QVERIFY2(error.contains(QStringLiteral("no session bus")), qPrintable(error));
    QVERIFY(!backend.backgroundColour().isValid());
}

QTEST_GUILESS_MAIN(TestPlasmaWallpaper)
#include "TestPlasmaWallpaper.moc"
