// The sync client's transport: the address from the settings, TLS verified
// against the system's authorities and the SyncCaFile file, and what a
// refused address, authority file or certificate does (and does not do).
// The server is made here: a QSslServer with a certificate of an authority
// made at run time by the openssl program, handing each encrypted connection
// to a QWebSocketServer.
#include "SyncTestSupport.h"
#include "TempDataFolder.h"
#include "common/JsonText.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTest>
#include <QWebSocketServer>

using namespace dw;
using namespace dw::test;

namespace {

// Tests the sync client's TLS transport against a real encrypted server on a loopback port.
// TestCertificates runs the openssl program once, in initTestCase, to make two authorities and
// three server certificates in a temporary directory. Each test builds a TlsSyncServer from one of
// them, points a Device's SyncServer and SyncCaFile settings at it, and makes a client. The server
// counts TLS handshakes begun and records WebSocket text, so a test can tell whether the client
// reached the handshake, got past verification, or sent a request carrying kSecretKey. ErrLogLines
// and device.logged count the client's refusal and retry lines.
const QString kSecretKey = QStringLiteral("0123456789abcdef0123456789abcdef");

// Authorities and server certificates made with the openssl program.
class TestCertificates
{
public:
    bool make()
    {
        return m_dir.isValid() && authority("ca") && authority("other-ca") &&
               server("server", "ca", "IP:127.0.0.1,DNS:localhost") &&
               server("stranger", "other-ca", "IP:127.0.0.1,DNS:localhost") &&
               server("misnamed", "ca", "DNS:sync.example.org");
    }
    // Every file lives in the temporary directory; openssl runs with it as working directory, so
    // the bare file names given to run land there too.
    QString path(const QString& name) const { return m_dir.filePath(name); }
    const QString& problem() const { return m_problem; }

private:
    // A run that does not end within 60 s, crashes or exits nonzero counts as a failure and
    // records the command line with openssl's standard error.
    bool run(const QStringList& arguments)
    {
        QProcess openssl;
        openssl.setWorkingDirectory(m_dir.path());
        openssl.start(QStringLiteral("openssl"), arguments);
        if (!openssl.waitForFinished(60000) || openssl.exitStatus() != QProcess::NormalExit ||
            openssl.exitCode() != 0) {
            m_problem = QStringLiteral("openssl %1: %2")
                            .arg(arguments.join(' '),
                                 QString::fromLocal8Bit(openssl.readAllStandardError()));
            return false;
        }
        return true;
    }
    // A self-signed EC P-256 authority valid for two days, with CA:TRUE and keyCertSign, written
    // as <name>.key and <name>.pem.
    bool authority(const QString& name)
    {
        return run({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-keyout", name + ".key", "-out", name + ".pem", "-days", "2",
                    "-subj", "/CN=deskWeek test " + name, "-addext",
                    "basicConstraints=critical,CA:TRUE", "-addext",
                    "keyUsage=critical,keyCertSign,cRLSign"});
    }
    // Writes an extension file with the subject names, CA:FALSE and serverAuth, then makes a key
    // and a signing request, then signs it with the authority's key. An extension file that cannot
    // be opened returns false without setting m_problem.
    bool server(const QString& name, const QString& authority, const QString& names)
    {
        QFile extensions(path(name + ".ext"));
        if (!extensions.open(QIODevice::WriteOnly))
            return false;
        extensions.write("subjectAltName=" + names.toLatin1() +
                         "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
        extensions.close();
        return run({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-keyout", name + ".key", "-out", name + ".csr", "-subj", "/CN=" + name}) &&
               run({"x509", "-req", "-in", name + ".csr", "-CA", authority + ".pem", "-CAkey",
                    authority + ".key", "-CAcreateserial", "-out", name + ".pem", "-days", "2",
                    "-extfile", name + ".ext"});
    }

    // QTemporaryDir removes itself and its files when destroyed, so the certificates last as long
    // as the test object.
    QTemporaryDir m_dir;
    QString m_problem;
};

// A sync server over TLS on a loopback port: counts the TLS handshakes it
// began and records the text messages of the WebSocket connections that got
// through.
class TlsSyncServer : public QObject
{
public:
    // TLS is ended by QSslServer, so the WebSocket server runs in NonSecureMode and gets the
    // already encrypted sockets through handleConnection. VerifyNone asks no certificate of the
    // client. If the key file cannot be opened no private key is set.
    TlsSyncServer(const QString& certificate, const QString& key)
        : m_webSockets(QStringLiteral("tls-sync"), QWebSocketServer::NonSecureMode)
    {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificateChain(QSslCertificate::fromPath(certificate));
        QFile keyFile(key);
        if (keyFile.open(QIODevice::ReadOnly))
            tls.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Ec));
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        m_tls.setSslConfiguration(tls);
        // Counts every handshake that begins, including one the client breaks off after refusing
        // the certificate, so a refused attempt still counts once.
        connect(&m_tls, &QSslServer::startedEncryptionHandshake, this, [this] { ++m_handshakes; });
        // One signal may stand for several ready connections, so the loop drains every queued
        // socket.
        connect(&m_tls, &QTcpServer::pendingConnectionAvailable, this, [this] {
            while (QTcpSocket* socket = m_tls.nextPendingConnection())
                m_webSockets.handleConnection(socket);
        });
        // Each upgraded socket is reparented to the server, so it is deleted with it, and kept in
        // m_clients; its text messages are stored as UTF-8 bytes.
        connect(&m_webSockets, &QWebSocketServer::newConnection, this, [this] {
            while (QWebSocket* socket = m_webSockets.nextPendingConnection()) {
                socket->setParent(this);
                m_clients.append(socket);
                connect(socket, &QWebSocket::textMessageReceived, this,
                        [this](const QString& text) { m_received.append(text.toUtf8()); });
            }
        });
        // Port 0 takes any free loopback port; a failure to listen throws and so fails the test
        // that built the server.
        if (!m_tls.listen(QHostAddress::LocalHost, 0))
            throw std::runtime_error("the TLS server cannot listen");
    }

    quint16 port() const { return m_tls.serverPort(); }
    int handshakes() const { return m_handshakes; }
    int connections() const { return int(m_clients.size()); }
    const QList<QByteArray>& received() const { return m_received; }
    // Runs the event loop until count messages have arrived; false when kWaitMs passes first.
    bool waitReceived(qsizetype count)
    {
        return QTest::qWaitFor([&] { return m_received.size() >= count; }, kWaitMs);
    }
    bool waitHandshakes(int count)
    {
        return QTest::qWaitFor([&] { return m_handshakes >= count; }, kWaitMs);
    }
    // True once the newest WebSocket is deleted or unconnected; false while no client ever got
    // through.
    bool clientLeft() const
    {
        return !m_clients.isEmpty() &&
               (!m_clients.constLast() ||
                m_clients.constLast()->state() == QAbstractSocket::UnconnectedState);
    }

private:
    QSslServer m_tls;
    QWebSocketServer m_webSockets;
    int m_handshakes = 0;
    // QPointer turns a socket deleted elsewhere into null instead of a dangling pointer, which
    // clientLeft relies on.
    QList<QPointer<QWebSocket>> m_clients;
    QList<QByteArray> m_received;
};

// The ACTION of a request.
QString ActionOf(const QByteArray& request)
{
    // An ACTION that is missing reads as an empty string through the default of value.
    return fromStd(ParseJson(request).value("ACTION", std::string()));
}

// The error log's lines that hold `text`.
QStringList ErrLogLines(const TempDataFolder& data, const QString& text)
{
    QStringList lines;
    // Splits the data folder's ErrLog.txt at newlines and keeps the lines containing text.
    for (const QString& line : QString::fromUtf8(data.read("ErrLog.txt")).split('\n'))
        if (line.contains(text))
            lines << line;
    return lines;
}

// Lets the event loop run for a while, so that anything the client would do
// by itself has the chance to happen.
void Idle(int ms)
{
    QTest::qWait(ms);
}

} // namespace

class TestSyncTls : public QObject
{
    Q_OBJECT

private slots:
    // The certificates are made once for every test; a failure shows openssl's own output.
    void initTestCase() { QVERIFY2(m_certificates.make(), qPrintable(m_certificates.problem())); }

