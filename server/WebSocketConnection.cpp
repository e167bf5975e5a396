#include "server/WebSocketConnection.h"

#include "server/InputBudget.h"
#include "server/ServerClock.h"
#include "server/WebSocketHandshake.h"

#include <QSslSocket>
#include <QTcpSocket>
#include <algorithm>
#include <sys/socket.h>

namespace dw::server {
namespace {

// Read in steps this big, and let the socket hold no more: a client that is
// not read waits in its own TCP window, not in the server's memory.
constexpr qint64 kReadChunk = 64 * 1024;
// How long a closing connection may take to say goodbye.
constexpr qint64 kCloseWaitMs = 2000;

QString Seconds(std::chrono::milliseconds span)
{
    return QString::number(double(span.count()) / 1000.0) + QStringLiteral(" s");
}

} // namespace

WebSocketConnection::WebSocketConnection(QTcpSocket* socket, const ServerLimits& limits,
                                         InputBudget& budget, QObject* parent)
    : QObject(parent), m_socket(socket), m_limits(limits), m_budget(budget),
      m_peer(socket->peerAddress().toString() + QLatin1Char(':') +
             QString::number(socket->peerPort())),
      m_reader(limits.maxMessageBytes)
{
    m_acceptedAt = now();
    socket->setParent(this);
    socket->setReadBufferSize(kReadChunk);
    // Answers and pushes are small messages written when they are ready: a
    // push right after an answer must not wait for the client's delayed
    // acknowledgement of it (Nagle's algorithm), up to 40 ms here.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &WebSocketConnection::onTimer);
    connect(socket, &QTcpSocket::readyRead, this, &WebSocketConnection::readInput);
    connect(socket, &QTcpSocket::bytesWritten, this, &WebSocketConnection::onBytesWritten);
    if (auto* tls = qobject_cast<QSslSocket*>(socket)) {
        m_tls = tls;
        connect(tls, &QSslSocket::encryptedBytesWritten, this,
                &WebSocketConnection::onBytesWritten);
    }
    connect(socket, &QTcpSocket::disconnected, this, &WebSocketConnection::onDisconnected);
    connect(socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (error != QAbstractSocket::RemoteHostClosedError && m_socketError.isEmpty())
            m_socketError = m_socket->errorString();
    });
    armTimer();
    // Bytes may have come with the connection.
    if (socket->bytesAvailable() > 0)
        scheduleRead();
}

WebSocketConnection::~WebSocketConnection()
{
    m_budget.change(m_budgetShare, 0, m_authenticated);
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
}

void WebSocketConnection::sendTexts(const QList<QByteArray>& messages)
{
    // The parts of one answer are checked together: an answer may be larger
    // than the unsent limit, and it is built only once earlier ones are read.
    if (m_state != State::Open || unreadTooLong())
        return;
    for (const QByteArray& message : messages) {
        if (m_state == State::Open && m_socket)
            writeChecked(TextFrame(message));
    }
}

qint64 WebSocketConnection::unsent() const
{
    if (!m_socket)
        return 0;
    // A TLS socket encrypts what it is given at once; the encrypted bytes
    // wait in its TCP socket until the client reads them.
    return m_socket->bytesToWrite() + (m_tls ? m_tls->encryptedBytesToWrite() : 0);
}

bool WebSocketConnection::mayTakeAnswer(qint64 builtNotSent) const
{
    return m_socket && unsent() + builtNotSent < pauseAtUnsent();
}

void WebSocketConnection::messageAnswered()
{
    m_waiting = std::max(0, m_waiting - 1);
    resumeIfPaused();
}

void WebSocketConnection::markAuthenticated()
{
    if (!m_authenticated) {
        m_authenticated = true;
        m_budget.markKeyed(m_budgetShare);
        armTimer();
    }
}

