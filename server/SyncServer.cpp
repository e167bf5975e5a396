#include "server/SyncServer.h"

#include "common/Clock.h"
#include "common/DwError.h"
#include "common/JsonText.h"
#include "server/DatabaseWorker.h"
#include "server/ProxyHeaderWait.h"
#include "server/Replies.h"
#include "server/SyncService.h"
#include "server/WebSocketConnection.h"
#include "server/WebSocketHandshake.h"

#include <QSslServer>
#include <QSslSocket>
#include <QTcpSocket>
#include <algorithm>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace dw::server {
namespace {

// A listener that tells of each new connection by its descriptor before a
// socket is made of it, so that a PROXY header can be read first, and makes
// the socket its own way when asked.
template <typename Listener> class DescriptorListener : public Listener
{
public:
    explicit DescriptorListener(std::function<void(qintptr)> arrived)
        : m_arrived(std::move(arrived))
    {
    }
    void makeSocket(qintptr descriptor) { Listener::incomingConnection(descriptor); }

protected:
    void incomingConnection(qintptr descriptor) override { m_arrived(descriptor); }

private:
    std::function<void(qintptr)> m_arrived;
};

// The answer to a binary message, which needs no database.
Outcome BinaryRefusal()
{
    Outcome refused;
    refused.refusal = Refusal{status::BadRequest,
                              QStringLiteral("binary messages are not understood; send JSON text")};
    refused.replies.append(StatusMessage(status::BadRequest, QString(), refused.refusal->reason));
    return refused;
}

// The client a TLS connection's PROXY header named is kept on its socket
// until the handshake is done.
constexpr char kClientAddress[] = "deskweekClientAddress";
constexpr char kClientPort[] = "deskweekClientPort";
constexpr char kProxyAddress[] = "deskweekProxyAddress";

std::pair<QHostAddress, quint16> PeerOf(qintptr descriptor)
{
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (::getpeername(int(descriptor), reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return {};
    quint16 port = 0;
    if (address.ss_family == AF_INET)
        port = ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
    else if (address.ss_family == AF_INET6)
        port = ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
    return {QHostAddress(reinterpret_cast<const sockaddr*>(&address)), port};
}

// A reason shown to anyone who asks for /health, kept short.
constexpr qsizetype kMaxHealthReason = 200;

} // namespace

QString AddressGroup(const QHostAddress& address)
{
    bool isIpv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIpv4);
    if (isIpv4)
        return QHostAddress(ipv4).toString();
    Q_IPV6ADDR bytes = address.toIPv6Address();
    std::fill(bytes.c + 8, bytes.c + 16, quint8(0));
    return QHostAddress(bytes).toString() + QStringLiteral("/64");
}

SyncServer::SyncServer(DatabaseWorker& worker, ServerLimits limits, QObject* parent)
    : QObject(parent), m_worker(worker), m_limits(limits),
      m_budget(limits.maxBufferedInputBytes, limits.keylessBufferedInputBytes()),
      m_connectionLog(limits.logLinesPerWindow, limits.logWindow.count(),
                      [](bool warning, const QString& line) {
                          if (warning)
                              qWarning().noquote() << line;
                          else
                              qInfo().noquote() << line;
                      })
{
    m_clock.start();
    setUpListener(std::make_unique<DescriptorListener<QTcpServer>>(
        [this](qintptr descriptor) { arrived(descriptor); }));
    m_logFlush.setSingleShot(true);
    connect(&m_logFlush, &QTimer::timeout, this, [this] {
        if (m_connectionLog.flush(m_clock.elapsed()))
            m_logFlush.start(int(m_connectionLog.windowEnd() - m_clock.elapsed() + 1));
    });
    m_week = SyncService::weekStart(Clock::today());
    m_weekTimer.setInterval(60 * 1000);
    connect(&m_weekTimer, &QTimer::timeout, this, &SyncServer::pushWeekIfChanged);
    connect(&m_worker, &DatabaseWorker::batchHandled, this, &SyncServer::batchHandled);
    connect(
        &m_worker, &DatabaseWorker::weekReady, this,
        [this](qint64 account, const QList<QByteArray>& messages) { pushTo(account, messages); });
    // The sender is a connection of another instance: every one here hears of it.
    connect(&m_worker, &DatabaseWorker::changedElsewhere, this,
            [this](qint64 account, const QByteArray& message) { pushTo(account, {message}); });
}

QString SyncServer::Origin::text() const
{
    const QString client = address.toString() + QLatin1Char(':') + QString::number(port);
    return proxy.isEmpty() ? client : client + QStringLiteral(" (via ") + proxy + QLatin1Char(')');
}

void SyncServer::setUpListener(std::unique_ptr<QTcpServer> listener)
{
    m_tcp = std::move(listener);
    // Many clients connect at once after a restart; the default queue of 50 would drop some.
    m_tcp->setListenBacklogSize(1024);
    m_tcp->setMaxPendingConnections(1024);
    // A QSslServer tells of a connection when its TLS handshake is done; a
    // plain connection's socket is made in enter() and never queued.
    connect(m_tcp.get(), &QTcpServer::pendingConnectionAvailable, this, &SyncServer::acceptTcp);
    connect(m_tcp.get(), &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError) {
        qWarning().noquote() << "accepting a connection failed:" << m_tcp->errorString();
    });
}

