/*
 * Parses the PROXY header from the bytes a connection has received so far, giving NeedMore,
 * Invalid or Done. ReadProxyHeader picks the parser by the first byte: 'P' for the text line of
 * version 1, CR for the binary signature of version 2. Both first check with BeginsAlike that the
 * bytes agree with their fixed start as far as both go, so a partial start waits instead of being
 * refused. No state is kept, so the caller passes the whole prefix again on each call.
 */
#include "server/ProxyProtocol.h"

#include <QList>
#include <QtEndian>
#include <arpa/inet.h>
#include <cstring>

namespace dw::server {
namespace {

const QByteArray kLineStart = QByteArrayLiteral("PROXY ");
// The length is given because the signature holds a NUL byte, which would end a C string.
const QByteArray kBinarySignature = QByteArray("\r\n\r\n\0\r\nQUIT\n", 12);

// The v2 block's address part by family: two addresses and two ports.
constexpr qsizetype kInetBlock = 4 + 4 + 2 + 2;
constexpr qsizetype kInet6Block = 16 + 16 + 2 + 2;
constexpr qsizetype kUnixBlock = 108 + 108;

ProxyHeader Invalid(const QString& why)
{
    ProxyHeader header;
    header.status = ProxyHeader::Status::Invalid;
    header.error = why;
    return header;
}

ProxyHeader Done(qsizetype size, std::optional<QHostAddress> client = std::nullopt,
                 quint16 port = 0)
{
    ProxyHeader header;
    header.status = ProxyHeader::Status::Done;
    header.size = size;
    header.client = std::move(client);
    header.clientPort = port;
    return header;
}

// Whether the shorter of the two begins the longer.
bool BeginsAlike(const QByteArray& received, const QByteArray& start)
{
    // Comparing only the shorter length lets "PRO" pass as a possible start, while "PROXX" fails
    // at its fifth byte.
    const qsizetype n = std::min(received.size(), start.size());
    return std::memcmp(received.constData(), start.constData(), size_t(n)) == 0;
}

// A port in decimal as the text form writes it: 0 to 65535, no sign, no
// leading zero.
std::optional<quint16> ReadPort(const QByteArray& text)
{
    // Five digits still allow 99999, so the range is checked after the digits: "65536" and "080"
    // are refused, "0" is taken.
    if (text.isEmpty() || text.size() > 5 || (text.size() > 1 && text[0] == '0'))
        return std::nullopt;
    quint32 value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + quint32(c - '0');
    }
    if (value > 65535)
        return std::nullopt;
    return quint16(value);
}

// An address in the strict text form of its family (dotted quad for IPv4).
std::optional<QHostAddress> ReadAddress(const QByteArray& text, int family)
{
    unsigned char bytes[16];
    // inet_pton reads a NUL-terminated string, which constData gives, and accepts only the strict
    // form, so "192.168.1" fails for AF_INET.
    if (::inet_pton(family, text.constData(), bytes) != 1)
        return std::nullopt;
    // The IPv4 bytes are in network order; qFromBigEndian makes the host-order number this
    // QHostAddress constructor takes.
    if (family == AF_INET)
        return QHostAddress(qFromBigEndian<quint32>(bytes));
    return QHostAddress(bytes);
}

ProxyHeader ReadLine(const QByteArray& received)
{
    if (!BeginsAlike(received, kLineStart))
        return Invalid(QStringLiteral("the data does not begin with a PROXY header"));
    // Only the first 107 bytes are searched. With no line feed there, the result is NeedMore while
    // fewer have arrived and too long once they have.
    const qsizetype lineFeed = received.left(kMaxProxyLineBytes).indexOf('\n');
    if (lineFeed < 0) {
        if (received.size() >= kMaxProxyLineBytes)
            return Invalid(
                QStringLiteral("the PROXY line is longer than %1 bytes").arg(kMaxProxyLineBytes));
        return {};
    }
    if (lineFeed == 0 || received[lineFeed - 1] != '\r')
        return Invalid(QStringLiteral("the PROXY line does not end with CR LF"));
    const QByteArray line = received.left(lineFeed - 1);
    for (const char c : line) {
        if (c < 0x20 || c > 0x7E)
            return Invalid(QStringLiteral("the PROXY line holds a control character"));
    }
    const qsizetype size = lineFeed + 1;
    // After UNKNOWN anything may follow, and none of it is to be read.
    if (line == "PROXY UNKNOWN" || line.startsWith("PROXY UNKNOWN "))
        return Done(size);

    // A double space gives an empty word and so a count other than six. The destination address
    // and port are checked, but only the source is returned.
    const QList<QByteArray> words = line.split(' ');
    if (words.size() != 6)
        return Invalid(QStringLiteral("the PROXY line is not \"PROXY <TCP4|TCP6> <source> "
                                      "<destination> <source port> <destination port>\""));
    int family = 0;
    if (words[1] == "TCP4")
        family = AF_INET;
    else if (words[1] == "TCP6")
        family = AF_INET6;
    else
        return Invalid(QStringLiteral("the PROXY line names no known protocol"));
    const std::optional<QHostAddress> source = ReadAddress(words[2], family);
    if (!source || !ReadAddress(words[3], family))
        return Invalid(QStringLiteral("an address of the PROXY line is not a %1 address")
                           .arg(QString::fromLatin1(words[1])));
    const std::optional<quint16> sourcePort = ReadPort(words[4]);
    if (!sourcePort || !ReadPort(words[5]))
        return Invalid(QStringLiteral("a port of the PROXY line is not a number from 0 to 65535"));
    return Done(size, source, *sourcePort);
}

ProxyHeader ReadBinary(const QByteArray& received)
{
    if (!BeginsAlike(received, kBinarySignature))
        return Invalid(QStringLiteral("the data does not begin with a PROXY header"));
    if (received.size() < 16)
        return {};
    const auto* bytes = reinterpret_cast<const uchar*>(received.constData());
    // Byte 12 holds the version (high nibble) and the command (0 LOCAL, 1 PROXY). Byte 13 holds
    // the family (0 unspecified, 1 IPv4, 2 IPv6, 3 Unix) and the transport (0 unspecified, 1
    // stream, 2 datagram).
    if (bytes[12] >> 4 != 2)
        return Invalid(QStringLiteral("the binary PROXY header is not of version 2"));
    const int command = bytes[12] & 0x0F;
    if (command > 1)
        return Invalid(QStringLiteral("the binary PROXY header names an unknown command"));
    const int family = bytes[13] >> 4;
    const int transport = bytes[13] & 0x0F;
    if (family > 3 || transport > 2)
        return Invalid(QStringLiteral("the binary PROXY header names an unknown address family"));
    // The length is checked before waiting for the block, so an oversized one is refused at once
    // instead of waiting for bytes that will never be taken.
    const qsizetype blockSize = qFromBigEndian<quint16>(bytes + 14);
    if (blockSize > kMaxProxyBlockBytes)
        return Invalid(QStringLiteral("the binary PROXY header announces %1 bytes, more than %2")
                           .arg(blockSize)
                           .arg(kMaxProxyBlockBytes));
    if (received.size() < 16 + blockSize)
        return {};
    // Example: TCP over IPv4 with no TLVs announces 12 bytes, so size is 28.
    const qsizetype size = 16 + blockSize;
    // LOCAL: the proxy's own connection (a health check); an unspecified
    // family: the proxy does not know the client. Either way the block is
    // skipped unread and the connection's peer stands.
    if (command == 0 || family == 0)
        return Done(size);
    if (transport != 1)
        return Invalid(QStringLiteral("the binary PROXY header names no TCP connection"));
    const qsizetype addresses = family == 1 ? kInetBlock : family == 2 ? kInet6Block : kUnixBlock;
    if (blockSize < addresses)
        return Invalid(QStringLiteral("the binary PROXY header is shorter than its addresses"));
    // What follows the addresses is a list of TLVs (type, length, value)
    // that must fill the block exactly.
    for (qsizetype at = 16 + addresses; at < size;) {
        if (size - at < 3)
            return Invalid(QStringLiteral("a TLV of the binary PROXY header is cut short"));
        // Each TLV is a type byte and a two-byte big-endian length, then its value; a TLV of
        // length 5 at 28 moves at to 36. Landing past size means the last one overruns the block.
        at += 3 + qFromBigEndian<quint16>(bytes + at + 1);
        if (at > size)
            return Invalid(QStringLiteral("a TLV of the binary PROXY header is cut short"));
    }
    const uchar* block = bytes + 16;
    // The source address comes first, then the destination, then the source port, so the port is
    // at offset 8 for IPv4 and 32 for IPv6.
    if (family == 1)
        return Done(size, QHostAddress(qFromBigEndian<quint32>(block)),
                    qFromBigEndian<quint16>(block + 8));
    if (family == 2)
        return Done(size, QHostAddress(block), qFromBigEndian<quint16>(block + 32));
    return Done(size); // a Unix socket names no address of ours
}

} // namespace

ProxyHeader ReadProxyHeader(const QByteArray& received)
{
    // Nothing received gives NeedMore, the default status.
    if (received.isEmpty())
        return {};
    if (received[0] == kLineStart[0])
        return ReadLine(received);
    if (received[0] == kBinarySignature[0])
        return ReadBinary(received);
    return Invalid(QStringLiteral("the data does not begin with a PROXY header"));
}

} // namespace dw::server
