#pragma once

#include "sync/SyncPort.h"

#include <memory>

namespace dw {

// Where the pages find the sync client. The pages are made at start-up and
// the client later (after the first-run dialog may have given the key), so
// the pages hold this and ask it for the client at each request. Until a
// client is plugged in it hands out a disconnected one.
class SyncClientHolder
{
public:
    SyncPort& client() const { return m_client ? *m_client : m_none; }
    // Plugs in the client once start-up has made it; the holder owns it.
    void setClient(std::unique_ptr<SyncPort> client) { m_client = std::move(client); }

private:
    std::unique_ptr<SyncPort> m_client;
    mutable DisconnectedSyncPort m_none;
};

} // namespace dw
