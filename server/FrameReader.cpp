/*
 * Decodes the frames a WebSocket client sends into events, and builds the unmasked frames the
 * server sends back. append adds received bytes to a buffer read from a moving start. next takes
 * one frame at a time, checking its header before waiting for the payload, unmasks it, and hands
 * data frames to dataFrame, which joins fragments and checks UTF-8, and close frames to
 * closeFrame. A failure or a close finishes the reader, after which append and next do nothing.
 */
#include "server/FrameReader.h"

#include <QtEndian>

namespace dw::server {
namespace {

namespace opcode {
constexpr int Continuation = 0x0;
constexpr int Text = 0x1;
constexpr int Binary = 0x2;
constexpr int Close = 0x8;
constexpr int Ping = 0x9;
constexpr int Pong = 0xA;
} // namespace opcode

// Control frames must fit the seven-bit length, with no extended length.
constexpr qsizetype kMaxControlPayload = 125;

// Each byte is XORed with the mask byte at its index modulo 4; byte 5 uses mask[1].
void Unmask(QByteArray& payload, const uchar* mask)
{
    char* data = payload.data();
    for (qsizetype i = 0; i < payload.size(); ++i)
        data[i] = char(uchar(data[i]) ^ mask[i % 4]);
}

// Codes a peer may put in a close frame (RFC 6455, section 7.4).
bool IsSendableCloseCode(quint16 code)
{
    if (code >= 3000 && code <= 4999)
        return true;
    // 1004, 1005 and 1006 are reserved and never appear in a frame; codes in 3000 to 4999 are for
    // libraries and applications.
    return code >= 1000 && code <= 1014 && code != 1004 && code != 1005 && code != 1006;
}

} // namespace

FrameReader::FrameReader(qint64 maxMessageBytes) : m_maxMessageBytes(maxMessageBytes) {}

void FrameReader::append(const QByteArray& bytes, qint64 receivedAt)
{
    // After an error or close, further bytes are ignored.
    if (m_finished)
        return;
    // Only the first non-empty read outside a message starts its clock; empty reads never move it.
    if (!midMessage() && !bytes.isEmpty())
        m_messageStartedAt = receivedAt;
    m_lastAppendAt = receivedAt;
    // Taken frames are dropped here, once per read, not once per frame.
    m_buffer.remove(0, m_start);
    m_start = 0;
    m_buffer.append(bytes);
}

FrameEvent FrameReader::fail(quint16 code, const QString& reason)
{
    // Drops every held byte, so heldBytes becomes 0 and midMessage false.
    m_finished = true;
    m_buffer.clear();
    m_start = 0;
    m_message.clear();
    m_fragmented = false;
    return FrameEvent{FrameEvent::Kind::Error, {}, code, reason};
}

std::optional<FrameEvent> FrameReader::next()
{
    while (!m_finished) {
        const qsizetype available = m_buffer.size() - m_start;
        // Fewer than two bytes hold no complete header yet.
        if (available < 2)
            return std::nullopt;
        const auto* bytes = reinterpret_cast<const uchar*>(m_buffer.constData() + m_start);
        const bool fin = bytes[0] & 0x80;
        const int op = bytes[0] & 0x0F;
        const bool masked = bytes[1] & 0x80;
        // 0 to 125 is the length itself; 126 and 127 announce a 16-bit or 64-bit length after
        // these two bytes.
        const int shortLength = bytes[1] & 0x7F;

        // Everything the first two bytes can tell is checked before waiting for more.
        if (bytes[0] & 0x70)
            return fail(closecode::ProtocolError, QStringLiteral("reserved bits are set"));
        // Opcodes 8 to 15 are control frames; the unknown ones among them are refused next.
        const bool control = op >= opcode::Close;
        if (op != opcode::Continuation && op != opcode::Text && op != opcode::Binary &&
            op != opcode::Close && op != opcode::Ping && op != opcode::Pong)
            return fail(closecode::ProtocolError, QStringLiteral("unknown opcode %1").arg(op));
        if (!masked)
            return fail(closecode::ProtocolError, QStringLiteral("a client frame is not masked"));
        // A control frame announcing 126 or 127 is refused here too, as both exceed 125.
        if (control && (!fin || shortLength > kMaxControlPayload))
            return fail(closecode::ProtocolError,
                        QStringLiteral("a control frame is fragmented or longer than 125 bytes"));
        // Control frames are not checked against m_fragmented, so they may arrive between
        // fragments.
        if (op == opcode::Continuation && !m_fragmented)
            return fail(closecode::ProtocolError,
                        QStringLiteral("a continuation frame without a message to continue"));
        if ((op == opcode::Text || op == opcode::Binary) && m_fragmented)
            return fail(closecode::ProtocolError,
                        QStringLiteral("a new message inside an unfinished one"));

        qsizetype headerSize = 2;
        quint64 length = quint64(shortLength);
        if (shortLength == 126) {
            headerSize += 2;
            if (available < headerSize)
                return std::nullopt;
            length = qFromBigEndian<quint16>(bytes + 2);
            // A 16-bit length below 126 should have used the short form; 100 given here is
            // refused.
            if (length < 126)
                return fail(closecode::ProtocolError,
                            QStringLiteral("the frame length is not in its shortest form"));
        } else if (shortLength == 127) {
            headerSize += 8;
            if (available < headerSize)
                return std::nullopt;
            length = qFromBigEndian<quint64>(bytes + 2);
            // The highest bit of a 64-bit length must be zero.
            if (length >> 63)
                return fail(closecode::ProtocolError,
                            QStringLiteral("the frame length has its highest bit set"));
            // Lengths up to 65535 should have used the 16-bit form.
            if (length <= 0xFFFF)
                return fail(closecode::ProtocolError,
                            QStringLiteral("the frame length is not in its shortest form"));
        }
        // A data frame is refused from its header: its payload is never read.
        if (!control && length > quint64(m_maxMessageBytes - m_message.size()))
            return fail(
                closecode::TooBig,
                QStringLiteral("the message is larger than %1 bytes").arg(m_maxMessageBytes));
        // Every accepted client frame is masked, so the four mask bytes always follow the length.
        headerSize += 4; // the mask
        // A short-form frame of 100 bytes needs 2 + 4 + 100 = 106 bytes before it is taken.
        if (quint64(available) < quint64(headerSize) + length)
            return std::nullopt;

        uchar mask[4];
        std::copy(bytes + headerSize - 4, bytes + headerSize, mask);
        QByteArray payload = m_buffer.mid(m_start + headerSize, qsizetype(length));
        m_start += headerSize + qsizetype(length);
        // Once everything is taken the buffer starts over, so it does not grow across frames.
        if (m_start == m_buffer.size()) {
            m_buffer.clear();
            m_start = 0;
        }
        Unmask(payload, mask);

        std::optional<FrameEvent> event;
        switch (op) {
        case opcode::Ping:
            event = FrameEvent{FrameEvent::Kind::Ping, payload, 0, {}};
            break;
        case opcode::Pong:
            // A pong's payload is not kept.
            event = FrameEvent{FrameEvent::Kind::Pong, {}, 0, {}};
            break;
        case opcode::Close:
            // A close finishes the reader, so the message-start update below is skipped.
            return closeFrame(payload);
        default:
            event = dataFrame(fin, op, std::move(payload));
        }
        // Outside a fragmented message the next one begins here. Its first
        // byte came no earlier than the read that completed this frame, which
        // is the last one: frames are taken before more bytes are appended.
        if (!m_fragmented)
            m_messageStartedAt = m_lastAppendAt;
        // A non-final fragment yields nothing, so the loop goes on to the next frame.
        if (event)
            return event;
    }
    return std::nullopt;
}

std::optional<FrameEvent> FrameReader::dataFrame(bool fin, int op, QByteArray payload)
{
    // A continuation keeps the type its first frame set.
    if (op != opcode::Continuation) {
        m_messageIsText = op == opcode::Text;
        m_message.clear();
    }
    // The size check in next counts m_message, so fragments together stay within the limit.
    if (!fin) {
        m_fragmented = true;
        m_message.append(payload);
        return std::nullopt; // wait for the final fragment
    }
    if (m_fragmented) {
        m_message.append(payload);
        // Takes the whole message out and leaves m_message empty for the next one.
        payload = std::exchange(m_message, QByteArray());
        m_fragmented = false;
    }
    // A binary message's bytes are neither kept nor checked.
    if (!m_messageIsText)
        return FrameEvent{FrameEvent::Kind::Binary, {}, 0, {}};
    // Checked on the whole message, since one character may span fragments.
    if (!IsValidUtf8(payload))
        return fail(closecode::InvalidText, QStringLiteral("a text message is not valid UTF-8"));
    return FrameEvent{FrameEvent::Kind::Text, std::move(payload), 0, {}};
}

FrameEvent FrameReader::closeFrame(const QByteArray& payload)
{
    // One byte cannot hold a two-byte code.
    if (payload.size() == 1)
        return fail(closecode::ProtocolError, QStringLiteral("a close frame of one byte"));
    // An empty payload gives NoStatus and an empty reason.
    FrameEvent event{FrameEvent::Kind::Close, {}, closecode::NoStatus, {}};
    if (payload.size() >= 2) {
        event.code = qFromBigEndian<quint16>(payload.constData());
        if (!IsSendableCloseCode(event.code))
            return fail(closecode::ProtocolError,
                        QStringLiteral("close code %1 is not allowed").arg(event.code));
        const QByteArray reason = payload.mid(2);
        if (!IsValidUtf8(reason))
            return fail(closecode::InvalidText,
                        QStringLiteral("the close reason is not valid UTF-8"));
        event.reason = QString::fromUtf8(reason);
    }
    // Bytes after the close are dropped along with any unfinished message.
    m_finished = true;
    m_buffer.clear();
    m_start = 0;
    m_message.clear();
    return event;
}

// Walks the bytes one character at a time, checking the lead byte and bounding the second.
bool IsValidUtf8(const QByteArray& bytes)
{
    const auto* s = reinterpret_cast<const uchar*>(bytes.constData());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        const uchar c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int more = 0;
        // Only the second byte gets narrower bounds; later ones need just the 10xxxxxx form.
        uint low = 0x80; // the smallest allowed second byte
        uint high = 0xBF;
        // C0 and C1 could only start overlong forms, and F5 to FF no valid character, so they fall
        // to the else branch.
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            // E0 80 80 is refused as overlong, and ED A0 80, a surrogate, by the upper bound.
            if (c == 0xE0)
                low = 0xA0; // no overlong forms
            else if (c == 0xED)
                high = 0x9F; // no surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            if (c == 0xF0)
                low = 0x90;
            else if (c == 0xF4)
                high = 0x8F; // nothing past U+10FFFF
        } else {
            return false;
        }
        // A sequence cut short by the end is refused; a lone C3 gives 0 + 1 >= 1.
        if (i + more >= n)
            return false;
        if (s[i + 1] < low || s[i + 1] > high)
            return false;
        for (int k = 2; k <= more; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                return false;
        }
        i += more + 1;
    }
    return true;
}

