// The sync client against servers made in the test: a WebSocket server that
// sends crafted messages, and a hand-made peer for the handshake bytes.
#include "SyncTestSupport.h"
#include "TempDataFolder.h"
#include "common/Clock.h"
#include "common/DayKey.h"
#include "common/DwError.h"
#include "common/JsonText.h"
#include "sync/AccountKeyTag.h"
#include "sync/WireRequests.h"

#include <QSignalSpy>
#include <QTest>

using namespace dw;
using namespace dw::test;

namespace {

// Runs the SyncSocket client against servers built inside the test and checks what reaches the
// wire, the store, the files and the log. A FakeSyncServer accepts the client's WebSocket, sends
// hand-written JSON messages and keeps the requests it got. A RawWebSocketPeer exposes the
// handshake request and the decoded frames and answers with chosen bytes. Each test makes a
// Device, asks it for a client on the server's port, then compares texts in memory and in
// Data.json, pending edits and SyncPending.json, emitted signals and logged lines with what it
// expects. Session packages a seeded store and a connected client, Edit repeats the planner's
// order of storing before sending, and QuickRetries with RetryDelays make reconnect waits exact
// and readable from the log.
const QDate kDay(2021, 3, 1);
// The member under which kDay's text is stored and sent; the message and pending tests read it to
// see whether a message changed the first day.
const QString kDayKey = QStringLiteral("01.03.2021");
// The account key the clients are made with; tests compare exact requests built from it, and
// keyNeverReachesTheLog checks that no log line holds it.
const QString kSecretKey = QStringLiteral("0123456789abcdef0123456789abcdef");

// A device whose client is connected to a fake server and has asked for the
// current week.
struct Session
{
    // The key defaults to kSecretKey, and an empty QString gives a client with an empty key. The
    // store gets "old day" and "old note" and is saved before the client exists, so a test can
    // tell a text the server changed from one it left alone, in memory and in Data.json. The
    // client comes last because it needs the server's port.
    explicit Session(const QString& key = kSecretKey) : device(key)
    {
        device.store().setText(kDayKey, QStringLiteral("old day"));
        device.store().setText(QStringLiteral("note"), QStringLiteral("old note"));
        device.store().SaveJSON();
        client = device.client(server.port());
    }

    // True once three things happened in this order: the server took the client, the client
    // reports Connected, and the server holds its first request, the week request. Tests that
    // count requests rely on that first one already being there.
    bool connect()
    {
        return server.waitClient() &&
               QTest::qWaitFor([this] { return client->Connected(); }, kWaitMs) &&
               server.waitReceived(1);
    }

    // Sends a message and waits until the client has handled it.
    bool deliver(const QByteArray& text)
    {
        // Waits for the client's own log line echoing the message instead of sleeping a fixed
        // time. The line count is taken before sending so that an earlier copy of the same text is
        // not found.
        const qsizetype before = device.log().lines().size();
        server.send(text);
        const QString line =
            QStringLiteral("TDWSocket.FromServTextData | ") + QString::fromUtf8(text);
        return QTest::qWaitFor(
            [&] {
                // The start is the line count taken before sending, capped at 150: in the bounded
                // log the new line can sit lower than that count once the oldest lines have been
                // dropped.
                const qsizetype at = device.logIndexOf(line, std::min<qsizetype>(before, 150));
                return at >= 0;
            },
            kWaitMs);
    }

    // The store as its file holds it.
    QString saved(const QString& member) const
    {
        // A fresh PlanStore is read from Data.json, so this sees only what the client saved to
        // disk, not the live store; serverMessages checks both to catch a text that was applied
        // but not saved.
        return PlanStore(device.file("Data.json")).text(member);
    }

    // Declared before device and client, so it is built first, giving the port that the
    // constructor passes to the client, and destroyed last.
    FakeSyncServer server;
    Device device;
    // Destroyed first of the three members, before the device whose store and log it writes to.
    std::unique_ptr<SyncSocket> client;
};

// The ACTION of each request.
QStringList Actions(const QList<QByteArray>& requests)
{
    // Parses each request with ParseJson and collects its ACTION in request order; tests compare
    // whole lists, so an extra or reordered request fails.
    QStringList actions;
    for (const QByteArray& request : requests)
        actions.append(fromStd(ParseJson(request).value("ACTION", std::string())));
    return actions;
}

// The request that sends `member` and the message that pushes a text of it.
QString SetAction(const QString& member)
{
    // Any member other than "note" and "template" is taken as a day key, so every date member maps
    // to SET_DAY.
    return member == "note"       ? QStringLiteral("SET_NOTE")
           : member == "template" ? QStringLiteral("SET_TEMPLATE")
                                  : QStringLiteral("SET_DAY");
}
QByteArray PushOf(const QString& member, const QString& html)
{
    // Uses the same note/template/day split as SetAction and puts the text under the member's own
    // name, e.g. PushOf("note", "x") gives ACTION UPDATE_NOTE with note "x".
    Json push = Json::object();
    push["ACTION"] = member == "note"       ? "UPDATE_NOTE"
                     : member == "template" ? "UPDATE_TEMPLATE"
                                            : "UPDATE_DAY";
    push[toStd(member)] = toStd(html);
    return CompactAsciiJson(push);
}

// What the planner does with an edit: store it, then hand it to the client.
void Edit(Device& device, SyncSocket& client, const QString& member, const QString& html)
{
    // The store is set and saved before the client call, as the planner does, so a client call
    // that throws while offline still leaves the text in the store. Day members go through
    // ParseDayKey, so a member here must be a valid day key.
    device.store().setText(member, html);
    device.store().SaveJSON();
    if (member == "note")
        client.SetNote(html);
    else if (member == "template")
        client.SetTemplate(html);
    else
        client.SetDay(ParseDayKey(member), html);
}

// True when ParseJson refuses JSON nested a thousand deep; the deep hostile
// cases need that (re-serialising such a value would overflow the stack).
bool JsonDepthIsBounded()
{
    // Parses 1000 nested arrays: if the parser accepts them the function returns false, if it
    // throws DwError it returns true. Only DwError is caught, so any other exception leaves the
    // test.
    try {
        ParseJson(QByteArray(1000, '[') + QByteArray(1000, ']'));
        return false;
    } catch (const DwError&) {
        return true;
    }
}

// A message of exactly `size` bytes that replaces the note.
QByteArray NoteMessageOfSize(qsizetype size)
{
    const QByteArray head = "{\"ACTION\":\"UPDATE_NOTE\",\"note\":\"";
    const QByteArray tail = "\"}";
    // Fills the note with 'n' so the whole message is exactly `size` bytes: the head is 32 bytes
    // and the tail 2, so a size of 65536 carries 65502 filler bytes and 70000 carries 69966.
    return head + QByteArray(size - head.size() - tail.size(), 'n') + tail;
}

// A string member of a request the client sent.
QString RequestMember(const QByteArray& text, const char* name)
{
    const Json request = ParseJson(text);
    const auto it = request.find(name);
    // Gives an empty QString when the member is absent or is not a string, so a comparison with an
    // expected text fails instead of throwing.
    return it != request.end() && it->is_string() ? fromStd(it->get<std::string>()) : QString();
}

// Options for a client that waits `firstMs` after its first failure, twice
// as long after each further one up to `maxMs`, never shortened at random.
SyncSocket::Options QuickRetries(quint16 port, int firstMs = 40, int maxMs = 100000)
{
    // Starts from the device's usual options for the port and changes only the three retry fields;
    // with firstMs 40 the waits read 40, 80, 160 and so on until maxMs caps them.
    SyncSocket::Options options = Device::options(port);
    options.firstRetryMs = firstMs;
    options.maxRetryMs = maxMs;
    // With the random factor fixed at 0.0 no wait is shortened, so the retry tests can compare
    // exact numbers.
    options.retryRandom = [] { return 0.0; };
    return options;
}

// The waits the client logged before its attempts, in order.
QList<int> RetryDelays(const Device& device)
{
    // Takes the first word after the prefix of each matching line, in log order, as the wait in
    // milliseconds; a line "next attempt in 80 ..." gives 80.
    const QString prefix = QStringLiteral("TDWSocket.Retry | next attempt in ");
    QList<int> delays;
    for (const QString& line : device.logged(prefix))
        delays << line.mid(prefix.size()).section(' ', 0, 0).toInt();
    return delays;
}

// The header of an unmasked text frame of the server's announcing `length`
// bytes (in the 64-bit form).
QByteArray ServerFrameHeader(quint64 length)
{
    QByteArray header("\x81\x7f", 2);
    // Appends the length as eight bytes, most significant first: 0x7fff0000 gives 00 00 00 00 7f
    // ff 00 00 after the two header bytes.
    for (int shift = 56; shift >= 0; shift -= 8)
        header.append(char((length >> shift) & 0xff));
    return header;
}

// A text frame of the server's (unmasked).
QByteArray ServerTextFrame(const QByteArray& text)
{
    // The one-byte length form holds only lengths below 126, since 126 and 127 there announce a
    // longer length field.
    Q_ASSERT(text.size() < 126);
    return QByteArray("\x81", 1) + char(text.size()) + text;
}

// The ACTION of each text frame a raw peer got.
QStringList TextActions(const QList<RawWebSocketPeer::Frame>& frames)
{
    QList<QByteArray> texts;
    for (const RawWebSocketPeer::Frame& frame : frames) {
        // Opcode 1 is a text frame; pings and close frames are skipped, so only requests are
        // parsed.
        if (frame.opcode == 1)
            texts << frame.payload;
    }
    return Actions(texts);
}

} // namespace

// Each private slot is a test function QtTest runs in turn; a slot ending in _data fills rows that
// the test function of the same name reads with QFETCH, running once per row.
class TestSyncSocket : public QObject
{
    Q_OBJECT

private slots:
    // Runs after every test function, so a Clock pinned by one test does not carry its time into
    // the next.
    void cleanup() { Clock::reset(); }

