/*
 * Helpers for server tests: a log collector that chains to the previous Qt message handler, a Qt
 * WebSocket client, a raw non-blocking socket client that builds and parses WebSocket frames by
 * hand, frame and request builders, and an in-process server. Every wait runs the event loop
 * through QTest::qWaitFor with a ten second limit, so a server in the same thread keeps serving
 * while a client waits. RawClient keeps received bytes in m_in: fill() appends to it, and
 * readHttpStatus() and readFrame() take from its front, so the answer's head must be read before
 * any frames. LocalServer builds the test's database connection, then the worker, then the server,
 * and tears them down in reverse.
 */
#include "ServerTestSupport.h"

#include "common/DayKey.h"
#include "common/DwError.h"
#include "server/AccountKeys.h"

#include <QMutex>
#include <QTest>
#include <QUrl>
#include <QtEndian>
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace dw::test {
namespace {
// The limit for every wait below; reaching it makes the wait fail instead of hanging the test.
constexpr int kWaitMs = 10000;

// The server's database thread logs too.
QMutex g_captureLock;
// Non-null only while a LogCapture lives; guarded by g_captureLock because Capture can run on any
// thread.
QStringList* g_captured = nullptr;
// The handler installed before the capture; Capture forwards to it and the destructor puts it
// back.
QtMessageHandler g_previousHandler = nullptr;

// Records the message under the lock, then forwards it after the lock is released, so the previous
// handler never runs with g_captureLock held.
void Capture(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    {
        QMutexLocker lock(&g_captureLock);
        if (g_captured)
            g_captured->append(message);
    }
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}
} // namespace

LogCapture::LogCapture()
{
    QMutexLocker lock(&g_captureLock);
    // One capture at a time; a second would replace the shared list.
    Q_ASSERT(!g_captured);
    g_captured = new QStringList;
    g_previousHandler = qInstallMessageHandler(Capture);
}

LogCapture::~LogCapture()
{
    // The handler is restored before the list is deleted, and Capture checks g_captured under the
    // same lock, so a message logged meanwhile on another thread finds null rather than freed
    // memory.
    qInstallMessageHandler(g_previousHandler);
    QMutexLocker lock(&g_captureLock);
    delete std::exchange(g_captured, nullptr);
}

QStringList LogCapture::lines() const
{
    QMutexLocker lock(&g_captureLock);
    // A copy, so the caller can use it while logging goes on.
    return *g_captured;
}

QStringList LogCapture::matching(const QString& text) const
{
    QMutexLocker lock(&g_captureLock);
    // QStringList::filter keeps the lines containing text, compared case-sensitively by default.
    return g_captured->filter(text);
}

TestClient::TestClient(quint16 port, QObject* parent) : QObject(parent)
{
    // Signals are connected before open(), so no message or disconnect can come before they are
    // watched.
    watch();
    m_socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(port)));
}

TestClient::TestClient(quint16 port, const QSslConfiguration& tls, QObject* parent)
    : QObject(parent)
{
    watch();
    // Errors are only recorded here; nothing calls ignoreSslErrors, so the outcome of the
    // handshake is left to Qt and the test reads the errors through sslErrors().
    connect(&m_socket, &QWebSocket::sslErrors, this,
            [this](const QList<QSslError>& errors) { m_sslErrors += errors; });
    m_socket.setSslConfiguration(tls);
    // The host name localhost, not the address, is what Qt matches against the server's
    // certificate.
    m_socket.open(QUrl(QStringLiteral("wss://localhost:%1/").arg(port)));
}

void TestClient::watch()
{
    connect(&m_socket, &QWebSocket::textMessageReceived, this,
            [this](const QString& text) { m_inbox.append(text.toUtf8()); });
    // Only ever set to true; nothing resets it.
    connect(&m_socket, &QWebSocket::disconnected, this, [this] { m_closed = true; });
}

bool TestClient::waitOpen()
{
    return QTest::qWaitFor([this] { return m_socket.state() == QAbstractSocket::ConnectedState; },
                           kWaitMs);
}

