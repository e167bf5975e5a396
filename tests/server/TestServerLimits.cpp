// The server in the test process under clients that break the protocol, hold
// connections without using them, or send without reading: each is closed or
// held back within its limits, and well-behaved clients go on being served.
#include "ServerTestSupport.h"
#include "server/ServerClock.h"
#include "sync/WireRequests.h"

#include <QScopeGuard>
#include <QTest>

using namespace dw;
using namespace dw::test;
using namespace std::chrono_literals;
using dw::server::ServerLimits;
namespace wire = dw::wire;

namespace {

// Time-outs short enough for a test, long enough for a loaded machine to
// finish a handshake.
ServerLimits QuickLimits()
{
    ServerLimits limits;
    limits.handshakeTimeout = 500ms;
    limits.messageTimeout = 500ms;
    limits.authTimeout = 500ms;
    limits.sendTimeout = 500ms;
    return limits;
}

QByteArray Search(const QString& key)
{
    return wire::BuildQueryRequest(wire::action::GetSearch, key);
}

// A raw client after the handshake and one request with a valid key, so only
// the limit under test can close it.
std::unique_ptr<RawClient> JoinedRawClient(LocalServer& local, const QString& key)
{
    auto client = std::make_unique<RawClient>(local.port());
    if (client->handshake() != 101 || !client->write(ClientFrame(Search(key))))
        return nullptr;
    const auto answer = client->readFrame();
    if (!answer || !answer->payload.contains("RES_GET_SEARCH"))
        return nullptr;
    return client;
}

// The server still answers a well-behaved client.
void ExpectServed(LocalServer& local, const QString& key)
{
    const auto client = local.connect();
    const QByteArray answer = client->ask(Search(key));
    QVERIFY2(answer.startsWith(R"({"ACTION":"RES_GET_SEARCH")"), answer.constData());
}

} // namespace

class TestServerLimits : public QObject
{
    Q_OBJECT

private slots:
    void protocolViolationsCloseTheConnection_data();
    void protocolViolationsCloseTheConnection();
    void badHandshakesAreRefused_data();
    void badHandshakesAreRefused();
    void idleAndUnfinishedConnectionsAreClosed_data();
    void idleAndUnfinishedConnectionsAreClosed();
    void connectionWithAValidKeyMayStayIdle();
    void connectionsAreCappedPerAddressAndInTotal();
    void clientThatDoesNotReadIsHeldBackThenClosed_data();
    void clientThatDoesNotReadIsHeldBackThenClosed();
    void unfinishedMessagesShareOneBudget();
    void keylessConnectionsCannotStarveKeyedWrites();
    void abnormalEndsAreLoggedWithinALimit();
    void keysNeverReachTheLog_data();
    void keysNeverReachTheLog();
    void answerToAClosedConnectionReachesNobody();
    void messageTimeOutCountsFromEachMessage();
    void clientTextIsEscapedInTheLog_data();
    void clientTextIsEscapedInTheLog();
};

void TestServerLimits::protocolViolationsCloseTheConnection_data()
{
    QTest::addColumn<QByteArray>("frames");
    QTest::addColumn<int>("closeCode");

    const QByteArray request = R"({"ACTION":"GET_NOTE","KEY":""})";
    const auto frame = [](const QByteArray& payload, ClientFrameShape shape) {
        return ClientFrame(payload, shape);
    };
    QTest::newRow("unmasked text frame") << frame(request, ClientFrameShape().unmasked()) << 1002;
    QTest::newRow("unmasked ping") << frame("x", ClientFrameShape().op(9).unmasked()) << 1002;
    QTest::newRow("reserved bit set") << frame(request, ClientFrameShape().reserved(4)) << 1002;
    QTest::newRow("unknown opcode") << frame(request, ClientFrameShape().op(3)) << 1002;
    QTest::newRow("fragmented ping") << frame("x", ClientFrameShape().op(9).notFinal()) << 1002;
    QTest::newRow("ping over 125 bytes")
        << frame(QByteArray(126, 'p'), ClientFrameShape().op(9)) << 1002;
    QTest::newRow("continuation without a message")
        << frame(request, ClientFrameShape().op(0)) << 1002;
    QTest::newRow("new message inside an unfinished one")
        << frame("{", ClientFrameShape().notFinal()) + frame("}", {}) << 1002;
    QTest::newRow("text that is not UTF-8") << frame("\xC3\x28", {}) << 1007;
    QTest::newRow("UTF-8 surrogate") << frame("\xED\xA0\x80", {}) << 1007;
    QTest::newRow("header announcing 1.9 GiB")
        << frame({}, ClientFrameShape().declaring(1900ull * 1024 * 1024)).left(14) << 1009;
    QTest::newRow("fragments together too big")
        << frame(QByteArray(600 * 1024, ' '), ClientFrameShape().notFinal()) +
               frame(QByteArray(600 * 1024, ' '), ClientFrameShape().op(0))
        << 1009;
    QTest::newRow("length with its highest bit set")
        << frame({}, ClientFrameShape().declaring(1ull << 63)).left(14) << 1002;
    QTest::newRow("length not in its shortest form")
        << QByteArray("\x81\xfe\x00\x05\0\0\0\0hello", 13) << 1002;
    QTest::newRow("close frame of one byte") << frame("\x03", ClientFrameShape().op(8)) << 1002;
    QTest::newRow("close code that must not be sent")
        << frame(QByteArray("\x03\xED", 2), ClientFrameShape().op(8)) << 1002;
}

