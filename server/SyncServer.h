#pragma once

#include "server/InputBudget.h"
#include "server/RateLimitedLog.h"
#include "server/ServerLimits.h"
#include "server/TrustedProxies.h"

#include <QDate>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QMultiHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QSslSocket;
class QTcpSocket;

namespace dw::server {

class DatabaseWorker;
class ProxyHeaderWait;
class WebSocketConnection;
struct BatchResult;
struct Outcome;
struct ProxyHeader;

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

    // Connections from these peers must begin with a PROXY protocol header;
    // the client it names is then the connection's address for the limits
    // and the log. Applies to connections that arrive after the call.
    void setTrustedProxies(TrustedProxies proxies) { m_trustedProxies = std::move(proxies); }

    // Whether the server can serve: true, or false with a reason. GET /health
    // shows the reason to anyone who asks, so it names no secret and no path.
    // It is asked at each health check, so it must answer at once.
    using HealthProbe = std::function<bool(QString* why)>;
    void setHealthProbe(HealthProbe probe) { m_healthProbe = std::move(probe); }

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
    // Where a connection comes from: its peer, or the client a trusted
    // proxy's header named.
    struct Origin
    {
        QHostAddress address;
        quint16 port = 0;
        QString proxy; // the proxy's address when a header named the client
        QString text() const;
    };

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
    // A new TCP connection, before any socket is made of it.
    void arrived(qintptr descriptor);
    void awaitProxyHeader(qintptr descriptor, const Origin& proxy);
    void proxyHeaderRead(ProxyHeaderWait* wait, const Origin& proxy, const ProxyHeader& header);
    // Makes the connection's socket; over TLS its handshake begins.
    void enter(qintptr descriptor, const Origin& origin);
    // Whether a new TLS connection may begin its handshake within the
    // connection limits; then tlsHandshakeStarted() counts it until it ends.
    bool admitTlsHandshake(const Origin& origin);
    void tlsHandshakeStarted(QSslSocket* socket, const Origin& origin);
    // TLS connections whose handshake is done.
    void acceptTcp();
    static Origin originOf(const QTcpSocket* socket);
    void acceptSocket(QTcpSocket* socket, const Origin& origin);
    QByteArray healthResponse() const;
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
    // Makes a TLS connection's socket and begins its handshake.
    std::function<void(qintptr)> m_startTls;
    bool m_tls = false;
    TrustedProxies m_trustedProxies;
    // Connections from trusted proxies whose header has not come yet.
    QSet<ProxyHeaderWait*> m_headerWaits;
    HealthProbe m_healthProbe;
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
    QMultiHash<qint64, quint64> m_byAccount;
    QTimer m_weekTimer;
    QDate m_week;
};

// The group an address is counted in for the per-address limit: the address
// itself for IPv4 (IPv4-mapped IPv6 included), its /64 network for IPv6,
// where one client usually holds a whole network.
QString AddressGroup(const QHostAddress& address);

} // namespace dw::server