    // The rows match the certificate's IP name and its DNS name.
    void trustedAuthorityConnects_data()
    {
        QTest::addColumn<QString>("host");
        QTest::newRow("by address") << "127.0.0.1";
        QTest::newRow("by name") << "localhost";
    }
    void trustedAuthorityConnects()
    {
        QFETCH(QString, host);
        TempDataFolder data;
        TlsSyncServer server(cert("server.pem"), cert("server.key"));
        Device device(kSecretKey);
        device.settings().SetSyncServer(QStringLiteral("wss://%1:%2").arg(host).arg(server.port()));
        device.settings().SetSyncCaFile(cert("ca.pem"));
        auto client = device.client(Device::options(UnusedPort()));

        // The first request must be GET_CURRENT_WEEK and carry the key, so the key is only sent
        // once the certificate was accepted; no TDWSocket line may reach the error log.
        QTRY_VERIFY_WITH_TIMEOUT(client->Connected(), kWaitMs);
        QVERIFY(server.waitReceived(1));
        QCOMPARE(ActionOf(server.received().constFirst()), QString("GET_CURRENT_WEEK"));
        QVERIFY(server.received().constFirst().contains(kSecretKey.toLatin1()));
        QCOMPARE(client->syncState(), SyncState::Connected);
        QVERIFY(ErrLogLines(data, "TDWSocket").isEmpty());
    }

