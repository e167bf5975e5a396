// What comes before the WebSocket protocol: the PROXY protocol header of a
// trusted load balancer (parsed, and used for the connection limits and the
// log, with raw sockets and with the real HAProxy in front of the server in
// the test process) and the health check load balancers ask for.
#include "HaproxyProcess.h"
#include "ServerTestSupport.h"
#include "server/ProxyProtocol.h"
#include "server/ServerOptions.h"
#include "server/TrustedProxies.h"
#include "server/WebSocketHandshake.h"
#include "sync/WireRequests.h"

#include <QTcpSocket>
#include <QTest>
#include <QtEndian>
#include <arpa/inet.h>

using namespace dw;
using namespace dw::test;
using namespace dw::server;
using namespace std::chrono_literals;
namespace wire = dw::wire;

namespace {

// Milliseconds HttpExchange waits for the connection and then for the server to close it.
constexpr int kWaitMs = 10000;

// A PROXY v2 header: the 12-byte signature, the version/command byte, the family/transport byte,
// then the block's length as a big-endian 16-bit number. V2(0x20, 0x00, {}) gives 16 bytes ending
// in two zero bytes.
QByteArray V2(quint8 versionAndCommand, quint8 familyAndTransport, const QByteArray& block)
{
    // The length is passed explicitly because the signature holds a NUL byte, which would end the
    // literal if it were read as a C string.
    QByteArray header("\r\n\r\n\0\r\nQUIT\n", 12);
    header.append(char(versionAndCommand));
    header.append(char(familyAndTransport));
    uchar size[2];
    qToBigEndian<quint16>(quint16(block.size()), size);
    header.append(reinterpret_cast<const char*>(size), 2);
    return header + block;
}

// Two bytes, most significant first: 3000 becomes 0x0B 0xB8.
QByteArray Port(quint16 port)
{
    uchar bytes[2];
    qToBigEndian<quint16>(port, bytes);
    return QByteArray(reinterpret_cast<const char*>(bytes), 2);
}

QByteArray Address(int family, const char* text)
{
    uchar bytes[16];
    // inet_pton fills 4 bytes for AF_INET and 16 for AF_INET6; only that many are taken from the
    // 16-byte buffer.
    const int size = family == AF_INET ? 4 : 16;
    // A mistyped address in the test data stops the whole run instead of sending a malformed
    // header.
    if (::inet_pton(family, text, bytes) != 1)
        qFatal("not an address: %s", text);
    return QByteArray(reinterpret_cast<const char*>(bytes), size);
}

// The address block of a v2 header: source, destination, their ports.
QByteArray Inet(const char* source, quint16 sourcePort)
{
    return Address(AF_INET, source) + Address(AF_INET, "198.51.100.1") + Port(sourcePort) +
           Port(3000);
}

QByteArray Inet6(const char* source, quint16 sourcePort)
{
    // The IPv6 block is 36 bytes: two 16-byte addresses and two ports.
    return Address(AF_INET6, source) + Address(AF_INET6, "2001:db8::2") + Port(sourcePort) +
           Port(3000);
}

QByteArray Tlv(quint8 type, const QByteArray& value)
{
    // Type byte, then the value's length as 16 bits, reusing Port for the big-endian encoding;
    // Tlv(0x04, {}) is three bytes.
    return QByteArray(1, char(type)) + Port(quint16(value.size())) + value;
}

// v2 command PROXY over TCP (0x21 0x11 for IPv4, 0x21 0x21 for IPv6), and LOCAL.
QByteArray ProxyV2Inet(const char* client, quint16 port)
{
    return V2(0x21, 0x11, Inet(client, port));
}
QByteArray ProxyV2Inet6(const char* client, quint16 port)
{
    return V2(0x21, 0x21, Inet6(client, port));
}
// LOCAL: command 0 with an empty block, 16 bytes in all.
const QByteArray kLocal = V2(0x20, 0x00, {});

QByteArray ProxyV1(const char* client, quint16 port)
{
    // A v1 line with the same fixed destination as the v2 blocks, ended by CRLF.
    return QStringLiteral("PROXY TCP4 %1 198.51.100.1 %2 3000\r\n")
        .arg(QLatin1String(client))
        .arg(port)
        .toLatin1();
}

// A network the parser refuses stops the run, so each case starts from the list it names.
TrustedProxies Trusting(const QStringList& networks)
{
    TrustedProxies proxies;
    for (const QString& network : networks) {
        QString error;
        if (!proxies.add(network, &error))
            qFatal("%s", qPrintable(error));
    }
    return proxies;
}

// A raw client on the given address that sends `header` and the upgrade
// request in one write, as a proxy passes on a client's first bytes; the
// HTTP status of the answer (0 when the connection ends without one).
int UpgradeBehind(RawClient& client, quint16 port, const QByteArray& header)
{
    // Header and upgrade go out in one write, so the server finds the HTTP request in the same
    // bytes right after the header. A failed write gives 0, as a connection closed without an
    // answer does.
    if (!client.write(header + RawClient::upgradeRequest(port)))
        return 0;
    return client.readHttpStatus();
}

// An HTTP request on a new connection from `from` and the whole answer, read
// until the server closes; the event loop runs meanwhile.
QByteArray HttpExchange(quint16 port, const QByteArray& request, const char* from = "127.0.0.1")
{
    QTcpSocket socket;
    // Binding a loopback address before connecting makes the server see that address as the peer,
    // so each exchange can be counted under an address of its own.
    socket.bind(QHostAddress(QString::fromLatin1(from)));
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; },
                         kWaitMs))
        return {};
    socket.write(request);
    QByteArray answer;
    // The result is ignored: on timeout the answer holds whatever arrived, and the final readAll
    // takes what was left in the buffer.
    static_cast<void>(QTest::qWaitFor(
        [&] {
            answer += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        },
        kWaitMs));
    return answer + socket.readAll();
}