void SyncServer::arrived(qintptr descriptor)
{
    const auto [address, port] = PeerOf(descriptor);
    const Origin peer{address, port, {}};
    if (!m_trustedProxies.isEmpty() && m_trustedProxies.contains(address))
        awaitProxyHeader(descriptor, peer);
    else
        enter(descriptor, peer);
}

void SyncServer::awaitProxyHeader(qintptr descriptor, const Origin& proxy)
{
    // The proxy's own address is not limited per address: it carries many
    // clients. Its connections count in the total from the start.
    const qsizetype open = m_clients.size() + m_tlsHandshakes + m_headerWaits.size();
    if (open >= m_limits.maxConnections) {
        logAboutConnection(QStringLiteral("refused a connection from %1, a trusted proxy: %2 "
                                          "connections are open, the most allowed")
                               .arg(proxy.text())
                               .arg(open),
                           true);
        ::close(int(descriptor));
        return;
    }
    auto* wait = new ProxyHeaderWait(
        descriptor, m_limits.handshakeTimeout,
        [this, proxy](ProxyHeaderWait* done, const ProxyHeader& header) {
            proxyHeaderRead(done, proxy, header);
        },
        this);
    m_headerWaits.insert(wait);
}

void SyncServer::proxyHeaderRead(ProxyHeaderWait* wait, const Origin& proxy,
                                 const ProxyHeader& header)
{
    m_headerWaits.remove(wait);
    wait->deleteLater(); // closes the connection unless it is handed on
    if (header.status != ProxyHeader::Status::Done) {
        logAboutConnection(QStringLiteral("closed a connection from %1, a trusted proxy: %2")
                               .arg(proxy.text(), header.error),
                           true);
        return;
    }
    // Without a client named (UNKNOWN, LOCAL) the proxy's own address stands.
    const Origin origin =
        header.client ? Origin{*header.client, header.clientPort, proxy.address.toString()} : proxy;
    enter(wait->release(), origin);
}

void SyncServer::enter(qintptr descriptor, const Origin& origin)
{
    if (m_tls) {
        if (!admitTlsHandshake(origin)) {
            ::close(int(descriptor));
            return;
        }
        m_startTls(descriptor);
        // QSslServer makes the connection's socket as its newest child.
        const QObjectList& made = m_tcp->children();
        auto* socket = made.isEmpty() ? nullptr : qobject_cast<QSslSocket*>(made.constLast());
        tlsHandshakeStarted(socket && socket->socketDescriptor() == descriptor ? socket : nullptr,
                            origin);
        return;
    }
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        qWarning().noquote() << "taking a connection failed:" << socket->errorString();
        ::close(int(descriptor));
        delete socket;
        return;
    }
    acceptSocket(socket, origin);
}

