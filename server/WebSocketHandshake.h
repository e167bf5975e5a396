#pragma once

#include <QByteArray>

// The server side of the WebSocket opening handshake (RFC 6455, section 4.2):
// reading the client's HTTP upgrade request and writing the answer.
namespace dw::server {

// Longest request head read from a client; the planner's is about 300 bytes.
inline constexpr qsizetype kMaxHandshakeBytes = 8 * 1024;

// Where a request head ends (the index after its empty line), -1 while it is
// incomplete. Looks only at the first kMaxHandshakeBytes bytes.
qsizetype HandshakeHeadEnd(const QByteArray& received);

struct HandshakeVerdict
{
    bool accepted = false;
    // A plain GET of /health (HTTP/1.0 or newer, no upgrade): the owner, who
    // knows the server's state, answers it; response and reason are empty.
    bool healthCheck = false;
    QByteArray response; // what to send: 101 with the accept value, or an HTTP error
    QByteArray reason;   // why it was refused, for the log; empty when accepted
};

// Checks one complete request head (without anything after the empty line).
// Only what RFC 6455 requires is checked: GET, HTTP/1.1 or newer, one Host
// header, "Upgrade: websocket", a Connection header with "Upgrade", a
// Sec-WebSocket-Key of 16 bytes and Sec-WebSocket-Version 13; a request that
// announces a body (Content-Length other than 0, Transfer-Encoding) is
// refused, since what follows the head is read as frames. The Host value,
// Origin, extensions and sub-protocols are not looked at; no extension or
// sub-protocol is agreed. A GET of /health without an upgrade is told apart
// for load balancers, whose checks may be HTTP/1.0 without a Host header.
HandshakeVerdict ReadUpgradeRequest(const QByteArray& head);

// The Sec-WebSocket-Accept value for a Sec-WebSocket-Key.
QByteArray WebSocketAccept(const QByteArray& key);

// A short HTTP error answer that closes the connection.
QByteArray HttpErrorResponse(int status, const QByteArray& reasonPhrase,
                             const QByteArray& extraHeaders = {});

// An HTTP answer with a JSON body that closes the connection and is not cached.
QByteArray HttpJsonResponse(int status, const QByteArray& reasonPhrase, const QByteArray& body);

} // namespace dw::server
