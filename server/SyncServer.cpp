#include "server/SyncServer.h"

#include "common/Clock.h"
#include "common/DwError.h"
#include "server/Replies.h"
#include "server/SyncService.h"

#include <QTcpSocket>
#include <QWebSocket>
#include <algorithm>

namespace dw::server {
namespace {

QString PeerText(const QWebSocket* socket)
{
    return socket->peerAddress().toString() + QLatin1Char(':') +
           QString::number(socket->peerPort());
}

} // namespace

SyncServer::SyncServer(SyncService& service, ServerLimits limits, QObject* parent)
    : QObject(parent), m_service(service), m_limits(limits),
      m_webSockets(QStringLiteral("deskweek-sync"), QWebSocketServer::NonSecureMode)
{
    // Many clients connect at once after a restart; the default queue of 50 would drop some.
    m_tcp.setListenBacklogSize(1024);
    m_webSockets.setMaxPendingConnections(1024);
    connect(&m_tcp, &QTcpServer::newConnection, this, &SyncServer::acceptTcp);
    connect(&m_tcp, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError) {
        qWarning().noquote() << "accepting a connection failed:" << m_tcp.errorString();
    });
    connect(&m_webSockets, &QWebSocketServer::newConnection, this, &SyncServer::acceptWebSocket);
    connect(&m_webSockets, &QWebSocketServer::serverError, this,
            [this](QWebSocketProtocol::CloseCode code) {
                qWarning().noquote() << "a WebSocket handshake failed (close code" << int(code)
                                     << "):" << m_webSockets.errorString();
            });
    m_week = SyncService::weekStart(Clock::today());
    m_weekTimer.setInterval(60 * 1000);
    connect(&m_weekTimer, &QTimer::timeout, this, &SyncServer::pushWeekIfChanged);
}

SyncServer::~SyncServer()
{
    shutdown();
}

bool SyncServer::listen(const QHostAddress& address, quint16 port, QString* error)
{
    if (!m_tcp.listen(address, port)) {
        if (error)
            *error = QStringLiteral("cannot listen on %1 port %2: %3")
                         .arg(address.toString(), QString::number(port), m_tcp.errorString());
        return false;
    }
    m_weekTimer.start();
    return true;
}

void SyncServer::shutdown()
{
    m_weekTimer.stop();
    m_tcp.close();
    const auto sockets = m_connections.keys();
    for (QWebSocket* socket : sockets) {
        socket->close(QWebSocketProtocol::CloseCodeGoingAway,
                      QStringLiteral("the server is stopping"));
        drop(socket);
    }
}

void SyncServer::acceptTcp()
{
    while (QTcpSocket* socket = m_tcp.nextPendingConnection())
        m_webSockets.handleConnection(socket);
}

void SyncServer::acceptWebSocket()
{
    while (QWebSocket* socket = m_webSockets.nextPendingConnection()) {
        socket->setParent(this);
        socket->setMaxAllowedIncomingFrameSize(quint64(m_limits.maxMessageBytes));
        socket->setMaxAllowedIncomingMessageSize(quint64(m_limits.maxMessageBytes));
        m_connections.insert(socket, Connection{PeerText(socket), std::nullopt, 0});
        connect(socket, &QWebSocket::textMessageReceived, this,
                [this, socket](const QString& text) { receive(socket, text.toUtf8(), false); });
        connect(socket, &QWebSocket::binaryMessageReceived, this,
                [this, socket] { receive(socket, {}, true); });
        connect(socket, &QWebSocket::disconnected, this, [this, socket] { drop(socket); });
    }
}

void SyncServer::receive(QWebSocket* socket, QByteArray text, bool binary)
{
    m_inbox.append(Incoming{socket, std::move(text), binary});
    if (!m_inboxScheduled) {
        m_inboxScheduled = true;
        QMetaObject::invokeMethod(this, &SyncServer::handleInbox, Qt::QueuedConnection);
    }
}