void TestServerLimits::protocolViolationsCloseTheConnection()
{
    QFETCH(QByteArray, frames);
    QFETCH(int, closeCode);

    LocalServer local;
    const QString key = local.newAccount();
    RawClient client(local.port());
    QCOMPARE(client.handshake(), 101);
    QVERIFY(client.write(frames));
    QCOMPARE(client.closeCode(), closeCode);
    QVERIFY(client.waitClosed());
    ExpectServed(local, key);
}

void TestServerLimits::badHandshakesAreRefused_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");

    const QByteArray good = RawClient::upgradeRequest(3000);
    QByteArray post = good;
    post.replace("GET ", "POST ");
    QByteArray version8 = good;
    version8.replace("Version: 13", "Version: 8");
    QByteArray shortKey = good;
    shortKey.replace("dGhlIHNhbXBsZSBub25jZQ==", "c2hvcnQ=");
    QByteArray plainHttp = good;
    plainHttp.replace("Upgrade: websocket\r\n", "");

    QTest::newRow("head longer than 8 KiB")
        << QByteArray("GET / HTTP/1.1\r\nX-Filler: " + QByteArray(9000, 'a')) << 431;
    QTest::newRow("not GET") << post << 405;
    QTest::newRow("another protocol version") << version8 << 426;
    QTest::newRow("no Upgrade header") << plainHttp << 426;
    QTest::newRow("key of 5 bytes") << shortKey << 400;
    QTest::newRow("HTTP/1.0") << QByteArray(good).replace("HTTP/1.1", "HTTP/1.0") << 400;
    QByteArray noHost = good;
    noHost.replace(QByteArray("Host: 127.0.0.1:3000\r\n"), "");
    QTest::newRow("no Host") << noHost << 400;
    // The body is a whole masked request: it must not be run as a frame.
    const QByteArray body = ClientFrame(Search(QStringLiteral("0123456789abcdef0123456789abcdef")));
    const QByteArray withBody = QByteArray(good).replace(
        QByteArray("\r\n\r\n"),
        QByteArray("\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n"));
    QTest::newRow("a body behind the head") << withBody + body << 400;
}

void TestServerLimits::badHandshakesAreRefused()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);

    LocalServer local;
    const QString key = local.newAccount();
    RawClient client(local.port());
    QVERIFY(client.write(request));
    QCOMPARE(client.readHttpStatus(), status);
    QVERIFY(client.waitClosed());
    ExpectServed(local, key);
}

void TestServerLimits::idleAndUnfinishedConnectionsAreClosed_data()
{
    QTest::addColumn<bool>("handshake");
    QTest::addColumn<bool>("joined"); // sent a request with a valid key
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<int>("closeCode"); // 0: the TCP connection ends without a close frame

    const QByteArray frame = ClientFrame(QByteArray(4000, ' '));
    QTest::newRow("silent TCP connection") << false << false << QByteArray() << 0;
    QTest::newRow("half a handshake")
        << false << false << RawClient::upgradeRequest(3000).left(60) << 0;
    QTest::newRow("handshake and nothing more") << true << false << QByteArray() << 1008;
    QTest::newRow("requests with an unknown key only")
        << true << false << ClientFrame(Search(QStringLiteral("0123456789abcdef0123456789abcdef")))
        << 1008;
    QTest::newRow("half a frame") << true << true << frame.left(2000) << 1008;
    QTest::newRow("a frame header only") << true << true << frame.left(4) << 1008;
    QTest::newRow("first fragment of a message")
        << true << true << ClientFrame("{", ClientFrameShape().notFinal()) << 1008;
}