    // The certificate is checked before anything is sent: the server gets no
    // request (no key), the header shows the refusal, the error log has one
    // line naming the server and the reason, and the client does not try
    // again within its longest wait, whatever asks it to.
    void refusedCertificateSendsNothing_data()
    {
        // An empty authority file clears SyncCaFile, leaving only the system's authorities.
        // "stranger" is signed by other-ca while ca.pem is trusted; "misnamed" chains to ca but
        // names only sync.example.org, while the client dials 127.0.0.1.
        QTest::addColumn<QString>("certificate");
        QTest::addColumn<QString>("authorityFile");
        QTest::newRow("no authority file: the system's do not know it") << "server"
                                                                        << "";
        QTest::newRow("another authority's file") << "stranger"
                                                  << "ca.pem";
        QTest::newRow("a certificate for another name") << "misnamed"
                                                        << "ca.pem";
    }
    void refusedCertificateSendsNothing()
    {
        QFETCH(QString, certificate);
        QFETCH(QString, authorityFile);
        TempDataFolder data;
        TlsSyncServer server(cert(certificate + ".pem"), cert(certificate + ".key"));
        Device device(kSecretKey);
        const QString address = QStringLiteral("wss://127.0.0.1:%1").arg(server.port());
        device.settings().SetSyncServer(address);
        device.settings().SetSyncCaFile(authorityFile.isEmpty() ? QString() : cert(authorityFile));
        auto client = device.client(Device::options(UnusedPort()));
        QSignalSpy stateChanges(client.get(), &SyncPort::syncStateChanged);

        // Waiting here means a retry is scheduled while nothing is connected.
        QTRY_COMPARE_WITH_TIMEOUT(client->syncState(), SyncState::CertificateRefused, kWaitMs);
        QVERIFY(stateChanges.size() >= 1);
        QVERIFY(!client->Connected());
        QVERIFY(client->Waiting());
        const QStringList lines = ErrLogLines(data, "TDWSocket");
        // Exactly one error-log line, holding the address and the refusal text.
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.constFirst().contains(address), qPrintable(lines.constFirst()));
        QVERIFY2(lines.constFirst().contains("сертификат не принят: "),
                 qPrintable(lines.constFirst()));

        // The change-detection tick and a network coming back both ask.
        for (int i = 0; i < 5; ++i) {
            client->ReConnect();
            client->reconnectNow();
            Idle(50);
        }
        Idle(300);
        // One handshake and no WebSocket connection: the client broke off during verification,
        // before the upgrade, so no request reached the server.
        QCOMPARE(server.handshakes(), 1);
        QCOMPARE(server.connections(), 0);
        QVERIFY(server.received().isEmpty());
        QCOMPARE(client->syncState(), SyncState::CertificateRefused);
        QCOMPARE(ErrLogLines(data, "TDWSocket").size(), 1);
    }

    // With firstRetryMs 10 and maxRetryMs 400, three handshakes within kWaitMs show that a refused
    // client still tries again. No SyncCaFile is set, so the stranger certificate is refused by
    // the system's authorities each time.
    void refusalIsTriedAgainAfterTheLongestWait()
    {
        TempDataFolder data;
        TlsSyncServer server(cert("stranger.pem"), cert("stranger.key"));
        Device device(kSecretKey);
        device.settings().SetSyncServer(QStringLiteral("wss://127.0.0.1:%1").arg(server.port()));
        SyncSocket::Options options = Device::options(UnusedPort());
        options.firstRetryMs = 10;
        options.maxRetryMs = 400;
        auto client = device.client(options);

        QVERIFY(server.waitHandshakes(3));
        QCOMPARE(client->syncState(), SyncState::CertificateRefused);
        // The same cause is logged once, and every wait was the longest.
        QCOMPARE(ErrLogLines(data, "TDWSocket").size(), 1);
        // Each logged retry line must name 400 ms: after a refusal the wait goes straight to
        // maxRetryMs instead of starting from firstRetryMs.
        for (const QString& line : device.logged("TDWSocket.Retry | next attempt in "))
            QCOMPARE(line, QString("TDWSocket.Retry | next attempt in 400 ms"));
        QVERIFY(server.received().isEmpty());
    }