QByteArray Body(const QByteArray& answer)
{
    // Everything after the first blank line; empty when no header end arrived.
    const qsizetype end = answer.indexOf("\r\n\r\n");
    return end < 0 ? QByteArray() : answer.mid(end + 4);
}

// HTTP/1.0 with no Host header.
const QByteArray kHealthCheck = "GET /health HTTP/1.0\r\n\r\n";

} // namespace

class TestServerFront : public QObject
{
    Q_OBJECT

private slots:
    void proxyHeaders_data();
    void proxyHeaders();
    void cutProxyHeadersNeedMore_data();
    void cutProxyHeadersNeedMore();
    void trustedProxyOption_data();
    void trustedProxyOption();
    void trustedProxyNetworks_data();
    void trustedProxyNetworks();
    void healthRequestsAreToldApart_data();
    void healthRequestsAreToldApart();

    void proxiedClientsAreLimitedByTheirOwnAddress();
    void badProxyHeadersCloseTheConnection_data();
    void badProxyHeadersCloseTheConnection();
    void proxyHeaderFromAnUntrustedPeerIsABadRequest_data();
    void proxyHeaderFromAnUntrustedPeerIsABadRequest();
    void unnamedClientsKeepTheProxysAddress();
    void healthAnswersFromTheProbe();
    void clientsBehindHaproxy_data();
    void clientsBehindHaproxy();
    void haproxyChecksFollowTheHealth();
};