void TestServerLimits::idleAndUnfinishedConnectionsAreClosed()
{
    QFETCH(bool, handshake);
    QFETCH(bool, joined);
    QFETCH(QByteArray, sent);
    QFETCH(int, closeCode);

    LocalServer local(QuickLimits());
    const QString key = local.newAccount();
    std::unique_ptr<RawClient> client;
    if (joined) {
        client = JoinedRawClient(local, key);
        QVERIFY(client);
    } else {
        client = std::make_unique<RawClient>(local.port());
        QVERIFY(client->connected());
        if (handshake)
            QCOMPARE(client->handshake(), 101);
    }
    QVERIFY(client->write(sent));
    QCOMPARE(client->closeCode(), closeCode);
    QVERIFY(client->waitClosed());
    QTRY_COMPARE(local.server().connectionCount(), 0);
    QCOMPARE(local.server().bufferedInputBytes(), 0);
    ExpectServed(local, key);
}

void TestServerLimits::connectionWithAValidKeyMayStayIdle()
{
    LocalServer local(QuickLimits());
    const QString key = local.newAccount();
    const auto client = JoinedRawClient(local, key);
    QVERIFY(client);
    // Several times every time-out: an account's connection waits for pushes.
    QTest::qWait(2000);
    QVERIFY(client->write(ClientFrame(Search(key))));
    const auto answer = client->readFrame();
    QVERIFY(answer);
    QVERIFY(answer->payload.contains("RES_GET_SEARCH"));
    QCOMPARE(local.server().connectionCount(), 1);
}

void TestServerLimits::connectionsAreCappedPerAddressAndInTotal()
{
    ServerLimits limits;
    limits.maxConnections = 3;
    limits.maxConnectionsPerAddress = 2;
    LocalServer local(limits);

    RawClient first(local.port(), "127.0.0.1");
    RawClient second(local.port(), "127.0.0.1");
    QCOMPARE(first.handshake(), 101);
    QCOMPARE(second.handshake(), 101);
    RawClient third(local.port(), "127.0.0.1");
    QCOMPARE(third.handshake(), 429);
    QVERIFY(third.waitClosed());

    RawClient otherAddress(local.port(), "127.0.0.2");
    QCOMPARE(otherAddress.handshake(), 101);
    RawClient overTotal(local.port(), "127.0.0.3");
    QCOMPARE(overTotal.handshake(), 503);
    QVERIFY(overTotal.waitClosed());

    // A place that frees up can be taken again.
    first.reset();
    QTRY_COMPARE(local.server().connectionCount(), 2);
    RawClient again(local.port(), "127.0.0.1");
    QCOMPARE(again.handshake(), 101);
}

void TestServerLimits::clientThatDoesNotReadIsHeldBackThenClosed_data()
{
    QTest::addColumn<QByteArray>("message");
    // Whether the answers pile up so that the server stops reading; small
    // refusals may all fit in the kernel's buffers, and then only the key
    // time-out ends the connection, however much a fast machine sent by then.
    QTest::addColumn<bool>("heldBack");

    QTest::newRow("pings") << ClientFrame(QByteArray(125, 'p'), ClientFrameShape().op(9)) << true;
    QTest::newRow("requests with an unknown key")
        << ClientFrame(Search(QStringLiteral("0123456789abcdef0123456789abcdef"))) << false;
}