// Sets FIN and the opcode, never the mask bit, and writes the length in its shortest form. A
// 300-byte payload gets 126 and then 01 2C.
QByteArray ServerFrame(int op, const QByteArray& payload)
{
    QByteArray frame;
    const qsizetype size = payload.size();
    // Ten bytes cover the longest header, two plus an eight-byte length.
    frame.reserve(size + 10);
    frame.append(char(0x80 | (op & 0x0F)));
    if (size <= 125) {
        frame.append(char(size));
    } else if (size <= 0xFFFF) {
        frame.append(char(126));
        uchar length[2];
        qToBigEndian<quint16>(quint16(size), length);
        frame.append(reinterpret_cast<const char*>(length), 2);
    } else {
        frame.append(char(127));
        uchar length[8];
        qToBigEndian<quint64>(quint64(size), length);
        frame.append(reinterpret_cast<const char*>(length), 8);
    }
    frame.append(payload);
    return frame;
}

QByteArray TextFrame(const QByteArray& utf8)
{
    return ServerFrame(opcode::Text, utf8);
}

QByteArray PongFrame(const QByteArray& payload)
{
    return ServerFrame(opcode::Pong, payload);
}

QByteArray CloseFrame(quint16 code, const QString& reason)
{
    // The payload starts with the code in big-endian.
    QByteArray payload(2, Qt::Uninitialized);
    qToBigEndian<quint16>(code, payload.data());
    QString text = reason;
    // Re-encodes after each cut until the reason fits 123 bytes. A trailing low surrogate is
    // chopped with its high one, so no pair is split.
    while (text.toUtf8().size() > kMaxControlPayload - 2)
        text.chop(text.size() >= 2 && text.at(text.size() - 1).isLowSurrogate() ? 2 : 1);
    payload.append(text.toUtf8());
    return ServerFrame(opcode::Close, payload);
}

} // namespace dw::server