void TestServerFront::proxyHeaders_data()
{
    QTest::addColumn<QByteArray>("received");
    QTest::addColumn<int>("status"); // ProxyHeader::Status
    QTest::addColumn<QString>("client");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("size");

    // The enum values are stored as int so they fit a plain data column.
    constexpr int more = int(ProxyHeader::Status::NeedMore);
    constexpr int invalid = int(ProxyHeader::Status::Invalid);
    constexpr int done = int(ProxyHeader::Status::Done);
    const QByteArray after = "GET / HTTP/1.1\r\n";
    // The row's name is the line without its CRLF. The expected size is the line's own length, so
    // the parser must stop at the CRLF and leave the following request unread.
    const auto line = [&](const char* text, const char* client, int port) {
        const QByteArray header(text);
        QTest::newRow(header.chopped(2).constData())
            << header + after << done << QString::fromLatin1(client) << port << int(header.size());
    };
    // Invalid rows have no client, port or size to check; the test only requires a non-empty error
    // for them.
    const auto bad = [&](const char* name, const QByteArray& received) {
        QTest::newRow(name) << received << invalid << QString() << 0 << 0;
    };
    const auto binary = [&](const char* name, const QByteArray& header, const char* client,
                            int port) {
        QTest::newRow(name) << header + after << done << QString::fromLatin1(client) << port
                            << int(header.size());
    };

    // An empty buffer is neither whole nor wrong yet.
    QTest::newRow("nothing yet") << QByteArray() << more << QString() << 0 << 0;
    line("PROXY TCP4 192.0.2.10 198.51.100.1 56324 3000\r\n", "192.0.2.10", 56324);
    line("PROXY TCP6 2001:db8::1 2001:db8::2 65535 3000\r\n", "2001:db8::1", 65535);
    // Port 0 is accepted, and an IPv4-mapped source keeps its mapped form in the client's text.
    line("PROXY TCP6 ::ffff:192.0.2.7 ::1 0 3000\r\n", "::ffff:192.0.2.7", 0);
    // UNKNOWN names no client, but its size still covers the whole line.
    line("PROXY UNKNOWN\r\n", "", 0);
    line("PROXY UNKNOWN 2001:db8::1 2001:db8::2 1 2\r\n", "", 0);
    // The longest line the protocol allows: 107 bytes.
    const QByteArray longest = "PROXY UNKNOWN ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff "
                               "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff 65535 65535\r\n";
    // 14 bytes of "PROXY UNKNOWN ", two 39-byte addresses and their spaces, two 5-digit ports and
    // CRLF: 14 + 39 + 1 + 39 + 1 + 5 + 1 + 5 + 2 = 107.
    QCOMPARE(longest.size(), kMaxProxyLineBytes);
    QTest::newRow("v1 of 107 bytes") << longest + after << done << QString() << 0 << 107;
    bad("v1 of 108 bytes", QByteArray(longest).insert(6, ' '));
    // 114 bytes with no CRLF: once more than 107 bytes are in, the line is refused instead of
    // waited for.
    bad("v1 without a line end in 107 bytes", "PROXY UNKNOWN " + QByteArray(100, 'a'));
    bad("v1 ending in LF only", "PROXY TCP4 192.0.2.10 198.51.100.1 56324 3000\n" + after);
    bad("v1 with two spaces", "PROXY TCP4  192.0.2.10 198.51.100.1 56324 3000\r\n");
    bad("v1 with a tab", "PROXY TCP4 192.0.2.10\t198.51.100.1 56324 3000\r\n");
    bad("v1 without the destination port", "PROXY TCP4 192.0.2.10 198.51.100.1 56324\r\n");
    bad("v1 of an unknown protocol", "PROXY UDP4 192.0.2.10 198.51.100.1 56324 3000\r\n");
    bad("v1 in lower case", "proxy TCP4 192.0.2.10 198.51.100.1 56324 3000\r\n");
    bad("v1 TCP4 with an IPv6 address", "PROXY TCP4 2001:db8::1 198.51.100.1 56324 3000\r\n");
    bad("v1 TCP6 with an IPv4 address", "PROXY TCP6 192.0.2.10 2001:db8::2 56324 3000\r\n");
    bad("v1 address out of range", "PROXY TCP4 192.0.2.256 198.51.100.1 56324 3000\r\n");
    bad("v1 destination out of range", "PROXY TCP4 192.0.2.1 198.51.300.1 56324 3000\r\n");
    // A leading zero in an address part is refused, as it is in a port.
    bad("v1 address with a leading zero", "PROXY TCP4 192.0.2.010 198.51.100.1 1 3000\r\n");
    bad("v1 port out of range", "PROXY TCP4 192.0.2.10 198.51.100.1 65536 3000\r\n");
    bad("v1 port with a leading zero", "PROXY TCP4 192.0.2.10 198.51.100.1 0443 3000\r\n");
    bad("v1 port with a sign", "PROXY TCP4 192.0.2.10 198.51.100.1 +443 3000\r\n");
    // A plain HTTP request, or the first bytes of TLS, is not taken for a header of either
    // version.
    bad("an HTTP request", after);
    bad("a TLS ClientHello", QByteArray::fromHex("160301020001"));

    binary("v2 PROXY over IPv4", ProxyV2Inet("192.0.2.10", 56324), "192.0.2.10", 56324);
    binary("v2 PROXY over IPv6", ProxyV2Inet6("2001:db8::1", 40000), "2001:db8::1", 40000);
    binary("v2 LOCAL", kLocal, "", 0);
    // A LOCAL header's addresses are skipped and name no client.
    binary("v2 LOCAL with addresses", V2(0x20, 0x11, Inet("192.0.2.10", 1)), "", 0);
    // An unspecified family or a Unix socket block is skipped whole: 16 + 216 bytes for the Unix
    // case, with no client.
    binary("v2 PROXY of an unspecified family", V2(0x21, 0x00, {}), "", 0);
    binary("v2 PROXY over a Unix socket", V2(0x21, 0x31, QByteArray(216, 'u')), "", 0);
    binary("v2 with TLVs",
           V2(0x21, 0x11,
              Inet("192.0.2.10", 56324) + Tlv(0x02, "sync.example.org") + Tlv(0x04, {}) +
                  Tlv(0x03, QByteArray(4, '\x01'))),
           "192.0.2.10", 56324);
    // 12 address bytes, a 3-byte TLV head and its value add up to exactly kMaxProxyBlockBytes, the
    // largest block accepted.
    binary("v2 of the largest block",
           V2(0x21, 0x11,
              Inet("192.0.2.10", 1) + Tlv(0x04, QByteArray(kMaxProxyBlockBytes - 12 - 3, 0))),
           "192.0.2.10", 1);
    QByteArray wrongSignature = ProxyV2Inet("192.0.2.10", 1);
    // Offset 10 falls inside the signature.
    wrongSignature[10] = 'U';
    bad("v2 with a wrong signature", wrongSignature);
    // The first four bytes match the v2 signature and the rest differs, so the header is refused
    // before 12 bytes have arrived.
    bad("v2 signature cut by other bytes", QByteArray("\r\n\r\nGET"));
    // The high nibble of the first byte must be 2: both 1 and 3 are refused.
    bad("v2 of version 1", V2(0x11, 0x11, Inet("192.0.2.10", 1)));
    bad("v2 of version 3", V2(0x31, 0x11, Inet("192.0.2.10", 1)));
    // Command 2 is neither LOCAL (0) nor PROXY (1).
    bad("v2 of an unknown command", V2(0x22, 0x11, Inet("192.0.2.10", 1)));
    // Family 4 and transport 2 (UDP) are outside what the server accepts.
    bad("v2 of an unknown family", V2(0x21, 0x41, Inet("192.0.2.10", 1)));
    bad("v2 over UDP", V2(0x21, 0x12, Inet("192.0.2.10", 1)));
    // 8 bytes cannot hold the 12 an IPv4 block needs.
    bad("v2 IPv4 block too short", V2(0x21, 0x11, Inet("192.0.2.10", 1).left(8)));
    // The IPv6 family needs 36 bytes; a 12-byte block is too short.
    bad("v2 IPv6 family with an IPv4 block", V2(0x21, 0x21, Inet("192.0.2.10", 1)));
    // The TLV announces 7 value bytes, but chopping 2 leaves only 5 in the block.
    bad("v2 TLV longer than the block",
        V2(0x21, 0x11, Inet("192.0.2.10", 1) + Tlv(0x02, "example").chopped(2)));
    // Two of the three bytes of a TLV head.
    bad("v2 TLV head cut short", V2(0x21, 0x11, Inet("192.0.2.10", 1) + "\x02\x00"));
    // Refused from the 16 bytes of the fixed part, before the block arrives.
    bad("v2 announcing more than 1 KiB",
        V2(0x21, 0x11, QByteArray(kMaxProxyBlockBytes + 1, 0)).left(16));
}

