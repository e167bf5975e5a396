/*
 * Holds the networks whose peers' PROXY headers are believed and tests addresses against them. add
 * validates the address with inet_pton, which also tells IPv4 from IPv6, then checks the prefix
 * and stores an IPv4-mapped network as plain IPv4. contains maps each peer the same way, so a peer
 * seen through a dual-stack socket meets IPv4 networks.
 */
#include "server/TrustedProxies.h"

#include <arpa/inet.h>

namespace dw::server {
namespace {

// An IPv4-mapped IPv6 address (how a dual-stack socket shows an IPv4 peer)
// as the IPv4 address it is, so that both forms meet the same networks.
QHostAddress Plain(const QHostAddress& address)
{
    bool isIpv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIpv4);
    return isIpv4 ? QHostAddress(ipv4) : address;
}

} // namespace

bool TrustedProxies::add(const QString& text, QString* error)
{
    const qsizetype slash = text.indexOf(QLatin1Char('/'));
    const QByteArray address = (slash < 0 ? text : text.left(slash)).toLatin1();
    unsigned char bytes[16];
    // inet_pton accepts only a bare numeric address, and its result decides the family and so the
    // prefix limit.
    const bool isIpv4 = ::inet_pton(AF_INET, address.constData(), bytes) == 1;
    if (!isIpv4 && ::inet_pton(AF_INET6, address.constData(), bytes) != 1) {
        *error = QStringLiteral("--trusted-proxy needs an IPv4 or IPv6 address, optionally with "
                                "/PREFIX, not \"%1\"")
                     .arg(text);
        return false;
    }
    const int bits = isIpv4 ? 32 : 128;
    int prefix = bits;
    if (slash >= 0) {
        const QString digits = text.mid(slash + 1);
        // Only one to three decimal digits are allowed, so signs that toInt would take are
        // refused; "/024" gives 24.
        bool ok = !digits.isEmpty() && digits.size() <= 3;
        for (const QChar c : digits)
            ok = ok && c >= QLatin1Char('0') && c <= QLatin1Char('9');
        prefix = ok ? digits.toInt() : -1;
        if (prefix < 0 || prefix > bits) {
            *error = QStringLiteral("--trusted-proxy needs a prefix length from 0 to %1 after "
                                    "the address, not \"%2\"")
                         .arg(bits)
                         .arg(text);
            return false;
        }
    }
    QHostAddress network = QHostAddress(QString::fromLatin1(address));
    // A mapped IPv4 network is kept as the IPv4 network it is.
    if (!isIpv4 && prefix >= 96 && Plain(network).protocol() == QAbstractSocket::IPv4Protocol) {
        network = Plain(network);
        prefix -= 96;
    }
    m_networks.append({network, prefix});
    return true;
}

bool TrustedProxies::contains(const QHostAddress& address) const
{
    const QHostAddress plain = Plain(address);
    for (const auto& network : m_networks) {
        if (plain.isInSubnet(network))
            return true;
    }
    return false;
}

} // namespace dw::server
