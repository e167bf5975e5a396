/*
 * Hands the slot a new owned client: the old client's connections to the slot are cut, and the new
 * one's preview, state and refused-edit signals are re-emitted by the slot.
 */
#include "sync/SyncPort.h"

namespace dw {

void SyncClientSlot::setClient(std::unique_ptr<SyncPort> client)
{
    if (m_client)
        m_client->disconnect(this);
    m_client = std::move(client);
    // A null client leaves the slot forwarding nothing, and no state change is emitted.
    if (!m_client)
        return;
    connect(m_client.get(), &SyncPort::notePreviewChanged, this, &SyncPort::notePreviewChanged);
    connect(m_client.get(), &SyncPort::syncStateChanged, this, &SyncPort::syncStateChanged);
    connect(m_client.get(), &SyncPort::editRefused, this, &SyncPort::editRefused);
    emit syncStateChanged(); // another client, maybe another state
}

} // namespace dw