bool SyncServer::admitTlsHandshake(const Origin& origin)
{
    const QString group = AddressGroup(origin.address);
    const QString peer = origin.text();
    const qsizetype open = m_clients.size() + m_tlsHandshakes + m_headerWaits.size();
    if (open >= m_limits.maxConnections) {
        logAboutConnection(QStringLiteral("refused a connection from %1: %2 connections are open "
                                          "or in their TLS handshake, the most allowed")
                               .arg(peer)
                               .arg(open),
                           true);
        return false;
    }
    const int fromGroup = m_perAddressGroup.value(group) + m_tlsHandshakesPerGroup.value(group);
    if (fromGroup >= m_limits.maxConnectionsPerAddress) {
        logAboutConnection(QStringLiteral("refused a connection from %1: %2 has %3 connections "
                                          "open or in their TLS handshake, the most allowed")
                               .arg(peer, group)
                               .arg(fromGroup),
                           true);
        return false;
    }
    return true;
}

void SyncServer::tlsHandshakeStarted(QSslSocket* socket, const Origin& origin)
{
    if (!socket)
        return; // not known: it is counted once its handshake is done
    if (!origin.proxy.isEmpty()) {
        socket->setProperty(kClientAddress, origin.address.toString());
        socket->setProperty(kClientPort, origin.port);
        socket->setProperty(kProxyAddress, origin.proxy);
    }
    const QString group = AddressGroup(origin.address);
    ++m_tlsHandshakes;
    ++m_tlsHandshakesPerGroup[group];
    // It leaves the count when its handshake ends, one way or the other.
    auto counted = std::make_shared<bool>(true);
    const auto release = [this, group, counted] {
        if (!std::exchange(*counted, false))
            return;
        --m_tlsHandshakes;
        if (--m_tlsHandshakesPerGroup[group] <= 0)
            m_tlsHandshakesPerGroup.remove(group);
    };
    connect(socket, &QSslSocket::encrypted, this, release);
    connect(socket, &QObject::destroyed, this, release);
}

void SyncServer::useTls(const QSslConfiguration& configuration)
{
    auto tls = std::make_unique<DescriptorListener<QSslServer>>(
        [this](qintptr descriptor) { arrived(descriptor); });
    m_startTls = [listener = tls.get()](qintptr descriptor) { listener->makeSocket(descriptor); };
    tls->setSslConfiguration(configuration);
    // Only a connection whose TLS handshake is done becomes one of ours; the
    // handshake time-out covers the TLS handshake before it, and the
    // WebSocket handshake after it.
    tls->setHandshakeTimeout(int(m_limits.handshakeTimeout.count()));
    // A failed handshake (a plain-HTTP client, a client that does not trust
    // the certificate) ends its socket; what is told goes through the
    // limited log.
    connect(tls.get(), &QSslServer::startedEncryptionHandshake, this, [this](QSslSocket* socket) {
        connect(socket, &QSslSocket::encrypted, this, [this, socket] { socket->disconnect(this); });
        connect(socket, &QSslSocket::errorOccurred, this,
                [this, socket](QAbstractSocket::SocketError) {
                    socket->disconnect(this);
                    logAboutConnection(QStringLiteral("TLS handshake with %1 failed: %2")
                                           .arg(originOf(socket).text(), socket->errorString()),
                                       false);
                    socket->abort();
                    socket->deleteLater();
                });
    });
    setUpListener(std::move(tls));
    m_tls = true;
}

void SyncServer::replaceTlsCredentials(const QSslConfiguration& configuration)
{
    if (auto* tls = qobject_cast<QSslServer*>(m_tcp.get()))
        tls->setSslConfiguration(configuration);
}

SyncServer::~SyncServer()
{
    m_worker.disconnect(this);
    m_tcp->close();
    qDeleteAll(std::exchange(m_headerWaits, {}));
    m_weekTimer.stop();
    // Connections hold the budget by reference: they go before it does, and
    // their last signals must not reach a server being destroyed.
    const auto connections = findChildren<WebSocketConnection*>(Qt::FindDirectChildrenOnly);
    for (WebSocketConnection* connection : connections) {
        connection->disconnect(this);
        delete connection;
    }
    m_clients.clear();
    // Sockets still in their TLS handshake go with the listener, and tell
    // this object while its counts still exist.
    m_tcp.reset();
}

