#pragma once

#include <QtGlobal>
#include <chrono>

namespace dw::server {

// What one client, or all of them together, may hold of the server. Every
// value has a command-line option (ServerOptions) but the internal ones.
struct ServerLimits
{
    // Larger messages close their connection with 1009.
    qint64 maxMessageBytes = 1024 * 1024;
    // Answers a client has not read: past this the connection is closed.
    qint64 maxUnsentBytes = 16 * 1024 * 1024;
    // Unfinished messages of all connections together: the connection that
    // goes past it is closed with 1013 (try again later).
    qint64 maxBufferedInputBytes = 64 * 1024 * 1024;
    // The part of it that connections without a valid key may hold together,
    // so that they cannot keep keyed writes out.
    qint64 keylessBufferedInputBytes() const { return maxBufferedInputBytes / 4; }
    int maxConnections = 2000;
    int maxConnectionsPerAddress = 100;

    // From the TCP connection to a complete upgrade request.
    std::chrono::milliseconds handshakeTimeout{10'000};
    // From the first byte of a message to its last.
    std::chrono::milliseconds messageTimeout{30'000};
    // From the handshake to the first request with a valid key.
    std::chrono::milliseconds authTimeout{60'000};
    // Unsent answers that do not move for this long close the connection.
    std::chrono::milliseconds sendTimeout{60'000};

    // Internal: a connection is not read while this much is unsent (never
    // more than half of maxUnsentBytes) or while this many of its requests
    // wait for their answers, so a client that floods without reading stops
    // its own requests instead of the server's memory and other clients.
    qint64 pauseReadingAtUnsentBytes = 1024 * 1024;
    int maxWaitingRequests = 16;

    // Lines about single connections (abnormal ends, refusals): at most this
    // many per window; the rest are counted in one line.
    int logLinesPerWindow = 30;
    std::chrono::milliseconds logWindow{60'000};
};

} // namespace dw::server