    void handshakeSendsItsHeadersAndPings()
    {
        // The raw peer lets the test read the client's upgrade request byte by byte before
        // deciding whether to accept it.
        RawWebSocketPeer peer;
        Device device(kSecretKey);
        auto client = device.client(peer.port(), 50);
        QVERIFY(peer.waitRequest());

        QVERIFY2(peer.request().startsWith("GET / HTTP/1.1\r\n"), peer.request().constData());
        QVERIFY(peer.header("Connection").toLower().contains("upgrade"));
        QCOMPARE(peer.header("Upgrade").toLower(), QByteArray("websocket"));
        QCOMPARE(peer.header("Sec-WebSocket-Version"), QByteArray("13"));
        // The WebSocket handshake needs a base64 key of 16 bytes; only its decoded length is
        // checked, not its value.
        QCOMPARE(QByteArray::fromBase64(peer.header("Sec-WebSocket-Key")).size(), 16);
        // No extension is offered: the header is left out, as an empty one is not valid.
        QVERIFY2(peer.header("Sec-WebSocket-Extensions").isNull(), peer.request().constData());
        QCOMPARE(peer.header("Cache-Control"), QByteArray("no-cache"));
        QCOMPARE(peer.header("Pragma"), QByteArray("no-cache"));
        const QByteArray address = "127.0.0.1:" + QByteArray::number(peer.port());
        QCOMPARE(peer.header("Host"), address);
        QCOMPARE(peer.header("Origin"), "http://" + address);

        peer.accept();
        QTRY_VERIFY_WITH_TIMEOUT(client->Connected(), kWaitMs);
        // A handshake the peer accepted leaves exactly one Socket.Create line, and it reads
        // Connected.
        QCOMPARE(device.logged("Socket.Create"), QStringList{"Socket.Create: Connected"});
        // The first frame is the week request, masked, as one text frame;
        // pings with an empty payload follow while the connection is up.
        QVERIFY(peer.waitFrames(3));
        // Client frames must be masked under the WebSocket protocol; the first is compared with
        // the exact bytes BuildQueryRequest makes for the week request.
        const auto& first = peer.frames().constFirst();
        QCOMPARE(first.opcode, 1);
        QVERIFY(first.masked);
        QCOMPARE(first.payload, wire::BuildQueryRequest(wire::action::GetCurrentWeek, kSecretKey));
        // Frames 1 and 2 must be opcode 9, pings, masked and with an empty payload.
        for (qsizetype i = 1; i < 3; ++i) {
            QCOMPARE(peer.frames()[i].opcode, 9);
            QVERIFY(peer.frames()[i].masked);
            QCOMPARE(peer.frames()[i].payload, QByteArray());
        }
    }

    // Three ways a handshake fails: a status other than 101, a 101 whose accept value does not
    // match the key sent, and a 101 without an Upgrade header.
    void failedHandshakeIsLogged_data()
    {
        QTest::addColumn<QByteArray>("response");
        QTest::newRow("status") << QByteArray(
            "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
        QTest::newRow("wrong accept value") << QByteArray(
            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
            "Connection: Upgrade\r\nSec-WebSocket-Accept: AAAAAAAAAAAAAAAAAAAAAAAAAAA=\r\n\r\n");
        QTest::newRow("no upgrade")
            << QByteArray("HTTP/1.1 101 Switching Protocols\r\nConnection: keep-alive\r\n\r\n");
    }
    void failedHandshakeIsLogged()
    {
        QFETCH(QByteArray, response);
        RawWebSocketPeer peer;
        Device device(kSecretKey);
        auto client = device.client(peer.port());
        QVERIFY(peer.waitRequest());
        // Whatever the answer, the client must log one Socket.Create line with a reason instead of
        // Connected, and stop connecting.
        peer.answer(response);
        QTRY_VERIFY_WITH_TIMEOUT(!device.logged("Socket.Create: ").isEmpty(), kWaitMs);
        const QStringList lines = device.logged("Socket.Create: ");
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.constFirst() != "Socket.Create: Connected", qPrintable(lines.constFirst()));
        // The line must carry text after the prefix, the reason for the failure.
        QVERIFY(lines.constFirst().size() > QStringLiteral("Socket.Create: ").size());
        QVERIFY(!client->Connected());
        QVERIFY(!client->Connecting()); // the next tick may try again
    }

    void silentServerIsGivenUp()
    {
        RawWebSocketPeer peer; // takes the connection, never answers the handshake
        Device device;
        // The third argument is how long the client waits for the handshake answer; the expected
        // line names the same 300 ms.
        auto client = device.client(peer.port(), 11000, 300);
        QVERIFY(peer.waitRequest());
        QTRY_VERIFY_WITH_TIMEOUT(!device.logged("Socket.Create: ").isEmpty(), kWaitMs);
        QCOMPARE(device.logged("Socket.Create: "),
                 QStringList{QStringLiteral("Socket.Create: no answer from 127.0.0.1 port %1 "
                                            "within 300 ms")
                                 .arg(peer.port())});
        // After giving up the client is neither connected nor still connecting.
        QVERIFY(!client->Connected());
        QVERIFY(!client->Connecting());
    }

    void emptyKeyStillConnects()
    {
        // A Session with an empty key: the client connects anyway and sends its KEY member empty.
        Session s{QString()};
        QVERIFY(s.connect());
        // The exact bytes are compared, so this also pins the spacing the query requests use
        // between their members.
        QCOMPARE(s.server.received().constFirst(),
                 QByteArray("{\"ACTION\": \"GET_CURRENT_WEEK\",\"KEY\"   : \"\"}"));
        s.client->SetNote(QStringLiteral("n"));
        QVERIFY(s.server.waitReceived(2));
        // The set request that follows carries the empty KEY too.
        QCOMPARE(RequestMember(s.server.received()[1], "KEY"), QString());
    }

    void unreachableServerAndRequestsWhileDown()
    {
        Device device; // an empty key is sent as it is
        // UnusedPort gives a port with nothing listening, so the first attempt fails and logs its
        // Socket.Create line.
        auto client = device.client(UnusedPort());
        QTRY_VERIFY_WITH_TIMEOUT(!device.logged("Socket.Create: ").isEmpty(), kWaitMs);
        QVERIFY(!client->Connected());

        // A query while down must throw DwError with a message, after its request has been logged.
        try {
            client->GetNote();
            QFAIL("GetNote did not raise");
        } catch (const DwError& e) {
            QVERIFY(!e.message().isEmpty());
        }
        // The request's log line comes first: the 35 characters of GET_NOTE with an empty key.
        QCOMPARE(device.logged().constLast(),
                 QStringLiteral("{\"ACTION\": \"GET_NOTE\",\"KEY\"   : \"\"}"));
        QCOMPARE(device.logged().constLast().size(), 35);

        // SetNote throws while down too, yet its text enters the pending list to go out later.
        QVERIFY_THROWS_EXCEPTION(DwError, client->SetNote(QStringLiteral("offline note")));
        QVERIFY(device.logged().constLast().startsWith("SetNote {\"ACTION\":\"SET_NOTE\""));
        QVERIFY(client->pending().contains("note"));
        // Range and search queries have no pending entry; they only throw.
        QVERIFY_THROWS_EXCEPTION(DwError, client->GetDaysRange(kDay, kDay.addDays(6)));
        QVERIFY_THROWS_EXCEPTION(DwError, client->GetSearch(QStringLiteral("x")));
    }

    void keyNeverReachesTheLog()
    {
        Session s;
        QVERIFY(s.connect());
        // The request on the wire holds the real key; only the log must not.
        QCOMPARE(s.server.received().constFirst(),
                 wire::BuildQueryRequest(wire::action::GetCurrentWeek, kSecretKey));
        s.client->GetDay(kDay);
        s.client->GetDaysRange(kDay, kDay.addDays(6));
        s.client->SetDay(kDay, QStringLiteral("x"));
        // Log gets a free-text line containing the key, to check that the client masks it there as
        // well as in requests.
        s.client->Log(QStringLiteral("a line that names ") + kSecretKey);
        QVERIFY(s.server.waitReceived(4));
        // Scans every log line, requests and the free-text line included.
        for (const QString& line : s.device.log().lines())
            QVERIFY2(!line.contains(kSecretKey), qPrintable(line));
        // In the log the key is replaced by AccountKeyTag(key): the logged GET_DAY equals the
        // request built with the tag as key, and the SetDay line and the free-text line carry the
        // tag.
        const QString tag = AccountKeyTag(kSecretKey);
        QCOMPARE(s.device.logged("{\"ACTION\": \"GET_DAY\"").constFirst(),
                 QString::fromUtf8(wire::BuildQueryRequest(wire::action::GetDay, tag, {}, kDay)));
        QVERIFY(s.device.logged("SetDay ").constFirst().contains("\"KEY\":\"" + tag + "\""));
        QVERIFY(s.device.logged().constLast().endsWith("names " + tag));
    }

    // Each row is a message sent to a Session and the texts both days, the note and the template
    // must hold afterwards, in memory and in Data.json.
    void serverMessages_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QString>("day");  // 01.03.2021 afterwards
        QTest::addColumn<QString>("day2"); // 02.03.2021 afterwards
        QTest::addColumn<QString>("note");
        QTest::addColumn<QString>("templ");
        QTest::addColumn<QString>("logLine"); // a line the message must leave; empty: none