bool SyncServer::listen(const QHostAddress& address, quint16 port, QString* error)
{
    if (!m_tcp->listen(address, port)) {
        if (error)
            *error = QStringLiteral("cannot listen on %1 port %2: %3")
                         .arg(address.toString(), QString::number(port), m_tcp->errorString());
        return false;
    }
    m_weekTimer.start();
    return true;
}

void SyncServer::shutdown(std::chrono::milliseconds batchBound)
{
    if (m_stopping)
        return;
    m_stopping = true;
    m_weekTimer.stop();
    m_tcp->close();
    // Connections still waiting for their PROXY header have sent no request.
    qDeleteAll(std::exchange(m_headerWaits, {}));
    if (!m_inFlight) {
        closeAll();
        return;
    }
    // The answers of the batch with the worker go out first. A database
    // that does not answer must not keep the server from stopping.
    QTimer::singleShot(batchBound, this, [this, batchBound] {
        if (m_closed)
            return;
        qWarning().noquote() << "the database has not finished its work within"
                             << batchBound.count() / 1000.0
                             << "s; closing the connections without its answers";
        closeAll();
    });
}

void SyncServer::closeAll()
{
    m_closed = true;
    const auto ids = m_clients.keys();
    for (const quint64 id : ids) {
        if (WebSocketConnection* connection = m_clients.value(id).connection)
            connection->close(1001, QStringLiteral("the server is stopping"), false);
    }
    emit stopped();
}

void SyncServer::acceptTcp()
{
    while (QTcpSocket* socket = m_tcp->nextPendingConnection())
        acceptSocket(socket, originOf(socket));
}

SyncServer::Origin SyncServer::originOf(const QTcpSocket* socket)
{
    const QVariant client = socket->property(kClientAddress);
    if (!client.isValid())
        return {socket->peerAddress(), socket->peerPort(), {}};
    return {QHostAddress(client.toString()), quint16(socket->property(kClientPort).toUInt()),
            socket->property(kProxyAddress).toString()};
}

void SyncServer::acceptSocket(QTcpSocket* socket, const Origin& origin)
{
    const QString group = AddressGroup(origin.address);
    const QString peer = origin.text();
    if (m_clients.size() >= m_limits.maxConnections) {
        refuseTcp(socket, 503, "Service Unavailable",
                  QStringLiteral("refused a connection from %1: %2 connections are open, the "
                                 "most allowed")
                      .arg(peer)
                      .arg(m_clients.size()));
        return;
    }
    if (m_perAddressGroup.value(group) >= m_limits.maxConnectionsPerAddress) {
        refuseTcp(socket, 429, "Too Many Requests",
                  QStringLiteral("refused a connection from %1: %2 has %3 connections open, "
                                 "the most allowed")
                      .arg(peer, group)
                      .arg(m_perAddressGroup.value(group)));
        return;
    }
    const quint64 id = ++m_lastId;
    auto* connection = new WebSocketConnection(socket, m_limits, m_budget, this);
    m_clients.insert(id, Client{connection, peer, group, std::nullopt, 0, {}});
    ++m_perAddressGroup[group];
    connect(connection, &WebSocketConnection::textReceived, this,
            [this, id](const QByteArray& text) { receive(id, text, false); });
    connect(connection, &WebSocketConnection::binaryReceived, this,
            [this, id] { receive(id, {}, true); });
    connect(connection, &WebSocketConnection::answersRead, this, [this, id] { releaseHeld(id); });
    connect(connection, &WebSocketConnection::ended, this,
            [this, id](bool abnormal, const QString& how) { ended(id, abnormal, how); });
    connect(connection, &WebSocketConnection::healthAsked, this,
            [this, connection] { connection->answerHttp(healthResponse()); });
}

QByteArray SyncServer::healthResponse() const
{
    QString why;
    const bool databaseAnswers = !m_healthProbe || m_healthProbe(&why);
    const bool listening = m_tcp->isListening();
    Json body = Json::object();
    body["status"] = listening && databaseAnswers ? "ok" : "unavailable";
    body["database"] = !m_healthProbe    ? "not checked"
                       : databaseAnswers ? "reachable"
                                         : "unreachable";
    if (!listening)
        why = QStringLiteral("the server is stopping");
    if (!listening || !databaseAnswers) {
        body["reason"] = toStd(why.left(kMaxHealthReason));
        return HttpJsonResponse(503, "Service Unavailable", CompactAsciiJson(body));
    }
    return HttpJsonResponse(200, "OK", CompactAsciiJson(body));
}

