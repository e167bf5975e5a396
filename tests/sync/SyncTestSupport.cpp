#include "SyncTestSupport.h"

#include "common/Clock.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTcpSocket>
#include <QTest>
#include <stdexcept>

namespace dw::test {

Device::Device(const QString& key, const QByteArray& data)
{
    if (!m_dir.isValid())
        throw std::runtime_error("cannot create a temporary folder");
    // The settings file is written and then opened; with an empty key the key stays as
    // WriteNewFile left it.
    PlannerSettings::WriteNewFile(file(QStringLiteral("Config.ini")), Clock::now());
    m_settings = std::make_unique<PlannerSettings>(file(QStringLiteral("Config.ini")));
    if (!key.isEmpty())
        m_settings->SetKey(key);
    // A null QByteArray (the default) selects the default document; an empty but non-null array is
    // written as an empty Data.json. A short write throws as well.
    if (data.isNull()) {
        PlanStore::WriteDefaultDocument(file(QStringLiteral("Data.json")));
    } else {
        QFile out(file(QStringLiteral("Data.json")));
        if (!out.open(QIODevice::WriteOnly) || out.write(data) != data.size())
            throw std::runtime_error("cannot write Data.json");
    }
    // The store is made last, so it reads the Data.json just written.
    reloadStore();
}

QString Device::file(const QString& name) const
{
    return QDir(m_dir.path()).filePath(name);
}

QByteArray Device::read(const QString& name) const
{
    QFile in(file(name));
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

std::unique_ptr<SyncSocket> Device::client(quint16 port, int pingIntervalMs, int attemptTimeoutMs)
{
    SyncSocket::Options chosen = options(port);
    chosen.pingIntervalMs = pingIntervalMs;
    chosen.attemptTimeoutMs = attemptTimeoutMs;
    return client(chosen);
}

SyncSocket::Options Device::options(quint16 port)
{
    SyncSocket::Options options;
    options.host = QStringLiteral("127.0.0.1");
    options.port = port;
    // A change of this machine's network would start attempts no test expects.
    options.watchNetwork = false;
    return options;
}

std::unique_ptr<SyncSocket> Device::client(const SyncSocket::Options& options)
{
    return std::make_unique<SyncSocket>(*m_store, *m_settings, m_log, options);
}

void Device::reloadStore()
{
    // Replacing the unique_ptr destroys the old PlanStore, so a reference taken earlier through
    // store() no longer refers to a live object.
    m_store = std::make_unique<PlanStore>(file(QStringLiteral("Data.json")));
}

QString LogMessage(const QString& line)
{
    // Cuts at the first ": ": a line "T: Search: x" gives "Search: x", and later ": " inside the
    // message stay. A line with no ": " comes back whole.
    const qsizetype colon = line.indexOf(QLatin1String(": "));
    return colon < 0 ? line : line.mid(colon + 2);
}

QStringList Device::logged(const QString& prefix) const
{
    QStringList messages;
    for (const QString& line : m_log.lines()) {
        const QString message = LogMessage(line);
        if (message.startsWith(prefix))
            messages.append(message);
    }
    return messages;
}

qsizetype Device::logIndexOf(const QString& text, qsizetype from) const
{
    const QStringList& lines = m_log.lines();
    // A negative from starts at the first line.
    for (qsizetype i = std::max<qsizetype>(0, from); i < lines.size(); ++i) {
        if (LogMessage(lines[i]).contains(text))
            return i;
    }
    return -1;
}

qsizetype Device::lastLogIndexOf(const QString& text) const
{
    const QStringList& lines = m_log.lines();
    // Scans backwards so the latest match wins; an empty log gives -1 at once.
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        if (LogMessage(lines[i]).contains(text))
            return i;
    }
    return -1;
}

// --- FakeSyncServer ---------------------------------------------------------

quint16 UnusedPort()
{
    // Port 0 lets the system choose. The probe stops listening when it goes out of scope, so the
    // port is free on return, but something else may take it before the test uses it.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("no free loopback port");
    return probe.serverPort();
}

FakeSyncServer::FakeSyncServer(quint16 port)
    : m_server(QStringLiteral("fake-sync"), QWebSocketServer::NonSecureMode), m_port(port)
{
    // Throws rather than leave a server that no test could reach.
    if (!listen())
        throw std::runtime_error("the fake server cannot listen");
    connect(&m_server, &QWebSocketServer::newConnection, this, [this] {
        // Takes every pending connection in one signal, since several may be queued. Each socket
        // is parented to this server and held through a QPointer, which turns null if the socket
        // is deleted first.
        while (QWebSocket* socket = m_server.nextPendingConnection()) {
            socket->setParent(this);
            ++m_clientCount;
            m_clients.append(socket);
            connect(socket, &QWebSocket::textMessageReceived, this,
                    [this](const QString& text) { m_received.append(text.toUtf8()); });
        }
    });
}

FakeSyncServer::~FakeSyncServer()
{
    m_server.close();
}

bool FakeSyncServer::listen()
{
    if (!m_server.listen(QHostAddress::LocalHost, m_port))
        return false;
    // With port 0 this records the port actually chosen, so listen() after close() asks for the
    // same port again rather than a new one.
    m_port = m_server.serverPort();
    return true;
}

QWebSocket* FakeSyncServer::waitClient()
{
    // m_taken counts clients already handed out, so each call returns the next one in arrival
    // order; a client that connected before the call is returned at once.
    if (!QTest::qWaitFor([this] { return m_clients.size() > m_taken; }, kWaitMs))
        return nullptr;
    return m_clients[m_taken++];
}

bool FakeSyncServer::waitReceived(qsizetype count)
{
    // count is a total over all clients since construction, not a count of messages since the last
    // call.
    return QTest::qWaitFor([&] { return m_received.size() >= count; }, kWaitMs);
}

void FakeSyncServer::send(const QByteArray& text)
{
    // The QPointer is null once its socket is destroyed; with no usable client the text is dropped
    // without error.
    if (!m_clients.isEmpty() && m_clients.constLast())
        m_clients.constLast()->sendTextMessage(QString::fromUtf8(text));
}

void FakeSyncServer::dropClients()
{
    // Closed clients stay in m_clients, so send still targets the last one.
    for (const auto& client : std::as_const(m_clients)) {
        if (client)
            client->close(QWebSocketProtocol::CloseCodeGoingAway);
    }
}

// --- RawWebSocketPeer -------------------------------------------------------

RawWebSocketPeer::RawWebSocketPeer()
{
    if (!m_server.listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("the raw peer cannot listen");
}

bool RawWebSocketPeer::waitRequest()
{
    if (!m_socket) {
        // Only the first call takes a connection; later calls keep reading the same socket until
        // forgetClient.
        if (!QTest::qWaitFor([this] { return m_server.hasPendingConnections(); }, kWaitMs))
            return false;
        m_socket = m_server.nextPendingConnection();
        m_socket->setParent(this);
    }
    return QTest::qWaitFor(
        [this] {
            // Bytes accumulate across polls until the blank line CRLF CRLF; anything read after it
            // in the same poll also lands in m_request.
            m_request += m_socket->readAll();
            return m_request.contains("\r\n\r\n");
        },
        kWaitMs);
}

QByteArray RawWebSocketPeer::header(const QByteArray& name) const
{
    // Splitting on LF and trimming makes CRLF endings harmless. Names compare without regard to
    // case, and the first matching header wins.
    const QList<QByteArray> lines = m_request.split('\n');
    for (QByteArray line : lines) {
        line = line.trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == name.toLower())
            return QByteArray(line.mid(colon + 1).trimmed()); // non-null even when empty
    }
    return QByteArray();
}

void RawWebSocketPeer::accept()
{
    // The Base64 SHA-1 of the client's key joined to the fixed GUID of the WebSocket handshake;
    // with no key header only the GUID is hashed.
    const QByteArray key = header("Sec-WebSocket-Key");
    const QByteArray acceptValue =
        QCryptographicHash::hash(QByteArray(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"),
                                 QCryptographicHash::Sha1)
            .toBase64();
    answer(QByteArray("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                      "Connection: Upgrade\r\nSec-WebSocket-Accept: " +
                      acceptValue + "\r\n\r\n"));
    m_upgraded = true;
    // Frames are decoded only from here on; bytes that arrived with the request stay in m_request
    // and are never parsed as frames.
    connect(m_socket, &QTcpSocket::readyRead, this, &RawWebSocketPeer::readFrames);
}

void RawWebSocketPeer::answer(const QByteArray& response)
{
    m_socket->write(response);
    m_socket->flush();
}

void RawWebSocketPeer::forgetClient()
{
    // Cutting the connections stops the old socket from feeding readFrames; it remains a child of
    // this object and is not closed.
    if (m_socket)
        m_socket->disconnect(this);
    m_socket = nullptr;
    m_request.clear();
    m_buffer.clear();
    m_upgraded = false;
    m_frames.clear();
}

bool RawWebSocketPeer::waitClosed()
{
    // Needs a current socket: after forgetClient, or before any request, this waits out kWaitMs
    // and returns false.
    return QTest::qWaitFor(
        [this] { return m_socket && m_socket->state() == QAbstractSocket::UnconnectedState; },
        kWaitMs);
}

bool RawWebSocketPeer::waitFrames(qsizetype count)
{
    return QTest::qWaitFor([&] { return m_frames.size() >= count; }, kWaitMs);
}

// Client frames: FIN and opcode, the mask bit and a length (7 bits, or 126
// and 16 bits, or 127 and 64 bits), the 4-byte mask, the masked payload.
void RawWebSocketPeer::readFrames()
{
    // Decodes as many whole frames as are buffered; a partial frame returns and is resumed on the
    // next readyRead.
    m_buffer += m_socket->readAll();
    for (;;) {
        if (m_buffer.size() < 2)
            return;
        const auto byte = [&](qsizetype i) { return static_cast<unsigned char>(m_buffer[i]); };
        const int opcode = byte(0) & 0x0f;
        const bool fin = byte(0) & 0x80;
        qsizetype length = byte(1) & 0x7f;
        qsizetype at = 2;
        if (length == 126) {
            if (m_buffer.size() < 4)
                return;
            // Example: 126 followed by bytes 0x01 0x2C gives length 300, with the payload from
            // offset 4, or 8 when masked.
            length = (qsizetype(byte(2)) << 8) | byte(3);
            at = 4;
        } else if (length == 127) {
            if (m_buffer.size() < 10)
                return;
            // The 64-bit length is big-endian, most significant byte first.
            length = 0;
            for (int i = 0; i < 8; ++i)
                length = (length << 8) | byte(2 + i);
            at = 10;
        }
        const bool masked = byte(1) & 0x80;
        const qsizetype maskAt = at;
        if (masked)
            at += 4;
        // Nothing is consumed until the whole payload is here, so the header is parsed again on
        // the next call.
        if (m_buffer.size() < at + length)
            return;
        QByteArray payload = m_buffer.mid(at, length);
        if (masked) {
            for (qsizetype i = 0; i < payload.size(); ++i)
                payload[i] = char(payload[i] ^ m_buffer[maskAt + (i % 4)]);
        }
        m_frames.append({opcode, payload, masked, fin});
        // Removes exactly this frame, leaving any following frame at the front for the next pass.
        m_buffer.remove(0, at + length);
    }
}

} // namespace dw::test