void WebSocketConnection::close(quint16 code, const QString& reason, bool abnormal)
{
    if (m_state == State::Ended || m_state == State::Closing)
        return;
    noteEnd(abnormal,
            QStringLiteral("closed by the server with code %1: %2").arg(code).arg(reason));
    if (m_state == State::Handshake) {
        abortWith(m_how);
        return;
    }
    startClosing(CloseFrame(code, reason));
}

void WebSocketConnection::answerHttp(const QByteArray& response)
{
    if (m_state != State::Handshake)
        return;
    noteEnd(false, QStringLiteral("answered a health check"));
    startClosing(response);
}

void WebSocketConnection::scheduleRead()
{
    if (m_readScheduled)
        return;
    m_readScheduled = true;
    QMetaObject::invokeMethod(this, &WebSocketConnection::readInput, Qt::QueuedConnection);
}

void WebSocketConnection::readInput()
{
    m_readScheduled = false;
    if (!m_socket)
        return;
    if (m_state == State::Handshake)
        readHandshake();
    if (m_state == State::Open)
        readFrames();
    if (m_state == State::Closing)
        m_socket->readAll(); // dropped: what follows a close is not read
}

void WebSocketConnection::readHandshake()
{
    const QByteArray bytes = m_socket->read(kMaxHandshakeBytes + 1 - m_head.size());
    m_bytesReceived += bytes.size();
    m_head += bytes;
    const qsizetype end = HandshakeHeadEnd(m_head);
    if (end < 0) {
        if (m_head.size() > kMaxHandshakeBytes) {
            noteEnd(true, QStringLiteral("refused: the handshake is longer than %1 bytes")
                              .arg(kMaxHandshakeBytes));
            startClosing(HttpErrorResponse(431, "Request Header Fields Too Large"));
        }
        return;
    }
    const HandshakeVerdict verdict = ReadUpgradeRequest(m_head.left(end));
    if (verdict.healthCheck) {
        emit healthAsked();
        return;
    }
    if (!verdict.accepted) {
        noteEnd(true, QStringLiteral("refused: ") + QString::fromLatin1(verdict.reason));
        startClosing(verdict.response);
        return;
    }
    // A client may send its first frames right behind the request.
    m_reader.append(m_head.mid(end), now());
    m_head = QByteArray();
    m_state = State::Open;
    m_openedAt = now();
    write(verdict.response);
    armTimer();
}

bool WebSocketConnection::mayRead() const
{
    return m_state == State::Open && m_waiting < m_limits.maxWaitingRequests && m_socket &&
           unsent() < pauseAtUnsent();
}

qint64 WebSocketConnection::now() const
{
    return ServerClock::nowMs();
}

// Each message is held to the time-out from its own first byte, not from the
// first of a stream of them; time while the server did not read is not counted.
qint64 WebSocketConnection::messageDeadline() const
{
    return std::max(m_reader.messageStartedAt(), m_resumedAt) + m_limits.messageTimeout.count();
}

qint64 WebSocketConnection::pauseAtUnsent() const
{
    return std::min(m_limits.pauseReadingAtUnsentBytes, m_limits.maxUnsentBytes / 2);
}

void WebSocketConnection::resumeIfPaused()
{
    if (m_paused && mayRead()) {
        m_paused = false;
        // The client could not go on with its message while it was not read.
        m_resumedAt = now();
        scheduleRead();
    }
}

void WebSocketConnection::readFrames()
{
    while (true) {
        if (!mayRead()) {
            m_paused = m_state == State::Open;
            break;
        }
        if (std::optional<FrameEvent> event = m_reader.next()) {
            handle(std::move(*event));
            continue;
        }
        settleBudget();
        if (m_state != State::Open)
            break;
        const QByteArray chunk = m_socket->read(kReadChunk);
        if (chunk.isEmpty())
            break;
        m_bytesReceived += chunk.size();
        m_reader.append(chunk, now());
    }
    if (m_state == State::Open)
        settleBudget();
    armTimer();
}