void TestServerFront::proxyHeaders()
{
    QFETCH(QByteArray, received);
    QFETCH(int, status);
    QFETCH(QString, client);
    QFETCH(int, port);
    QFETCH(int, size);

    // Parsed once; every field below is checked only when the header is not invalid.
    const ProxyHeader header = ReadProxyHeader(received);
    QCOMPARE(int(header.status), status);
    if (header.status == ProxyHeader::Status::Invalid) {
        QVERIFY(!header.error.isEmpty());
        return;
    }
    // A header that names no client compares as an empty string, matching the rows given "".
    QCOMPARE(header.client ? header.client->toString() : QString(), client);
    QCOMPARE(int(header.clientPort), port);
    QCOMPARE(int(header.size), size);
}

void TestServerFront::cutProxyHeadersNeedMore_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::newRow("v1 TCP4") << ProxyV1("192.0.2.10", 56324);
    QTest::newRow("v1 TCP6") << QByteArray("PROXY TCP6 2001:db8::1 2001:db8::2 4000 3000\r\n");
    QTest::newRow("v1 UNKNOWN") << QByteArray("PROXY UNKNOWN\r\n");
    QTest::newRow("v2 IPv4") << ProxyV2Inet("192.0.2.10", 56324);
    QTest::newRow("v2 IPv6") << ProxyV2Inet6("2001:db8::1", 4000);
    QTest::newRow("v2 LOCAL") << kLocal;
    QTest::newRow("v2 with a TLV") << V2(0x21, 0x11, Inet("192.0.2.10", 1) + Tlv(0x02, "x.org"));
}

void TestServerFront::cutProxyHeadersNeedMore()
{
    QFETCH(QByteArray, header);
    // A header arrives in pieces of any size: short of its end it is never
    // taken for whole or for wrong.
    for (qsizetype cut = 0; cut < header.size(); ++cut) {
        // Every strict prefix of a valid header, even the empty one, must ask for more bytes; an
        // error text is shown if one does not.
        const ProxyHeader part = ReadProxyHeader(header.left(cut));
        QVERIFY2(part.status == ProxyHeader::Status::NeedMore,
                 qPrintable(QStringLiteral("after %1 bytes: %2").arg(cut).arg(part.error)));
    }
    // Three bytes appended after the header must not change its size: the parser takes the header
    // and nothing beyond it.
    const ProxyHeader whole = ReadProxyHeader(header + "\x16\x03\x01");
    QCOMPARE(int(whole.status), int(ProxyHeader::Status::Done));
    QCOMPARE(whole.size, header.size());
}

void TestServerFront::trustedProxyOption_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error"); // empty when accepted

    // The exact messages are compared, so a change to their wording must be made here too.
    const QString notAnAddress = QStringLiteral(
        "--trusted-proxy needs an IPv4 or IPv6 address, optionally with /PREFIX, not \"%1\"");
    const QString badPrefix = QStringLiteral(
        "--trusted-proxy needs a prefix length from 0 to %1 after the address, not \"%2\"");
    const auto option = [](const char* value) {
        return QStringList{QStringLiteral("--trusted-proxy"), QString::fromLatin1(value)};
    };
    QTest::newRow("one address") << option("127.0.0.1") << QString();
    QTest::newRow("networks of both kinds")
        << option("10.0.0.0/8") + option("2001:db8::/32") << QString();
    QTest::newRow("a host name") << option("lb.example.org")
                                 << notAnAddress.arg(QStringLiteral("lb.example.org"));
    QTest::newRow("a short IPv4 form")
        << option("10.1/16") << notAnAddress.arg(QStringLiteral("10.1/16"));
    QTest::newRow("an IPv6 zone") << option("fe80::1%eth0")
                                  << notAnAddress.arg(QStringLiteral("fe80::1%eth0"));
    QTest::newRow("a prefix alone") << option("/8") << notAnAddress.arg(QStringLiteral("/8"));
    QTest::newRow("IPv4 prefix too long")
        << option("10.0.0.0/33")
        << badPrefix.arg(QStringLiteral("32"), QStringLiteral("10.0.0.0/33"));
    QTest::newRow("IPv6 prefix too long")
        << option("2001:db8::/129")
        << badPrefix.arg(QStringLiteral("128"), QStringLiteral("2001:db8::/129"));
    QTest::newRow("an empty prefix")
        << option("10.0.0.1/") << badPrefix.arg(QStringLiteral("32"), QStringLiteral("10.0.0.1/"));
    QTest::newRow("a negative prefix")
        << option("10.0.0.1/-1")
        << badPrefix.arg(QStringLiteral("32"), QStringLiteral("10.0.0.1/-1"));
    QTest::newRow("a netmask") << option("10.0.0.0/255.0.0.0")
                               << badPrefix.arg(QStringLiteral("32"),
                                                QStringLiteral("10.0.0.0/255.0.0.0"));
}

