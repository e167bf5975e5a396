#include "sync/SyncSocket.h"

#include "common/DwError.h"
#include "store/PlanStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QNetworkInformation>
#include <QNetworkRequest>
#include <QUrl>
#include <algorithm>

namespace dw {
namespace {

QString PendingFileOf(const SyncSocket::Options& options, const PlanStore& store)
{
    if (!options.pendingFile.isEmpty())
        return options.pendingFile;
    return QFileInfo(store.fileName()).dir().filePath(QStringLiteral("SyncPending.json"));
}

SyncClientCore::Limits LimitsOf(const SyncSocket::Options& options)
{
    return {options.serverMessageLimit, options.incomingMessageLimit};
}

ReconnectBackoff::Settings BackoffOf(const SyncSocket::Options& options)
{
    ReconnectBackoff::Settings settings;
    settings.firstMs = options.firstRetryMs;
    settings.maxMs = options.maxRetryMs;
    return settings;
}

// QWebSocket closes with 1009 by itself when a frame or message of the server
// is larger than the limits set on it, and tells it apart from the server's
// own close only by its reason: one of these texts of Qt's (in English, or in
// the language of a translation the program loaded).
bool ClosedForOwnSizeLimit(int closeCode, const QString& reason)
{
    if (closeCode != QWebSocketProtocol::CloseCodeTooMuchData)
        return false;
    static const char* const kTexts[][2] = {
        {"QWebSocketFrame", "Maximum framesize exceeded."},
        {"QWebSocketDataProcessor", "Received message is too big."},
    };
    for (const auto& text : kTexts) {
        if (reason == QLatin1String(text[1]) ||
            reason == QCoreApplication::translate(text[0], text[1]))
            return true;
    }
    return false;
}

// Whether a connection ended without a fault of either side: closed as
// normal or going away, or dropped.
bool EndedCleanly(int closeCode)
{
    return closeCode == QWebSocketProtocol::CloseCodeNormal ||
           closeCode == QWebSocketProtocol::CloseCodeGoingAway ||
           closeCode == QWebSocketProtocol::CloseCodeAbnormalDisconnection;
}

} // namespace

SyncSocket::SyncSocket(PlanStore& ADeskWeek, PlannerSettings& ASettings, SyncLog& log,
                       QObject* AOwner)
    : SyncSocket(ADeskWeek, ASettings, log, Options{}, AOwner)
{
}

SyncSocket::SyncSocket(PlanStore& ADeskWeek, PlannerSettings& ASettings, SyncLog& log,
                       const Options& options, QObject* AOwner)
    : SyncPort(AOwner), m_options(options), m_backoff(BackoffOf(options), options.retryRandom),
      m_core(ADeskWeek, ASettings, log, PendingFileOf(options, ADeskWeek), LimitsOf(options),
             [this](const QByteArray& request) { write(request); })
{
    m_attemptTimer.setSingleShot(true);
    m_attemptTimer.setInterval(m_options.attemptTimeoutMs);
    connect(&m_attemptTimer, &QTimer::timeout, this, &SyncSocket::giveUpAttempt);
    m_pingTimer.setInterval(m_options.pingIntervalMs);
    connect(&m_pingTimer, &QTimer::timeout, this, [this] { m_socket->ping(); });
    m_silenceTimer.setSingleShot(true);
    m_silenceTimer.setInterval(m_options.pingIntervalMs + m_options.silenceGraceMs);
    connect(&m_silenceTimer, &QTimer::timeout, this, &SyncSocket::leaveSilentServer);
    m_retryTimer.setSingleShot(true);
    connect(&m_retryTimer, &QTimer::timeout, this,
            [this] { startAttempt(QStringLiteral("Socket.ReConnect")); });

    connect(&m_core, &SyncClientCore::notePreviewChanged, this, &SyncPort::notePreviewChanged);
    connect(&m_core, &SyncClientCore::syncStateChanged, this, &SyncPort::syncStateChanged);
    connect(&m_core, &SyncClientCore::editRefused, this, &SyncPort::editRefused);
    connect(&m_core, &SyncClientCore::conflictKept, this, &SyncPort::conflictKept);
    connect(&m_core, &SyncClientCore::historyArrived, this, &SyncPort::historyArrived);
    connect(&m_core, &SyncClientCore::historyRefused, this, &SyncPort::historyRefused);
    if (m_options.watchNetwork)
        watchNetwork();
    startAttempt(QStringLiteral("Socket.Create"));
}

SyncSocket::~SyncSocket()
{
    // The socket's own teardown must not call back into a half-destroyed client.
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
}

// --- connection ------------------------------------------------------------

bool SyncSocket::ReConnect()
{
    if (!m_retryTimer.isActive()) {
        m_stopped = false;
        startAttempt(QStringLiteral("Socket.ReConnect"));
    }
    return Connected();
}

void SyncSocket::reconnectNow()
{
    if (m_stopped)
        return;
    m_backoff.reset();
    if (m_state == State::Upgraded) {
        Log(QStringLiteral("TDWSocket.Retry | checking the connection"));
        m_socket->ping();
        m_silenceTimer.start(m_options.silenceGraceMs);
    } else if (m_state == State::Unconnected) {
        startAttempt(QStringLiteral("Socket.ReConnect"));
    }
}

void SyncSocket::Disconnect()
{
    m_stopped = true;
    m_retryTimer.stop();
    if (m_state == State::Connecting) {
        m_state = State::Unconnected;
        m_attemptTimer.stop();
        m_socket->abort();
    } else if (m_state == State::Upgraded) {
        m_socket->close();
    }
}

void SyncSocket::newSocket()
{
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
        m_socket.release()->deleteLater();
    }
    m_socket = std::make_unique<QWebSocket>(
        QStringLiteral("http://%1:%2").arg(m_options.host).arg(m_options.port),
        QWebSocketProtocol::VersionLatest);
    QWebSocket* socket = m_socket.get();
    // A frame header may announce gigabytes; nothing larger than the server
    // sends is read.
    socket->setMaxAllowedIncomingFrameSize(quint64(m_options.incomingMessageLimit));
    socket->setMaxAllowedIncomingMessageSize(quint64(m_options.incomingMessageLimit));
    // Each request in one frame (nothing larger than this is written).
    socket->setOutgoingFrameSize(
        std::min(quint64(m_options.serverMessageLimit), QWebSocket::maxOutgoingFrameSize()));