void WebSocketConnection::settleBudget()
{
    const qint64 held = m_reader.heldBytes();
    const bool within = m_budget.change(m_budgetShare, held, m_authenticated);
    m_budgetShare = held;
    if (!within) {
        close(closecode::TryAgainLater,
              QStringLiteral("the server holds too many unfinished messages"), true);
    }
}

void WebSocketConnection::handle(FrameEvent event)
{
    switch (event.kind) {
    case FrameEvent::Kind::Text:
        ++m_waiting;
        emit textReceived(event.payload);
        break;
    case FrameEvent::Kind::Binary:
        ++m_waiting;
        emit binaryReceived();
        break;
    case FrameEvent::Kind::Ping:
        write(PongFrame(event.payload));
        break;
    case FrameEvent::Kind::Pong:
        break;
    case FrameEvent::Kind::Close: {
        m_peerClosed = true;
        const bool normal = event.code == closecode::Normal || event.code == closecode::GoingAway ||
                            event.code == closecode::NoStatus;
        noteEnd(!normal,
                QStringLiteral("closed by the client with code %1%2")
                    .arg(event.code)
                    .arg(event.reason.isEmpty() ? QString() : QStringLiteral(": ") + event.reason));
        // The answer repeats the client's code (none when it gave none).
        startClosing(event.code == closecode::NoStatus ? ServerFrame(0x8, {})
                                                       : CloseFrame(event.code, QString()));
        break;
    }
    case FrameEvent::Kind::Error:
        close(event.code, event.reason, true);
        break;
    }
}

bool WebSocketConnection::unreadTooLong()
{
    const qint64 waiting = unsent();
    if (waiting <= m_limits.maxUnsentBytes)
        return false;
    abortWith(QStringLiteral("closed by the server: it does not read its messages (%1 bytes "
                             "unsent)")
                  .arg(waiting));
    return true;
}

void WebSocketConnection::write(const QByteArray& bytes)
{
    if (!m_socket || unreadTooLong())
        return;
    writeChecked(bytes);
}

void WebSocketConnection::writeChecked(const QByteArray& bytes)
{
    const qint64 waiting = unsent();
    m_socket->write(bytes);
    if (waiting == 0) {
        m_lastWriteProgress = now(); // the send time-out counts from here
        armTimer();
    }
}

void WebSocketConnection::startClosing(const QByteArray& lastBytes)
{
    const bool wasOpen = m_state == State::Open || m_state == State::Handshake;
    if (!wasOpen)
        return;
    write(lastBytes);
    if (m_state == State::Ended)
        return;
    m_state = State::Closing;
    m_closingSince = now();
    m_reader = FrameReader(m_limits.maxMessageBytes);
    m_budget.change(m_budgetShare, 0, m_authenticated);
    m_budgetShare = 0;
    armTimer();
    onBytesWritten(); // the socket may have nothing left to send already
}

void WebSocketConnection::onBytesWritten()
{
    if (!m_socket)
        return;
    m_lastWriteProgress = now();
    if (m_state == State::Closing && unsent() == 0 && !m_writeShutDown) {
        m_writeShutDown = true;
        if (m_peerClosed) {
            // The client has said goodbye and sends nothing more: close at once.
            m_socket->disconnectFromHost();
            return;
        }
        if (m_tls) {
            // TLS has no half-close: its close alert ends both directions.
            m_tls->disconnectFromHost();
            return;
        }
        // Half-close, so the client reads our last bytes before its TCP
        // connection ends; closing fully with its bytes unread would reset it.
        ::shutdown(int(m_socket->socketDescriptor()), SHUT_WR);
    }
    if (m_state == State::Open && unsent() < pauseAtUnsent())
        emit answersRead();
    resumeIfPaused();
    armTimer();
}