void TestServerFront::trustedProxyOption()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);

    ServerOptions options;
    QString told;
    // The program name comes first, as it does in argv.
    const bool ok = ParseServerOptions(QStringList{QStringLiteral("deskweek-sync")} + arguments,
                                       &options, &told);
    QCOMPARE(told, error);
    QCOMPARE(ok, error.isEmpty());
    // A refused option leaves no partial list of proxies behind.
    QCOMPARE(options.trustedProxies.isEmpty(), !ok);
}

void TestServerFront::trustedProxyNetworks_data()
{
    QTest::addColumn<QStringList>("networks");
    QTest::addColumn<QString>("peer");
    QTest::addColumn<bool>("trusted");

    const QStringList loopback = {QStringLiteral("127.0.0.1")};
    const QStringList both = {QStringLiteral("10.0.0.0/8"), QStringLiteral("2001:db8::/32")};
    QTest::newRow("the address") << loopback << QStringLiteral("127.0.0.1") << true;
    QTest::newRow("another address") << loopback << QStringLiteral("127.0.0.2") << false;
    // An IPv4-mapped peer matches an IPv4 entry.
    QTest::newRow("the address, IPv4-mapped")
        << loopback << QStringLiteral("::ffff:127.0.0.1") << true;
    QTest::newRow("in the IPv4 network") << both << QStringLiteral("10.255.0.1") << true;
    QTest::newRow("outside the IPv4 network") << both << QStringLiteral("11.0.0.1") << false;
    QTest::newRow("in the IPv6 network") << both << QStringLiteral("2001:db8:7::5") << true;
    QTest::newRow("outside the IPv6 network") << both << QStringLiteral("2001:db9::5") << false;
    QTest::newRow("an IPv4 network and an IPv6 peer")
        << QStringList{QStringLiteral("0.0.0.0/0")} << QStringLiteral("2001:db8::1") << false;
    QTest::newRow("an IPv4-mapped network")
        << QStringList{QStringLiteral("::ffff:10.0.0.0/104")} << QStringLiteral("10.9.8.7") << true;
    QTest::newRow("host bits in the network")
        << QStringList{QStringLiteral("192.0.2.77/24")} << QStringLiteral("192.0.2.1") << true;
}

void TestServerFront::trustedProxyNetworks()
{
    QFETCH(QStringList, networks);
    QFETCH(QString, peer);
    QFETCH(bool, trusted);
    QCOMPARE(Trusting(networks).contains(QHostAddress(peer)), trusted);
}

void TestServerFront::healthRequestsAreToldApart_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<int>("status"); // 0 for a health check, 101 for an upgrade

    const QByteArray upgrade = RawClient::upgradeRequest(3000);
    QTest::newRow("HTTP/1.0, no Host, as HAProxy checks") << kHealthCheck << 0;
    QTest::newRow("HTTP/1.1 with Host")
        << QByteArray("GET /health HTTP/1.1\r\nHost: sync\r\nConnection: close\r\n\r\n") << 0;
    QTest::newRow("an upgrade to /health")
        << QByteArray(upgrade).replace("GET / ", "GET /health ") << 101;
    // Other paths and the root are still answered 426, and only GET counts as a health check: HEAD
    // gets 405.
    QTest::newRow("another path") << QByteArray("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n") << 426;
    QTest::newRow("the root") << QByteArray("GET / HTTP/1.1\r\nHost: x\r\n\r\n") << 426;
    QTest::newRow("HEAD") << QByteArray("HEAD /health HTTP/1.0\r\n\r\n") << 405;
    // HTTP/0.9 and a request with a body are refused with 400.
    QTest::newRow("HTTP/0.9") << QByteArray("GET /health HTTP/0.9\r\n\r\n") << 400;
    QTest::newRow("with a body")
        << QByteArray("GET /health HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\n") << 400;
}