    connect(socket, &QWebSocket::connected, this, &SyncSocket::onConnected);
    connect(socket, &QWebSocket::disconnected, this, &SyncSocket::onDisconnected);
    connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
            &SyncSocket::onError);
    connect(socket, &QWebSocket::textMessageReceived, this, &SyncSocket::FromServTextData);
    // Every whole frame shows the server is alive; a frame trickled in a byte
    // at a time does not, until it is whole.
    connect(socket, &QWebSocket::textFrameReceived, this, &SyncSocket::heard);
    connect(socket, &QWebSocket::binaryFrameReceived, this, &SyncSocket::heard);
    connect(socket, &QWebSocket::pong, this, &SyncSocket::heard);
    connect(socket, &QWebSocket::bytesWritten, this,
            [this](qint64 bytes) { m_bytesWritten += bytes; });
}

void SyncSocket::startAttempt(const QString& caller)
{
    if (m_state != State::Unconnected)
        return;
    m_retryTimer.stop();
    m_state = State::Connecting;
    m_attemptCaller = caller;
    newSocket();
    QUrl url;
    url.setScheme(QStringLiteral("ws"));
    url.setHost(m_options.host);
    url.setPort(m_options.port);
    url.setPath(QStringLiteral("/"));
    QNetworkRequest request(url);
    request.setRawHeader("Cache-Control", "no-cache");
    request.setRawHeader("Pragma", "no-cache");
    // No extension is offered, so there is no Sec-WebSocket-Extensions header:
    // an empty one is not valid, and standard servers refuse the handshake.
    m_attemptTimer.start();
    m_socket->open(request);
}

void SyncSocket::onConnected()
{
    if (m_state != State::Connecting)
        return;
    m_attemptTimer.stop();
    m_state = State::Upgraded;
    m_upSince.start();
    m_lastHeardMs = 0;
    m_bytesWritten = 0;
    m_bytesWrittenAtCheck = 0;
    m_core.connectionOpened(m_socket->requestUrl().host() + QLatin1Char(':') +
                            QString::number(m_socket->requestUrl().port()));
    Log(m_attemptCaller == QLatin1String("Socket.Create")
            ? QStringLiteral("Socket.Create: Connected")
            : QStringLiteral("Socket.ReConnect: CONNECTED <-----<<<"));
    m_pingTimer.start();
    m_silenceTimer.start(m_options.pingIntervalMs + m_options.silenceGraceMs);
    try {
        m_core.sendOpeningRequests();
    } catch (const std::exception& e) {
        Log(m_attemptCaller + QStringLiteral(": ") + errorText(e));
    }
}