void SyncServer::handleInbox()
{
    m_inboxScheduled = false;
    // What arrived since the last turn of the event loop is one database batch.
    constexpr qsizetype kMaxBatch = 1000;
    const qsizetype count = std::min(m_inbox.size(), kMaxBatch);
    const QList<Incoming> batch = m_inbox.mid(0, count);
    m_inbox.remove(0, count);
    if (!m_inbox.isEmpty()) {
        m_inboxScheduled = true;
        QMetaObject::invokeMethod(this, &SyncServer::handleInbox, Qt::QueuedConnection);
    }

    QList<QByteArray> texts;
    for (const Incoming& incoming : batch) {
        if (!incoming.binary)
            texts.append(incoming.text);
    }
    const QList<Outcome> outcomes = m_service.handleBatch(texts);
    qsizetype next = 0;
    for (const Incoming& incoming : batch) {
        if (incoming.binary) {
            Outcome refused;
            refused.refusal = Refusal{status::BadRequest,
                                      QStringLiteral("binary messages are not understood; send "
                                                     "JSON text")};
            refused.replies.append(
                StatusMessage(status::BadRequest, QString(), refused.refusal->reason));
            deliver(incoming.socket, refused);
        } else {
            deliver(incoming.socket, outcomes[next++]);
        }
    }
}

void SyncServer::deliver(QWebSocket* socket, const Outcome& outcome)
{
    // The sender may have gone while its request waited; what it stored is
    // still pushed to the others.
    const auto it = socket ? m_connections.find(socket) : m_connections.end();
    const bool present = it != m_connections.end();
    const QString peer = present ? it->peer : QStringLiteral("a closed connection");
    if (!outcome.failure.isEmpty())
        qCritical().noquote() << "request from" << peer << "failed:" << outcome.failure;
    // Not found and outdated are ordinary answers; the others point at a client
    // that speaks the protocol wrongly or has no account.
    const bool clientError = outcome.refusal && outcome.refusal->status != status::NotFound &&
                             outcome.refusal->status != status::Outdated;
    if (present && clientError && it->refusals++ == 0) {
        // Only the first refusal of a connection is told; the count comes at its end.
        qWarning().noquote() << "request from" << peer << "refused with STATUS"
                             << outcome.refusal->status << "-" << outcome.refusal->reason;
    }
    if (present) {
        if (outcome.account)
            bind(socket, *it, *outcome.account);
        for (const QByteArray& message : outcome.replies)
            send(socket, message);
    }
    if (!outcome.push.isEmpty() && outcome.account) {
        const auto peers = m_byAccount.values(*outcome.account);
        for (QWebSocket* peerSocket : peers) {
            if (peerSocket != socket)
                send(peerSocket, outcome.push);
        }
    }
}

void SyncServer::bind(QWebSocket* socket, Connection& connection, qint64 account)
{
    if (connection.account == account)
        return;
    if (connection.account)
        m_byAccount.remove(*connection.account, socket);
    connection.account = account;
    m_byAccount.insert(account, socket);
}

void SyncServer::send(QWebSocket* socket, const QByteArray& message)
{
    if (!m_connections.contains(socket))
        return;
    if (socket->bytesToWrite() > m_limits.maxUnsentBytes) {
        qWarning().noquote() << "closing" << m_connections.value(socket).peer
                             << "because it does not read its messages";
        socket->close(QWebSocketProtocol::CloseCodePolicyViolated,
                      QStringLiteral("too many unread messages"));
        drop(socket);
        return;
    }
    socket->sendTextMessage(QString::fromLatin1(message)); // messages are 7-bit
}

void SyncServer::drop(QWebSocket* socket)
{
    const auto it = m_connections.find(socket);
    if (it == m_connections.end())
        return;
    if (it->account)
        m_byAccount.remove(*it->account, socket);
    const auto code = socket->closeCode();
    const bool abnormal = code != QWebSocketProtocol::CloseCodeNormal &&
                          code != QWebSocketProtocol::CloseCodeGoingAway;
    if (abnormal || it->refusals > 1) {
        qInfo().noquote() << QStringLiteral("connection from %1 ended (close code %2%3) after %4 "
                                            "refused requests")
                                 .arg(it->peer, QString::number(int(code)),
                                      socket->closeReason().isEmpty()
                                          ? QString()
                                          : QStringLiteral(": ") + socket->closeReason(),
                                      QString::number(it->refusals));
    }
    m_connections.erase(it);
    socket->deleteLater();
}

void SyncServer::pushWeekIfChanged()
{
    const QDate week = SyncService::weekStart(Clock::today());
    if (week == m_week)
        return;
    m_week = week;
    const auto accounts = m_byAccount.uniqueKeys();
    for (const qint64 account : accounts) {
        try {
            const auto messages =
                m_service.weekMessages(account, reply::UpdateCurrentWeek, std::nullopt);
            const auto sockets = m_byAccount.values(account);
            for (QWebSocket* socket : sockets) {
                for (const QByteArray& message : messages)
                    send(socket, message);
            }
        } catch (const DwError& e) {
            qCritical().noquote() << "pushing the new week failed:" << e.message();
        }
    }
}

} // namespace dw::server
