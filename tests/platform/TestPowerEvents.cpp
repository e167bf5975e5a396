/*
 * Runs LogindPowerEvents against a private dbus-daemon that is started once for the whole test
 * case. One connection owns the logind bus name and sends PrepareForSleep signals, and another
 * connection is given to LogindPowerEvents while QSignalSpy watches suspending and resumed. Every
 * connection is opened under a name recorded in m_connections, and cleanup() disconnects each of
 * them after every test, which also frees the logind name for the next test. The last two tests
 * check that a bus that is not connected, or that has nobody owning the logind name, makes the
 * watcher unavailable and gives a reason that names the cause.
 */
#include "platform/linux/LogindPowerEvents.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using dw::platform::LogindPowerEvents;

namespace {

// The fake logind claims this well-known name, and the checks for whether logind is present ask
// about the same name.
const QString kLogind = QStringLiteral("org.freedesktop.login1");

// In these tests true makes the watcher emit suspending and false makes it emit resumed.
QDBusMessage PrepareForSleep(bool start)
{
    QDBusMessage message = QDBusMessage::createSignal(
        QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
        QStringLiteral("PrepareForSleep"));
    // The signal's only argument is this boolean.
    message << start;
    return message;
}

// Returns once the bus daemon has routed everything `connection` sent before.
void Sync(const QDBusConnection& connection)
{
    // The reply is thrown away, because only the blocking round trip to the daemon matters here.
    connection.interface()->isServiceRegistered(kLogind);
}

} // namespace

// Runs a private bus daemon, plays logind on one connection of it and
// watches with LogindPowerEvents on another.
class TestPowerEvents : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void sleepAndWakeArrive();
    void othersCannotFakeSleep();
    void disconnectedBusIsUnavailable();
    void busWithoutLogindIsUnavailable();

private:
    QDBusConnection connect(const QString& name);

    // Runs from initTestCase until cleanupTestCase, so all tests share one bus.
    QProcess m_daemon;
    // Holds the address the daemon printed, which every connectToBus call uses.
    QString m_address;
    // Holds the names of the connections opened by the current test; init() empties the list and
    // cleanup() disconnects each entry.
    QStringList m_connections;
};

void TestPowerEvents::initTestCase()
{
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    QVERIFY2(!daemon.isEmpty(), "dbus-daemon is missing (Debian package dbus)");
    // --nofork keeps the daemon as this QProcess child so that terminate() reaches it, and
    // --print-address=1 writes the bus address to standard output.
    m_daemon.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"),
                            QStringLiteral("--print-address=1")});
    QVERIFY2(m_daemon.waitForStarted(), qPrintable(m_daemon.errorString()));
    // Waits until a whole line has arrived, and shows the daemon's stderr if it stops early.
    while (!m_daemon.canReadLine())
        QVERIFY2(m_daemon.waitForReadyRead(), qPrintable(m_daemon.readAllStandardError()));
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    QVERIFY(!m_address.isEmpty());
}

void TestPowerEvents::cleanupTestCase()
{
    m_daemon.terminate();
    m_daemon.waitForFinished();
}

QDBusConnection TestPowerEvents::connect(const QString& name)
{
    // The name is recorded before connecting, so cleanup releases it even when the connection
    // fails.
    m_connections.append(name);
    return QDBusConnection::connectToBus(m_address, name);
}

void TestPowerEvents::init()
{
    m_connections.clear();
}

void TestPowerEvents::cleanup()
{
    // The daemon drops a released name asynchronously, so the next test may still find logind
    // registered for a short time.
    for (const QString& name : std::as_const(m_connections))
        QDBusConnection::disconnectFromBus(name);
}

void TestPowerEvents::sleepAndWakeArrive()
{
    QDBusConnection logind = connect(QStringLiteral("logind"));
    QVERIFY(logind.isConnected());
    // The name must be owned before LogindPowerEvents is built, because the next check expects it
    // to be available at once.
    QVERIFY(logind.registerService(kLogind));

    LogindPowerEvents events(connect(QStringLiteral("watcher")));
    QVERIFY2(events.isAvailable(), qPrintable(events.unavailableReason()));
    QSignalSpy suspending(&events, &LogindPowerEvents::suspending);
    QSignalSpy resumed(&events, &LogindPowerEvents::resumed);

    QVERIFY(logind.send(PrepareForSleep(true)));
    QVERIFY(suspending.wait());
    // A sleep start must not also produce resumed.
    QCOMPARE(resumed.count(), 0);

    QVERIFY(logind.send(PrepareForSleep(false)));
    QVERIFY(resumed.wait());
    QCOMPARE(suspending.count(), 1);
    QCOMPARE(resumed.count(), 1);
}

void TestPowerEvents::othersCannotFakeSleep()
{
    QDBusConnection logind = connect(QStringLiteral("logind"));
    // Only this connection owns the logind name; the impostor connection owns nothing.
    QVERIFY(logind.registerService(kLogind));
    QDBusConnection impostor = connect(QStringLiteral("impostor"));
    QVERIFY(impostor.isConnected());

    LogindPowerEvents events(connect(QStringLiteral("watcher")));
    QVERIFY2(events.isAvailable(), qPrintable(events.unavailableReason()));
    QSignalSpy suspending(&events, &LogindPowerEvents::suspending);
    QSignalSpy resumed(&events, &LogindPowerEvents::resumed);

    QVERIFY(impostor.send(PrepareForSleep(true)));
    // The impostor's signal has been routed before the real logind sends its own, so by the time
    // resumed arrives the fake suspend would already have been seen if it had been accepted.
    Sync(impostor);
    QVERIFY(logind.send(PrepareForSleep(false)));
    QVERIFY(resumed.wait());
    // Zero shows the watcher ignored a PrepareForSleep whose sender does not own the logind name.
    QCOMPARE(suspending.count(), 0);
}

void TestPowerEvents::disconnectedBusIsUnavailable()
{
    // Added by hand because this connection bypasses connect() and its address.
    m_connections.append(QStringLiteral("broken"));
    // The socket path does not exist, so the connection fails.
    const QDBusConnection broken = QDBusConnection::connectToBus(
        QStringLiteral("unix:path=/nonexistent/deskweek-test-bus"), QStringLiteral("broken"));
    QVERIFY(!broken.isConnected());
    LogindPowerEvents events(broken);
    QVERIFY(!events.isAvailable());
    QVERIFY2(events.unavailableReason().contains(QStringLiteral("not connected")),
             qPrintable(events.unavailableReason()));
}

void TestPowerEvents::busWithoutLogindIsUnavailable()
{
    const QDBusConnection watcher = connect(QStringLiteral("watcher"));
    // An earlier test's logind may still be leaving the bus.
    QTRY_VERIFY(!watcher.interface()->isServiceRegistered(kLogind).value());
    LogindPowerEvents events(watcher);
    QVERIFY(!events.isAvailable());
    // The reason must name the missing service.
    QVERIFY2(events.unavailableReason().contains(kLogind), qPrintable(events.unavailableReason()));
}

QTEST_GUILESS_MAIN(TestPowerEvents)
#include "TestPowerEvents.moc"
