#pragma once

namespace dw {

// What the user is told about the sync connection.
enum class SyncState
{
    Connected,  // connected, and the server has not refused the account key
    Offline,    // no connection (SyncSocket::offlineSince tells since when)
    KeyRefused, // connected, but the server refuses the account key (STATUS 3)
};

} // namespace dw
