// The planner's sync client against a standard WebSocket server with its
// default settings: Python's websockets as Debian ships it (python3-websockets),
// echoing every message back.
#include "SyncTestSupport.h"
#include "sync/AccountKeyTag.h"
#include "sync/WireRequests.h"

#include <QProcess>
#include <QTest>

using namespace dw;
using namespace dw::test;

namespace {

// Absolute interpreter path shared by the installation probe and the echo server, so both run the
// same Python.
const QString kPython = QStringLiteral("/usr/bin/python3");

// Run with -c. Binding port 0 on loopback lets the system pick a free port, which is printed as
// one flushed line on stdout; the never-completing Future keeps the server alive until it is
// killed. The path=None default lets the handler be called with or without a path argument.
const char* const kEchoServer = R"(
import asyncio, websockets

async def echo(socket, path=None):
    async for message in socket:
        await socket.send(message)

async def main():
    async with websockets.serve(echo, "127.0.0.1", 0) as server:
        print(server.sockets[0].getsockname()[1], flush=True)
        await asyncio.Future()

asyncio.run(main())
)";

// The echo server, started on a free loopback port.
class EchoServer
{
public:
    // Kills a still-running server and waits up to kWaitMs, so no interpreter outlives the test
    // object.
    ~EchoServer()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(kWaitMs);
        }
    }

    // Returns true only once a nonzero port has been read. Stdout is gathered into one buffer
    // because the port line may arrive in pieces; polling stops at the first newline or when the
    // process exits. For example "43521\n" trims and parses to 43521, while an early exit with no
    // digits parses to 0 and start fails.
    bool start()
    {
        m_process.start(kPython, {QStringLiteral("-c"), QString::fromUtf8(kEchoServer)});
        if (!m_process.waitForStarted(kWaitMs))
            return false;
        QByteArray line;
        const bool told = QTest::qWaitFor(
            [&] {
                line += m_process.readAllStandardOutput();
                return line.contains('\n') || m_process.state() == QProcess::NotRunning;
            },
            kWaitMs);
        // On timeout told is false and the port stays 0; toUInt also yields 0 for text that is not
        // a number.
        m_port = told ? quint16(line.trimmed().toUInt()) : 0;
        return m_port != 0;
    }

    // Stays 0 until start has succeeded.
    quint16 port() const { return m_port; }
    // Reads what the server wrote to stderr, such as a Python traceback, and is used as the
    // failure text when start fails.
    QString output() { return QString::fromUtf8(m_process.readAllStandardError()); }

private:
    QProcess m_process;
    quint16 m_port = 0;
};

// The import succeeds only with the module present; a timeout, a crash or a nonzero exit code each
// give false.
bool PythonWebSocketsInstalled()
{
    QProcess probe;
    probe.start(kPython, {QStringLiteral("-c"), QStringLiteral("import websockets")});
    return probe.waitForFinished(kWaitMs) && probe.exitStatus() == QProcess::NormalExit &&
           probe.exitCode() == 0;
}

} // namespace

class TestStandardServer : public QObject
{
    Q_OBJECT

private slots:
    // One failure here stops the whole test case instead of letting each test wait out its
    // timeouts.
    void initTestCase()
    {
        if (!PythonWebSocketsInstalled())
            QFAIL("python3-websockets is not installed (scripts/install-packages.sh lists it)");
    }

    void handshakeAndMessagesWithAStandardServer()
    {
        EchoServer server;
        QVERIFY2(server.start(), qPrintable(server.output()));
        const QString key = QStringLiteral("0123456789abcdef0123456789abcdef");
        // The client is built from this key, and the expected echoes carry AccountKeyTag of the
        // same key, so both sides must use it.
        Device device(key);
        auto client = device.client(server.port());
        QTRY_VERIFY2_WITH_TIMEOUT(client->Connected(), qPrintable(device.logged().join('\n')),
                                  kWaitMs);
        // Exactly one Socket.Create line is logged, and it reports the connection.
        QCOMPARE(device.logged("Socket.Create"), QStringList{"Socket.Create: Connected"});

        // The week request comes back as it was sent (the log shows the key's tag).
        const QString week = QStringLiteral("TDWSocket.FromServTextData | ") +
                             QString::fromUtf8(wire::BuildQueryRequest(wire::action::GetCurrentWeek,
                                                                       AccountKeyTag(key)));
        // Polls until the echoed query shows up in the log, which means the request made the full
        // round trip.
        QTRY_VERIFY_WITH_TIMEOUT(device.logIndexOf(week) >= 0, kWaitMs);

        // So does a request larger than one default frame (512 KiB): the
        // server takes it as one message.
        const QString note(700 * 1024, QLatin1Char('n'));
        // The echo can only match if all 700 KiB come back intact after crossing the frame-size
        // limit in both directions.
        client->SetNote(note);
        const QString echoed =
            QStringLiteral("TDWSocket.FromServTextData | ") +
            QString::fromUtf8(wire::BuildSetNote(
                AccountKeyTag(key), note, wire::EditOrigin{0, device.settings().DeviceId()}));
        // The expected text is rebuilt with the same key tag and an EditOrigin of 0 plus this
        // device's id; each log line goes through LogMessage before the exact comparison.
        QTRY_VERIFY_WITH_TIMEOUT(
            std::any_of(device.log().lines().begin(), device.log().lines().end(),
                        [&](const QString& line) { return LogMessage(line) == echoed; }),
            kWaitMs);
        // The connection is still up after the large message.
        QVERIFY(client->Connected());
    }
};

QTEST_MAIN(TestStandardServer)
#include "TestStandardServer.moc"