void TestClient::send(const QByteArray& text)
{
    m_socket.sendTextMessage(QString::fromUtf8(text));
}

QByteArray TestClient::next()
{
    // A timeout returns an empty array, the same value as an empty message.
    if (!QTest::qWaitFor([this] { return !m_inbox.isEmpty(); }, kWaitMs))
        return {};
    return m_inbox.takeFirst();
}

Json TestClient::nextJson()
{
    const QByteArray text = next();
    // Empty means nothing arrived in time; a default Json is returned rather than parsing empty
    // text.
    if (text.isEmpty())
        return Json();
    return ParseJson(text);
}

QByteArray TestClient::ask(const QByteArray& text)
{
    // Messages already in the inbox are kept, so next() returns the oldest unread one, which may
    // have come before this send.
    send(text);
    return next();
}

bool TestClient::waitClosed()
{
    return QTest::qWaitFor([this] { return m_closed; }, kWaitMs);
}

RawClient::RawClient(quint16 port, const char* from, int receiveBuffer) : m_port(port)
{
    // Non-blocking from the start, so connect, send and recv return at once and every wait goes
    // through the event loop.
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        return;
    // Set before connecting, while the buffer can still be sized for the connection.
    if (receiveBuffer > 0)
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    // Port 0 in local lets the system choose the source port while `from` fixes the source
    // address; on failure m_connected stays false.
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
        return;
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
    // A non-blocking connect usually reports EINPROGRESS; the outcome is read from SO_ERROR below.
    if (::connect(m_fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0 &&
        errno != EINPROGRESS)
        return;
    m_connected = QTest::qWaitFor(
        [this] {
            int error = 0;
            socklen_t size = sizeof error;
            sockaddr_in peer{};
            socklen_t peerSize = sizeof peer;
            // Connected once no socket error is pending and the peer address can be read.
            return ::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0 &&
                   ::getpeername(m_fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) == 0;
        },
        kWaitMs);
}

RawClient::~RawClient()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

qint64 RawClient::writeSome(const QByteArray& bytes)
{
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of SIGPIPE ending
    // the test process.
    const ssize_t written = ::send(m_fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL);
    if (written >= 0)
        return written;
    // A full send buffer counts as 0 bytes taken, not a failure.
    return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
}

bool RawClient::write(const QByteArray& bytes)
{
    qsizetype done = 0;
    bool failed = false;
    // The wait's own result is dropped; success is judged from done and failed, which also covers
    // a timeout part way.
    static_cast<void>(QTest::qWaitFor(
        [&] {
            // Each poll sends only what is not yet taken: for 100 bytes with 60 taken, bytes 60 to
            // 99.
            const qint64 written = writeSome(bytes.mid(done));
            failed = written < 0;
            done += std::max<qint64>(written, 0);
            return failed || done == bytes.size();
        },
        kWaitMs));
    return !failed && done == bytes.size();
}

QByteArray RawClient::upgradeRequest(quint16 port)
{
    // handshake() sends exactly this text; a test can also send parts of it through writeSome().
    return QStringLiteral("GET / HTTP/1.1\r\nHost: 127.0.0.1:%1\r\nConnection: Upgrade\r\n"
                          "Upgrade: websocket\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                          "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Extensions: \r\n"
                          "Origin: http://127.0.0.1:%1\r\n\r\n")
        .arg(port)
        .toLatin1();
}

int RawClient::handshake()
{
    // A request not fully written in time gives status 0, the same as no answer.
    if (!write(upgradeRequest(m_port)))
        return 0;
    return readHttpStatus();
}

int RawClient::readHttpStatus()
{
    qsizetype end = -1;
    static_cast<void>(QTest::qWaitFor(
        [&] {
            // Polls until the blank line that ends the head arrives or the server closes.
            const bool open = fill();
            end = m_in.indexOf("\r\n\r\n");
            return end >= 0 || !open;
        },
        kWaitMs));
    if (end < 0)
        return 0;
    const QByteArray head = m_in.left(end);
    // Drops the head and its blank line, leaving any frame bytes that came with it in m_in for
    // readFrame().
    m_in.remove(0, end + 4);
    // The status is the second space-separated word of the first line: "HTTP/1.1 101 Switching
    // Protocols" gives 101; a line with one word gives 0.
    const QList<QByteArray> statusLine = head.left(head.indexOf("\r\n")).split(' ');
    return statusLine.size() >= 2 ? statusLine[1].toInt() : 0;
}

bool RawClient::fill()
{
    // After the end, recv is not called again.
    if (m_ended)
        return false;
    // Drains everything available in 64 KiB steps until recv would block.
    char buffer[64 * 1024];
    while (true) {
        const ssize_t got = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (got > 0) {
            m_in.append(buffer, qsizetype(got));
            continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        m_ended = true; // 0: the server closed; otherwise reset
        return false;
    }
}

std::optional<RawClient::Frame> RawClient::readFrame()
{
    std::optional<Frame> frame;
    static_cast<void>(QTest::qWaitFor(
        [&] {
            const bool open = fill();
            if (m_in.size() >= 2) {
                // Byte 0 holds the opcode in its low four bits; byte 1 holds a seven-bit length,
                // its top bit masked off.
                const auto* bytes = reinterpret_cast<const uchar*>(m_in.constData());
                qsizetype header = 2;
                quint64 length = bytes[1] & 0x7F;
                // 126 means a 16-bit length follows and 127 a 64-bit one: bytes 0x81 0x7E 0x01
                // 0x00 give a text frame of 256 bytes after a 4-byte header.
                if (length == 126 && m_in.size() >= 4) {
                    length = qFromBigEndian<quint16>(bytes + 2);
                    header = 4;
                } else if (length == 127 && m_in.size() >= 10) {
                    length = qFromBigEndian<quint64>(bytes + 2);
                    header = 10;
                } else if (length >= 126) {
                    return !open;
                }
                // Only a whole frame is taken; a partial one stays in m_in for a later poll.
                if (quint64(m_in.size()) >= quint64(header) + length) {
                    frame = Frame{bytes[0] & 0x0F, m_in.mid(header, qsizetype(length))};
                    m_in.remove(0, header + qsizetype(length));
                    return true;
                }
            }
            return !open;
        },
        kWaitMs));
    // nullopt when the wait ran out or the connection ended before a whole frame.
    return frame;
}

int RawClient::closeCode()
{
    // Frames before the close frame are read and dropped.
    while (const auto frame = readFrame()) {
        // The code is the payload's first two bytes, big-endian: 0x03 0xE8 gives 1000; a payload
        // under two bytes gives 1005.
        if (frame->opcode == 0x8)
            return frame->payload.size() >= 2 ? qFromBigEndian<quint16>(frame->payload.constData())
                                              : 1005;
    }
    // The connection ended, or the wait ran out, with no close frame.
    return 0;
}

bool RawClient::waitClosed(int ms)
{
    return QTest::qWaitFor(
        [this] {
            const bool open = fill();
            // Received bytes are discarded, so m_in does not grow while waiting.
            m_in.clear();
            return !open;
        },
        ms);
}

void RawClient::reset()
{
    // Lingering on with a zero timeout makes close() send a TCP reset instead of the normal
    // shutdown.
    const linger hard{1, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(m_fd);
    // With m_fd at -1 the destructor closes nothing, and m_ended makes fill() return false.
    m_fd = -1;
    m_ended = true;
}

QByteArray ClientFrame(const QByteArray& payload, const ClientFrameShape& shape)
{
    QByteArray frame;
    // FIN in bit 7, the reserved bits in bits 4 to 6, the opcode in the low four bits: the default
    // shape gives 0x81.
    frame.append(char((shape.fin ? 0x80 : 0) | ((shape.rsv & 7) << 4) | (shape.opcode & 0x0F)));
    // declaredSize lets the length field disagree with the payload that follows.
    const quint64 size = shape.declaredSize.value_or(quint64(payload.size()));
    const char maskBit = shape.masked ? char(0x80) : char(0);
    // The shortest form: up to 125 in the byte itself, up to 65535 as 126 and two bytes, else 127
    // and eight bytes; 300 gives 126, 0x01, 0x2C.
    if (size <= 125) {
        frame.append(char(maskBit | char(size)));
    } else if (size <= 0xFFFF) {
        frame.append(char(maskBit | 126));
        uchar length[2];
        qToBigEndian<quint16>(quint16(size), length);
        frame.append(reinterpret_cast<const char*>(length), 2);
    } else {
        frame.append(char(maskBit | 127));
        uchar length[8];
        qToBigEndian<quint64>(size, length);
        frame.append(reinterpret_cast<const char*>(length), 8);
    }
    QByteArray body = payload;
    if (shape.masked) {
        // A fixed key; payload byte i is XORed with mask[i % 4].
        const uchar mask[4] = {0x12, 0x34, 0x56, 0x78};
        frame.append(reinterpret_cast<const char*>(mask), 4);
        for (qsizetype i = 0; i < body.size(); ++i)
            body[i] = char(uchar(body[i]) ^ mask[i % 4]);
    }
    // The whole payload follows, whatever declaredSize says.
    return frame + body;
}

QByteArray Compact(const Json& object)
{
    return CompactAsciiJson(object);
}

QByteArray SetDayAt(const QString& key, const QDate& date, const QString& html, qint64 timestamp)
{
    Json request = Json::object();
    request["ACTION"] = "SET_DAY";
    request["KEY"] = toStd(key);
    // The date's text is the field name and the HTML its value; the timestamp goes as a decimal
    // string.
    request[toStd(DateText(date))] = toStd(html);
    request["timestamp"] = std::to_string(timestamp);
    return CompactAsciiJson(request);
}

LocalServer::LocalServer(server::ServerLimits limits)
{
    // Checked before databaseFile() is handed on as the SQLite path.
    if (!m_dir.isValid())
        throw DwError(QStringLiteral("cannot create a temporary folder"));
    server::DatabaseSettings settings;
    settings.sqliteFile = databaseFile();
    // Empty instance id and default worker timing.
    start(settings, QString(), limits, {});
}

LocalServer::LocalServer(const server::DatabaseSettings& settings, const QString& instanceId,
                         server::ServerLimits limits, server::WorkerTiming timing)
{
    start(settings, instanceId, limits, timing);
}

void LocalServer::start(const server::DatabaseSettings& settings, const QString& instanceId,
                        server::ServerLimits limits, server::WorkerTiming timing)
{
    // The test's own connection, apart from the worker's.
    m_database = std::make_unique<server::SyncDatabase>(settings);
    m_worker = std::make_unique<server::DatabaseWorker>(settings, instanceId, timing);
    QString error;
    // A worker that cannot start throws before any server exists.
    if (!m_worker->start(&error))
        throw DwError(error);
    m_server = std::make_unique<server::SyncServer>(*m_worker, limits);
    // Port 0 lets the system pick a free port; port() reads it back.
    if (!m_server->listen(QHostAddress::LocalHost, 0, &error))
        throw DwError(error);
}

LocalServer::~LocalServer()
{
    // The server first, as it was built on the worker, then the worker, then the test's
    // connection.
    m_server.reset();
    m_worker.reset();
    m_database.reset();
}

QString LocalServer::databaseFile() const
{
    return m_dir.filePath(QStringLiteral("sync.sqlite"));
}

QString LocalServer::newAccount()
{
    const QString key = server::NewAccountKey();
    // The database receives only the key's hash; the caller gets the key itself.
    m_database->createAccount(server::KeyHash(key));
    return key;
}

std::unique_ptr<TestClient> LocalServer::connect()
{
    auto client = std::make_unique<TestClient>(port());
    // Throws rather than returning a client that never opened.
    if (!client->waitOpen())
        throw DwError(QStringLiteral("cannot connect to the test server"));
    return client;
}

} // namespace dw::test