void TestServerLimits::clientThatDoesNotReadIsHeldBackThenClosed()
{
    QFETCH(QByteArray, message);
    QFETCH(bool, heldBack);

    ServerLimits limits;
    limits.maxUnsentBytes = 64 * 1024;
    limits.sendTimeout = 1000ms;
    // Small answers may all fit in the kernel's buffers; then it is the key
    // it never sends that ends it.
    limits.authTimeout = 2000ms;
    LocalServer local(limits);
    const QString key = local.newAccount();
    LogCapture log;

    RawClient flooder(local.port(), "127.0.0.1", 4096);
    QCOMPARE(flooder.handshake(), 101);
    const auto other = local.connect();
    QCOMPARE(ParseJson(other->ask(Search(key))).value("STATUS", -1), 0);

    // Send without ever reading, until the server stops taking anything.
    QByteArray burst;
    for (int i = 0; i < 256; ++i)
        burst += message;
    constexpr qint64 kMostToSend = 48 * 1024 * 1024;
    qint64 sent = 0;
    QByteArray pending;
    int stalls = 0;
    while (sent < kMostToSend && stalls < 40) {
        if (pending.isEmpty())
            pending = burst;
        const qint64 written = flooder.writeSome(pending);
        if (written < 0)
            break;
        if (written == 0) {
            ++stalls;
            QTest::qWait(20); // the server runs meanwhile
            continue;
        }
        stalls = 0;
        sent += written;
        pending.remove(0, written);
        QCoreApplication::processEvents();
    }
    // The server stopped reading long before the sender gave up.
    if (heldBack)
        QVERIFY2(sent < kMostToSend / 2, qPrintable(QString::number(sent)));
    // Other clients are answered meanwhile, and the flooder is closed.
    const QByteArray answer = other->ask(Search(key));
    QVERIFY2(answer.startsWith(R"({"ACTION":"RES_GET_SEARCH")"), answer.constData());
    QVERIFY(flooder.waitClosed());
    QTRY_COMPARE(log.matching(QStringLiteral("ended: closed by the server")).size(), 1);
    ExpectServed(local, key);
}

void TestServerLimits::unfinishedMessagesShareOneBudget()
{
    ServerLimits limits;
    limits.maxBufferedInputBytes = 100 * 1024;
    LocalServer local(limits);
    const QString key = local.newAccount();
    const auto first = JoinedRawClient(local, key);
    const auto second = JoinedRawClient(local, key);
    QVERIFY(first && second);

    const QByteArray note = wire::BuildSetNote(key, QString(80 * 1024, QLatin1Char('n')));
    const QByteArray firstFrame = ClientFrame(note);
    QVERIFY(first->write(firstFrame.left(70 * 1024)));
    QTRY_VERIFY(local.server().bufferedInputBytes() >= 60 * 1024);

    // The second goes past what all may hold together and is told to come back.
    QVERIFY(second->write(ClientFrame(note).left(40 * 1024)));
    QCOMPARE(second->closeCode(), 1013);

    // The first still finishes its message.
    QVERIFY(first->write(firstFrame.mid(70 * 1024)));
    const auto answer = first->readFrame();
    QVERIFY(answer);
    QCOMPARE(answer->payload, QByteArray(R"({"ACTION":"RES_SET_NOTE","STATUS":0,"VERSION":1})"));
    QTRY_COMPARE(local.server().bufferedInputBytes(), 0);
}

void TestServerLimits::keylessConnectionsCannotStarveKeyedWrites()
{
    ServerLimits limits;
    limits.maxBufferedInputBytes = 512 * 1024; // key-less connections: 128 KiB together
    LocalServer local(limits);
    const QString key = local.newAccount();

    // Connections that never show a key each hold 90 KiB of a message they
    // do not finish; together they would hold the whole budget.
    const QByteArray unfinished =
        ClientFrame(wire::BuildSetNote(key, QString(100 * 1024, QLatin1Char('h')))).left(90 * 1024);
    std::vector<std::unique_ptr<RawClient>> holders;
    for (int i = 0; i < 5; ++i) {
        holders.push_back(std::make_unique<RawClient>(local.port()));
        QCOMPARE(holders.back()->handshake(), 101);
        QVERIFY(holders.back()->write(unfinished));
        QTest::qWait(100);
    }
    QTRY_VERIFY(local.server().keylessBufferedInputBytes() > 0);
    QVERIFY(local.server().keylessBufferedInputBytes() <= 128 * 1024);

    // A keyed write of 300 KiB still goes through.
    const auto writer = JoinedRawClient(local, key);
    QVERIFY(writer);
    QVERIFY(
        writer->write(ClientFrame(wire::BuildSetNote(key, QString(300 * 1024, QLatin1Char('k'))))));
    const auto answer = writer->readFrame();
    QVERIFY(answer);
    QCOMPARE(answer->payload, QByteArray(R"({"ACTION":"RES_SET_NOTE","STATUS":0,"VERSION":1})"));
    // A connection's share leaves the key-less part once it shows its key.
    QCOMPARE(local.server().bufferedInputBytes(), local.server().keylessBufferedInputBytes());
}

