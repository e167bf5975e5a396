#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <optional>

// The PROXY protocol (versions 1 and 2) that a TCP load balancer such as
// HAProxy puts before a connection's own bytes to name the client it passes
// on. Only a parser: bytes in, a verdict out; nothing here trusts anybody.
namespace dw::server {

// A version 1 header is one text line of at most 107 bytes, CR LF included.
inline constexpr qsizetype kMaxProxyLineBytes = 107;
// A version 2 header is 16 bytes and the block they announce; a longer block
// than this (addresses and TLVs) is refused.
inline constexpr qsizetype kMaxProxyBlockBytes = 1024;
inline constexpr qsizetype kMaxProxyHeaderBytes = 16 + kMaxProxyBlockBytes;

struct ProxyHeader
{
    enum class Status
    {
        // Not complete yet; every byte received so far belongs to the header.
        NeedMore,
        Invalid,
        Done,
    };
    Status status = Status::NeedMore;
    // With Done: the client the proxy names, or nothing when the header names
    // none (v1 "UNKNOWN", v2 LOCAL, or an address family other than IPv4 and
    // IPv6), so that the connection's own peer stands.
    std::optional<QHostAddress> client;
    quint16 clientPort = 0;
    // With Done: how many bytes the header took; what follows is the client's.
    qsizetype size = 0;
    // With Invalid: why, for the log.
    QString error;
};

// Reads the header at the start of what a connection has received so far.
ProxyHeader ReadProxyHeader(const QByteArray& received);

} // namespace dw::server
