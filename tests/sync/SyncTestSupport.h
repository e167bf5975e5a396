#pragma once

#include "logging/SyncLog.h"
#include "settings/PlannerSettings.h"
#include "store/PlanStore.h"
#include "sync/SyncSocket.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QWebSocketServer>
#include <memory>

namespace dw::test {

// How long a test waits for something the event loop brings before it fails;
// only turns a hang into a failure (sanitizer builds on a busy machine are slow).
inline constexpr int kWaitMs = 20000;

// One planner's files in a folder of their own: Data.json (the default
// document unless given), Config.ini with the account key, and the sync log.
// Two of them in one process act as two devices.
class Device
{
public:
    explicit Device(const QString& key = {}, const QByteArray& data = {});

    QString file(const QString& name) const;
    QByteArray read(const QString& name) const;

    PlanStore& store() { return *m_store; }
    PlannerSettings& settings() { return *m_settings; }
    SyncLog& log() { return m_log; }

    // A sync client of this device for a server on the loopback port.
    std::unique_ptr<SyncSocket> client(quint16 port, int pingIntervalMs = 11000,
                                       int attemptTimeoutMs = 7000);
    // The options client() uses, to change some before client(options).
    static SyncSocket::Options options(quint16 port);
    std::unique_ptr<SyncSocket> client(const SyncSocket::Options& options);
    // Reloads the store from its file, as a restarted planner would.
    void reloadStore();

    // Log lines (without their time) that start with prefix.
    QStringList logged(const QString& prefix = {}) const;
    // Index of the first log line at or after `from` holding `text`; -1 when none.
    qsizetype logIndexOf(const QString& text, qsizetype from = 0) const;
    // Index of the last log line holding `text`; -1 when none.
    qsizetype lastLogIndexOf(const QString& text) const;

private:
    QTemporaryDir m_dir;
    std::unique_ptr<PlannerSettings> m_settings;
    std::unique_ptr<PlanStore> m_store;
    SyncLog m_log;
};

// The text of a log line after its time stamp.
QString LogMessage(const QString& line);

// A loopback port that nothing listens on (at the moment of the call).
quint16 UnusedPort();

// A WebSocket server on a free loopback port that records what each client
// sends and lets the test answer with any text.
class FakeSyncServer : public QObject
{
    Q_OBJECT

public:
    // Port 0 picks a free one.
    explicit FakeSyncServer(quint16 port = 0);
    ~FakeSyncServer() override;

    quint16 port() const { return m_server.serverPort(); }
    // Waits for the next client; null when none comes.
    QWebSocket* waitClient();
    int clientCount() const { return m_clientCount; }
    // Every text message received, from any client, in order.
    const QList<QByteArray>& received() const { return m_received; }
    bool waitReceived(qsizetype count);
    // Sends to the most recent client.
    void send(const QByteArray& text);
    // Closes every client connection.
    void dropClients();
    // Stops listening; listen() starts again on the same port.
    void close() { m_server.close(); }
    bool listen();

private:
    QWebSocketServer m_server;
    quint16 m_port = 0;
    QList<QPointer<QWebSocket>> m_clients;
    qsizetype m_taken = 0;
    int m_clientCount = 0;
    QList<QByteArray> m_received;
};

// A TCP server that speaks the server side of the WebSocket opening
// handshake by hand, so a test can see the client's request as bytes, answer
// it any way, and read the client's frames (pings included) as they are.
class RawWebSocketPeer : public QObject
{
    Q_OBJECT

public:
    struct Frame
    {
        int opcode;
        QByteArray payload;
        bool masked;
        bool fin; // the last frame of its message
    };

    RawWebSocketPeer();
    quint16 port() const { return m_server.serverPort(); }

    // Waits for a client and its whole handshake request (up to the empty line).
    bool waitRequest();
    const QByteArray& request() const { return m_request; }
    // The value of a request header (name without regard to case); null when absent.
    QByteArray header(const QByteArray& name) const;

    // Answers with 101 and the right accept value.
    void accept();
    // Answers with any bytes (a wrong status, a wrong accept value...); after
    // accept(), server frames made by hand.
    void answer(const QByteArray& response);
    // True once the client has closed the TCP connection.
    bool waitClosed();
    // Leaves the current client behind: the next waitRequest takes the next
    // connection, and frames() starts empty.
    void forgetClient();

    // Waits until `count` frames have come after the handshake.
    bool waitFrames(qsizetype count);
    const QList<Frame>& frames() const { return m_frames; }

private:
    void readFrames();

    QTcpServer m_server;
    QTcpSocket* m_socket = nullptr;
    QByteArray m_request;
    QByteArray m_buffer;
    bool m_upgraded = false;
    QList<Frame> m_frames;
};

} // namespace dw::test
