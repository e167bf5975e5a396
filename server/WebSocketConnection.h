#pragma once

#include "server/FrameReader.h"
#include "server/ServerLimits.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

class QSslSocket;
class QTcpSocket;

namespace dw::server {

class InputBudget;

// One client's WebSocket connection over its TCP socket: the opening
// handshake, the frames, pings, the close handshake, and every limit one
// client is held to (time-outs, message size, unread answers, reading only
// while its answers are read). It hands whole text messages to its owner and
// ends itself; after ended() it deletes itself.
class WebSocketConnection : public QObject
{
    Q_OBJECT

public:
    // Takes the connected socket over.
    WebSocketConnection(QTcpSocket* socket, const ServerLimits& limits, InputBudget& budget,
                        QObject* parent = nullptr);
    ~WebSocketConnection() override;

    // "address:port" of the client.
    const QString& peer() const { return m_peer; }

    // Sends text messages, together one answer or push; closes the connection
    // instead when too much of what was sent before is still unread.
    void sendTexts(const QList<QByteArray>& messages);
    void sendText(const QByteArray& message) { sendTexts({message}); }
    // Whether answers sent before are read far enough that another may be
    // built: below the unsent bytes at which reading pauses.
    bool mayTakeAnswer(qint64 builtNotSent) const;
    // The bytes of answers that may still be built before that mark; none
    // (zero or less) while reading is paused for unread answers.
    qint64 answerRoom() const { return m_socket ? pauseAtUnsent() - unsent() : 0; }
    // One message it sent has been answered; reading may go on.
    void messageAnswered();
    // A request with a valid key arrived: the connection may stay idle.
    void markAuthenticated();
    // Sends a close frame and ends the connection once the client has it (or
    // after a short wait). Normal closes are not logged by the owner.
    void close(quint16 code, const QString& reason, bool abnormal);
    // Answers a plain HTTP request (a health check) and ends the connection.
    void answerHttp(const QByteArray& response);

signals:
    void textReceived(const QByteArray& text);
    void binaryReceived();
    // A health check arrived in place of the upgrade; answerHttp() answers it.
    void healthAsked();
    // Unsent answers went below the mark of mayTakeAnswer().
    void answersRead();
    // Once, at the end; how says what happened, for the log.
    void ended(bool abnormal, const QString& how);

private:
    enum class State
    {
        Handshake,
        Open,
        Closing, // our close frame or HTTP error is going out; input is dropped
        Ended,
    };

    void scheduleRead();
    void readInput();
    void readHandshake();
    void readFrames();
    void handle(FrameEvent event);
    bool mayRead() const;
    void resumeIfPaused();
    void write(const QByteArray& bytes);
    void writeChecked(const QByteArray& bytes); // after unreadTooLong()
    bool unreadTooLong();
    void startClosing(const QByteArray& lastBytes);
    void onBytesWritten();
    void onDisconnected();
    void abortWith(const QString& how);
    void finish();
    void settleBudget();
    void armTimer();
    void onTimer();
    void noteEnd(bool abnormal, const QString& how);
    QString stage() const;
    qint64 now() const;
    // Bytes handed to the socket that the client has not taken yet.
    qint64 unsent() const;
    qint64 pauseAtUnsent() const;
    qint64 messageDeadline() const;

    QPointer<QTcpSocket> m_socket;
    QPointer<QSslSocket> m_tls; // the same socket when it speaks TLS
    ServerLimits m_limits;
    InputBudget& m_budget;
    QString m_peer;
    State m_state = State::Handshake;
    QByteArray m_head; // the handshake received so far
    FrameReader m_reader;
    qint64 m_budgetShare = 0;
    int m_waiting = 0; // messages handed over and not answered yet
    bool m_authenticated = false;
    bool m_peerClosed = false; // the client sent its close frame
    bool m_readScheduled = false;
    bool m_paused = false; // stopped reading until answers are read or sent
    bool m_writeShutDown = false;
    qint64 m_bytesReceived = 0;

    qint64 m_acceptedAt = 0; // ServerClock time the TCP connection was taken
    qint64 m_openedAt = 0;
    qint64 m_resumedAt = 0; // reading went on after a pause
    qint64 m_lastWriteProgress = 0;
    qint64 m_closingSince = 0;
    QTimer m_timer; // the nearest deadline

    bool m_endNoted = false;
    bool m_abnormal = false;
    QString m_how;
    QString m_socketError;
};

} // namespace dw::server
