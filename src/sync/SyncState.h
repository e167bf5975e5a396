#pragma once

namespace dw {

// What the user is told about the sync connection.
enum class SyncState
{
    Connected,  // connected, and the server has not refused the account key
    Offline,    // no connection (SyncSocket::offlineSince tells since when)
    KeyRefused, // connected, but the server refuses the account key (STATUS 3)
    // No connection is tried until the settings change: the SyncServer
    // setting is not an address the key may be sent to.
    AddressRefused,
    // The authority file of the SyncCaFile setting cannot be read or holds no
    // certificate; tried again after the longest wait or a settings change.
    AuthorityFileRefused,
    // The server's certificate was not accepted (no trusted authority, wrong
    // name, expired); tried again after the longest wait or a settings change.
    CertificateRefused,
};

} // namespace dw