void TestServerFront::healthRequestsAreToldApart()
{
    QFETCH(QByteArray, head);
    QFETCH(int, status);
    // A health check comes back with an empty response and the healthCheck flag; its answer
    // depends on the probe, as healthAnswersFromTheProbe checks.
    const HandshakeVerdict verdict = ReadUpgradeRequest(head);
    QCOMPARE(verdict.healthCheck, status == 0);
    QCOMPARE(verdict.accepted, status == 101);
    // Any other verdict carries a ready response whose status line names the expected code, 101
    // included.
    if (status == 0)
        QVERIFY(verdict.response.isEmpty());
    else
        QVERIFY2(
            verdict.response.startsWith(QByteArray("HTTP/1.1 " + QByteArray::number(status) + ' ')),
            verdict.response.constData());
}

void TestServerFront::proxiedClientsAreLimitedByTheirOwnAddress()
{
    LocalServer local; // at most 100 connections per address
    local.server().setTrustedProxies(Trusting({QStringLiteral("127.0.0.1")}));
    LogCapture log;
    std::vector<std::unique_ptr<RawClient>> open;

    // 101 clients of distinct addresses behind one proxy address: none is
    // held to the proxy's count.
    for (int i = 0; i < 101; ++i) {
        const QByteArray address =
            i % 2 ? QStringLiteral("10.1.%1.%2").arg(i / 200).arg(i % 200 + 1).toLatin1()
                  : QStringLiteral("2001:db8:0:%1::1").arg(i, 0, 16).toLatin1();
        const QByteArray header = i % 2 ? ProxyV1(address.constData(), quint16(40000 + i))
                                        : ProxyV2Inet6(address.constData(), quint16(40000 + i));
        open.push_back(std::make_unique<RawClient>(local.port(), "127.0.0.1"));
        QVERIFY2(UpgradeBehind(*open.back(), local.port(), header) == 101, address.constData());
    }
    // The same client 101 times: the 101st is one too many.
    for (int i = 0; i < 100; ++i) {
        open.push_back(std::make_unique<RawClient>(local.port(), "127.0.0.1"));
        QCOMPARE(UpgradeBehind(*open.back(), local.port(),
                               ProxyV2Inet("192.0.2.50", quint16(50000 + i))),
                 101);
    }
    RawClient oneTooMany(local.port(), "127.0.0.1");
    QCOMPARE(UpgradeBehind(oneTooMany, local.port(), ProxyV2Inet("192.0.2.50", 60000)), 429);
    // 101 + 100 open connections; the refused one is not counted.
    QCOMPARE(local.server().connectionCount(), 201);
    // The log names the client with its port, the proxy it came through, and the count that
    // refused it.
    QVERIFY2(!log.matching(QStringLiteral("refused a connection from 192.0.2.50:60000 (via "
                                          "127.0.0.1): 192.0.2.50 has 100 connections open"))
                  .isEmpty(),
             qPrintable(log.lines().join(QLatin1Char('\n'))));
}

void TestServerFront::badProxyHeadersCloseTheConnection_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QString>("logged");

    // A trusted peer must begin with a header: even a valid upgrade without one is refused.
    QTest::newRow("no header") << RawClient::upgradeRequest(3000)
                               << QStringLiteral("does not begin with a PROXY header");
    QTest::newRow("garbage") << QByteArray("HELLO\r\n\r\n")
                             << QStringLiteral("does not begin with a PROXY header");
    QTest::newRow("a line too long") << QByteArray("PROXY UNKNOWN " + QByteArray(200, 'a') + "\r\n")
                                     << QStringLiteral("longer than 107 bytes");
    // 2000 announced bytes, more than the largest block accepted.
    QTest::newRow("a binary header too long")
        << V2(0x21, 0x11, QByteArray(2000, 0)) << QStringLiteral("announces 2000 bytes");
    QTest::newRow("an address out of range")
        << ProxyV1("192.0.2.300", 1) + RawClient::upgradeRequest(3000)
        << QStringLiteral("not a TCP4 address");
    // Half a line, never finished, so the handshake timeout ends it; the limit is 500 ms here.
    QTest::newRow("a header never finished")
        << QByteArray("PROXY TCP4 192.0.2.1 ") << QStringLiteral("no whole PROXY header in 0.5 s");
}

void TestServerFront::badProxyHeadersCloseTheConnection()
{
    QFETCH(QByteArray, sent);
    QFETCH(QString, logged);

    ServerLimits limits;
    limits.handshakeTimeout = 500ms;
    LocalServer local(limits);
    local.server().setTrustedProxies(Trusting({QStringLiteral("127.0.0.1")}));
    LogCapture log;
    {
        RawClient client(local.port(), "127.0.0.1");
        QVERIFY(client.write(sent));
        // 0 means the connection closed without any HTTP answer.
        QCOMPARE(client.readHttpStatus(), 0); // closed without an answer
    }
    // Only log lines tagged as coming from a trusted proxy are searched for the expected reason.
    QTRY_VERIFY2(!log.matching(QStringLiteral("a trusted proxy: ")).filter(logged).isEmpty(),
                 qPrintable(log.lines().join(QLatin1Char('\n'))));
    // Nothing of it is left counted: the next client through the proxy is served.
    QTRY_COMPARE(local.server().connectionCount(), 0);
    RawClient next(local.port(), "127.0.0.1");
    // A fresh client through the same proxy address gets its upgrade.
    QCOMPARE(UpgradeBehind(next, local.port(), ProxyV1("192.0.2.1", 1)), 101);
}

