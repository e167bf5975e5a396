#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// Reading what a WebSocket client sends after the handshake (RFC 6455,
// section 5), one event at a time, without sockets.
namespace dw::server {

// Close codes the server sends (RFC 6455, section 7.4.1).
namespace closecode {
inline constexpr quint16 Normal = 1000;
inline constexpr quint16 GoingAway = 1001;
inline constexpr quint16 ProtocolError = 1002;
inline constexpr quint16 NoStatus = 1005; // never sent: the peer's close frame had no code
inline constexpr quint16 InvalidText = 1007;
inline constexpr quint16 PolicyViolated = 1008;
inline constexpr quint16 TooBig = 1009;
inline constexpr quint16 TryAgainLater = 1013;
} // namespace closecode

struct FrameEvent
{
    enum class Kind
    {
        Text,   // a whole text message, valid UTF-8, in payload
        Binary, // a whole binary message (its bytes are not kept)
        Ping,   // payload to send back in a pong
        Pong,
        Close, // the peer's close frame: code (NoStatus when absent) and reason
        Error, // the peer broke the protocol: close with code, reason says why
    };
    Kind kind = Kind::Error;
    QByteArray payload;
    quint16 code = 0;
    QString reason;
};

// Feed the received bytes with append() and take events with next() until it
// returns nullopt (more bytes needed). After an Error or Close event the
// reader takes nothing more. Memory stays within the message limit: a frame
// header announcing more is refused before its payload is read, and
// fragments of one message count together.
class FrameReader
{
public:
    explicit FrameReader(qint64 maxMessageBytes);

    // receivedAt: when the bytes arrived, in milliseconds of any clock.
    void append(const QByteArray& bytes, qint64 receivedAt = 0);
    std::optional<FrameEvent> next();

    // When the unfinished message (or control frame) began to arrive: the
    // read that brought its first byte, or the one that finished the message
    // before it. Meaningful while midMessage().
    qint64 messageStartedAt() const { return m_messageStartedAt; }

    // Bytes of an unfinished frame or message held now.
    qint64 heldBytes() const { return m_buffer.size() - m_start + m_message.size(); }
    // True while a frame or a fragmented message has begun and not ended.
    bool midMessage() const { return m_buffer.size() > m_start || m_fragmented; }
    bool finished() const { return m_finished; }

private:
    FrameEvent fail(quint16 code, const QString& reason);
    std::optional<FrameEvent> dataFrame(bool fin, int opcode, QByteArray payload);
    FrameEvent closeFrame(const QByteArray& payload);

    qint64 m_maxMessageBytes;
    QByteArray m_buffer; // received bytes; those before m_start are taken
    qsizetype m_start = 0;
    QByteArray m_message; // fragments of a message without its final frame yet
    bool m_fragmented = false;
    bool m_messageIsText = false;
    bool m_finished = false;
    qint64 m_lastAppendAt = 0;
    qint64 m_messageStartedAt = 0;
};

// True for valid UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF).
bool IsValidUtf8(const QByteArray& bytes);

// A final, unmasked frame as a server sends it.
QByteArray ServerFrame(int opcode, const QByteArray& payload);
QByteArray TextFrame(const QByteArray& utf8);
QByteArray PongFrame(const QByteArray& payload);
// The reason is cut to fit a control frame (123 bytes) on a character boundary.
QByteArray CloseFrame(quint16 code, const QString& reason);

} // namespace dw::server