        // Rows that leave the template alone expect the store's default template, since the
        // Session sets none.
        const QString tmpl = PlanStore::DefaultTemplate();
        QTest::newRow("week")
            << QByteArray(
                   "{\"ACTION\":\"RES_GET_CURRENT_WEEK\",\"STATUS\":0,\"ITEM\":{\"note\":\"N\","
                   "\"template\":\"T\",\"days\":{\"01.03.2021\":\"D1\",\"02.03.2021\":\"D2\"}}}")
            << "D1"
            << "D2"
            << "N"
            << "T"
            << "TDWSocket.UpdateCurrentWeek | {\"note\":\"N\",\"template\":\"T\",\"days\":{"
               "\"01.03.2021\":\"D1\",\"02.03.2021\":\"D2\"}}";
        // A week without a note empties the note, but a week with no days keeps "old day": days
        // absent from a week are not cleared.
        QTest::newRow("week without note empties it")
            << QByteArray("{\"ACTION\":\"RES_GET_CURRENT_WEEK\",\"ITEM\":{\"template\":\"T\","
                          "\"days\":{}}}")
            << "old day"
            << ""
            << ""
            << "T"
            << "TDWSocket.UpdateNote | ";
        // A pushed week naming only 02.03.2021 changes that day; 01.03.2021 keeps "old day".
        QTest::newRow("pushed week") << QByteArray("{\"ACTION\":\"UPDATE_CURRENT_WEEK\",\"ITEM\":{"
                                                   "\"note\":\"N\",\"template\":\"T\","
                                                   "\"days\":{\"02.03.2021\":\"D2\"}}}")
                                     << "old day"
                                     << "D2"
                                     << "N"
                                     << "T"
                                     << "TDWSocket.UpdateDay | D2";
        QTest::newRow("range")
            << QByteArray("{\"ACTION\":\"RES_GET_DAYS_RANGE\",\"STATUS\":0,\"ITEM\":{\"days\":{"
                          "\"01.03.2021\":\"D1\",\"02.03.2021\":\"<b>\\u0434</b>\"}}}")
            << "D1" << QStringLiteral("<b>д</b>") << "old note" << tmpl
            << QStringLiteral("TDWSocket.UpdateDaysRange | "
                              "{\"01.03.2021\":\"D1\",\"02.03.2021\":\"<b>д</b>\"}");
        // The day's text sits in the member after ACTION, keyed by its date; the other date stays
        // empty.
        QTest::newRow("day")
            << QByteArray("{\"ACTION\":\"RES_GET_DAY\",\"01.03.2021\":\"D\",\"STATUS\":0}") << "D"
            << ""
            << "old note" << tmpl << "TDWSocket.UpdateDay | D";
        // "1.3.2021" is taken as the same day as "01.03.2021".
        QTest::newRow("pushed day with one-digit date")
            << QByteArray("{\"ACTION\":\"UPDATE_DAY\",\"1.3.2021\":\"D\"}") << "D"
            << ""
            << "old note" << tmpl << "TDWSocket.UpdateDay | D";
        // A number is stored as its text, "42".
        QTest::newRow("day as a number")
            << QByteArray("{\"ACTION\":\"UPDATE_DAY\",\"01.03.2021\":42}") << "42"
            << ""
            << "old note" << tmpl << "TDWSocket.UpdateDay | 42";
        QTest::newRow("note") << QByteArray("{\"ACTION\":\"UPDATE_NOTE\",\"note\":\"<i>n</i>\"}")
                              << "old day"
                              << ""
                              << "<i>n</i>" << tmpl << "TDWSocket.UpdateNote | <i>n</i>";
        QTest::newRow("note missing empties it")
            << QByteArray("{\"ACTION\":\"UPDATE_NOTE\",\"STATUS\":0}") << "old day"
            << ""
            << "" << tmpl << "TDWSocket.UpdateNote | ";
        QTest::newRow("template") << QByteArray(
                                         "{\"ACTION\":\"UPDATE_TEMPLATE\",\"template\":\"T\"}")
                                  << "old day"
                                  << ""
                                  << "old note"
                                  << "T"
                                  << "TDWSocket.UpdateTemplate | T";
        // The day is read from the member after ACTION; here that member is STATUS, which is
        // refused as a date, and nothing changes.
        QTest::newRow("day message with STATUS second")
            << QByteArray("{\"ACTION\":\"RES_GET_DAY\",\"STATUS\":7}") << "old day"
            << ""
            << "old note" << tmpl << "FromServTextData exception: 'STATUS' is not a valid date";
        // A message cut off mid-value fails to parse; only the exception prefix is expected, so
        // the parser's own wording is not pinned.
        QTest::newRow("not JSON") << QByteArray("{\"ACTION\":\"UPDATE_NOTE\",\"note\":")
                                  << "old day"
                                  << ""
                                  << "old note" << tmpl << "FromServTextData exception: ";
        QTest::newRow("not an object")
            << QByteArray("[\"UPDATE_NOTE\"]") << "old day"
            << ""
            << "old note" << tmpl << "FromServTextData exception: The message is not a JSON object";
        // Days are applied in message order until one is no date: 02.03.2021 gets D2, 31.02.2021
        // stops the loop, and 01.03.2021 after it keeps "old day", while the note and template are
        // set.
        QTest::newRow("week stops at a day that is no date")
            << QByteArray(
                   "{\"ACTION\":\"RES_GET_CURRENT_WEEK\",\"ITEM\":{\"note\":\"N\",\"template\":"
                   "\"T\","
                   "\"days\":{\"02.03.2021\":\"D2\",\"31.02.2021\":\"X\",\"01.03.2021\":\"D1\"}}}")
            << "old day"
            << "D2"
            << "N"
            << "T"
            << "TDWSocket.UpdateCurrentWeek exception| '31.02.2021' is not a valid date";
        // The same for a range: D2 is applied, 'monday' stops it, and 01.03.2021 keeps "old day".
        QTest::newRow("range stops at a day that is no date")
            << QByteArray(
                   "{\"ACTION\":\"RES_GET_DAYS_RANGE\",\"ITEM\":{\"days\":{\"02.03.2021\":\"D2\","
                   "\"monday\":\"X\",\"01.03.2021\":\"D1\"}}}")
            << "old day"
            << "D2"
            << "old note" << tmpl
            << "TDWSocket.UpdateDaysRange exception| 'monday' is not a valid date";
        QTest::newRow("week whose ITEM is not an object")
            << QByteArray("{\"ACTION\":\"RES_GET_CURRENT_WEEK\",\"ITEM\":\"nothing\"}") << "old day"
            << ""
            << "old note" << tmpl
            << "TDWSocket.UpdateCurrentWeek exception| The week is not a JSON object";
        // A search answer changes nothing and leaves no line but the message's own echo.
        QTest::newRow("search answer is only logged")
            << QByteArray("{\"ACTION\":\"RES_GET_SEARCH\",\"STATUS\":0,\"ITEM\":{\"days\":{\"01.03."
                          "2021\":\"S\"}}}")
            << "old day"
            << ""
            << "old note" << tmpl << "";
        // Status 3 to GET_NOTE refuses the key: the texts stay and the sync state line is logged.
        QTest::newRow("refusal changes no text")
            << QByteArray(
                   "{\"ACTION\":\"STATUS\",\"STATUS\":3,\"REQUEST\":\"GET_NOTE\",\"ERROR\":\"no\"}")
            << "old day"
            << ""
            << "old note" << tmpl << "TDWSocket.SyncState | the server refuses the account key";
        // With no ACTION the message is ignored, even though it carries a day member.
        QTest::newRow("no ACTION") << QByteArray("{\"01.03.2021\":\"S\"}") << "old day"
                                   << ""
                                   << "old note" << tmpl << "";
    }
    void serverMessages()
    {
        QFETCH(QByteArray, message);
        QFETCH(QString, day);
        QFETCH(QString, day2);
        QFETCH(QString, note);
        QFETCH(QString, templ);
        QFETCH(QString, logLine);

        Session s;
        QVERIFY(s.connect());
        // Lines from this count on are the ones the message produced.
        const qsizetype before = s.device.log().lines().size();
        QVERIFY(s.deliver(message));
        // Each of the four members is checked twice, in the live store and in Data.json read
        // afresh.
        for (auto [member, expected] : {std::pair{kDayKey, day},
                                        {QStringLiteral("02.03.2021"), day2},
                                        {QStringLiteral("note"), note},
                                        {QStringLiteral("template"), templ}}) {
            QCOMPARE(s.device.store().text(member), expected);
            QCOMPARE(s.saved(member), expected); // saved, not only applied
        }
        const QStringList lines = s.device.log().lines().mid(before);
        if (logLine.isEmpty()) {
            // With no expected line, the only new line must be the client's echo of the message,
            // so nothing else was logged.
            QCOMPARE(lines.size(), 1); // the message itself
        } else {
            // The start of LogMessage(line), the message part of a log line, is compared, so the
            // expected text leaves out whatever comes before it in the line.
            const bool found = std::any_of(lines.begin(), lines.end(), [&](const QString& line) {
                return LogMessage(line).startsWith(logLine);
            });
            QVERIFY2(found, qPrintable(lines.join('\n')));
        }
    }

    void notePreviewFollowsTheNote()
    {
        Session s;
        QVERIFY(s.connect());
        // Records each notePreviewChanged together with its argument.
        QSignalSpy preview(s.client.get(), &SyncSocket::notePreviewChanged);
        // The escapes are the Cyrillic word expected in the preview below, inside paragraph and
        // bold tags.
        QVERIFY(s.deliver("{\"ACTION\":\"UPDATE_NOTE\",\"note\":\"<p><b>"
                          "\\u041a\\u0443\\u043f\\u0438\\u0442\\u044c</b> "
                          "milk</p>\"}"));
        // A week without a note empties it, and the preview follows with an empty string.
        QVERIFY(s.deliver("{\"ACTION\":\"RES_GET_CURRENT_WEEK\",\"ITEM\":{\"days\":{}}}"));
        // Two signals, one per message that changed the note; the first preview has its tags
        // removed.
        QCOMPARE(preview.size(), 2);
        QCOMPARE(preview[0][0].toString(), QStringLiteral("Купить milk"));
        QCOMPARE(preview[1][0].toString(), QString());
    }

    void messagesAreAppliedInOrderEachSaved()
    {
        Session s;
        QVERIFY(s.connect());
        // What the file holds when each message starts being handled.
        QStringList seen;
        // Runs as the client logs the echo of each UPDATE_DAY and reads the day back from
        // Data.json at that moment.
        QObject::connect(&s.device.log(), &SyncLog::lineAppended, [&](const QString& line) {
            if (line.contains("FromServTextData | {\"ACTION\":\"UPDATE_DAY\""))
                seen.append(s.saved(kDayKey));
        });
        // Two messages are sent without waiting; deliver waits only for the third, whose echo
        // comes after the others'.
        s.server.send("{\"ACTION\":\"UPDATE_DAY\",\"01.03.2021\":\"1\"}");
        s.server.send("{\"ACTION\":\"UPDATE_DAY\",\"01.03.2021\":\"2\"}");
        QVERIFY(s.deliver("{\"ACTION\":\"UPDATE_DAY\",\"01.03.2021\":\"3\"}"));
        // "old day", "1", "2": each message was saved before the next one began, and the last left
        // "3".
        QCOMPARE(seen, QStringList({"old day", "1", "2"}));
        QCOMPARE(s.saved(kDayKey), QStringLiteral("3"));
    }

    void editsWhileDownGoFirstAfterConnecting()
    {
        const quint16 port = UnusedPort();
        Device device(kSecretKey);
        auto client = device.client(port);
        QTRY_VERIFY_WITH_TIMEOUT(!device.logged("Socket.Create: ").isEmpty(), kWaitMs);

        // Pins the edit time to 09:30 UTC so the SET_DAY sent an hour later can be compared with
        // that exact moment.
        const QDateTime editedAt(QDate(2021, 3, 1), QTime(9, 30), Qt::UTC);
        Clock::pin(editedAt);
        // The day is stored by hand since these calls skip Edit; both client calls throw with the
        // server down, yet SyncPending.json is written.
        device.store().setText(kDayKey, QStringLiteral("<p>offline</p>"));
        QVERIFY_THROWS_EXCEPTION(DwError, client->SetDay(kDay, QStringLiteral("<p>offline</p>")));
        QVERIFY_THROWS_EXCEPTION(DwError, client->SetTemplate(QStringLiteral("offline template")));
        QVERIFY(!device.read("SyncPending.json").isEmpty());

        // Sent later, with the moment of the edit.
        Clock::pin(editedAt.addSecs(3600));
        // A server now listens on the port the client failed on, and ReConnect is called by hand
        // instead of waiting for a retry.
        FakeSyncServer server(port);
        // ReConnect returns false here; the connection itself is checked on the server afterwards.
        QVERIFY(!client->ReConnect());
        QVERIFY(server.waitClient());
        QVERIFY(server.waitReceived(3));
        // The template goes before the day even though the day was edited first, and the week
        // request comes last.
        QCOMPARE(RequestMember(server.received()[0], "ACTION"), QStringLiteral("SET_TEMPLATE"));
        QCOMPARE(RequestMember(server.received()[0], "template"),
                 QStringLiteral("offline template"));
        // The SET_DAY carries the pinned 09:30 as its edit time, not the 10:30 of sending, with an
        // EditOrigin of 0 and the device's id.
        QCOMPARE(server.received()[1],
                 wire::BuildSetDay(kSecretKey, kDay, "<p>offline</p>", editedAt.toSecsSinceEpoch(),
                                   wire::EditOrigin{0, device.settings().DeviceId()}));
        QCOMPARE(server.received()[2],
                 wire::BuildQueryRequest(wire::action::GetCurrentWeek, kSecretKey));
        // The three requests directly follow the CONNECTED line in the log, so nothing else was
        // logged between them.
        const qsizetype connected = device.logIndexOf("Socket.ReConnect: CONNECTED <-----<<<");
        QVERIFY(connected > 0);
        QVERIFY(LogMessage(device.log().lines()[connected + 1]).startsWith("SetTemplate "));
        QVERIFY(LogMessage(device.log().lines()[connected + 2]).startsWith("SetDay "));
        QVERIFY(LogMessage(device.log().lines()[connected + 3])
                    .startsWith("{\"ACTION\": \"GET_CURRENT_WEEK\""));

        // A week with the server's older texts does not overwrite them...
        server.send(
            "{\"ACTION\":\"RES_GET_CURRENT_WEEK\",\"ITEM\":{\"note\":\"N\",\"template\":\"old\","
            "\"days\":{\"01.03.2021\":\"old day\"}}}");
        // The week offers the server's older texts: the pending day and template keep the local
        // ones and say so in the log, while the note, with no pending edit, takes "N".
        QTRY_VERIFY_WITH_TIMEOUT(device.logIndexOf("TDWSocket.UpdateCurrentWeek | ") >= 0, kWaitMs);
        QCOMPARE(device.store().text(kDayKey), QStringLiteral("<p>offline</p>"));
        QCOMPARE(device.store().text("note"), QStringLiteral("N"));
        QVERIFY(device.logIndexOf("kept the local text of 01.03.2021") >= 0);
        QVERIFY(device.logIndexOf("kept the local text of template") >= 0);

        // ...until the server confirms them; then its messages apply again.
        server.send("{\"ACTION\":\"RES_SET_TEMPLATE\",\"STATUS\":0}");
        // Each RES_SET answer settles its own pending entry; once both are settled the pending
        // file is removed.
        server.send("{\"ACTION\":\"RES_SET_DAY\",\"STATUS\":0}");
        QTRY_VERIFY_WITH_TIMEOUT(client->pending().isEmpty(), kWaitMs);
        QVERIFY(!QFile::exists(device.file("SyncPending.json")));
        // With nothing pending for the day, a push from elsewhere replaces it again.
        server.send("{\"ACTION\":\"UPDATE_DAY\",\"01.03.2021\":\"from elsewhere\"}");
        QTRY_COMPARE_WITH_TIMEOUT(device.store().text(kDayKey), QStringLiteral("from elsewhere"),
                                  kWaitMs);
    }

    void pendingEditsSurviveARestart()
    {
        const quint16 port = UnusedPort();
        Device device(kSecretKey);
        const QDateTime editedAt(QDate(2021, 3, 1), QTime(9, 30), Qt::UTC);
        {
            // The inner scope ends this client's life, as quitting would, after its edit failed
            // offline.
            auto client = device.client(port);
            QTRY_VERIFY_WITH_TIMEOUT(!device.logged("Socket.Create: ").isEmpty(), kWaitMs);
            Clock::pin(editedAt);
            // The failed edit leaves an entry in SyncPending.json with the pinned time.
            QVERIFY_THROWS_EXCEPTION(DwError, client->SetDay(kDay, QStringLiteral("kept")));
        }
        // The second client runs on the real clock, so a match on the edit time shows it came from
        // the file.
        Clock::reset();
        FakeSyncServer server(port);
        auto client = device.client(port);
        // The entry is loaded from the file before the client has connected.
        QCOMPARE(client->pending().entries().size(), 1);
        QVERIFY(server.waitClient());
        QVERIFY(server.waitReceived(2));
        // The saved edit goes first, ahead of the week request, with its original edit time.
        QCOMPARE(server.received()[0],
                 wire::BuildSetDay(kSecretKey, kDay, "kept", editedAt.toSecsSinceEpoch(),
                                   wire::EditOrigin{0, device.settings().DeviceId()}));
        // One Connected line in the whole log: the first client did not connect.
        QCOMPARE(device.logged("Socket.Create: Connected").size(), 1);
    }

    void repliesSettlePendingEdits_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("stillPending");
        QTest::addColumn<QString>("day");
        QTest::addColumn<QString>("logLine");

        // A STATUS 0 answer to SET_DAY settles the entry, and the store keeps "mine".
        QTest::newRow("stored") << QByteArray("{\"ACTION\":\"RES_SET_DAY\",\"STATUS\":0}") << false
                                << "mine"
                                << "";
        // A push with STATUS 5 carries the server's newer text: the entry is settled, the newer
        // text stored and a conflict logged.
        QTest::newRow("server holds a newer day")
            << QByteArray("{\"ACTION\":\"UPDATE_DAY\",\"01.03.2021\":\"newer\",\"STATUS\":5}")
            << false << "newer"
            << "TDWSocket.Conflict | 01.03.2021: the server holds a newer text";
        // A key refusal keeps the entry for a later connection.
        QTest::newRow("bad key: sent again later")
            << QByteArray(
                   "{\"ACTION\":\"STATUS\",\"STATUS\":3,\"REQUEST\":\"SET_DAY\",\"ERROR\":\"x\"}")
            << true << "mine"
            << "TDWSocket.Pending | 01.03.2021: the server did not store it (ER_KEY";
        // A server failure keeps the entry as well.
        QTest::newRow("server failure: sent again later")
            << QByteArray(
                   "{\"ACTION\":\"STATUS\",\"STATUS\":8,\"REQUEST\":\"SET_DAY\",\"ERROR\":\"x\"}")
            << true << "mine"
            << "goes again with the next connection";
        // A refusal as malformed drops the entry, while the text stays in the store.
        QTest::newRow("malformed: dropped")
            << QByteArray(
                   "{\"ACTION\":\"STATUS\",\"STATUS\":1,\"REQUEST\":\"SET_DAY\",\"ERROR\":\"x\"}")
            << false << "mine"
            << "TDWSocket.Pending | 01.03.2021: the server refused it (ER_VARIABLE";
        // A push of another text while the entry is pending leaves the local text in place and the
        // entry pending.
        QTest::newRow("another device's text waits")
            << QByteArray("{\"ACTION\":\"UPDATE_DAY\",\"01.03.2021\":\"theirs\"}") << true << "mine"
            << "TDWSocket.UpdateDay | kept the local text of 01.03.2021";
        // A push of the pending text itself counts as confirmation.
        QTest::newRow("the same text settles it")
            << QByteArray("{\"ACTION\":\"UPDATE_DAY\",\"01.03.2021\":\"mine\"}") << false << "mine"
            << "";
        // An answer to a note request does not touch the day's entry.
        QTest::newRow("another kind's answer leaves it")
            << QByteArray("{\"ACTION\":\"RES_SET_NOTE\",\"STATUS\":0}") << true << "mine"
            << "";
    }
    void repliesSettlePendingEdits()
    {
        QFETCH(QByteArray, reply);
        QFETCH(bool, stillPending);
        QFETCH(QString, day);
        QFETCH(QString, logLine);

        Session s;
        QVERIFY(s.connect());
        // The store holds "mine" before SetDay, as the planner would leave it.
        s.device.store().setText(kDayKey, QStringLiteral("mine"));
        s.client->SetDay(kDay, QStringLiteral("mine"));
        QVERIFY(s.client->pending().contains(kDayKey));
        // Waiting for the SET_DAY on the server makes the reply answer a request already sent.
        QVERIFY(s.server.waitReceived(2));
        QVERIFY(s.deliver(reply));
        QCOMPARE(s.client->pending().contains(kDayKey), stillPending);
        // Written at the end of the turn that handled the answer.
        QTRY_COMPARE(QFile::exists(s.device.file("SyncPending.json")), stillPending);
        QCOMPARE(s.device.store().text(kDayKey), day);
        if (!logLine.isEmpty())
            QVERIFY2(s.device.logIndexOf(logLine) >= 0, qPrintable(s.device.logged().join('\n')));
    }

    void confirmedTextsNeedNoPendingEntry()
    {
        Session s;
        QVERIFY(s.connect());
        // The server pushes "same", so the client knows the server holds that note.
        QVERIFY(s.deliver("{\"ACTION\":\"UPDATE_NOTE\",\"note\":\"same\"}"));
        // The editor window sends every block each second; what the server
        // already holds is sent without touching the pending list.
        s.client->SetNote(QStringLiteral("same"));
        // Sending a text the server holds adds no pending entry and writes no file, though the
        // request still goes out.
        QVERIFY(s.client->pending().isEmpty());
        QVERIFY(!QFile::exists(s.device.file("SyncPending.json")));
        QVERIFY(s.server.waitReceived(2));
        QCOMPARE(RequestMember(s.server.received()[1], "note"), QStringLiteral("same"));
        // A changed note is kept until confirmed.
        s.client->SetNote(QStringLiteral("changed"));
        QVERIFY(s.client->pending().contains("note"));
        // The first answer belongs to the earlier "same" request, so "changed" stays pending;
        // answers are matched to requests in order, and only the second settles it.
        QVERIFY(s.deliver("{\"ACTION\":\"RES_SET_NOTE\",\"STATUS\":0}")); // answers "same"
        QVERIFY(s.client->pending().contains("note"));
        QVERIFY(s.deliver("{\"ACTION\":\"RES_SET_NOTE\",\"STATUS\":0}")); // answers "changed"
        QVERIFY(s.client->pending().isEmpty());
    }

    void everyRequestGoesInOneFrame()
    {
        RawWebSocketPeer peer;
        Device device(kSecretKey);
        auto client = device.client(peer.port());
        QVERIFY(peer.waitRequest());
        peer.accept();
        QVERIFY(peer.waitFrames(1)); // the week request
        // Larger than the 512 KiB frames a WebSocket library cuts messages into by default.
        const QString note(600 * 1024, QLatin1Char('n'));
        // A 600 KiB note, sent while connected.
        client->SetNote(note);
        QVERIFY(peer.waitFrames(2));
        const RawWebSocketPeer::Frame& frame = peer.frames()[1];
        QCOMPARE(frame.opcode, 1);
        // fin set on the text frame means the whole message came as one frame, with no
        // continuation frames.
        QVERIFY(frame.fin);
        const QByteArray expected =
            wire::BuildSetNote(kSecretKey, note, wire::EditOrigin{0, device.settings().DeviceId()});
        // Sizes first, then the bytes with QVERIFY, which on failure does not print both 600 KiB
        // payloads as QCOMPARE would.
        QCOMPARE(frame.payload.size(), expected.size());
        QVERIFY(frame.payload == expected);
    }

    void oversizedEditIsKeptAndReportedOnce_data()
    {
        QTest::addColumn<QString>("member");
        QTest::newRow("day") << kDayKey;
        QTest::newRow("note") << QStringLiteral("note");
        QTest::newRow("template") << QStringLiteral("template");
    }
    void oversizedEditIsKeptAndReportedOnce()
    {
        QFETCH(QString, member);
        TempDataFolder errLog;
        FakeSyncServer server;
        Device device(kSecretKey);
        SyncSocket::Options options = Device::options(server.port());
        // A server limit of 4096 bytes lets a 4.9 KB edit stand for an oversized one.
        options.serverMessageLimit = 4096;
        auto client = device.client(options);
        QSignalSpy refused(client.get(), &SyncSocket::editRefused);
        QVERIFY(server.waitClient());
        QVERIFY(server.waitReceived(1));

        // 4907 characters of text, over the 4096 limit before the request's own members are
        // counted.
        const QString big = "<p>" + QString(4900, QLatin1Char('x')) + "</p>";
        Edit(device, *client, member, big);
        // The second identical edit must not raise a second report.
        Edit(device, *client, member, big); // the editor window sends every block each second
        QCOMPARE(refused.size(), 1);
        QCOMPARE(refused[0][0].toString(), member);
        const QString message = refused[0][1].toString();
        // The message shown to the user gives the size and the limit in kilobytes, 5 against 4
        // here.
        QVERIFY2(message.contains(QStringLiteral("(5 КБ при пределе 4 КБ)")), qPrintable(message));
        QVERIFY(client->pending().contains(member));
        // The report goes both to the sync log and to ErrLog.txt in the temporary data folder.
        QVERIFY(device.logIndexOf(member + ": the ") >= 0);
        QVERIFY(errLog.read("ErrLog.txt").contains((member + ": the ").toUtf8()));

        // The other edits go on.
        const QString other = member == "note" ? kDayKey : QStringLiteral("note");
        // Another member still reaches the server: only the week request and that edit arrive, not
        // the oversized one.
        Edit(device, *client, other, QStringLiteral("small"));
        QVERIFY(server.waitReceived(2));
        QCOMPARE(Actions(server.received()), QStringList({"GET_CURRENT_WEEK", SetAction(other)}));

        // No text of the server's replaces the one kept here.
        server.send(PushOf(member, QStringLiteral("from the server")));
        QTRY_VERIFY_WITH_TIMEOUT(device.logIndexOf("kept the local text of " + member) >= 0,
                                 kWaitMs);
        // A push for the kept member is logged as kept, and the big text stays in the store.
        QCOMPARE(device.store().text(member), big);

        // The next connection sends the rest and asks for the week; no new report.
        server.dropClients();
        // After the server drops the client, ReConnect brings it back.
        QTRY_VERIFY_WITH_TIMEOUT(!client->Connected(), kWaitMs);
        client->ReConnect();
        QVERIFY(server.waitClient());
        QVERIFY(server.waitReceived(4));
        // The new connection resends the other edit, still unconfirmed, before the week request,
        // without the oversized one and with no new report.
        QCOMPARE(Actions(server.received().mid(2)),
                 QStringList({SetAction(other), "GET_CURRENT_WEEK"}));
        QCOMPARE(refused.size(), 1);

        // Shortened, it goes.
        Edit(device, *client, member, QStringLiteral("<p>short</p>"));
        // A shortened text for the same member goes out as the fifth request.
        QVERIFY(server.waitReceived(5));
        QCOMPARE(Actions({server.received().constLast()}), QStringList{SetAction(member)});
    }

    void oversizedPendingEditNeverGoesFirst()
    {
        TempDataFolder errLog;
        const quint16 port = UnusedPort();
        Device device(kSecretKey);
        SyncSocket::Options options = Device::options(port);
        // The same 4096 limit, with nothing listening at first.
        options.serverMessageLimit = 4096;
        const QString big = "<p>" + QString(4900, QLatin1Char('x')) + "</p>";
        {
            auto client = device.client(options);
            QTRY_VERIFY_WITH_TIMEOUT(!device.logged("Socket.Create: ").isEmpty(), kWaitMs);
            QSignalSpy refused(client.get(), &SyncSocket::editRefused);
            device.store().setText(kDayKey, big);
            // Offline, an oversized day is reported at once and does not throw, while SetTemplate,
            // a text that fits, throws as offline edits do.
            client->SetDay(kDay, big); // too large even offline: told at once, no error
            QCOMPARE(refused.size(), 1);
            QVERIFY_THROWS_EXCEPTION(DwError, client->SetTemplate(QStringLiteral("t")));
        }
        // The next start: both are still pending; only the template goes.
        FakeSyncServer server(port);
        // A new client on the same device reads both entries back from the pending file.
        auto client = device.client(options);
        QSignalSpy refused(client.get(), &SyncSocket::editRefused);
        QCOMPARE(client->pending().entries().size(), 2);
        QVERIFY(server.waitClient());
        QVERIFY(server.waitReceived(2));
        // Only the template and the week go out; the day stays pending.
        QCOMPARE(Actions(server.received()), QStringList({"SET_TEMPLATE", "GET_CURRENT_WEEK"}));
        // The new run reports the kept oversized day once as well.
        QCOMPARE(refused.size(), 1); // once in this run too
        QVERIFY(client->pending().contains(kDayKey));
    }

    void closeAsTooLargeMarksTheUpdateInFlight_data()
    {
        QTest::addColumn<int>("closeCode");
        QTest::addColumn<int>("noteBytes");
        QTest::addColumn<bool>("refused");
        // With 1009 and a 20000-byte note the note is taken as the refused edit; with a 100-byte
        // note no edit is blamed; with going away none is blamed.
        const int tooLarge = int(QWebSocketProtocol::CloseCodeTooMuchData);
        QTest::newRow("too large") << tooLarge << 20000 << true;
        // No server refuses so small a message: the close was for one of the server's.
        QTest::newRow("too large, but the edit is small") << tooLarge << 100 << false;
        QTest::newRow("going away")
            << int(QWebSocketProtocol::CloseCodeGoingAway) << 20000 << false;
    }
    void closeAsTooLargeMarksTheUpdateInFlight()
    {
        QFETCH(int, closeCode);
        QFETCH(int, noteBytes);
        QFETCH(bool, refused);
        TempDataFolder errLog;
        FakeSyncServer server;
        Device device(kSecretKey);
        auto client = device.client(server.port());
        QSignalSpy reports(client.get(), &SyncSocket::editRefused);
        QWebSocket* peer = server.waitClient();
        QVERIFY(peer);
        QVERIFY(server.waitReceived(1));
        // Three edits in flight; the largest is the one taken to be refused.
        Edit(device, *client, kDayKey, QStringLiteral("<p>small</p>"));
        // Only the note varies in size; the day and the template are small.
        Edit(device, *client, QStringLiteral("note"), QString(noteBytes, QLatin1Char('n')));
        Edit(device, *client, QStringLiteral("template"), QStringLiteral("<p>small</p>"));
        QVERIFY(server.waitReceived(4));
        // The server's socket closes with the row's code once all three edits have arrived.
        peer->close(QWebSocketProtocol::CloseCode(closeCode), QStringLiteral("closed"));
        QTRY_VERIFY_WITH_TIMEOUT(!client->Connected(), kWaitMs);
        QCOMPARE(reports.size(), refused ? 1 : 0);

        QVERIFY(server.waitClient()); // the client tries again by itself
        // When the note is blamed it is left out of the resend; otherwise all three go again, note
        // first, then template, day and the week request.
        const QStringList resent =
            refused ? QStringList({"SET_TEMPLATE", "SET_DAY", "GET_CURRENT_WEEK"})
                    : QStringList({"SET_NOTE", "SET_TEMPLATE", "SET_DAY", "GET_CURRENT_WEEK"});
        QVERIFY(server.waitReceived(4 + resent.size()));
        QCOMPARE(Actions(server.received().mid(4)), resent);
        // Either way the note stays in the pending list.
        QVERIFY(client->pending().contains("note"));
        if (refused) {
            QCOMPARE(reports[0][0].toString(), QStringLiteral("note"));
            QVERIFY(device.logIndexOf(
                        "note: the server closed the connection as too large (1009") >= 0);
        } else if (closeCode == int(QWebSocketProtocol::CloseCodeTooMuchData)) {
            // A 1009 while no large request is unanswered is logged as such and blames nothing.
            QVERIFY(device.logIndexOf("while no large request was unanswered") >= 0);
        }
    }

    void incomingMessagesAreBounded_data()
    {
        QTest::addColumn<qint64>("limit"); // 0: the client's own
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("taken");
        // A limit of 0 keeps the client's own: 8 MiB is taken, 10 MiB refused. The 65536 rows pin
        // the edge: exactly the limit is taken, one byte more is not.
        QTest::newRow("a week of large days") << qint64(0) << qint64(8 * 1024 * 1024) << true;
        QTest::newRow("more than a week") << qint64(0) << qint64(10 * 1024 * 1024) << false;
        QTest::newRow("exactly the limit") << qint64(65536) << qint64(65536) << true;
        QTest::newRow("one byte over") << qint64(65536) << qint64(65537) << false;
    }
    void incomingMessagesAreBounded()
    {
        QFETCH(qint64, limit);
        QFETCH(qint64, size);
        QFETCH(bool, taken);
        TempDataFolder errLog;
        FakeSyncServer server;
        Device device(kSecretKey);
        // The note starts as "old note" so a refused message can be seen to change nothing.
        device.store().storeText(QStringLiteral("note"), QStringLiteral("old note"));
        SyncSocket::Options options = Device::options(server.port());
        if (limit > 0)
            options.incomingMessageLimit = limit;
        auto client = device.client(options);
        QVERIFY(server.waitClient());
        QVERIFY(server.waitReceived(1));

        // The message is exactly `size` bytes, so the limit is tested to the byte.
        server.send(NoteMessageOfSize(size));
        if (taken) {
            // A taken message sets a note far over 1000 characters, and the connection stays up.
            QTRY_VERIFY_WITH_TIMEOUT(device.store().text("note").size() > 1000, kWaitMs);
            QVERIFY(client->Connected());
            return;
        }
        // A refused message ends the connection, and the note stays unchanged in memory and on
        // disk.
        QTRY_VERIFY_WITH_TIMEOUT(!client->Connected(), kWaitMs);
        QCOMPARE(device.store().text("note"), QStringLiteral("old note"));
        QCOMPARE(PlanStore(device.file("Data.json")).text("note"), QStringLiteral("old note"));
        // With a limit of 0 the line names the default limit, read back from the options instead
        // of written out.
        const QString line =
            QStringLiteral("a message from the server larger than %1 bytes is refused")
                .arg(options.incomingMessageLimit);
        QVERIFY2(device.logIndexOf(line) >= 0, qPrintable(device.logged().join('\n')));
        QVERIFY(errLog.read("ErrLog.txt").contains(line.toUtf8()));
    }

    void hugeFrameHeaderIsRefusedAtOnce()
    {
        TempDataFolder errLog;
        RawWebSocketPeer peer;
        Device device(kSecretKey);
        auto client = device.client(peer.port());
        QVERIFY(peer.waitRequest());
        peer.accept();
        QTRY_VERIFY_WITH_TIMEOUT(client->Connected(), kWaitMs);
        QVERIFY(peer.waitFrames(1));
        // A frame that announces 2 GiB less 64 KiB, and a few bytes of it.
        QByteArray frame = ServerFrameHeader(0x7fff0000);
        frame.append("{\"ACTION\":\"UPDATE_NOTE\",\"note\":\"");
        // Only the header and a few bytes are sent, so the client must act on the announced length
        // alone.
        peer.answer(frame);

        // The client closes on the header without waiting for the announced bytes.
        QTRY_VERIFY_WITH_TIMEOUT(!client->Connected(), kWaitMs);
        QVERIFY(peer.waitFrames(2));
        const RawWebSocketPeer::Frame& close = peer.frames().constLast();
        QCOMPARE(close.opcode, 8);
        QCOMPARE(close.payload.left(2), QByteArray("\x03\xf1", 2)); // 1009: message too big
        QVERIFY(device.logIndexOf("a message from the server larger than") >= 0);
        // This Device was not seeded, so its note starts empty and stays so.
        QCOMPARE(device.store().text("note"), QString());
    }

    void syncStateFollowsTheConnectionAndTheKey()
    {
        // Pinned so offlineSince can be compared with an exact moment.
        const QDateTime start(QDate(2021, 3, 1), QTime(9, 0), Qt::UTC);
        Clock::pin(start);
        const quint16 port = UnusedPort();
        Device device(kSecretKey);
        auto client = device.client(port);
        QList<SyncState> states;
        connect(client.get(), &SyncSocket::syncStateChanged, this,
                [&] { states.append(client->syncState()); });
        // Before any attempt the state is Offline, dating from the pinned start.
        QCOMPARE(client->syncState(), SyncState::Offline);
        QCOMPARE(client->offlineSince(), start);
        QTRY_VERIFY_WITH_TIMEOUT(!device.logged("Socket.Create: ").isEmpty(), kWaitMs);
        // Failed attempts leave the state Offline and emit nothing.
        QCOMPARE(client->syncState(), SyncState::Offline); // failed attempts change nothing
        QVERIFY(states.isEmpty());

        FakeSyncServer server(port);
        client->ReConnect();
        QTRY_COMPARE_WITH_TIMEOUT(client->syncState(), SyncState::Connected, kWaitMs);

        // Status 3 to the week request refuses the key; sent twice, it still yields a single
        // KeyRefused in the list below, so the repeat emits no new change.
        const QByteArray badKey = R"({"ACTION":"STATUS","STATUS":3,"REQUEST":"GET_CURRENT_WEEK"})";
        server.send(badKey);
        server.send(badKey);
        QTRY_COMPARE_WITH_TIMEOUT(client->syncState(), SyncState::KeyRefused, kWaitMs);
        QVERIFY(device.logIndexOf("the server refuses the account key") >= 0);

        // Ten minutes after the start; offlineSince takes the moment of the drop.
        const QDateTime dropped = start.addSecs(600);
        Clock::pin(dropped);
        server.dropClients();
        QTRY_COMPARE_WITH_TIMEOUT(client->syncState(), SyncState::Offline, kWaitMs);
        QCOMPARE(client->offlineSince(), dropped);

        // The same key again: refused at once, without showing Connected first.
        client->ReConnect();
        // Connected again, yet the state stays KeyRefused for the same key.
        QTRY_VERIFY_WITH_TIMEOUT(client->Connected(), kWaitMs);
        QCOMPARE(client->syncState(), SyncState::KeyRefused);

        // A key the server takes.
        device.settings().SetKey(QStringLiteral("fedcba9876543210fedcba9876543210"));
        // With a new key, a RES message with STATUS 0 brings back Connected.
        client->GetCurrentWeek();
        server.send(R"({"ACTION":"RES_GET_DAYS_RANGE","STATUS":0,"ITEM":{"days":{}}})");
        QTRY_COMPARE_WITH_TIMEOUT(client->syncState(), SyncState::Connected, kWaitMs);
        client->Disconnect();
        QTRY_COMPARE_WITH_TIMEOUT(client->syncState(), SyncState::Offline, kWaitMs);

        // The six changes in the order their signals came.
        QCOMPARE(states, QList<SyncState>({SyncState::Connected, SyncState::KeyRefused,
                                           SyncState::Offline, SyncState::KeyRefused,
                                           SyncState::Connected, SyncState::Offline}));
    }

    void pendingEntryThatIsNoDateIsDroppedAndTheRestGoes()
    {
        TempDataFolder errLog;
        FakeSyncServer server;
        Device device(kSecretKey);
        // Three entries, the first with a member that is neither note, template nor a valid date.
        const QByteArray file =
            R"({"entries":[{"member":"31.02.2021","html":"lost day","editedAt":1614590000},)"
            R"({"member":"note","html":"offline note","editedAt":1614590001},)"
            R"({"member":"01.03.2021","html":"offline day","editedAt":1614590002}]})";
        // The file exists before the client, so the client reads it at start.
        QFile out(device.file("SyncPending.json"));
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(file);
        out.close();

        auto client = device.client(server.port());
        QVERIFY(server.waitClient());
        QVERIFY(server.waitReceived(3));
        // The bad entry is dropped; the note and the valid day go in file order, then the week
        // request.
        QCOMPARE(Actions(server.received()),
                 QStringList({"SET_NOTE", "SET_DAY", "GET_CURRENT_WEEK"}));
        QCOMPARE(RequestMember(server.received()[1], "01.03.2021"), QStringLiteral("offline day"));
        // The dropped entry is in the error log with the whole file.
        const QByteArray logged = errLog.read("ErrLog.txt");
        // ErrLog.txt gets the reason and the whole file content, so the dropped text is still on
        // record there.
        QVERIFY(logged.contains("'31.02.2021' is neither the note, the template nor a date"));
        QVERIFY(logged.contains(file));
        // Two entries remain pending, waiting for the server's confirmation.
        QCOMPARE(client->pending().entries().size(), 2);
    }

    void hostileMessagesChangeNothing_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<bool>("deep");
        // Wraps a value in `depth` pairs of brackets, e.g. nested("1", 2) gives [[1]].
        const auto nested = [](const QByteArray& inner, int depth) -> QByteArray {
            return QByteArray(depth, '[') + inner + QByteArray(depth, ']');
        };
        QTest::newRow("UPDATE_DAY nested 200,000 deep")
            << "{\"ACTION\":\"UPDATE_DAY\",\"01.03.2021\":" + nested("\"x\"", 200000) + "}" << true;
        QTest::newRow("UPDATE_NOTE nested 200,000 deep")
            << "{\"ACTION\":\"UPDATE_NOTE\",\"note\":" + nested("1", 200000) + "}" << true;
        QTest::newRow("week with a deep day after good ones")
            << "{\"ACTION\":\"RES_GET_CURRENT_WEEK\",\"ITEM\":{\"note\":\"N\",\"template\":\"T\","
               "\"days\":{\"02.03.2021\":\"D2\",\"01.03.2021\":" +
                   nested("0", 100000) + "}}}"
            << true;
        // Replacing each '{' with '{"a":' builds 100000 objects each holding the next under "a",
        // closed by as many braces.
        QTest::newRow("deep objects as ITEM")
            << "{\"ACTION\":\"RES_GET_DAYS_RANGE\",\"ITEM\":" +
                   QByteArray(100000, '{').replace("{", "{\"a\":") + "1" + QByteArray(100000, '}') +
                   "}"
            << true;
        QTest::newRow("truncated")
            << QByteArray("{\"ACTION\":\"UPDATE_DAY\",\"01.03.2021\":\"x") << false;
        QTest::newRow("huge string never closed")
            << "{\"ACTION\":\"UPDATE_NOTE\",\"note\":\"" + QByteArray(1024 * 1024, 'x') << false;
        QTest::newRow("number beyond any double")
            << QByteArray("{\"ACTION\":\"UPDATE_NOTE\",\"note\":1e999}") << false;
        QTest::newRow("raw control character in a string")
            << QByteArray("{\"ACTION\":\"UPDATE_NOTE\",\"note\":\"a\x01 b\"}") << false;
        QTest::newRow("huge day name")
            << "{\"ACTION\":\"UPDATE_DAY\",\"" + QByteArray(1024 * 1024, '1') + "\":\"x\"}"
            << false;
        QTest::newRow("days as a list")
            << QByteArray(
                   "{\"ACTION\":\"RES_GET_DAYS_RANGE\",\"ITEM\":{\"days\":[\"01.03.2021\"]}}")
            << false;
        QTest::newRow("ITEM as a number")
            << QByteArray("{\"ACTION\":\"RES_GET_CURRENT_WEEK\",\"ITEM\":7}") << false;
        QTest::newRow("ACTION as an object")
            << QByteArray("{\"ACTION\":{\"UPDATE_NOTE\":1},\"note\":\"x\"}") << false;
        QTest::newRow("null") << QByteArray("null") << false;
    }
    void hostileMessagesChangeNothing()
    {
        QFETCH(QByteArray, message);
        QFETCH(bool, deep);
        // The deep rows need a parser that refuses such depth; in a build where it does not, they
        // are skipped.
        if (deep && !JsonDepthIsBounded())
            QSKIP("ParseJson does not refuse deeply nested JSON in this build");

        Session s;
        QVERIFY(s.connect());
        // The file bytes before the message; the message must leave them identical.
        const QByteArray before = s.device.read("Data.json");
        const qsizetype from = s.device.log().lines().size();
        QVERIFY(s.deliver(message));
        QCOMPARE(s.device.read("Data.json"), before);
        QCOMPARE(s.device.store().text(kDayKey), QStringLiteral("old day"));
        QCOMPARE(s.device.store().text("note"), QStringLiteral("old note"));
        QCOMPARE(s.device.store().text("template"), PlanStore::DefaultTemplate());
        QVERIFY(s.client->Connected()); // a bad message does not end the connection
        // Every log line stays short: nothing of a huge name is copied into it.
        for (const QString& line : s.device.log().lines().mid(from + 1))
            QVERIFY2(line.size() < 1000, qPrintable(line.left(200)));

        // The next good message is applied as usual.
        QVERIFY(s.deliver(R"({"ACTION":"UPDATE_NOTE","note":"after"})"));
        // A good message after the bad one is still applied and saved.
        QCOMPARE(s.saved("note"), QStringLiteral("after"));
    }

    void manyDaysInOneMessageAreBounded()
    {
        Session s;
        QVERIFY(s.connect());
        // 1500 days from 1 January 2020, each with the text "d".
        QByteArray days;
        const QDate first(2020, 1, 1);
        for (int i = 0; i < 1500; ++i)
            days += (i ? "," : "") + ("\"" + DateText(first.addDays(i)) + "\":\"d\"").toUtf8();
        // A line per day pushes the message itself out of the bounded log.
        s.server.send(R"({"ACTION":"RES_GET_DAYS_RANGE","ITEM":{"days":{)" + days + "}}}");
        // The client stops at 1000 days and logs it; send is used instead of deliver because the
        // echo line may be gone from the log.
        QTRY_VERIFY_WITH_TIMEOUT(s.device.logIndexOf("More than 1000 days in one message") >= 0,
                                 kWaitMs);
        // Index 999, the thousandth day, is saved; index 1000 never reaches the store.
        QCOMPARE(s.saved(DateText(first.addDays(999))), QStringLiteral("d"));
        QVERIFY(!s.device.store().contains(DateText(first.addDays(1000))));
    }

    // After the server drops the connection the client tries again by itself,
    // waiting twice as long after each failure, until the server is back.
    void reconnectsAfterTheServerDrops()
    {
        FakeSyncServer server;
        Device device(kSecretKey);
        auto client = device.client(QuickRetries(server.port()));
        QVERIFY(server.waitClient());
        QTRY_VERIFY_WITH_TIMEOUT(client->Connected(), kWaitMs);
        // close stops the server listening, so the retries fail; dropClients then ends the live
        // connection.
        server.close();
        server.dropClients();
        QTRY_VERIFY_WITH_TIMEOUT(!client->Connected(), kWaitMs);
        // The disconnect line marks where the retry lines begin.
        const qsizetype dropped =
            device.logIndexOf("TDWSocket.DisconnectEvent | @@@@@@@@@@@@@@@@ <-----<<<< ");
        QVERIFY(dropped > 0);
        QVERIFY(LogMessage(device.log().lines()[dropped]).endsWith("<-----<<<< "));

        // Three waits are logged before the server listens again.
        QTRY_VERIFY_WITH_TIMEOUT(RetryDelays(device).size() >= 3, kWaitMs);
        QVERIFY(server.listen());
        QTRY_VERIFY_WITH_TIMEOUT(client->Connected(), kWaitMs);
        // Two clients in all: the first connection and the one after the retries.
        QCOMPARE(server.clientCount(), 2);

        // The disconnect line, then a wait before each attempt and an error
        // line after each failed one, then the connection and the week request.
        QStringList after;
        for (const QString& line : device.log().lines().mid(dropped + 1))
            after.append(LogMessage(line));
        const QList<int> delays = RetryDelays(device);
        // With QuickRetries' defaults the waits start 40, 80, 160.
        QCOMPARE(delays.mid(0, 3), (QList<int>{40, 80, 160}));
        // Each wait gives two lines, the wait and the attempt's result, plus the final week
        // request: three waits give seven lines.
        QCOMPARE(after.size(), 2 * delays.size() + 1);
        for (qsizetype i = 0; i < delays.size(); ++i) {
            QVERIFY2(after[2 * i].startsWith("TDWSocket.Retry | "), qPrintable(after[2 * i]));
            const QString& result = after[2 * i + 1];
            QVERIFY2(result.startsWith("Socket.ReConnect: "), qPrintable(result));
            // Only the last attempt connects.
            QCOMPARE(result.contains("CONNECTED"), i == delays.size() - 1);
        }
        QVERIFY(after.constLast().startsWith("{\"ACTION\": \"GET_CURRENT_WEEK\""));
    }

    // With no server the waits double up to their ceiling; the change-detection
    // tick's ReConnect starts nothing while the client waits.
    void waitsLongerAfterEachFailedAttempt()
    {
        Device device(kSecretKey);
        // Waits cap at 160, so they run 40, 80, 160, 160 and on.
        auto client = device.client(QuickRetries(UnusedPort(), 40, 160));
        // Waiting is true while the client sits out a wait.
        QTRY_VERIFY_WITH_TIMEOUT(client->Waiting(), kWaitMs);
        for (int tick = 0; tick < 3; ++tick) {
            // ReConnect during a wait returns false and starts no attempt.
            QVERIFY(!client->ReConnect());
            QVERIFY(!client->Connecting());
            QVERIFY(client->Waiting());
        }
        QTRY_VERIFY_WITH_TIMEOUT(RetryDelays(device).size() >= 6, kWaitMs);
        client->Disconnect(); // stops trying
        // Doubling from 40 until the 160 cap, then staying there.
        QCOMPARE(RetryDelays(device).mid(0, 6), (QList<int>{40, 80, 160, 160, 160, 160}));
        // One attempt per wait.
        QCOMPARE(device.logged("Socket.Create: ").size(), 1);
        // One Socket.Create line for the first attempt, then one ReConnect line per logged wait
        // except the last, cut short by Disconnect.
        QCOMPARE(device.logged("Socket.ReConnect: ").size() + 1, RetryDelays(device).size());
        QVERIFY(!client->Waiting());
    }

    // The waits start afresh only after a connection that kept answering and
    // ended without a fault; any other counts as one more failure.
    void waitsStartAfreshOnlyAfterAGoodConnection_data()
    {
        QTest::addColumn<int>("stableMs");
        QTest::addColumn<int>("closeCode"); // sent by the server
        QTest::addColumn<bool>("reset");

        // stableMs 0 makes any connection count as long enough.
        QTest::newRow("long enough, going away") << 0 << 1001 << true;
        QTest::newRow("long enough, normal") << 0 << 1000 << true;
        // 60000 ms is far longer than the connection lasts here, so it does not count as stable.
        QTest::newRow("too short, going away") << 60000 << 1001 << false;
        // Codes 1013 and 1011 count as faults even after a stable connection.
        QTest::newRow("long enough, try again later") << 0 << 1013 << false;
        QTest::newRow("long enough, internal error") << 0 << 1011 << false;
    }
    void waitsStartAfreshOnlyAfterAGoodConnection()
    {
        QFETCH(int, stableMs);
        QFETCH(int, closeCode);
        QFETCH(bool, reset);

        const quint16 port = UnusedPort();
        Device device(kSecretKey);
        SyncSocket::Options options = QuickRetries(port);
        options.stableConnectionMs = stableMs;
        auto client = device.client(options);
        // Two failures are logged before the server appears.
        QTRY_VERIFY_WITH_TIMEOUT(RetryDelays(device).size() >= 2, kWaitMs);
        FakeSyncServer server(port);
        QWebSocket* peer = server.waitClient();
        QVERIFY(peer);
        QTRY_VERIFY_WITH_TIMEOUT(client->Connected(), kWaitMs);
        // The number of waits so far, each a doubling from 40.
        const qsizetype failures = RetryDelays(device).size();

        peer->close(QWebSocketProtocol::CloseCode(closeCode), QStringLiteral("bye"));
        QTRY_COMPARE_WITH_TIMEOUT(RetryDelays(device).size(), failures + 1, kWaitMs);
        // A reset gives 40 again; otherwise one more doubling, e.g. with 2 waits before the
        // connection, 40 << 2 = 160.
        QCOMPARE(RetryDelays(device).constLast(), reset ? 40 : int(40 << failures));
    }

    // A week larger than the client takes closes each connection with 1009;
    // the client then waits longer each time instead of asking again at once.
    void weekTooLargeIsAskedForLessAndLessOften()
    {
        TempDataFolder errLog;
        FakeSyncServer server;
        Device device(kSecretKey);
        SyncSocket::Options options = QuickRetries(server.port());
        // A 64 KiB limit, which a 70000-byte message exceeds.
        options.incomingMessageLimit = 64 * 1024;
        options.stableConnectionMs = 0; // not even a connection that answered resets
        auto client = device.client(options);
        for (int connection = 1; connection <= 4; ++connection) {
            QWebSocket* peer = server.waitClient();
            QVERIFY(peer);
            // received() counts across connections, one week request per connection.
            QVERIFY(server.waitReceived(connection)); // GET_CURRENT_WEEK
            peer->sendTextMessage(QString::fromUtf8(NoteMessageOfSize(70000)));
            // Each too-large message ends the connection and adds one logged wait.
            QTRY_COMPARE_WITH_TIMEOUT(RetryDelays(device).size(), connection, kWaitMs);
        }
        // 40, 80, 160, 320: each 1009 close counts as one more failure.
        QCOMPARE(RetryDelays(device), (QList<int>{40, 80, 160, 320}));
        QCOMPARE(Actions(server.received()), QStringList(4, QStringLiteral("GET_CURRENT_WEEK")));
    }

    // The machine woke up: the client does not sit out its wait.
    void reconnectNowEndsTheWait()
    {
        const quint16 port = UnusedPort();
        Device device(kSecretKey);
        SyncSocket::Options options = Device::options(port);
        options.firstRetryMs = 600000; // far beyond the test's own time-out
        auto client = device.client(options);
        QTRY_VERIFY_WITH_TIMEOUT(client->Waiting(), kWaitMs);
        FakeSyncServer server(port);
        // reconnectNow starts an attempt at once, ending the wait.
        client->reconnectNow();
        QVERIFY(client->Connecting());
        QVERIFY(server.waitClient());
        QTRY_VERIFY_WITH_TIMEOUT(client->Connected(), kWaitMs);
        // The waits start afresh.
        server.close();
        // The server goes away after a good connection.
        server.dropClients();
        QTRY_VERIFY_WITH_TIMEOUT(client->Waiting(), kWaitMs);
        // The wait starts again from firstRetryMs; without QuickRetries it may be shortened at
        // random, so three quarters of it, 450000, is allowed.
        QVERIFY(RetryDelays(device).constLast() >= 600000 * 3 / 4);
        // Two waits in total: the first and the one after the drop.
        QCOMPARE(RetryDelays(device).size(), 2);
    }

    // A connection open across the sleep may be dead: it is pinged, and left
    // when the server does not answer within the grace period.
    void reconnectNowChecksAnOpenConnection()
    {
        RawWebSocketPeer peer; // never answers a ping
        Device device(kSecretKey);
        SyncSocket::Options options = QuickRetries(peer.port());
        // A ten-minute ping interval keeps regular pings out of the test, so the ping seen comes
        // from reconnectNow.
        options.pingIntervalMs = 600000;
        options.silenceGraceMs = 300;
        auto client = device.client(options);
        QVERIFY(peer.waitRequest());
        peer.accept();
        QTRY_VERIFY_WITH_TIMEOUT(client->Connected(), kWaitMs);
        QVERIFY(peer.waitFrames(1));
        // reconnectNow on an open connection sends a ping instead of reconnecting.
        client->reconnectNow();
        QVERIFY(peer.waitFrames(2));
        QCOMPARE(peer.frames()[1].opcode, 9);
        QTRY_VERIFY_WITH_TIMEOUT(!client->Connected(), kWaitMs);
        // The silence logged is 300 ms, the grace period alone.
        QVERIFY(device.logIndexOf("TDWSocket.Silence | nothing from the server for 300 ms") >= 0);
    }

    // A server that sends no whole frame, not even the answer to a ping, for
    // longer than the ping interval and the grace period is left, and the
    // edit it never confirmed goes first on the next connection. One that
    // answers is kept.
    void silentServerIsLeftAndMadeAgain_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<bool>("left");
        QTest::newRow("never answers") << "silent" << true;
        QTest::newRow("trickles an answer a byte at a time") << "trickle" << true;
        QTest::newRow("answers every ping") << "pongs" << false;
    }
    void silentServerIsLeftAndMadeAgain()
    {
        QFETCH(QString, server);
        QFETCH(bool, left);

        RawWebSocketPeer peer;
        Device device(kSecretKey);
        SyncSocket::Options options = QuickRetries(peer.port());
        // Pings every 100 ms.
        options.pingIntervalMs = 100;
        // Room for a loaded machine where the server does answer.
        options.silenceGraceMs = left ? 400 : 3000;
        // Left rows give the server 100 ms plus 400 ms of grace; the pongs row gets 3000 ms of
        // grace.
        auto client = device.client(options);
        QVERIFY(peer.waitRequest());
        peer.accept();
        QTRY_VERIFY_WITH_TIMEOUT(client->Connected(), kWaitMs);
        Edit(device, *client, QStringLiteral("note"), QStringLiteral("<p>unconfirmed</p>"));

        // The answer to the note edit as one whole frame.
        const QByteArray answer = ServerTextFrame(R"({"ACTION":"RES_SET_NOTE","STATUS":0})");
        // fed counts the bytes trickled; pinged counts the frames already looked at, so each ping
        // is answered once.
        qsizetype fed = 0;
        qsizetype pinged = 0;
        QTimer feeder;
        connect(&feeder, &QTimer::timeout, this, [&] {
            // One byte per 100 ms tick, too slow to finish the frame within the 500 ms allowed.
            if (server == "trickle" && fed < answer.size())
                peer.answer(answer.mid(fed++, 1));
            // Looks only at frames not yet seen and answers each ping among them.
            if (server == "pongs") {
                for (; pinged < peer.frames().size(); ++pinged) {
                    if (peer.frames()[pinged].opcode == 9)
                        peer.answer(QByteArray("\x8a\x00", 2));
                }
            }
        });
        // Ticks every 100 ms, the same as the ping interval.
        feeder.start(100);

        if (!left) {
            // Many ping intervals pass; the answers keep the connection.
            QTest::qWait(4000);
            // After 4000 ms of answered pings the connection is still up.
            QVERIFY(client->Connected());
            QCOMPARE(device.logIndexOf("TDWSocket.Silence"), -1);
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(!client->Connected(), kWaitMs);
        feeder.stop();
        // 500 ms is the ping interval of 100 plus the grace of 400.
        QVERIFY(device.logIndexOf("TDWSocket.Silence | nothing from the server for 500 ms") >= 0);
        // Fewer bytes than the frame holds were sent when the client left.
        QVERIFY(fed < answer.size()); // left before the answer was whole

        // The peer drops the old client so it can take the next connection; the frame checks below
        // then see only the new one.
        peer.forgetClient();
        QVERIFY(peer.waitRequest());
        peer.accept();
        QTRY_VERIFY_WITH_TIMEOUT(client->Connected(), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(TextActions(peer.frames()).size() >= 2, kWaitMs);
        // The unconfirmed note goes first, before the week request, and stays pending until
        // answered.
        QCOMPARE(TextActions(peer.frames()).mid(0, 2),
                 QStringList({"SET_NOTE", "GET_CURRENT_WEEK"}));
        QVERIFY(client->pending().contains("note"));
    }

    // The client's own 1009 (a frame header announcing 2 GiB) says nothing of
    // its own edits: the large one in flight goes again with the next connection.
    void ownTooLargeCloseKeepsTheEditGoing()
    {
        TempDataFolder errLog;
        RawWebSocketPeer peer;
        Device device(kSecretKey);
        auto client = device.client(QuickRetries(peer.port()));
        QSignalSpy refused(client.get(), &SyncSocket::editRefused);
        QVERIFY(peer.waitRequest());
        peer.accept();
        QTRY_VERIFY_WITH_TIMEOUT(client->Connected(), kWaitMs);
        // A 40 KiB note, the large edit in flight when the server misbehaves.
        const QString big(40 * 1024, QLatin1Char('n'));
        Edit(device, *client, QStringLiteral("note"), big);
        QTRY_COMPARE_WITH_TIMEOUT(TextActions(peer.frames()),
                                  QStringList({"GET_CURRENT_WEEK", "SET_NOTE"}), kWaitMs);

        // A header announcing 2 GiB, followed by a few bytes.
        peer.answer(ServerFrameHeader(quint64(2) << 30) + "{\"ACTION\":");
        QTRY_VERIFY_WITH_TIMEOUT(!client->Connected(), kWaitMs);
        QVERIFY(device.logIndexOf("a message from the server larger than") >= 0);
        // The client's own close blames no edit.
        QCOMPARE(refused.size(), 0);

        peer.forgetClient();
        QVERIFY(peer.waitRequest());
        peer.accept();
        QTRY_VERIFY_WITH_TIMEOUT(TextActions(peer.frames()).size() >= 2, kWaitMs);
        QCOMPARE(TextActions(peer.frames()).mid(0, 2),
                 QStringList({"SET_NOTE", "GET_CURRENT_WEEK"}));
        // The first text frame of the new connection is the SET_NOTE, carrying the whole note.
        const auto sent = std::find_if(peer.frames().cbegin(), peer.frames().cend(),
                                       [](const auto& frame) { return frame.opcode == 1; });
        QCOMPARE(RequestMember(sent->payload, "note"), big);
        QCOMPARE(refused.size(), 0);
    }
};

// QTEST_MAIN supplies main to run the test object; the moc include is needed because a Q_OBJECT
// class is declared in this .cpp file.
QTEST_MAIN(TestSyncSocket)
#include "TestSyncSocket.moc"