    // A server that speaks no TLS is a failed attempt like any other, not a
    // refused certificate; nothing is sent to it either.
    void serverWithoutTlsIsAnOrdinaryFailure()
    {
        TempDataFolder data;
        FakeSyncServer plain;
        Device device(kSecretKey);
        device.settings().SetSyncServer(QStringLiteral("wss://127.0.0.1:%1").arg(plain.port()));
        SyncSocket::Options options = Device::options(UnusedPort());
        // A wait of 600000 ms would mark the failure as a refusal; the check below that no such
        // wait is logged tells an ordinary failure from a refused certificate.
        options.maxRetryMs = 600000;
        auto client = device.client(options);
        // Waits until a Socket.Create line is logged, then checks the state is Offline with a
        // retry pending and nothing received or logged as an error.
        QTRY_VERIFY_WITH_TIMEOUT(!device.logged("Socket.Create: ").isEmpty(), kWaitMs);
        QCOMPARE(client->syncState(), SyncState::Offline);
        QVERIFY(client->Waiting());
        QVERIFY(device.logged("TDWSocket.Retry | next attempt in 600000").isEmpty());
        QVERIFY(plain.received().isEmpty());
        QVERIFY(ErrLogLines(data, "TDWSocket").isEmpty());
    }

    // New settings end the wait: the client connects at once with them.
    void newAuthorityFileConnectsAtOnce()
    {
        TempDataFolder data;
        TlsSyncServer server(cert("server.pem"), cert("server.key"));
        Device device(kSecretKey);
        device.settings().SetSyncServer(QStringLiteral("wss://127.0.0.1:%1").arg(server.port()));
        SyncSocket::Options options = Device::options(UnusedPort());
        // With maxRetryMs 600000 no retry falls within the test, so the later connection can only
        // come from connectionSettingsChanged.
        options.maxRetryMs = 600000;
        auto client = device.client(options);
        QTRY_COMPARE_WITH_TIMEOUT(client->syncState(), SyncState::CertificateRefused, kWaitMs);

        // Unchanged settings change nothing.
        client->connectionSettingsChanged();
        Idle(200);
        QCOMPARE(server.handshakes(), 1);

        device.settings().SetSyncCaFile(cert("ca.pem"));
        client->connectionSettingsChanged();
        QTRY_VERIFY_WITH_TIMEOUT(client->Connected(), kWaitMs);
        QCOMPARE(client->syncState(), SyncState::Connected);
        QVERIFY(server.waitReceived(1));
        QCOMPARE(ActionOf(server.received().constFirst()), QString("GET_CURRENT_WEEK"));
    }

    // The change-detection tick finds new settings by itself while offline.
    void tickFindsNewAddress()
    {
        TempDataFolder data;
        FakeSyncServer plain;
        Device device(kSecretKey);
        // A plain ws address outside the loopback host is refused at once, before any event loop
        // runs, so the state is checked without waiting.
        device.settings().SetSyncServer(QStringLiteral("ws://192.0.2.1:3000"));
        auto client = device.client(Device::options(UnusedPort()));
        QCOMPARE(client->syncState(), SyncState::AddressRefused);

        device.settings().SetSyncServer(QStringLiteral("ws://127.0.0.1:%1").arg(plain.port()));
        // ReConnect, not connectionSettingsChanged, must notice the new address by itself.
        client->ReConnect();
        QTRY_VERIFY_WITH_TIMEOUT(client->Connected(), kWaitMs);
        QCOMPARE(client->syncState(), SyncState::Connected);
    }