void WebSocketConnection::onDisconnected()
{
    if (!m_endNoted) {
        QString how = QStringLiteral("dropped without a close frame ") + stage();
        if (!m_socketError.isEmpty())
            how += QStringLiteral(" (") + m_socketError + QLatin1Char(')');
        noteEnd(true, how);
    }
    finish();
}

QString WebSocketConnection::stage() const
{
    if (m_state == State::Handshake)
        return QStringLiteral("during the handshake (%1 bytes received)").arg(m_bytesReceived);
    if (m_reader.midMessage())
        return QStringLiteral("in the middle of a message (%1 bytes of it received)")
            .arg(m_reader.heldBytes());
    return QStringLiteral("between messages");
}

void WebSocketConnection::abortWith(const QString& how)
{
    noteEnd(true, how);
    if (m_socket)
        m_socket->abort();
    finish();
}

void WebSocketConnection::noteEnd(bool abnormal, const QString& how)
{
    // The first cause counts; what follows from it does not replace it.
    if (m_endNoted)
        return;
    m_endNoted = true;
    m_abnormal = abnormal;
    m_how = how;
}

void WebSocketConnection::finish()
{
    if (m_state == State::Ended)
        return;
    m_state = State::Ended;
    m_timer.stop();
    m_budget.change(m_budgetShare, 0, m_authenticated);
    m_budgetShare = 0;
    emit ended(m_abnormal, m_how);
    deleteLater();
}

void WebSocketConnection::armTimer()
{
    if (m_state == State::Ended)
        return;
    qint64 deadline = std::numeric_limits<qint64>::max();
    const auto consider = [&deadline](qint64 at) { deadline = std::min(deadline, at); };
    if (m_state == State::Handshake)
        consider(m_acceptedAt + m_limits.handshakeTimeout.count());
    if (m_state == State::Open && !m_authenticated)
        consider(m_openedAt + m_limits.authTimeout.count());
    if (m_state == State::Open && m_reader.midMessage() && !m_paused)
        consider(messageDeadline());
    if (m_socket && unsent() > 0)
        consider(m_lastWriteProgress + m_limits.sendTimeout.count());
    if (m_state == State::Closing)
        consider(m_closingSince + kCloseWaitMs);
    if (deadline == std::numeric_limits<qint64>::max()) {
        m_timer.stop();
        return;
    }
    m_timer.start(int(std::clamp<qint64>(deadline - now() + 1, 0, 24 * 3600 * 1000)));
}

void WebSocketConnection::onTimer()
{
    const qint64 t = now();
    if (m_state == State::Closing && t >= m_closingSince + kCloseWaitMs) {
        abortWith(m_how);
    } else if (m_state == State::Handshake &&
               t >= m_acceptedAt + m_limits.handshakeTimeout.count()) {
        abortWith(QStringLiteral("closed by the server: no complete handshake in %1 (%2 bytes "
                                 "received)")
                      .arg(Seconds(m_limits.handshakeTimeout))
                      .arg(m_bytesReceived));
    } else if (m_socket && unsent() > 0 &&
               t >= m_lastWriteProgress + m_limits.sendTimeout.count()) {
        abortWith(QStringLiteral("closed by the server: it has read none of its last messages in "
                                 "%1 (%2 bytes unsent)")
                      .arg(Seconds(m_limits.sendTimeout))
                      .arg(unsent()));
    } else if (m_state == State::Open && m_reader.midMessage() && !m_paused &&
               t >= messageDeadline()) {
        close(closecode::PolicyViolated,
              QStringLiteral("a message was not finished in %1 (%2 bytes of it received)")
                  .arg(Seconds(m_limits.messageTimeout))
                  .arg(m_reader.heldBytes()),
              true);
    } else if (m_state == State::Open && !m_authenticated &&
               t >= m_openedAt + m_limits.authTimeout.count()) {
        close(
            closecode::PolicyViolated,
            QStringLiteral("no request with a valid key in %1").arg(Seconds(m_limits.authTimeout)),
            true);
    }
    armTimer();
}

} // namespace dw::server
