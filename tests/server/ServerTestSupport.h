#pragma once

#include "common/JsonText.h"
#include "server/DatabaseWorker.h"
#include "server/SyncDatabase.h"
#include "server/SyncServer.h"

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QObject>
#include <QSslConfiguration>
#include <QSslError>
#include <QTemporaryDir>
#include <QWebSocket>
#include <memory>
#include <optional>

namespace dw::test {

// A planner-like WebSocket client on a real loopback connection. Waits use the
// event loop (so a server in the same thread keeps working) and give up after
// ten seconds, which only turns a hang into a failure.
class TestClient : public QObject
{
    Q_OBJECT

public:
    explicit TestClient(quint16 port, QObject* parent = nullptr);
    // Over TLS (wss://localhost:port/) with the given configuration: its CA
    // certificates are the ones the client trusts.
    TestClient(quint16 port, const QSslConfiguration& tls, QObject* parent = nullptr);

    bool waitOpen();
    void send(const QByteArray& text);
    // The next text message, in arrival order; empty when none arrives.
    QByteArray next();
    Json nextJson();
    // Sends and returns the first message that arrives afterwards.
    QByteArray ask(const QByteArray& text);
    bool waitClosed();

    QWebSocket& socket() { return m_socket; }
    bool closed() const { return m_closed; }
    // The TLS errors the client found in the server's certificate.
    const QList<QSslError>& sslErrors() const { return m_sslErrors; }

private:
    QWebSocket m_socket;
    void watch();

    QList<QByteArray> m_inbox;
    bool m_closed = false;
    QList<QSslError> m_sslErrors;
};

// A WebSocket client on a plain non-blocking socket, for what a client library
// will not do: unmasked or broken frames, half-sent handshakes and frames, not
// reading at all. Waits run the event loop (the server may live in this
// thread) and give up after ten seconds.
class RawClient
{
public:
    // Connects to 127.0.0.1:port from the loopback address `from`. A
    // receiveBuffer above 0 shrinks the socket's receive buffer, so a client
    // that does not read fills up soon.
    explicit RawClient(quint16 port, const char* from = "127.0.0.1", int receiveBuffer = 0);
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return m_fd >= 0 && m_connected; }
    // Writes all of bytes, waiting while the server does not take them.
    bool write(const QByteArray& bytes);
    // Writes what the socket takes now: the count, 0 when it takes nothing, -1 when closed.
    qint64 writeSome(const QByteArray& bytes);
    // Sends an upgrade request like the planner's and reads the answer's head.
    // Returns the HTTP status (0 when none came).
    int handshake();
    // Reads the head of an HTTP answer; its status, 0 when none came.
    int readHttpStatus();
    // The request handshake() sends.
    static QByteArray upgradeRequest(quint16 port);

    struct Frame
    {
        int opcode = -1;
        QByteArray payload;
    };
    // The next whole frame from the server; nullopt when none comes.
    std::optional<Frame> readFrame();
    // The code of the server's close frame, read after any other frames; 0
    // when the connection ended without one.
    int closeCode();
    // Waits until the server ends the connection, dropping what it sends.
    bool waitClosed(int ms = 10000);
    // Ends the connection with a TCP reset.
    void reset();

private:
    // Reads what has arrived; false once the connection has ended.
    bool fill();

    int m_fd = -1;
    bool m_connected = false;
    bool m_ended = false;
    quint16 m_port = 0;
    QByteArray m_in;
};

// Collects every log line written while it exists (and still lets Qt Test see
// them); one at a time.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList lines() const;
    // Lines that contain the text.
    QStringList matching(const QString& text) const;
};

// A frame as a client sends it: masked unless told otherwise.
struct ClientFrameShape
{
    int opcode = 1;
    bool fin = true;
    bool masked = true;
    int rsv = 0;                         // the three reserved bits, 0 to 7
    std::optional<quint64> declaredSize; // a length field other than the payload's

    ClientFrameShape op(int value) const
    {
        return with([value](auto& s) { s.opcode = value; });
    }
    ClientFrameShape notFinal() const
    {
        return with([](auto& s) { s.fin = false; });
    }
    ClientFrameShape unmasked() const
    {
        return with([](auto& s) { s.masked = false; });
    }
    ClientFrameShape reserved(int bits) const
    {
        return with([bits](auto& s) { s.rsv = bits; });
    }
    ClientFrameShape declaring(quint64 size) const
    {
        return with([size](auto& s) { s.declaredSize = size; });
    }

private:
    template <typename Change> ClientFrameShape with(Change change) const
    {
        ClientFrameShape copy = *this;
        change(copy);
        return copy;
    }
};
QByteArray ClientFrame(const QByteArray& payload, const ClientFrameShape& shape = {});

// A request object as the protocol's update layout writes it.
QByteArray Compact(const Json& object);
// SET_DAY with a chosen timestamp (the planner's builder always takes now).
QByteArray SetDayAt(const QString& key, const QDate& date, const QString& html, qint64 timestamp);

// The server inside the test process on a free loopback port, with its
// database worker on a thread of its own, as the program runs it. The test
// reaches the database through a connection of its own, as an operator's
// account command would.
class LocalServer
{
public:
    // With its SQLite file in a temporary folder.
    explicit LocalServer(server::ServerLimits limits = {});
    // On the caller's database (PostgreSQL), as the instance of that id.
    LocalServer(const server::DatabaseSettings& settings, const QString& instanceId,
                server::ServerLimits limits = {}, server::WorkerTiming timing = {});
    ~LocalServer();

    quint16 port() const { return m_server->port(); }
    QString databaseFile() const;
    server::SyncDatabase& database() { return *m_database; }
    server::DatabaseWorker& worker() { return *m_worker; }
    server::SyncServer& server() { return *m_server; }
    // Creates an account and returns its key.
    QString newAccount();
    // A client connected to this server (owned by the caller).
    std::unique_ptr<TestClient> connect();

private:
    void start(const server::DatabaseSettings& settings, const QString& instanceId,
               server::ServerLimits limits, server::WorkerTiming timing);

    QTemporaryDir m_dir;
    std::unique_ptr<server::SyncDatabase> m_database;
    std::unique_ptr<server::DatabaseWorker> m_worker;
    std::unique_ptr<server::SyncServer> m_server;
};

} // namespace dw::test
