#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>
#include <utility>

namespace dw::server {

// The peers whose PROXY protocol header is believed: load balancers that
// name the client they pass on. From any other peer nothing is parsed.
class TrustedProxies
{
public:
    // Adds "ADDRESS" or "ADDRESS/PREFIX" (IPv4 or IPv6); false with a message
    // for the operator for anything else.
    bool add(const QString& text, QString* error);
    bool contains(const QHostAddress& address) const;
    bool isEmpty() const { return m_networks.isEmpty(); }

private:
    QList<std::pair<QHostAddress, int>> m_networks;
};

} // namespace dw::server