void TestServerLimits::abnormalEndsAreLoggedWithinALimit()
{
    ServerLimits limits;
    limits.logLinesPerWindow = 4;
    limits.logWindow = 3000ms;
    LocalServer local(limits);
    const QString key = local.newAccount();
    LogCapture log;

    const auto endOne = [&](const std::function<void(RawClient&)>& how) {
        const int before = local.server().connectionCount();
        RawClient client(local.port());
        how(client);
        QTRY_COMPARE(local.server().connectionCount(), before);
    };
    const auto midHandshake = [](RawClient& c) {
        QVERIFY(c.write(RawClient::upgradeRequest(3000).left(30)));
        QTest::qWait(50);
        c.reset();
    };
    const auto midMessage = [&](RawClient& c) {
        QCOMPARE(c.handshake(), 101);
        QVERIFY(c.write(ClientFrame(Search(key)).left(20)));
        QTest::qWait(50);
        c.reset();
    };
    const auto cleanClose = [](RawClient& c) {
        QCOMPARE(c.handshake(), 101);
        QVERIFY(c.write(ClientFrame(QByteArray("\x03\xe8", 2), ClientFrameShape().op(8))));
        QCOMPARE(c.closeCode(), 1000);
    };
    endOne(midHandshake);
    endOne(midMessage);
    endOne(cleanClose);
    endOne(midHandshake);
    endOne(midMessage);
    for (int i = 0; i < 5; ++i)
        endOne(midMessage);

    const QStringList ends = log.matching(QStringLiteral("ended:"));
    QCOMPARE(ends.size(), 4);
    QCOMPARE(ends.filter(QStringLiteral("during the handshake")).size(), 2);
    QCOMPARE(ends.filter(QStringLiteral("in the middle of a message")).size(), 2);
    QVERIFY(log.matching(QStringLiteral("code 1000")).isEmpty()); // a clean close is no news
    // When the window ends, the rest are counted.
    QTRY_VERIFY_WITH_TIMEOUT(
        !log.matching(QStringLiteral("5 more such lines were left out")).isEmpty(), 10000);
}

void TestServerLimits::keysNeverReachTheLog_data()
{
    QTest::addColumn<QByteArray>("text");

    QTest::newRow("message ends inside the key")
        << QByteArray(R"({"ACTION":"GET_NOTE","KEY":"%KEY%)");
    QTest::newRow("line break inside the key")
        << QByteArray("{\"ACTION\":\"GET_NOTE\",\"KEY\":\"%KEY%\n\"}");
    QTest::newRow("key without quotes") << QByteArray(R"({"ACTION":"GET_NOTE","KEY":%KEY%})");
    QTest::newRow("bad escape after the key")
        << QByteArray(R"({"ACTION":"GET_NOTE","KEY":"%KEY%\q"})");
    QTest::newRow("missing comma after the key")
        << QByteArray(R"({"ACTION":"GET_NOTE","KEY":"%KEY%" "DAY":"1"})");
}

void TestServerLimits::keysNeverReachTheLog()
{
    QFETCH(QByteArray, text);

    LocalServer local;
    // A key of digits only is read furthest as a number.
    const QString key = local.newAccount();
    LogCapture log;
    const auto client = local.connect();
    const QByteArray answer = client->ask(text.replace("%KEY%", key.toUtf8()));
    const Json status = ParseJson(answer);
    QCOMPARE(status.value("STATUS", -1), 4);
    QVERIFY2(!answer.contains(key.left(8).toUtf8()), answer.constData());
    const QStringList refused = log.matching(QStringLiteral("refused with STATUS 4"));
    QCOMPARE(refused.size(), 1);
    QVERIFY2(refused.first().contains(QLatin1String(" byte ")), qPrintable(refused.first()));
    for (const QString& line : log.lines())
        QVERIFY2(!line.contains(key.left(8)), qPrintable(line));
}

void TestServerLimits::answerToAClosedConnectionReachesNobody()
{
    LocalServer local;
    const QString key = local.newAccount();
    const QString stranger = local.newAccount();
    const auto peer = local.connect();
    QCOMPARE(ParseJson(peer->ask(Search(key))).value("STATUS", -1), 0);

    // The sender is gone before its request is handled, and a new connection
    // comes at once.
    auto sender = JoinedRawClient(local, key);
    QVERIFY(sender);
    QVERIFY(sender->write(ClientFrame(wire::BuildSetNote(key, QStringLiteral("from the gone")))));
    sender->reset();
    const auto newcomer = local.connect();

    // What it stored still reaches the account's other connection ...
    QCOMPARE(peer->nextJson().value("note", std::string()), std::string("from the gone"));
    // ... and the newcomer's first message is the answer to its own request.
    const Json first = ParseJson(newcomer->ask(Search(stranger)));
    QCOMPARE(first.value("ACTION", std::string()), std::string("RES_GET_SEARCH"));
    QCOMPARE(first.value("STATUS", -1), 0);
}