void TestServerFront::proxyHeaderFromAnUntrustedPeerIsABadRequest_data()
{
    QTest::addColumn<QStringList>("trusted");
    QTest::addColumn<QByteArray>("header");
    QTest::newRow("v1 from a peer not in the list")
        << QStringList{QStringLiteral("127.0.0.1")} << ProxyV1("192.0.2.9", 1);
    QTest::newRow("v2 from a peer not in the list")
        << QStringList{QStringLiteral("127.0.0.1")} << ProxyV2Inet("192.0.2.9", 1);
    QTest::newRow("v1 with no trusted proxy") << QStringList{} << ProxyV1("192.0.2.9", 1);
}

void TestServerFront::proxyHeaderFromAnUntrustedPeerIsABadRequest()
{
    QFETCH(QStringList, trusted);
    QFETCH(QByteArray, header);

    LocalServer local;
    local.server().setTrustedProxies(Trusting(trusted));
    LogCapture log;
    RawClient client(local.port(), "127.0.0.2");
    // From an untrusted peer the header is read as the start of an HTTP request and answered 400.
    QCOMPARE(UpgradeBehind(client, local.port(), header), 400);
    QTRY_VERIFY(!log.matching(QStringLiteral("connection from 127.0.0.2:")).isEmpty());
    // The address inside the header never reaches the log, since an untrusted header is not
    // believed.
    QVERIFY(log.matching(QStringLiteral("192.0.2.9")).isEmpty());
}

void TestServerFront::unnamedClientsKeepTheProxysAddress()
{
    ServerLimits limits;
    // Two per address, so a third unnamed client from the proxy address is refused.
    limits.maxConnectionsPerAddress = 2;
    LocalServer local(limits);
    local.server().setTrustedProxies(Trusting({QStringLiteral("127.0.0.1")}));

    // LOCAL and UNKNOWN name no client: the proxy's own address is theirs,
    // and counted like any other.
    RawClient local1(local.port(), "127.0.0.1");
    QCOMPARE(UpgradeBehind(local1, local.port(), kLocal), 101);
    RawClient unknown(local.port(), "127.0.0.1");
    QCOMPARE(UpgradeBehind(unknown, local.port(), "PROXY UNKNOWN\r\n"), 101);
    RawClient third(local.port(), "127.0.0.1");
    QCOMPARE(UpgradeBehind(third, local.port(), kLocal), 429);
    // Named clients are not in that count.
    RawClient named(local.port(), "127.0.0.1");
    QCOMPARE(UpgradeBehind(named, local.port(), ProxyV2Inet("192.0.2.1", 1)), 101);
}

void TestServerFront::healthAnswersFromTheProbe()
{
    ServerLimits limits;
    // One connection per address: each exchange below uses its own source address, except where
    // the limit is the point.
    limits.maxConnectionsPerAddress = 1;
    LocalServer local(limits);
    bool databaseAnswers = true;
    // The probe fills *why only when it fails; that text comes back as "reason" in the 503 body.
    local.server().setHealthProbe([&databaseAnswers](QString* why) {
        if (!databaseAnswers)
            *why = QStringLiteral("the database does not answer");
        return databaseAnswers;
    });
    LogCapture log;

    // The default source 127.0.0.1.
    QByteArray answer = HttpExchange(local.port(), kHealthCheck);
    QVERIFY2(answer.startsWith("HTTP/1.1 200 OK\r\n"), answer.constData());
    QVERIFY(answer.contains("\r\nConnection: close\r\n"));
    QVERIFY(answer.contains("\r\nContent-Type: application/json\r\n"));
    QCOMPARE(Body(answer), QByteArray(R"({"status":"ok","database":"reachable"})"));

    // Each exchange from an address of its own: the limit of one per address
    // counts a connection until the server has seen it end.
    databaseAnswers = false;
    answer = HttpExchange(local.port(), kHealthCheck, "127.0.0.2");
    QVERIFY2(answer.startsWith("HTTP/1.1 503 Service Unavailable\r\n"), answer.constData());
    QCOMPARE(Body(answer), QByteArray(R"({"status":"unavailable","database":"unreachable",)"
                                      R"("reason":"the database does not answer"})"));
    // The length header must match the JSON body's size.
    QVERIFY(answer.contains(
        QByteArray("\r\nContent-Length: " + QByteArray::number(Body(answer).size()))));

    // Any other plain GET is answered as before.
    answer = HttpExchange(local.port(), "GET / HTTP/1.1\r\nHost: x\r\n\r\n", "127.0.0.4");
    QVERIFY2(answer.startsWith("HTTP/1.1 426 "), answer.constData());

    // A health check is a connection like any other: the limits hold.
    RawClient holder(local.port(), "127.0.0.3");
    QCOMPARE(holder.handshake(), 101);
    answer = HttpExchange(local.port(), kHealthCheck, "127.0.0.3");
    QVERIFY2(answer.startsWith("HTTP/1.1 429 "), answer.constData());
    // Answered checks are no abnormal end, so they fill no log.
    QVERIFY2(log.matching(QStringLiteral("health")).isEmpty(),
             qPrintable(log.lines().join(QLatin1Char('\n'))));
}

