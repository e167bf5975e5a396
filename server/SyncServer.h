#pragma once

#include <QDate>
#include <QHash>
#include <QHostAddress>
#include <QMultiHash>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

namespace dw::server {

class SyncService;
struct Outcome;

struct ServerLimits
{
    qint64 maxMessageBytes = 1024 * 1024; // larger messages close their connection
    // A client that does not read its messages is closed before its unsent
    // answers fill the server's memory.
    qint64 maxUnsentBytes = 64 * 1024 * 1024;
};

// The WebSocket side: accepts connections, hands each text message to the
// service, answers the sender and pushes changes to the other connections of
// the same account. A connection belongs to the account of the last valid key
// it sent. Everything runs on the thread that owns the object.
class SyncServer : public QObject
{
    Q_OBJECT

public:
    SyncServer(SyncService& service, ServerLimits limits, QObject* parent = nullptr);
    ~SyncServer() override;

    // Port 0 picks a free port; port() tells which.
    bool listen(const QHostAddress& address, quint16 port, QString* error);
    quint16 port() const { return m_tcp.serverPort(); }
    int connectionCount() const { return int(m_connections.size()); }

    // Stops listening and closes every connection with "going away".
    void shutdown();

    // Pushes UPDATE_CURRENT_WEEK to every connection when the server's week
    // has changed since the last call; a timer calls it every minute.
    void pushWeekIfChanged();

private:
    struct Connection
    {
        QString peer;
        std::optional<qint64> account;
        int refusals = 0;
    };

    void acceptTcp();
    void acceptWebSocket();
    // Requests wait in the inbox until the event loop has read what arrived,
    // then are handled in arrival order as one database batch.
    void receive(QWebSocket* socket, QByteArray text, bool binary);
    void handleInbox();
    void deliver(QWebSocket* socket, const Outcome& outcome);
    void drop(QWebSocket* socket);
    void bind(QWebSocket* socket, Connection& connection, qint64 account);
    void send(QWebSocket* socket, const QByteArray& message);

    SyncService& m_service;
    ServerLimits m_limits;
    QTcpServer m_tcp;
    QWebSocketServer m_webSockets;
    struct Incoming
    {
        QPointer<QWebSocket> socket;
        QByteArray text;
        bool binary = false;
    };

    QList<Incoming> m_inbox;
    bool m_inboxScheduled = false;
    QHash<QWebSocket*, Connection> m_connections;
    QMultiHash<qint64, QWebSocket*> m_byAccount;
    QTimer m_weekTimer;
    QDate m_week;
};

} // namespace dw::server
