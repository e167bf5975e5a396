/*
 * Keeps one QWebSocket, made in the constructor for the options' fixed host and port, and moves
 * states from Unconnected through Connecting to Upgraded, while SyncClientCore builds the
 * protocol's requests and handles every message received. Attempts start only from the constructor
 * and ReConnect, one at a time, and an attempt timer gives each one up. While Upgraded a timer
 * pings the server. The close code and reason are kept at aboutToClose so that onDisconnected can
 * tell the core whether the connection ended for a message too large.
 */
#include "sync/TDWSocket.h"

#include "common/DwError.h"
#include "store/TDeskWeek.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkRequest>
#include <QUrl>
#include <algorithm>

namespace dw {
namespace {

// An explicit option wins; otherwise the file sits beside the store's file, so "dir/Data.json"
// gives "dir/SyncPending.json".
QString PendingFileOf(const TDWSocket::Options& options, const TDeskWeek& store)
{
    if (!options.pendingFile.isEmpty())
        return options.pendingFile;
    return QFileInfo(store.fileName()).dir().filePath(QStringLiteral("SyncPending.json"));
}

// The braces fill Limits in its members' order: the server's limit first, then the limit for
// incoming messages.
SyncClientCore::Limits LimitsOf(const TDWSocket::Options& options)
{
    return {options.serverMessageLimit, options.incomingMessageLimit};
}

} // namespace

TDWSocket::TDWSocket(TDeskWeek& ADeskWeek, TSettings& ASettings, SyncLog& log, QObject* AOwner)
    : TDWSocket(ADeskWeek, ASettings, log, Options{}, AOwner)
{
}

// The core gets a callback that writes through m_socket, so every request leaves as one text
// message of this socket.
TDWSocket::TDWSocket(TDeskWeek& ADeskWeek, TSettings& ASettings, SyncLog& log,
                     const Options& options, QObject* AOwner)
    : SyncPort(AOwner), m_options(options),
      m_socket(QStringLiteral("http://%1:%2").arg(options.host).arg(options.port),
               QWebSocketProtocol::VersionLatest, this),
      m_core(ADeskWeek, ASettings, log, PendingFileOf(options, ADeskWeek), LimitsOf(options),
             [this](const QByteArray& request) { write(request); })
{
    m_attemptTimer.setSingleShot(true);
    m_attemptTimer.setInterval(m_options.attemptTimeoutMs);
    connect(&m_attemptTimer, &QTimer::timeout, this, &TDWSocket::giveUpAttempt);
    m_pingTimer.setInterval(m_options.pingIntervalMs);
    connect(&m_pingTimer, &QTimer::timeout, this, [this] { m_socket.ping(); });

    // A frame header may announce gigabytes; nothing larger than the server
    // sends is read.
    m_socket.setMaxAllowedIncomingFrameSize(quint64(m_options.incomingMessageLimit));
    m_socket.setMaxAllowedIncomingMessageSize(quint64(m_options.incomingMessageLimit));
    // Each request in one frame (nothing larger than this is written).
    m_socket.setOutgoingFrameSize(
        std::min(quint64(m_options.serverMessageLimit), QWebSocket::maxOutgoingFrameSize()));

    connect(&m_socket, &QWebSocket::connected, this, &TDWSocket::onConnected);
    connect(&m_socket, &QWebSocket::disconnected, this, &TDWSocket::onDisconnected);
    connect(&m_socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
            &TDWSocket::onError);
    connect(&m_socket, &QWebSocket::textMessageReceived, this, &TDWSocket::FromServTextData);
    // The code and reason are kept here, before disconnected arrives, so onDisconnected can read
    // them.
    connect(&m_socket, &QWebSocket::aboutToClose, this, [this] {
        m_closeCode = m_socket.closeCode();
        m_closeReason = m_socket.closeReason();
    });
    connect(&m_core, &SyncClientCore::notePreviewChanged, this, &SyncPort::notePreviewChanged);
    connect(&m_core, &SyncClientCore::syncStateChanged, this, &SyncPort::syncStateChanged);
    connect(&m_core, &SyncClientCore::editRefused, this, &SyncPort::editRefused);
    // Runs last, so every slot is connected before the first signal of the attempt can come.
    startAttempt(QStringLiteral("Socket.Create"));
}

TDWSocket::~TDWSocket()
{
    // The socket's own teardown must not call back into a half-destroyed client.
    m_socket.disconnect(this);
    m_socket.abort();
}

// --- connection ------------------------------------------------------------

bool TDWSocket::ReConnect()
{
    // Does nothing unless Unconnected, and an attempt only finishes through the event loop, so an
    // attempt started here leaves Connected() false.
    startAttempt(QStringLiteral("Socket.ReConnect"));
    return Connected();
}

void TDWSocket::Disconnect()
{
    // The state is set before the abort, so the disconnected signal it may raise finds Unconnected
    // and logs nothing more.
    if (m_state == State::Connecting) {
        m_state = State::Unconnected;
        m_attemptTimer.stop();
        m_socket.abort();
    } else if (m_state == State::Upgraded) {
        // The close ends in onDisconnected, which stops the ping timer and tells the core.
        m_socket.close();
    }
}

void TDWSocket::startAttempt(const QString& caller)
{
    // Keeps to one attempt at a time; a call while Connecting or Upgraded is ignored.
    if (m_state != State::Unconnected)
        return;
    m_state = State::Connecting;
    m_attemptCaller = caller;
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
    m_socket.open(request);
}

void TDWSocket::onConnected()
{
    if (m_state != State::Connecting)
        return;
    m_attemptTimer.stop();
    m_state = State::Upgraded;
    // Reset so that a close code from an earlier connection is not read as this one's.
    m_closeCode = QWebSocketProtocol::CloseCodeNormal;
    m_closeReason.clear();
    m_core.connectionOpened();
    Log(m_attemptCaller == QLatin1String("Socket.Create")
            ? QStringLiteral("Socket.Create: Connected")
            : QStringLiteral("Socket.ReConnect: CONNECTED <-----<<<"));
    m_pingTimer.start();
    // A request the core cannot send throws; it is logged here and kept from leaving the slot.
    try {
        m_core.sendOpeningRequests();
    } catch (const std::exception& e) {
        Log(m_attemptCaller + QStringLiteral(": ") + errorText(e));
    }
}

void TDWSocket::onError()
{
    if (m_state != State::Connecting)
        return; // a dropped connection is told by onDisconnected
    // The state is cleared before the abort, so the disconnected signal it raises does not log the
    // failure a second time.
    m_attemptTimer.stop();
    m_state = State::Unconnected;
    Log(m_attemptCaller + QStringLiteral(": ") + m_socket.errorString());
    if (m_socket.state() != QAbstractSocket::UnconnectedState)
        m_socket.abort();
}

void TDWSocket::giveUpAttempt()
{
    if (m_state != State::Connecting)
        return;
    // Cleared before the abort for the same reason as in onError.
    m_state = State::Unconnected;
    Log(m_attemptCaller + QStringLiteral(": no answer from %1 port %2 within %3 ms")
                              .arg(m_options.host)
                              .arg(m_options.port)
                              .arg(m_options.attemptTimeoutMs));
    m_socket.abort();
}

void TDWSocket::onDisconnected()
{
    const State was = m_state;
    m_state = State::Unconnected;
    m_attemptTimer.stop();
    m_pingTimer.stop();
    if (was == State::Upgraded) {
        std::optional<QString> tooLarge;
        // Only a close with 1009 passes its reason to the core; any other end, a plain drop among
        // them, passes nothing.
        if (m_closeCode == QWebSocketProtocol::CloseCodeTooMuchData)
            tooLarge = m_closeReason;
        m_core.connectionLost(tooLarge);
    } else if (was == State::Connecting) {
        Log(m_attemptCaller + QStringLiteral(": ") + m_socket.errorString());
    }
}

// --- requests ------------------------------------------------------------

// Every request in one frame; the core has checked its size and the connection.
void TDWSocket::write(const QByteArray& request)
{
    // A result of zero or below means nothing was sent; the caller gets a DwError with the
    // socket's error text.
    if (m_socket.sendTextMessage(QString::fromUtf8(request)) <= 0)
        throw DwError(QStringLiteral("Не удалось отправить запрос серверу синхронизации: ") +
                      m_socket.errorString());
}

void TDWSocket::FromServTextData(const QString& text)
{
    m_core.receive(text);
}

} // namespace dw