void TestServerLimits::messageTimeOutCountsFromEachMessage()
{
    qint64 fakeNow = 1'000'000;
    dw::server::ServerClock::setSource([&fakeNow] { return fakeNow; });
    const auto restore = qScopeGuard([] { dw::server::ServerClock::setSource({}); });
    LocalServer local; // a message may take 30 s
    const QString key = local.newAccount();
    const auto client = JoinedRawClient(local, key);
    QVERIFY(client);

    // Small requests back to back, in chunks of one and a half requests, so
    // that every read ends inside a message and the next begins inside one;
    // two seconds pass between chunks, a minute in all.
    const QByteArray frame = ClientFrame(Search(key));
    constexpr int kRequests = 40;
    const QByteArray stream = frame.repeated(kRequests);
    const qsizetype chunk = frame.size() + frame.size() / 2;
    int answered = 0;
    for (qsizetype at = 0; at < stream.size(); at += chunk) {
        QVERIFY(client->write(stream.mid(at, chunk)));
        const qsizetype complete = std::min(stream.size(), at + chunk) / frame.size();
        while (answered < complete) {
            const auto answer = client->readFrame();
            QVERIFY2(answer && answer->opcode == 1,
                     qPrintable(QStringLiteral("closed after %1 answers, %2 s")
                                    .arg(answered)
                                    .arg((fakeNow - 1'000'000) / 1000)));
            ++answered;
        }
        fakeNow += 2000;
    }
    QCOMPARE(answered, kRequests);
    QVERIFY(fakeNow - 1'000'000 > 30'000);

    // One message that takes longer than that is still closed.
    QVERIFY(client->write(frame.left(10)));
    QTest::qWait(50);
    fakeNow += 31'000;
    QVERIFY(client->write(frame.mid(10, 1)));
    QCOMPARE(client->closeCode(), 1008);
}

void TestServerLimits::clientTextIsEscapedInTheLog_data()
{
    QTest::addColumn<bool>("asClose"); // the text is a close reason, else an unknown ACTION
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("logged");

    const QByteArray forged = "bye\r\n2026-01-01 server stopped";
    QTest::newRow("close reason with CR LF")
        << true << forged << QStringLiteral("bye\\r\\n2026-01-01 server stopped");
    QTest::newRow("close reason with a Unicode line separator")
        << true << QStringLiteral("a\u2028b").toUtf8() << QStringLiteral("a\\u2028b");
    QTest::newRow("unknown ACTION with LF")
        << false << QByteArray("X\\nforged") << QStringLiteral("X\\nforged");
}

void TestServerLimits::clientTextIsEscapedInTheLog()
{
    QFETCH(bool, asClose);
    QFETCH(QByteArray, text);
    QFETCH(QString, logged);

    LocalServer local;
    const QString key = local.newAccount();
    LogCapture log;
    const auto client = JoinedRawClient(local, key);
    QVERIFY(client);
    if (asClose) {
        // 4000 is no normal end, so the server logs it with its reason.
        QVERIFY(
            client->write(ClientFrame(QByteArray("\x0f\xa0", 2) + text, ClientFrameShape().op(8))));
        QCOMPARE(client->closeCode(), 4000);
    } else {
        QVERIFY(client->write(
            ClientFrame(R"({"ACTION":")" + text + R"(","KEY":")" + key.toUtf8() + "\"}")));
        QVERIFY(client->readFrame());
    }
    const QString expected = asClose ? QStringLiteral("with code 4000: ") + logged
                                     : QStringLiteral("unknown ACTION \"") + logged;
    QTRY_COMPARE(log.matching(expected).size(), 1);
    for (const QString& line : log.lines()) {
        QVERIFY2(!line.contains(QLatin1Char('\n')) && !line.contains(QLatin1Char('\r')) &&
                     !line.contains(QChar(0x2028)),
                 qPrintable(line));
    }
}

QTEST_GUILESS_MAIN(TestServerLimits)
#include "TestServerLimits.moc"