void SyncServer::refuseTcp(QTcpSocket* socket, int status, const QByteArray& phrase,
                           const QString& why)
{
    logAboutConnection(why, true);
    // A refused client gets a short HTTP answer and two seconds to take it.
    connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(2000, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    socket->write(HttpErrorResponse(status, phrase, "Retry-After: 30\r\n"));
    socket->disconnectFromHost();
}

void SyncServer::receive(quint64 id, QByteArray text, bool binary)
{
    const auto it = m_clients.find(id);
    if (it != m_clients.end()) {
        ++it->unanswered;
        // A binary message needs no database: it is refused at once unless
        // the connection waits for earlier answers, which come first.
        if (binary && it->unanswered == 1 && !m_stopping) {
            deliver(id, BinaryRefusal());
            return;
        }
    }
    m_inbox.append(Incoming{id, std::move(text), binary});
    scheduleInbox();
}

void SyncServer::scheduleInbox()
{
    if (!m_inboxScheduled && !m_inbox.isEmpty()) {
        m_inboxScheduled = true;
        QMetaObject::invokeMethod(this, &SyncServer::handleInbox, Qt::QueuedConnection);
    }
}

void SyncServer::handleInbox()
{
    m_inboxScheduled = false;
    // One batch at a time: the next starts when this one's answers are out.
    if (m_inFlight || m_stopping)
        return;
    // What arrived since the last batch is one database batch.
    constexpr qsizetype kMaxBatch = 1000;
    const qsizetype count = std::min(m_inbox.size(), kMaxBatch);
    const QList<Incoming> batch = m_inbox.mid(0, count);
    m_inbox.remove(0, count);

    // A connection's requests are handled in order: behind one that is held,
    // the later ones wait too. So no connection of the batch holds any.
    QList<Incoming> run;
    RequestBatch requests;
    for (const Incoming& incoming : batch) {
        const auto it = m_clients.find(incoming.id);
        if (!incoming.binary && it != m_clients.end() && !it->held.isEmpty()) {
            it->held.append(incoming.text);
            continue;
        }
        run.append(incoming);
        if (incoming.binary)
            continue;
        requests.requests.append(BatchRequest{incoming.id, incoming.text});
        if (it != m_clients.end() && it->connection && !requests.answerRoom.contains(incoming.id))
            requests.answerRoom.insert(incoming.id, it->connection->answerRoom());
    }
    m_inFlight = run;
    if (requests.requests.isEmpty())
        batchHandled(BatchResult{});
    else
        m_worker.handleBatch(std::move(requests));
}

void SyncServer::batchHandled(const BatchResult& result)
{
    if (!m_inFlight)
        return;
    const QList<Incoming> run = *std::exchange(m_inFlight, std::nullopt);
    QList<quint64> holding;
    qsizetype next = 0;
    for (const Incoming& incoming : run) {
        if (incoming.binary) {
            deliver(incoming.id, BinaryRefusal());
            continue;
        }
        const std::optional<Outcome>& outcome = result.outcomes.value(next++);
        if (outcome) {
            deliver(incoming.id, *outcome);
            continue;
        }
        // Held back until the connection has read earlier answers.
        const auto it = m_clients.find(incoming.id);
        if (it != m_clients.end()) {
            it->held.append(incoming.text);
            holding.append(incoming.id);
        }
    }
    // Its earlier answers may have been read while the batch ran.
    for (const quint64 id : holding) {
        const auto it = m_clients.constFind(id);
        if (it != m_clients.constEnd() && it->connection && it->connection->mayTakeAnswer(0))
            releaseHeld(id);
    }
    if (m_stopping) {
        if (!m_closed)
            closeAll();
        return;
    }
    // What arrived while the batch ran is the next one, at once.
    if (!m_inbox.isEmpty())
        handleInbox();
}

void SyncServer::releaseHeld(quint64 id)
{
    const auto it = m_clients.find(id);
    if (it == m_clients.end() || it->held.isEmpty())
        return;
    // They go first: what this connection has in the inbox came after them.
    QList<Incoming> again;
    for (QByteArray& text : it->held)
        again.append(Incoming{id, std::move(text), false});
    it->held.clear();
    m_inbox = again + m_inbox;
    scheduleInbox();
}

int SyncServer::heldRequestCount() const
{
    int count = 0;
    for (const Client& client : m_clients)
        count += int(client.held.size());
    return count;
}

void SyncServer::deliver(quint64 id, const Outcome& outcome)
{
    // The sender may have gone while its request waited; what it stored is
    // still pushed to the others.
    const auto it = m_clients.find(id);
    const bool present = it != m_clients.end() && it->connection;
    const QString peer = present ? it->peer : QStringLiteral("a closed connection");
    if (!outcome.failure.isEmpty())
        qCritical().noquote() << "request from" << peer
                              << "failed:" << EscapedForLog(outcome.failure);
    // Not found and outdated are ordinary answers; the others point at a client
    // that speaks the protocol wrongly or has no account.
    const bool clientError = outcome.refusal && outcome.refusal->status != status::NotFound &&
                             outcome.refusal->status != status::Outdated;
    if (present && clientError && it->refusals++ == 0) {
        // Only the first refusal of a connection is told; the count comes at its end.
        logAboutConnection(QStringLiteral("request from %1 refused with STATUS %2 - %3")
                               .arg(peer)
                               .arg(outcome.refusal->status)
                               .arg(outcome.refusal->reason),
                           true);
    }
    if (present) {
        --it->unanswered;
        QPointer<WebSocketConnection> connection = it->connection;
        if (outcome.account)
            bind(id, *it, *outcome.account);
        if (!outcome.replies.isEmpty())
            connection->sendTexts(outcome.replies);
        // Sending may have ended it.
        if (connection)
            connection->messageAnswered();
    }
    if (!outcome.push.isEmpty() && outcome.account)
        pushTo(*outcome.account, {outcome.push}, id);
}

void SyncServer::pushTo(qint64 account, const QList<QByteArray>& messages, quint64 except)
{
    const auto peers = m_byAccount.values(account);
    for (const quint64 peerId : peers) {
        if (peerId == except)
            continue;
        const auto it = m_clients.constFind(peerId);
        if (it != m_clients.constEnd() && it->connection)
            it->connection->sendTexts(messages); // messages are 7-bit
    }
}

void SyncServer::bind(quint64 id, Client& client, qint64 account)
{
    if (client.connection)
        client.connection->markAuthenticated();
    if (client.account == account)
        return;
    if (client.account)
        m_byAccount.remove(*client.account, id);
    client.account = account;
    m_byAccount.insert(account, id);
}

void SyncServer::ended(quint64 id, bool abnormal, const QString& how)
{
    const auto it = m_clients.find(id);
    if (it == m_clients.end())
        return;
    if (it->account)
        m_byAccount.remove(*it->account, id);
    if (--m_perAddressGroup[it->addressGroup] <= 0)
        m_perAddressGroup.remove(it->addressGroup);
    if (abnormal || it->refusals > 1) {
        logAboutConnection(
            QStringLiteral("connection from %1 ended: %2%3")
                .arg(it->peer, how,
                     it->refusals > 0
                         ? QStringLiteral(", after %1 refused requests").arg(it->refusals)
                         : QString()),
            false);
    }
    m_clients.erase(it);
}

void SyncServer::logAboutConnection(const QString& line, bool warning)
{
    m_connectionLog.write(m_clock.elapsed(), line, warning);
    if (!m_logFlush.isActive())
        m_logFlush.start(int(m_connectionLog.windowEnd() - m_clock.elapsed() + 1));
}

void SyncServer::pushWeekIfChanged()
{
    const QDate week = SyncService::weekStart(Clock::today());
    if (week == m_week)
        return;
    m_week = week;
    if (!m_byAccount.isEmpty())
        m_worker.askForWeek(m_byAccount.uniqueKeys());
}

} // namespace dw::server