void TestServerFront::clientsBehindHaproxy_data()
{
    // send-proxy makes HAProxy send a v1 line and send-proxy-v2 a binary header; crc32c adds a TLV
    // to it.
    QTest::addColumn<QString>("sendProxy");
    QTest::newRow("send-proxy") << QStringLiteral("send-proxy");
    QTest::newRow("send-proxy-v2 with TLVs")
        << QStringLiteral("send-proxy-v2 proxy-v2-options crc32c");
}

void TestServerFront::clientsBehindHaproxy()
{
    QFETCH(QString, sendProxy);

    ServerLimits limits;
    limits.maxConnectionsPerAddress = 2;
    LocalServer local(limits);
    local.server().setTrustedProxies(Trusting({QStringLiteral("127.0.0.1")}));
    const QString key = local.newAccount();
    HaproxyProcess haproxy;
    // A free port for HAProxy's frontend, which forwards to the local server's port.
    const quint16 front = HaproxyProcess::FreePort();
    QString why;
    QVERIFY2(haproxy.start(HaproxyProcess::TcpConfiguration(front, local.port(), sendProxy),
                           {front}, &why),
             qPrintable(why));
    LogCapture log;

    // Two clients of one address pass; the third of that address is refused,
    // and a client of another address still passes, all through one proxy.
    RawClient first(front, "127.0.0.5");
    QCOMPARE(first.handshake(), 101);
    RawClient second(front, "127.0.0.5");
    QCOMPARE(second.handshake(), 101);
    RawClient third(front, "127.0.0.5");
    QCOMPARE(third.handshake(), 429);
    RawClient other(front, "127.0.0.6");
    QCOMPARE(other.handshake(), 101);
    QVERIFY2(!log.matching(QStringLiteral("refused a connection from 127.0.0.5:")).isEmpty(),
             qPrintable(log.lines().join(QLatin1Char('\n'))));
    // The refusal names the proxy it came through as well as the client's count.
    QVERIFY(
        !log.matching(QStringLiteral("(via 127.0.0.1): 127.0.0.5 has 2 connections")).isEmpty());

    // The planner's own client gets its answers through the proxy.
    TestClient planner(front);
    QVERIFY(planner.waitOpen());
    // A GetNote for the new account, sent through HAProxy, gets a parsed reply whose STATUS is 7,
    // so the whole request path works behind the proxy.
    QCOMPARE(ParseJson(planner.ask(wire::BuildQueryRequest(wire::action::GetNote, key)))
                 .value("STATUS", -1),
             7);
}

void TestServerFront::haproxyChecksFollowTheHealth()
{
    LocalServer local;
    local.server().setTrustedProxies(Trusting({QStringLiteral("127.0.0.1")}));
    bool databaseAnswers = true;
    // The flag is flipped below, and the next checks see the new answer.
    local.server().setHealthProbe([&databaseAnswers](QString* why) {
        if (!databaseAnswers)
            *why = QStringLiteral("the database does not answer");
        return databaseAnswers;
    });
    HaproxyProcess haproxy;
    const quint16 front = HaproxyProcess::FreePort();
    QString why;
    // As the README shows it: the checks carry a PROXY header too.
    QVERIFY2(haproxy.start(HaproxyProcess::TcpConfiguration(
                               front, local.port(),
                               QStringLiteral("send-proxy-v2 check check-send-proxy inter 200ms "
                                              "fall 2 rise 2"),
                               QStringLiteral("    option httpchk GET /health\n"
                                              "    http-check expect status 200\n")),
                           {front}, &why),
             qPrintable(why));
    // The state and the last check's result, as HAProxy's admin socket tells.
    const auto state = [&]() -> QString {
        // One column of the stats for server instance1 of backend sync.
        const auto stat = [&](const char* column) {
            return haproxy.serverStat(QStringLiteral("sync"), QStringLiteral("instance1"),
                                      QString::fromLatin1(column));
        };
        return stat("status") + QLatin1Char(' ') + stat("check_status");
    };
    // Checks every 200 ms, with two needed in a row to change state; 20 s leaves room for HAProxy
    // to start and rise.
    QTRY_COMPARE_WITH_TIMEOUT(state(), QStringLiteral("UP L7OK"), 20000);
    databaseAnswers = false;
    // The 503 fails the status-200 expectation, so after two failed checks the server is DOWN with
    // an L7 status failure.
    QTRY_COMPARE_WITH_TIMEOUT(state(), QStringLiteral("DOWN L7STS"), 20000);
    databaseAnswers = true;
    // Two passing checks bring it back UP.
    QTRY_COMPARE_WITH_TIMEOUT(state(), QStringLiteral("UP L7OK"), 20000);
}

QTEST_GUILESS_MAIN(TestServerFront)
#include "TestServerFront.moc"
