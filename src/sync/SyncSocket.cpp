#include "sync/SyncSocket.h"

#include "common/DwError.h"
#include "logging/ErrLog.h"
#include "settings/PlannerSettings.h"
#include "store/PlanStore.h"
#include "sync/SyncAuthorities.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QNetworkInformation>
#include <QNetworkRequest>
#include <QSslCertificate>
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

// The TLS set-up of a connection: the peer is verified against the system's
// authorities plus those of `caFile`. Returns the problem with the file
// instead, when there is one.
QString TlsConfigurationFor(const QString& caFile, QSslConfiguration& tls)
{
    tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    QList<QSslCertificate> authorities;
    const QString problem = SyncAuthorities::Load(caFile, authorities);
    if (problem.isEmpty() && !authorities.isEmpty())
        tls.addCaCertificates(authorities);
    return problem;
}

} // namespace

SyncSocket::SyncSocket(PlanStore& ADeskWeek, PlannerSettings& ASettings, SyncLog& log,
                       QObject* AOwner)
    : SyncSocket(ADeskWeek, ASettings, log, Options{}, AOwner)
{
}

SyncSocket::SyncSocket(PlanStore& ADeskWeek, PlannerSettings& ASettings, SyncLog& log,
                       const Options& options, QObject* AOwner)
    : SyncPort(AOwner), m_options(options), m_settings(ASettings),
      m_backoff(BackoffOf(options), options.retryRandom),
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
    if (connectionSettingsDiffer()) {
        m_stopped = false;
        connectionSettingsChanged();
    } else if (!m_retryTimer.isActive() && m_refusal != SyncState::AddressRefused) {
        m_stopped = false;
        startAttempt(QStringLiteral("Socket.ReConnect"));
    }
    return Connected();
}

void SyncSocket::reconnectNow()
{
    // A refusal is not cured by the network: it waits for its time or for
    // new settings.
    if (m_stopped || m_refusal)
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

bool SyncSocket::connectionSettingsDiffer() const
{
    return m_settings.SyncServer() != m_usedServerSetting ||
           m_settings.SyncCaFile() != m_usedCaFileSetting;
}

void SyncSocket::connectionSettingsChanged()
{
    if (m_stopped || !connectionSettingsDiffer())
        return;
    Log(QStringLiteral("TDWSocket.Settings | the server's address or authorities changed"));
    m_retryTimer.stop();
    m_backoff.reset();
    setRefusal(std::nullopt);
    m_loggedRefusal.clear();
    if (m_state == State::Connecting) {
        m_attemptTimer.stop();
        m_socket->disconnect(this);
        m_socket->abort();
        m_state = State::Unconnected;
    } else if (m_state == State::Upgraded) {
        m_socket->disconnect(this);
        m_socket->close(QWebSocketProtocol::CloseCodeNormal);
        m_state = State::Unconnected;
        m_pingTimer.stop();
        m_silenceTimer.stop();
        m_core.connectionLost({.closeCode = QWebSocketProtocol::CloseCodeNormal,
                               .reason = QStringLiteral("the sync server's address changed")});
    }
    startAttempt(QStringLiteral("Socket.ReConnect"));
}

void SyncSocket::newSocket(const SyncAddress& address, const QSslConfiguration& tls)
{
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
        m_socket.release()->deleteLater();
    }
    QUrl origin = address.url();
    origin.setScheme(address.secure() ? QStringLiteral("https") : QStringLiteral("http"));
    origin.setPath(QString());
    m_socket = std::make_unique<QWebSocket>(origin.toString(), QWebSocketProtocol::VersionLatest);
    QWebSocket* socket = m_socket.get();
    if (address.secure())
        socket->setSslConfiguration(tls);
    m_sslErrors.clear();
    // The errors are not ignored: the handshake fails with them, and they
    // say why.
    connect(socket, &QWebSocket::sslErrors, this, &SyncSocket::onSslErrors);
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
    m_attemptCaller = caller;
    m_usedServerSetting = m_settings.SyncServer();
    m_usedCaFileSetting = m_settings.SyncCaFile();
    m_target = SyncAddress::FromSetting(m_usedServerSetting, m_options.host, m_options.port);
    const SyncAddress& address = m_target;
    if (!address.valid()) {
        // Nothing is tried with it: only new settings help.
        refuse(SyncState::AddressRefused, address.refusal(), false);
        return;
    }
    QSslConfiguration tls;
    if (address.secure()) {
        const QString problem = TlsConfigurationFor(m_usedCaFileSetting.trimmed(), tls);
        if (!problem.isEmpty()) {
            refuse(SyncState::AuthorityFileRefused,
                   QStringLiteral("Сервер синхронизации %1: %2").arg(m_target.text(), problem),
                   true);
            return;
        }
    }
    m_state = State::Connecting;
    newSocket(address, tls);
    QNetworkRequest request(address.url());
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
    setRefusal(std::nullopt);
    m_loggedRefusal.clear();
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

void SyncSocket::onSslErrors(const QList<QSslError>& errors)
{
    for (const QSslError& error : errors)
        m_sslErrors << error.errorString();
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
                      .arg(m_target.host())
                      .arg(m_target.port())
                      .arg(m_options.attemptTimeoutMs));
    m_socket->abort();
}

void SyncSocket::attemptFailed(const QString& message)
{
    m_attemptTimer.stop();
    m_state = State::Unconnected;
    Log(m_attemptCaller + QStringLiteral(": ") + message);
    // The certificate's faults are told before the handshake fails; any other
    // failure (a server that speaks no TLS among them) is retried as usual.
    if (!m_sslErrors.isEmpty()) {
        refuse(SyncState::CertificateRefused,
               QStringLiteral("Сервер синхронизации %1: сертификат не принят: %2")
                   .arg(m_target.text(), m_sslErrors.join(QStringLiteral("; "))),
               true);
        return;
    }
    setRefusal(std::nullopt);
    scheduleRetry();
}

// The settings or the server's certificate keep the client from connecting:
// the state says so, the error log gets the cause once, and the next attempt
// waits for the longest wait (when the cause may pass by itself) or for new
// settings.
void SyncSocket::refuse(SyncState state, const QString& reason, bool tryAgainLater)
{
    Log(m_attemptCaller + QStringLiteral(": ") + reason);
    if (reason != m_loggedRefusal) {
        m_loggedRefusal = reason;
        WriteErrLog(QStringLiteral("TDWSocket.Connect: ") + reason);
    }
    setRefusal(state);
    if (tryAgainLater && !m_stopped) {
        m_retryTimer.start(m_options.maxRetryMs);
        Log(QStringLiteral("TDWSocket.Retry | next attempt in %1 ms").arg(m_options.maxRetryMs));
    }
}

void SyncSocket::setRefusal(std::optional<SyncState> refusal)
{
    if (refusal == m_refusal)
        return;
    m_refusal = refusal;
    emit syncStateChanged();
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