    // A connection that is up ends, and the new server gets the next one.
    void newAddressMovesTheConnection()
    {
        TempDataFolder data;
        TlsSyncServer first(cert("server.pem"), cert("server.key"));
        FakeSyncServer second;
        Device device(kSecretKey);
        // The first connection is TLS by name with ca.pem trusted; the second server is plain ws
        // on the loopback address.
        device.settings().SetSyncServer(QStringLiteral("wss://localhost:%1").arg(first.port()));
        device.settings().SetSyncCaFile(cert("ca.pem"));
        auto client = device.client(Device::options(UnusedPort()));
        QVERIFY(first.waitReceived(1));
        QTRY_VERIFY_WITH_TIMEOUT(client->Connected(), kWaitMs);

        device.settings().SetSyncServer(QStringLiteral("ws://127.0.0.1:%1").arg(second.port()));
        client->connectionSettingsChanged();
        // The new server gets the opening request, the old one sees its client go, and the old
        // one's single message shows nothing after the switch went to it.
        QVERIFY(second.waitReceived(1));
        QCOMPARE(ActionOf(second.received().constFirst()), QString("GET_CURRENT_WEEK"));
        QTRY_VERIFY_WITH_TIMEOUT(first.clientLeft(), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(client->Connected(), kWaitMs);
        QCOMPARE(first.received().size(), 1);
    }

    // An address the key may not go to is never tried: no socket, no wait,
    // one error-log line however often the tick asks.
    void refusedAddressIsNeverTried_data()
    {
        // A plain ws address off this computer, a scheme other than ws or wss, and an address with
        // a path are each refused.
        QTest::addColumn<QString>("setting");
        QTest::newRow("plain ws to another computer") << "ws://192.0.2.1:3000";
        QTest::newRow("another scheme") << "http://127.0.0.1:3000";
        QTest::newRow("a path") << "wss://sync.example.org/deskweek";
    }
    void refusedAddressIsNeverTried()
    {
        QFETCH(QString, setting);
        TempDataFolder data;
        Device device(kSecretKey);
        device.settings().SetSyncServer(setting);
        auto client = device.client(Device::options(UnusedPort()));
        QCOMPARE(client->syncState(), SyncState::AddressRefused);
        QVERIFY(!client->Connecting());
        // Neither connecting nor waiting: no retry is ever scheduled, which the absence of
        // TDWSocket.Retry lines confirms below.
        QVERIFY(!client->Waiting());
        for (int i = 0; i < 3; ++i) {
            client->ReConnect();
            client->reconnectNow();
            QVERIFY(!client->Connecting());
        }
        Idle(200);
        QVERIFY(!client->Connecting());
        const QStringList lines = ErrLogLines(data, "TDWSocket");
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.constFirst().contains(setting), qPrintable(lines.constFirst()));
        QVERIFY(device.logged("TDWSocket.Retry").isEmpty());
    }

    void unreadableAuthorityFileIsRefused_data()
    {
        // Rows: no file at all, an empty file, text that is not PEM, and 2 MiB of 'a'; reason is a
        // part of the expected error-log text.
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing") << QByteArray() << false << "не прочитан";
        QTest::newRow("empty") << QByteArray() << true << "нет сертификатов PEM";
        QTest::newRow("not PEM") << QByteArray("not a certificate\n") << true
                                 << "нет сертификатов PEM";
        QTest::newRow("too large") << QByteArray(2 * 1024 * 1024, 'a') << true << "больше";
    }
    void unreadableAuthorityFileIsRefused()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, exists);
        QFETCH(QString, reason);
        TempDataFolder data;
        TlsSyncServer server(cert("server.pem"), cert("server.key"));
        Device device(kSecretKey);
        const QString file = device.file("authorities.pem");
        // With exists false no file is written, so the setting names a path that does not exist.
        if (exists) {
            QFile out(file);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(content);
        }
        device.settings().SetSyncServer(QStringLiteral("wss://127.0.0.1:%1").arg(server.port()));
        device.settings().SetSyncCaFile(file);
        auto client = device.client(Device::options(UnusedPort()));
        // The authority file is checked before any connection: the state is set at once and no
        // handshake happens even after ReConnect and 200 ms.
        QCOMPARE(client->syncState(), SyncState::AuthorityFileRefused);
        QVERIFY(!client->Connecting());
        client->ReConnect();
        Idle(200);
        QCOMPARE(server.handshakes(), 0);
        const QStringList lines = ErrLogLines(data, "TDWSocket");
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.constFirst().contains(file) && lines.constFirst().contains(reason),
                 qPrintable(lines.constFirst()));
    }

private:
    // Full path of a file made by TestCertificates.
    QString cert(const QString& name) const { return m_certificates.path(name); }

    // One set of certificates serves every test function, made once in initTestCase.
    TestCertificates m_certificates;
};

// A main without a GUI; the tests still need its event loop for sockets, timers and signals.
QTEST_GUILESS_MAIN(TestSyncTls)
#include "TestSyncTls.moc"
