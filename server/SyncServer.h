#pragma once

#include "server/InputBudget.h"
#include "server/RateLimitedLog.h"
#include "server/ServerLimits.h"

#include <QDate>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QMultiHash>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTimer>
#include <chrono>
#include <memory>
#include <optional>

class QSslSocket;
class QTcpSocket;

namespace dw::server {

class DatabaseWorker;
class WebSocketConnection;
struct BatchResult;
struct Outcome;

// The WebSocket side: accepts connections within the limits, hands the text
// messages to the database worker in batches, answers the sender and pushes
// changes to the other connections of the same account, and the changes of
// other instances to all of them. A connection belongs to the account of the
// last valid key it sent. Connections are known by an id that is never used
// again, so an answer to a connection that has gone reaches nobody. Everything
// but the database work runs on the thread that owns the object; one batch
// is with the worker at a time, and requests that arrive meanwhile wait in
// the inbox, so each connection's requests are answered in order.
class SyncServer : public QObject
{
    Q_OBJECT

public:
    SyncServer(DatabaseWorker& worker, ServerLimits limits, QObject* parent = nullptr);
    ~SyncServer() override;

    // Serves WebSocket over TLS (wss) with this certificate and key; call
    // before listen(). A TLS handshake counts against the handshake time-out.
    void useTls(const QSslConfiguration& configuration);
    // New TLS connections use this certificate and key; open ones keep theirs.
    void replaceTlsCredentials(const QSslConfiguration& configuration);
    bool usesTls() const { return m_tls; }

    // Port 0 picks a free port; port() tells which.
    bool listen(const QHostAddress& address, quint16 port, QString* error);
    quint16 port() const { return m_tcp->serverPort(); }
    // Open connections, those still in their handshake included.
    int connectionCount() const { return int(m_clients.size()); }
    // Requests of all connections that wait for earlier answers to be read.
    int heldRequestCount() const;
    // Bytes of unfinished messages held for all connections.
    qint64 bufferedInputBytes() const { return m_budget.used(); }
    // The part of it held by connections that have not shown a valid key.
    qint64 keylessBufferedInputBytes() const { return m_budget.keylessUsed(); }

    // Stops listening and reading requests, lets the batch with the worker
    // finish and its answers go out (waiting batchBound at most, for a
    // database that does not answer), then closes every connection with
    // "going away" and emits stopped().
    void shutdown(std::chrono::milliseconds batchBound = std::chrono::seconds(10));

    // Pushes UPDATE_CURRENT_WEEK to every connection when the server's week
    // has changed since the last call; a timer calls it every minute.
    void pushWeekIfChanged();

signals:
    // The connections are closing; their close frames are on their way.
    void stopped();

private:
    struct Client
    {
        QPointer<WebSocketConnection> connection;
        QString peer;
        QString addressGroup;
        std::optional<qint64> account;
        int refusals = 0;
        // Requests read but not handled yet because answers to earlier ones
        // are unread; they go back into the inbox when those are read.
        QList<QByteArray> held;
        // Requests received and not answered yet, held ones included.
        int unanswered = 0;
    };

    void setUpListener(std::unique_ptr<QTcpServer> listener);
    // Whether a new TLS connection may begin its handshake within the
    // connection limits; then tlsHandshakeStarted() counts it until it ends.
    bool admitTlsHandshake(qintptr descriptor);
    void tlsHandshakeStarted(QSslSocket* socket);
    void acceptTcp();
    void refuseTcp(QTcpSocket* socket, int status, const QByteArray& phrase, const QString& why);
    // Requests wait in the inbox until the event loop has read what arrived,
    // then are handled in arrival order as one database batch.
    void receive(quint64 id, QByteArray text, bool binary);
    void scheduleInbox();
    void handleInbox();
    void batchHandled(const BatchResult& result);
    void releaseHeld(quint64 id);
    void deliver(quint64 id, const Outcome& outcome);
    void pushTo(qint64 account, const QList<QByteArray>& messages, quint64 except = 0);
    void closeAll();
    void ended(quint64 id, bool abnormal, const QString& how);
    void bind(quint64 id, Client& client, qint64 account);
    void logAboutConnection(const QString& line, bool warning);

    DatabaseWorker& m_worker;
    ServerLimits m_limits;
    std::unique_ptr<QTcpServer> m_tcp; // a QSslServer with TLS
    bool m_tls = false;
    InputBudget m_budget;
    QElapsedTimer m_clock;
    RateLimitedLog m_connectionLog;
    QTimer m_logFlush;

    struct Incoming
    {
        quint64 id = 0;
        QByteArray text;
        bool binary = false;
    };
    QList<Incoming> m_inbox;
    bool m_inboxScheduled = false;
    // The requests of the batch with the worker, binary ones included, in
    // arrival order.
    std::optional<QList<Incoming>> m_inFlight;
    bool m_stopping = false;
    bool m_closed = false;

    quint64 m_lastId = 0;
    QHash<quint64, Client> m_clients;
    QHash<QString, int> m_perAddressGroup;
    // Connections in their TLS handshake, in all and per address group.
    qsizetype m_tlsHandshakes = 0;
    QHash<QString, int> m_tlsHandshakesPerGroup;
    QString m_admittingGroup;
    QMultiHash<qint64, quint64> m_byAccount;
    QTimer m_weekTimer;
    QDate m_week;
};

// The group an address is counted in for the per-address limit: the address
// itself for IPv4 (IPv4-mapped IPv6 included), its /64 network for IPv6,
// where one client usually holds a whole network.
QString AddressGroup(const QHostAddress& address);

} // namespace dw::server