void SyncSocket::onError()
{
    if (m_state != State::Connecting)
        return; // a dropped connection is told by onDisconnected
    attemptFailed(m_socket->errorString());
    if (m_socket->state() != QAbstractSocket::UnconnectedState)
        m_socket->abort();
}

void SyncSocket::giveUpAttempt()
{
    if (m_state != State::Connecting)
        return;
    attemptFailed(QStringLiteral("no answer from %1 port %2 within %3 ms")
                      .arg(m_options.host)
                      .arg(m_options.port)
                      .arg(m_options.attemptTimeoutMs));
    m_socket->abort();
}

void SyncSocket::attemptFailed(const QString& message)
{
    m_attemptTimer.stop();
    m_state = State::Unconnected;
    Log(m_attemptCaller + QStringLiteral(": ") + message);
    scheduleRetry();
}

void SyncSocket::scheduleRetry()
{
    if (m_stopped)
        return;
    const int delay = m_backoff.nextDelayMs();
    m_retryTimer.start(delay);
    Log(QStringLiteral("TDWSocket.Retry | next attempt in %1 ms").arg(delay));
}

void SyncSocket::onDisconnected()
{
    const State was = m_state;
    if (was == State::Connecting) {
        attemptFailed(m_socket->errorString());
        return;
    }
    if (was != State::Upgraded)
        return;
    m_state = State::Unconnected;
    m_pingTimer.stop();
    m_silenceTimer.stop();
    const int code = m_socket->closeCode();
    const QString reason = m_socket->closeReason();
    m_core.connectionLost({code, !ClosedForOwnSizeLimit(code, reason), reason});
    // Only a connection that kept answering, and ended without a fault of
    // either side, shows the server is back for good.
    if (EndedCleanly(code) && m_lastHeardMs >= m_options.stableConnectionMs)
        m_backoff.reset();
    scheduleRetry();
}

void SyncSocket::heard()
{
    if (m_state != State::Upgraded)
        return;
    m_lastHeardMs = m_upSince.elapsed();
    m_silenceTimer.start(m_options.pingIntervalMs + m_options.silenceGraceMs);
}

void SyncSocket::leaveSilentServer()
{
    if (m_state != State::Upgraded)
        return;
    // On a slow line the ping waits behind this client's own requests, and
    // the server cannot answer what it has not read yet: while they still
    // leave, the connection is given more time. One on which nothing moves
    // either way is left.
    if (m_socket->bytesToWrite() > 0 && m_bytesWritten > m_bytesWrittenAtCheck) {
        m_bytesWrittenAtCheck = m_bytesWritten;
        m_silenceTimer.start(m_options.pingIntervalMs + m_options.silenceGraceMs);
        return;
    }
    Log(QStringLiteral("TDWSocket.Silence | nothing from the server for %1 ms; the connection "
                       "is left")
            .arg(m_silenceTimer.interval()));
    m_socket->abort();
}

void SyncSocket::watchNetwork()
{
    if (!QNetworkInformation::instance() && !QNetworkInformation::loadDefaultBackend() &&
        !QNetworkInformation::loadBackendByName(u"glib")) {
        Log(QStringLiteral("TDWSocket.Network | network changes are not watched: no backend "
                           "of QNetworkInformation could be loaded"));
        return;
    }
    QNetworkInformation* network = QNetworkInformation::instance();
    if (!network->supports(QNetworkInformation::Feature::Reachability))
        return;
    connect(network, &QNetworkInformation::reachabilityChanged, this,
            [this](QNetworkInformation::Reachability reachability) {
                if (reachability == QNetworkInformation::Reachability::Local ||
                    reachability == QNetworkInformation::Reachability::Site ||
                    reachability == QNetworkInformation::Reachability::Online)
                    reconnectNow();
            });
}

// --- requests ------------------------------------------------------------

// Every request in one frame; the core has checked its size and the connection.
void SyncSocket::write(const QByteArray& request)
{
    if (m_socket->sendTextMessage(QString::fromUtf8(request)) <= 0)
        throw DwError(QStringLiteral("Не удалось отправить запрос серверу синхронизации: ") +
                      m_socket->errorString());
}

void SyncSocket::FromServTextData(const QString& text)
{
    m_core.receive(text);
}

} // namespace dw
