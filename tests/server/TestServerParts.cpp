// The server's small parts: account keys and their hashes, the readable text
// of HTML for the search, the command line, the WebSocket handshake and frame
// reader, the request reader's refusals, the log's rate limit and the address
// groups of the connection limit.
#include "server/AccountKeys.h"
#include "server/FrameReader.h"
#include "server/HtmlText.h"
#include "server/RateLimitedLog.h"
#include "server/Request.h"
#include "server/ServerOptions.h"
#include "server/SyncServer.h"
#include "server/WebSocketHandshake.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <QtEndian>

using namespace dw::server;

// Qt Test class for the server's small parts. Each private slot runs as a test function, and a
// slot ending in _data fills the rows that QFETCH reads in the slot of the same name without the
// suffix.
class TestServerParts : public QObject
{
    Q_OBJECT

private slots:
    void keysAreRandom128BitHex();
    void keyHashIsSha256();
    void keyTagHidesTheKey();
    void plainText_data();
    void plainText();
    void options_data();
    void options();
    void limitOptions_data();
    void limitOptions();
    void handshake_data();
    void handshake();
    void handshakeHeadEnd();
    void frameReader_data();
    void frameReader();
    void frameReaderRefusesFromTheHeader();
    void utf8_data();
    void utf8();
    void serverFrames();
    void requestRefusalsQuoteNoInput_data();
    void requestRefusalsQuoteNoInput();
    void requestShapeBounds_data();
    void requestShapeBounds();
    void readingRequestsIsLinear_data();
    void readingRequestsIsLinear();
    void rateLimitedLog();
    void escapedForLog_data();
    void escapedForLog();
    void addressGroups_data();
    void addressGroups();
};

namespace {

// A client frame: masked, as the reader requires.
QByteArray Masked(int opcode, const QByteArray& payload, bool fin = true)
{
    // Builds the frame by hand: the first byte holds the FIN bit and the opcode, the second holds
    // the mask bit and the length, then come the mask key and the payload XOR-ed with it.
    QByteArray frame;
    // With fin false the top bit stays clear, which makes a fragment that a continuation frame
    // (opcode 0) must finish.
    frame.append(char((fin ? 0x80 : 0) | opcode));
    // Lengths up to 125 fit in the second byte itself; the value 126 there means a 16-bit length
    // follows.
    if (payload.size() <= 125) {
        frame.append(char(0x80 | payload.size()));
    } else {
        // Only the 16-bit form is built, so payloads must stay below 65536 bytes; the rows here
        // use at most 256.
        frame.append(char(0x80 | 126));
        uchar length[2];
        // The length is written big-endian, as the WebSocket wire format orders multi-byte
        // lengths.
        qToBigEndian<quint16>(quint16(payload.size()), length);
        frame.append(reinterpret_cast<const char*>(length), 2);
    }
    // A fixed key makes every built frame the same from run to run; the reader has to unmask
    // whatever key it gets.
    const char mask[4] = {'\x0f', '\x70', '\x3c', '\x01'};
    frame.append(mask, 4);
    // Byte i is XOR-ed with key byte i mod 4, so the key repeats every four bytes.
    for (qsizetype i = 0; i < payload.size(); ++i)
        frame.append(char(payload[i] ^ mask[i % 4]));
    return frame;
}

// Events in a short written form: "text:abc", "ping:x", "close:1000:bye", "error:1002".
QString Describe(const FrameEvent& event)
{
    // Close events carry a code and a reason. Errors carry only the close code the reader chose,
    // for example 1009 for a message over the limit.
    switch (event.kind) {
    case FrameEvent::Kind::Text:
        return QStringLiteral("text:") + QString::fromUtf8(event.payload);
    case FrameEvent::Kind::Binary:
        return QStringLiteral("binary");
    case FrameEvent::Kind::Ping:
        return QStringLiteral("ping:") + QString::fromUtf8(event.payload);
    case FrameEvent::Kind::Pong:
        return QStringLiteral("pong");
    case FrameEvent::Kind::Close:
        return QStringLiteral("close:%1:%2").arg(event.code).arg(event.reason);
    case FrameEvent::Kind::Error:
        return QStringLiteral("error:%1").arg(event.code);
    }
    // Reached only for a kind value outside the listed cases.
    return {};
}

// Feeds the bytes in pieces of `step` and lists every event.
QStringList ReadAll(const QByteArray& bytes, qsizetype step, qint64 limit)
{
    // limit is the most bytes a message may hold; frameReader passes 200.
    FrameReader reader(limit);
    QStringList events;
    // The last piece may be shorter than step, because mid clips it at the end of the bytes.
    for (qsizetype at = 0; at < bytes.size(); at += step) {
        // After each piece, every event that piece completed is drained, so an event split across
        // pieces appears once it is whole.
        reader.append(bytes.mid(at, step));
        while (const auto event = reader.next())
            events.append(Describe(*event));
    }
    return events;
}

} // namespace

void TestServerParts::keysAreRandom128BitHex()
{
    // The set keeps only distinct keys, so any repeat among the 100 leaves it smaller.
    QSet<QString> keys;
    // 32 lowercase hex digits carry 32 × 4 = 128 bits.
    static const QRegularExpression form(QStringLiteral("^[0-9a-f]{32}$"));
    for (int i = 0; i < 100; ++i) {
        const QString key = NewAccountKey();
        QVERIFY2(form.match(key).hasMatch(), qPrintable(key));
        keys.insert(key);
    }
    QCOMPARE(keys.size(), 100);
}

void TestServerParts::keyHashIsSha256()
{
    // The well-known SHA-256 digest of "abc", as lowercase hex text rather than raw bytes.
    QCOMPARE(KeyHash(QStringLiteral("abc")),
             QByteArray("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    // The same characters give the same hash however the QString was built, here from a literal
    // and from UTF-8 bytes.
    QCOMPARE(KeyHash(QStringLiteral("ключ")), KeyHash(QString::fromUtf8("ключ")));
    // Case is not folded, so keys that differ only in case hash apart.
    QVERIFY(KeyHash(QStringLiteral("a")) != KeyHash(QStringLiteral("A")));
}

void TestServerParts::keyTagHidesTheKey()
{
    // The tag is "key#" followed by the first 8 hex digits of the key's hash, the same "ba7816bf"
    // that opens the digest of "abc" above.
    QCOMPARE(KeyTag(QStringLiteral("abc")), QStringLiteral("key#ba7816bf"));
    // An empty key gets its own wording instead of a tag made from a hash.
    QCOMPARE(KeyTag(QString()), QStringLiteral("empty key"));
    const QString key = NewAccountKey();
    // The tag comes from the hash, so the key's own first characters must not appear in it.
    QVERIFY(!KeyTag(key).contains(key.left(8)));
}

void TestServerParts::plainText_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("text");

    QTest::newRow("plain") << QStringLiteral("Купить хлеб") << QStringLiteral("Купить хлеб");
    // Tags and everything inside them, quoted attribute values included, give no text; the space
    // between the elements stays.
    QTest::newRow("tags and attributes")
        << QStringLiteral("<b class=\"x\" title='hidden'>bold</b> <i>it</i>")
        << QStringLiteral("bold it");
    // Each <p>, each </p> and each <br> gives one line break. So the text opens with one break,
    // and two breaks fall between "one" and "two".
    QTest::newRow("paragraphs and breaks") << QStringLiteral("<p>one</p><p>two<br>three</p>")
                                           << QStringLiteral("\none\n\ntwo\nthree\n");
    // Named and numeric entities are decoded. 1046 decimal and 416 hex are the same code point, so
    // both give Ж.
    QTest::newRow("entities") << QStringLiteral("a&amp;b &lt;c&gt; &quot;d&quot; &#1046; &#x416;")
                              << QStringLiteral("a&b <c> \"d\" Ж Ж");
    // A non-breaking space becomes a plain space, whether written as an entity or as U+00A0.
    QTest::newRow("non-breaking spaces")
        << QStringLiteral("a&nbsp;b\u00a0c") << QStringLiteral("a b c");
    // An entity the converter does not know, and an ampersand on its own, stay as written.
    QTest::newRow("unknown entity and bare ampersand")
        << QStringLiteral("&bogus; & x") << QStringLiteral("&bogus; & x");
    // Script and style contents give no text, even where they contain something that looks like a
    // tag, such as '<p>'.
    QTest::newRow("script and style give no text")
        << QStringLiteral("<style>p{}</style>a<script>var x = '<p>';</script>b")
        << QStringLiteral("ab");
    // A tag with no closing '>' is dropped up to the end of the input.
    QTest::newRow("unfinished tag") << QStringLiteral("text <b") << QStringLiteral("text ");
}

void TestServerParts::plainText()
{
    QFETCH(QString, html);
    QFETCH(QString, text);
    QCOMPARE(HtmlPlainText(html), text);
}

void TestServerParts::options_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("expected"); // a summary of the options, or the error

    QTest::newRow("defaults") << QStringList{} << true
                              << QStringLiteral(
                                     "serve 127.0.0.1 3000 sqlite %1/deskweek-sync.sqlite 1048576")
                                     .arg(DefaultDataFolder());
    QTest::newRow("chosen port, address and folder")
        << QStringList{QStringLiteral("--port"),
                       QStringLiteral("4000"),
                       QStringLiteral("--listen"),
                       QStringLiteral("127.0.0.1"),
                       QStringLiteral("--data-dir"),
                       QStringLiteral("/srv/dw"),
                       QStringLiteral("--max-message-size"),
                       QStringLiteral("2048")}
        << true << QStringLiteral("serve 127.0.0.1 4000 sqlite /srv/dw/deskweek-sync.sqlite 2048");
    // --create-account changes only the mode; every other default stays.
    QTest::newRow("account command")
        << QStringList{QStringLiteral("--create-account")} << true
        << QStringLiteral("create 127.0.0.1 3000 sqlite %1/deskweek-sync.sqlite 1048576")
               .arg(DefaultDataFolder());
    // For PostgreSQL the summary shows user@host:port/name in place of a file path.
    QTest::newRow("postgresql")
        << QStringList{QStringLiteral("--database"),    QStringLiteral("postgresql"),
                       QStringLiteral("--pg-host"),     QStringLiteral("db.local"),
                       QStringLiteral("--pg-port"),     QStringLiteral("6543"),
                       QStringLiteral("--pg-database"), QStringLiteral("dw"),
                       QStringLiteral("--pg-user"),     QStringLiteral("sync")}
        << true << QStringLiteral("serve 127.0.0.1 3000 PostgreSQL sync@db.local:6543/dw 1048576");
    // Each error names the option, its allowed range and the refused text in quotes.
    QTest::newRow("port not a number")
        << QStringList{QStringLiteral("--port"), QStringLiteral("http")} << false
        << QStringLiteral("--port needs a whole number from 0 to 65535, not \"http\"");
    QTest::newRow("message limit too small")
        << QStringList{QStringLiteral("--max-message-size"), QStringLiteral("10")} << false
        << QStringLiteral(
               "--max-message-size needs a whole number from 1024 to 1073741824, not \"10\"");
    // The database port's range starts at 1, while --port allows 0.
    QTest::newRow("pg port zero")
        << QStringList{QStringLiteral("--database"), QStringLiteral("postgres"),
                       QStringLiteral("--pg-port"), QStringLiteral("0")}
        << false << QStringLiteral("--pg-port needs a whole number from 1 to 65535, not \"0\"");
}

void TestServerParts::options()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, ok);
    QFETCH(QString, expected);

    ServerOptions options;
    QString error;
    // The first element sits where the program name goes, and the options follow it.
    QCOMPARE(ParseServerOptions(QStringList{QStringLiteral("deskweek-sync")} + arguments, &options,
                                &error),
             ok);
    // On failure only the error text is compared; the options are not checked.
    if (!ok) {
        QCOMPARE(error, expected);
        return;
    }
    // Describes the database by its backend: the SQLite file, or the PostgreSQL connection parts.
    const QString database =
        options.database.backend == DatabaseSettings::Backend::Sqlite
            ? QStringLiteral("sqlite ") + options.database.sqliteFile
            : QStringLiteral("PostgreSQL %1@%2:%3/%4")
                  .arg(options.database.user, options.database.host,
                       QString::number(options.database.port), options.database.name);
    // Built in the same field order as the expected strings in options_data; QHostAddress::Any is
    // printed as "any".
    const QString summary =
        QStringLiteral("%1 %2 %3 %4 %5")
            .arg(options.mode == ServerOptions::Mode::CreateAccount ? QStringLiteral("create")
                                                                    : QStringLiteral("serve"),
                 options.listenAddress == QHostAddress(QHostAddress::Any)
                     ? QStringLiteral("any")
                     : options.listenAddress.toString(),
                 QString::number(options.port), database,
                 QString::number(options.limits.maxMessageBytes));
    QCOMPARE(summary, expected);
}

void TestServerParts::limitOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    // The summary lists the listen address, maxUnsentBytes, maxBufferedInputBytes, maxConnections
    // and maxConnectionsPerAddress, then the handshake, message, auth and send time-outs.
    QTest::addColumn<QString>("expected"); // the limits and the address, or the error

    // Splits on single spaces, so the argument strings must not contain doubled spaces or an
    // argument that itself holds a space.
    const auto args = [](const char* text) {
        return QString::fromLatin1(text).split(QLatin1Char(' '));
    };
    QTest::newRow("defaults") << QStringList{}
                              << QStringLiteral("127.0.0.1 16777216 67108864 2000 100 10000 30000 "
                                                "60000 60000");
    // Time-outs are given in seconds and may have fractions: 0.5 becomes 500 and 1.25 becomes
    // 1250, so count() is in milliseconds. By the same reading, the defaults are 10 s, 30 s, 60 s
    // and 60 s.
    QTest::newRow("every limit")
        << args("--max-unsent-bytes 4096 --max-buffered-input 8192 --max-connections 5 "
                "--max-connections-per-address 2 --handshake-timeout 0.5 --message-timeout 2 "
                "--auth-timeout 1.25 --send-timeout 3")
        << QStringLiteral("127.0.0.1 4096 8192 5 2 500 2000 1250 3000");
    QTest::newRow("listen on every address") << args("--listen any")
                                             << QStringLiteral("any 16777216 67108864 2000 100 "
                                                               "10000 30000 60000 60000");
    QTest::newRow("listen on one address") << args("--listen 192.0.2.1")
                                           << QStringLiteral("192.0.2.1 16777216 67108864 2000 100 "
                                                             "10000 30000 60000 60000");
    QTest::newRow("time-out not a number")
        << args("--handshake-timeout soon")
        << QStringLiteral("--handshake-timeout needs a number of seconds from 0.05 to 86400, not "
                          "\"soon\"");
    // Zero is below the smallest allowed time-out of 0.05 s, so it is refused; it does not turn
    // the time-out off.
    QTest::newRow("time-out of zero")
        << args("--auth-timeout 0")
        << QStringLiteral("--auth-timeout needs a number of seconds from 0.05 to 86400, not \"0\"");
    QTest::newRow("no connections")
        << args("--max-connections 0")
        << QStringLiteral("--max-connections needs a whole number from 1 to 1000000, not \"0\"");
    QTest::newRow("unsent bytes too small")
        << args("--max-unsent-bytes 100")
        << QStringLiteral(
               "--max-unsent-bytes needs a whole number from 1024 to 1073741824, not \"100\"");
}

void TestServerParts::limitOptions()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, expected);

    ServerOptions options;
    QString error;
    // An unexpected failure still shows up, because its error text then fails to match the
    // expected summary.
    if (!ParseServerOptions(QStringList{QStringLiteral("deskweek-sync")} + arguments, &options,
                            &error)) {
        QCOMPARE(error, expected);
        return;
    }
    const ServerLimits& l = options.limits;
    const QString summary = QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8 %9")
                                .arg(options.listenAddress == QHostAddress(QHostAddress::Any)
                                         ? QStringLiteral("any")
                                         : options.listenAddress.toString())
                                .arg(l.maxUnsentBytes)
                                .arg(l.maxBufferedInputBytes)
                                .arg(l.maxConnections)
                                .arg(l.maxConnectionsPerAddress)
                                .arg(l.handshakeTimeout.count())
                                .arg(l.messageTimeout.count())
                                .arg(l.authTimeout.count())
                                .arg(l.sendTimeout.count());
    QCOMPARE(summary, expected);
}

void TestServerParts::handshake_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<int>("status"); // 101 when accepted

    // An upgrade head that is accepted even with an empty extensions header. Every other row
    // changes one part of it.
    const QByteArray planner = "GET / HTTP/1.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
                               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                               "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Extensions: \r\n"
                               "Cache-Control: no-cache\r\nPragma: no-cache\r\n"
                               "Host: 127.0.0.1:3000\r\nOrigin: http://127.0.0.1:3000\r\n\r\n";
    // The replacement works on a copy, so the base head stays the same for the next row; every
    // occurrence of from is replaced.
    const auto changed = [&planner](const char* from, const char* to) {
        return QByteArray(planner).replace(from, to);
    };
    QTest::newRow("the planner's request, empty extensions header") << planner << 101;
    QTest::newRow("no Origin") << changed("Origin: http://127.0.0.1:3000\r\n", "") << 101;
    QTest::newRow("no Host") << changed("Host: 127.0.0.1:3000\r\n", "") << 400;
    QTest::newRow("Host given twice")
        << changed("Host: 127.0.0.1:3000\r\n", "Host: a\r\nHost: b\r\n") << 400;
    // An announced body of zero bytes is accepted. Any other announced body, sized or chunked, is
    // refused with 400.
    QTest::newRow("Content-Length of 0")
        << changed("Pragma:", "Content-Length: 0\r\nPragma:") << 101;
    QTest::newRow("a body announced") << changed("Pragma:", "Content-Length: 6\r\nPragma:") << 400;
    QTest::newRow("a chunked body announced")
        << changed("Pragma:", "Transfer-Encoding: chunked\r\nPragma:") << 400;
    // Header names and tokens are compared without regard to case, and Connection may list several
    // tokens if one of them is upgrade.
    QTest::newRow("token lists and other cases")
        << changed("Connection: Upgrade", "connection: keep-alive, UPGRADE")
               .replace("Upgrade: websocket", "UPGRADE: WebSocket")
        << 101;
    // Two Connection headers are accepted, where two Host headers are refused.
    QTest::newRow("Connection given twice")
        << changed("Connection: Upgrade", "Connection: keep-alive\r\nConnection: Upgrade") << 101;
    // A resource other than /, even with a query, is accepted.
    QTest::newRow("another resource") << changed("GET / ", "GET /sync?x=1 ") << 101;
    QTest::newRow("HTTP/1.0") << changed("HTTP/1.1", "HTTP/1.0") << 400;
    QTest::newRow("POST") << changed("GET ", "POST ") << 405;
    QTest::newRow("no Connection upgrade")
        << changed("Connection: Upgrade", "Connection: close") << 400;
    // A missing Upgrade header or another version gets 426, which asks the client to switch; a
    // Connection header without upgrade gets a plain 400.
    QTest::newRow("no Upgrade") << changed("Upgrade: websocket\r\n", "") << 426;
    QTest::newRow("version 8") << changed("Version: 13", "Version: 8") << 426;
    QTest::newRow("no key") << changed("Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n", "")
                            << 400;
    QTest::newRow("key not base64")
        << changed("dGhlIHNhbXBsZSBub25jZQ==", "dGhlIHNhbXBsZSBub25jZ*==") << 400;
    // The key must decode to exactly 16 bytes, so one byte too many is refused just like bad
    // base64.
    QTest::newRow("key of 17 bytes")
        << changed("dGhlIHNhbXBsZSBub25jZQ==", "dGhlIHNhbXBsZSBub25jZSE=") << 400;
    // Header lines must end in CRLF. Folded lines, lines without a colon and a request line of two
    // words are refused as well.
    QTest::newRow("bare LF line ends") << QByteArray(planner).replace("\r\n", "\n") << 400;
    QTest::newRow("folded header line")
        << changed("Upgrade: websocket\r\n", "Upgrade:\r\n websocket\r\n") << 400;
    QTest::newRow("header without a colon")
        << changed("Pragma: no-cache", "Pragma no-cache") << 400;
    QTest::newRow("request line of two words") << changed("GET / HTTP/1.1", "GET HTTP/1.1") << 400;
}

void TestServerParts::handshake()
{
    QFETCH(QByteArray, head);
    QFETCH(int, status);

    // ReadUpgradeRequest judges a complete head and gives the response to send in every case,
    // acceptance or refusal.
    const HandshakeVerdict verdict = ReadUpgradeRequest(head);
    QCOMPARE(verdict.accepted, status == 101);
    QVERIFY2(
        verdict.response.startsWith(QByteArray("HTTP/1.1 " + QByteArray::number(status) + ' ')),
        verdict.response.constData());
    QVERIFY(verdict.response.endsWith("\r\n\r\n"));
    // A reason is present exactly when the head is refused.
    QCOMPARE(verdict.reason.isEmpty(), status == 101);
    if (status == 101) {
        // RFC 6455's own example key and answer.
        QVERIFY(verdict.response.contains("\r\nSec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo="
                                          "\r\n"));
        QVERIFY(verdict.response.contains("\r\nUpgrade: websocket\r\n"));
        // The empty extensions header in the request must not produce an extensions header in the
        // answer.
        QVERIFY(!verdict.response.contains("Extensions"));
    } else {
        // Every refusal asks for the connection to be closed.
        QVERIFY(verdict.response.contains("\r\nConnection: close\r\n"));
    }
}

void TestServerParts::handshakeHeadEnd()
{
    const QByteArray head = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
    // The end is the offset just past the blank line, which here equals the head's length.
    QCOMPARE(HandshakeHeadEnd(head), head.size());
    // Bytes after the head, such as the start of a frame, do not move the end.
    QCOMPARE(HandshakeHeadEnd(head + "\x81\x80"), head.size());
    // Without the final LF there is no end yet, and -1 tells the caller to wait for more.
    QCOMPARE(HandshakeHeadEnd(head.chopped(1)), -1);
    // An end past the most that is read is no end.
    const QByteArray padded =
        "GET / HTTP/1.1\r\nX: " + QByteArray(kMaxHandshakeBytes, 'a') + "\r\n\r\n";
    QCOMPARE(HandshakeHeadEnd(padded), -1);
}

void TestServerParts::frameReader_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("events");

    QTest::newRow("text") << Masked(1, "abc") << QStringList{QStringLiteral("text:abc")};
    QTest::newRow("Cyrillic text") << Masked(1, QStringLiteral("Неделя").toUtf8())
                                   << QStringList{QStringLiteral("text:Неделя")};
    QTest::newRow("empty text") << Masked(1, "") << QStringList{QStringLiteral("text:")};
    QTest::newRow("two texts") << Masked(1, "a") + Masked(1, "b")
                               << QStringList{QStringLiteral("text:a"), QStringLiteral("text:b")};
    // A control frame may come between fragments. The ping is reported at once, and the text only
    // when its last fragment arrives.
    QTest::newRow("fragments with a ping between")
        << Masked(1, "ab", false) + Masked(9, "p") + Masked(0, "cd", false) + Masked(0, "e")
        << QStringList{QStringLiteral("ping:p"), QStringLiteral("text:abcde")};
    // A character cut between fragments is accepted, so UTF-8 is not judged fragment by fragment.
    QTest::newRow("character split between fragments")
        << Masked(1, "\xD0", false) + Masked(0, "\x96") << QStringList{QStringLiteral("text:Ж")};
    QTest::newRow("binary") << Masked(2, "\x00\x01") << QStringList{QStringLiteral("binary")};
    QTest::newRow("pong") << Masked(10, "") << QStringList{QStringLiteral("pong")};
    QTest::newRow("126-byte text uses the 16-bit length")
        << Masked(1, QByteArray(126, 'x'))
        << QStringList{QStringLiteral("text:") + QString(126, QLatin1Char('x'))};
    // With the limit of 200, 120 + 80 = 200 bytes is allowed, while 120 + 81 = 201 ends reading
    // with 1009.
    QTest::newRow("message at the limit")
        << Masked(1, QByteArray(120, 'y'), false) + Masked(0, QByteArray(80, 'y'))
        << QStringList{QStringLiteral("text:") + QString(200, QLatin1Char('y'))};
    QTest::newRow("message one byte over the limit")
        << Masked(1, QByteArray(120, 'y'), false) + Masked(0, QByteArray(81, 'y'))
        << QStringList{QStringLiteral("error:1009")};
    // The close ends reading, so the text frame after it gives no event.
    QTest::newRow("close with code and reason")
        << Masked(8, QByteArray("\x03\xe8", 2) + "bye") + Masked(1, "after")
        << QStringList{QStringLiteral("close:1000:bye")};
    // A close with no payload is reported with 1005, the code for no status given.
    QTest::newRow("close without code")
        << Masked(8, "") << QStringList{QStringLiteral("close:1005:")};
    // RFC 6455 5.2: the length is given in the fewest bytes that hold it.
    QTest::newRow("short length in the 16-bit form")
        << QByteArray("\x81\xfe\x00\x03\0\0\0\0abc", 11)
        << QStringList{QStringLiteral("error:1002")};
    QTest::newRow("16-bit length in the 64-bit form")
        << QByteArray("\x81\xff\0\0\0\0\0\0\x01\x00", 10) + QByteArray(4, '\0') +
               QByteArray(256, 'a')
        << QStringList{QStringLiteral("error:1002")};
    // After the invalid UTF-8 yields 1007 the reader stops, so the valid frame after it is never
    // reported.
    QTest::newRow("nothing read after an error")
        << Masked(1, "\xff") + Masked(1, "a") << QStringList{QStringLiteral("error:1007")};
}

void TestServerParts::frameReader()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, events);

    // Whole, and one byte at a time: the reader must not depend on how TCP cuts.
    QCOMPARE(ReadAll(bytes, bytes.size(), 200), events);
    // The same events must come out when each byte is appended on its own.
    QCOMPARE(ReadAll(bytes, 1, 200), events);
}

void TestServerParts::frameReaderRefusesFromTheHeader()
{
    // A header announcing more than the limit is refused before any payload,
    // and nothing of the announced size is held.
    FrameReader reader(1024 * 1024);
    // Only ten bytes are sent: the first byte, the 127 length marker and the 8-byte length. The
    // mask key and the payload never follow.
    QByteArray header("\x81\xff", 2);
    uchar length[8];
    // 1900 MiB, far above the 1 MiB limit this reader was given.
    qToBigEndian<quint64>(quint64(1900) * 1024 * 1024, length);
    header.append(reinterpret_cast<const char*>(length), 8);
    reader.append(header);
    const auto event = reader.next();
    QVERIFY(event);
    QCOMPARE(Describe(*event), QStringLiteral("error:1009"));
    // Nothing is held after the refusal, and the reader reports that it is finished.
    QCOMPARE(reader.heldBytes(), 0);
    QVERIFY(reader.finished());

    // A partial frame is held, and counted, until it is whole.
    FrameReader partial(1024);
    // A 200-byte payload needs the 16-bit length, so the whole frame is 2 + 2 + 4 + 200 = 208
    // bytes; its first 100 leave it unfinished.
    partial.append(Masked(1, QByteArray(200, 'z')).left(100));
    QVERIFY(!partial.next());
    // The unfinished frame gives no event, yet the reader reports that it is inside a message.
    QVERIFY(partial.midMessage());
    // heldBytes counts the raw bytes held, the header included, not just the payload.
    QCOMPARE(partial.heldBytes(), 100);
}

void TestServerParts::utf8_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("valid");

    QTest::newRow("ASCII") << QByteArray("plain") << true;
    QTest::newRow("two, three and four bytes")
        << QByteArray("\xD0\x96 \xE2\x82\xAC \xF0\x9F\x98\x80") << true;
    QTest::newRow("highest code point") << QByteArray("\xF4\x8F\xBF\xBF") << true;
    QTest::newRow("past U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << false;
    QTest::newRow("overlong slash") << QByteArray("\xC0\xAF") << false;
    QTest::newRow("overlong three bytes") << QByteArray("\xE0\x80\xAF") << false;
    QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80") << false;
    QTest::newRow("lone continuation byte") << QByteArray("a\x80") << false;
    QTest::newRow("cut at the end") << QByteArray("\xE2\x82") << false;
    QTest::newRow("0xFF") << QByteArray("\xFF") << false;
}

void TestServerParts::utf8()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, valid);
    QCOMPARE(IsValidUtf8(bytes), valid);
}

void TestServerParts::serverFrames()
{
    // Server frames are not masked: one byte carries FIN and the opcode, one carries the length,
    // then the payload follows.
    QCOMPARE(TextFrame("hi"), QByteArray("\x81\x02hi"));
    // 126 bytes no longer fit the one-byte length, so the marker 126 and a 16-bit length follow.
    QCOMPARE(TextFrame(QByteArray(126, 'a')).left(4), QByteArray("\x81\x7e\x00\x7e", 4));
    // 65536 bytes go past the 16-bit form, so the marker 127 and an 8-byte big-endian length
    // follow.
    QCOMPARE(TextFrame(QByteArray(65536, 'a')).left(10),
             QByteArray("\x81\x7f\x00\x00\x00\x00\x00\x01\x00\x00", 10));
    QCOMPARE(PongFrame("p"), QByteArray("\x8a\x01p"));
    // A close payload is the two-byte code followed by the reason, so its length is 2 + 3 = 5.
    QCOMPARE(CloseFrame(1000, QStringLiteral("bye")), QByteArray("\x88\x05\x03\xe8"
                                                                 "bye",
                                                                 7));
    // A long reason is cut to fit 125 bytes without splitting a character.
    const QByteArray frame = CloseFrame(1008, QString(100, QChar(0x0416)));
    // Each U+0416 takes two UTF-8 bytes. 125 minus the 2 code bytes leaves 123, which holds 61
    // whole characters (122 bytes), after the two header bytes and the two code bytes.
    QCOMPARE(frame.size(), 2 + 2 + 122);
    // The cut falls between characters, so the shortened reason is still valid UTF-8.
    QVERIFY(IsValidUtf8(frame.mid(4)));
}

void TestServerParts::requestRefusalsQuoteNoInput_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("reason");

    // A 32-character key, placed where a refusal reason might quote it.
    const QByteArray secret = "0123456789abcdef0123456789abcdef";
    // The text has 28 bytes up to the opening quote and then 32 bytes of key, so byte 60 is where
    // it runs out.
    QTest::newRow("ends inside the key")
        << QByteArray(R"({"ACTION":"GET_NOTE","KEY":")" + secret)
        << QStringLiteral("the message is not JSON: the message ends inside a JSON value (at byte "
                          "60)");
    QTest::newRow("control character in the key")
        << QByteArray(R"({"ACTION":"GET_NOTE","KEY":")" + secret + "\t\"}")
        << QStringLiteral("the message is not JSON: syntax error at byte 61");
    QTest::newRow("key without quotes")
        << QByteArray(R"({"ACTION":"GET_NOTE","KEY":)" + secret + "}")
        << QStringLiteral("the message is not JSON: syntax error at byte 37");
    QTest::newRow("nested 65 deep")
        << QByteArray(65, '[') + QByteArray(65, ']')
        << QStringLiteral("the message is nested deeper than 64 levels");
    // Far deeper nesting gets the same reason as 65 levels, and the key before it is not quoted.
    QTest::newRow("nested 100000 deep inside the key's request")
        << QByteArray(R"({"ACTION":"GET_NOTE","KEY":")" + secret + R"(","x":)" +
                      QByteArray(100000, '[') + QByteArray(100000, ']') + "}")
        << QStringLiteral("the message is nested deeper than 64 levels");
}

void TestServerParts::requestRefusalsQuoteNoInput()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, reason);

    Refusal refusal;
    QVERIFY(!ReadRequest(text, &refusal));
    // Every refusal here has STATUS 4, and the reason must match exactly, so no part of the input
    // can show up in it.
    QCOMPARE(refusal.status, 4);
    QCOMPARE(refusal.reason, reason);
    // Nested 64 deep is still a request.
    const QByteArray deepButAllowed =
        R"({"ACTION":"GET_NOTE","KEY":"k","x":)" + QByteArray(63, '[') + QByteArray(63, ']') + "}";
    // The object counts as one level and 63 arrays bring it to 64, the most allowed; the same
    // Refusal object is passed again.
    QVERIFY(ReadRequest(deepButAllowed, &refusal));
}

namespace {

// `count` pieces, each with its number in place of %N, joined by commas.
QByteArray Repeated(const char* piece, qsizetype count)
{
    // For example, Repeated(R"("m%N":0)", 2) gives "m0":0,"m1":0.
    QByteArray out;
    for (qsizetype i = 0; i < count; ++i) {
        if (i > 0)
            out += ',';
        out += QByteArray(piece).replace("%N", QByteArray::number(i));
    }
    return out;
}

// A request with `extra` after ACTION and KEY.
QByteArray NoteRequest(const QByteArray& extra)
{
    // extra must be one or more members with no leading comma; ACTION and KEY always come first.
    return R"({"ACTION":"GET_NOTE","KEY":"k",)" + extra + "}";
}

} // namespace

void TestServerParts::requestShapeBounds_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("refusal"); // empty when the request is read

    const QString tooMany =
        QStringLiteral("an object or array of the message has more than 32 members or elements");
    // ACTION and KEY are two of the members.
    QTest::newRow("32 members") << NoteRequest(Repeated(R"("m%N":0)", 30)) << QString();
    // 31 added members plus ACTION and KEY make 33, one more than the 32 allowed.
    QTest::newRow("33 members") << NoteRequest(Repeated(R"("m%N":0)", 31)) << tooMany;
    // Array elements fall under the same bound: 32 are read and 33 are refused.
    QTest::newRow("array of 32") << NoteRequest(R"("a":[)" + Repeated("{}", 32) + "]") << QString();
    QTest::newRow("array of 33") << NoteRequest(R"("a":[)" + Repeated("{}", 33) + "]") << tooMany;
    // Commas and brackets inside a string, together with an escaped quote, count as neither
    // members nor nesting.
    QTest::newRow("commas inside strings do not count")
        << NoteRequest(R"("a":[")" + QByteArray(100, ',') + R"(\",[{"])") << QString();
    // Each of the 32 arrays of 32 zeros stays within the member bound, yet the zeros and the
    // values around them add up to more than 1024.
    QTest::newRow("over 1024 values in small arrays")
        << NoteRequest(R"("a":[)" + Repeated(QByteArray("[" + Repeated("0", 32) + "]"), 32) + "]")
        << QStringLiteral("the message has more than 1024 values");
    // The object counts as one level, so 63 arrays reach 64 levels and 64 arrays reach 65.
    QTest::newRow("64 levels") << NoteRequest(R"("a":)" + QByteArray(63, '[') + QByteArray(63, ']'))
                               << QString();
    QTest::newRow("65 levels") << NoteRequest(R"("a":)" + QByteArray(64, '[') + QByteArray(64, ']'))
                               << QStringLiteral("the message is nested deeper than 64 levels");
}

void TestServerParts::requestShapeBounds()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, refusal);

    Refusal refused;
    const auto request = ReadRequest(text, &refused);
    // A request is expected exactly when the refusal column is empty.
    QCOMPARE(request.has_value(), refusal.isEmpty());
    if (request)
        QCOMPARE(request->action, QStringLiteral("GET_NOTE"));
    else
        QCOMPARE(refused.reason, refusal);
}

void TestServerParts::readingRequestsIsLinear_data()
{
    QTest::addColumn<QByteArray>("small");
    QTest::addColumn<QByteArray>("large"); // twice the size

    // Each shape at 32 KiB and 64 KiB: small enough that a reader that is
    // quadratic in them still ends within a minute.
    constexpr qsizetype kSize = 32 * 1024;
    // About size bytes of brackets, half opening and half closing, far past the 64-level bound.
    const auto deep = [](qsizetype size) -> QByteArray {
        return NoteRequest(R"("x":)" + QByteArray(size / 2, '[') + QByteArray(size / 2, ']'));
    };
    // size/3 items, since each "{}," takes three bytes; far more than 32 elements.
    const auto wide = [](qsizetype size) -> QByteArray {
        return R"({"x":[)" + Repeated("{}", size / 3) + "]}";
    };
    // size/10 members of up to about ten bytes each, commas included.
    const auto members = [](qsizetype size) -> QByteArray {
        return "{" + Repeated(R"("m%N":0)", size / 10) + "}";
    };
    // A SET_NOTE whose note is one string of size bytes, instead of many small values.
    const auto text = [](qsizetype size) -> QByteArray {
        return R"({"ACTION":"SET_NOTE","KEY":"k","note":")" + QByteArray(size, 'n') + "\"}";
    };
    QTest::newRow("deep") << deep(kSize) << deep(2 * kSize);
    QTest::newRow("wide") << wide(kSize) << wide(2 * kSize);
    QTest::newRow("many members") << members(kSize) << members(2 * kSize);
    QTest::newRow("long text") << text(kSize) << text(2 * kSize);
}

void TestServerParts::readingRequestsIsLinear()
{
    QFETCH(QByteArray, small);
    QFETCH(QByteArray, large);

    // The one timing comparison here: runs of the same machine against each
    // other, each long enough (tens of milliseconds) that noise is small, the
    // fastest of several taken.
    const auto timeOf = [](const QByteArray& text, int reads) {
        // Returns the nanoseconds taken by reads passes over the same text.
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < reads; ++i) {
            Refusal refusal;
            // Only the time counts, so the result is discarded whether the text was read or
            // refused.
            static_cast<void>(ReadRequest(text, &refusal));
        }
        return timer.nsecsElapsed();
    };
    // Doubles the pass count until one round over the small text takes 20 ms (20,000,000 ns),
    // stopping at 2^20 passes.
    int reads = 1;
    while (timeOf(small, reads) < 20'000'000 && reads < (1 << 20))
        reads *= 2;
    qint64 smallNs = std::numeric_limits<qint64>::max();
    qint64 largeNs = std::numeric_limits<qint64>::max();
    // The fastest of five rounds is kept for each size, since slower rounds carry outside noise.
    for (int run = 0; run < 5; ++run) {
        smallNs = std::min(smallNs, timeOf(small, reads));
        largeNs = std::min(largeNs, timeOf(large, reads));
    }
    // Twice the input should take about twice the time. A reader quadratic in the size would take
    // about four times as long, which is over the bound of three.
    QVERIFY2(largeNs < 3 * smallNs,
             qPrintable(QStringLiteral("%1 reads: %2 ms for %3 bytes, %4 ms for %5 bytes")
                            .arg(reads)
                            .arg(double(smallNs) / 1e6)
                            .arg(small.size())
                            .arg(double(largeNs) / 1e6)
                            .arg(large.size())));
}

void TestServerParts::rateLimitedLog()
{
    QStringList written;
    RateLimitedLog log(2, 1000, [&written](bool warning, const QString& line) {
        written.append((warning ? QStringLiteral("W ") : QStringLiteral("I ")) + line);
    });
    // The window opens with the first write at 0. "one" and "two" fill it, so "three" and "four",
    // at 20 and 999, are dropped.
    log.write(0, QStringLiteral("one"));
    log.write(10, QStringLiteral("two"), true);
    log.write(20, QStringLiteral("three"));
    log.write(999, QStringLiteral("four"));
    QCOMPARE(written, (QStringList{QStringLiteral("I one"), QStringLiteral("W two")}));
    // At 500 nothing is written yet; the two dropped lines are only counted.
    QVERIFY(log.flush(500)); // the window still runs
    QCOMPARE(written.size(), 2);
    // At 1000 the window is over: the count of dropped lines goes out as a warning, and flush
    // returns false.
    QVERIFY(!log.flush(1000));
    QCOMPARE(written.last(),
             QStringLiteral("W 2 more such lines were left out (at most 2 are written in 1 s)"));
    // A new window lets lines through again, and nothing was left out in it.
    log.write(1500, QStringLiteral("five"));
    // A write at 1500 opens a new window and gets through.
    QCOMPARE(written.last(), QStringLiteral("I five"));
    // Nothing was dropped in the new window, so flushing adds no line. The two passed lines, the
    // summary and "five" make 4.
    QVERIFY(!log.flush(5000));
    QCOMPARE(written.size(), 4);
}

void TestServerParts::escapedForLog_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("escaped");

    // Non-ASCII letters and quotes stay as they are.
    QTest::newRow("plain and Cyrillic")
        << QStringLiteral("Неделя \"1\"") << QStringLiteral("Неделя \"1\"");
    QTest::newRow("line breaks and tab")
        << QStringLiteral("a\r\nb\tc") << QStringLiteral("a\\r\\nb\\tc");
    // A backslash is doubled, so an escaped line break can be told apart from a real backslash
    // followed by n.
    QTest::newRow("backslash") << QStringLiteral("a\\nb") << QStringLiteral("a\\\\nb");
    // The length 10 keeps the NUL inside the string. Control characters and DEL become \x followed
    // by two hex digits.
    QTest::newRow("NUL, escape and DEL")
        << QString::fromLatin1("a\0b\x1b[31mc\x7f", 10) << QStringLiteral("a\\x00b\\x1b[31mc\\x7f");
    // C1 control characters such as U+0085 are escaped the same way.
    QTest::newRow("next line (C1)") << QStringLiteral("a\u0085b") << QStringLiteral("a\\x85b");
    QTest::newRow("line and paragraph separators")
        << QStringLiteral("a\u2028b\u2029") << QStringLiteral("a\\u2028b\\u2029");
}

void TestServerParts::escapedForLog()
{
    QFETCH(QString, text);
    QFETCH(QString, escaped);
    QCOMPARE(EscapedForLog(text), escaped);
}

void TestServerParts::addressGroups_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("group");

    // An IPv4 address is a group on its own.
    QTest::newRow("IPv4") << QStringLiteral("192.0.2.7") << QStringLiteral("192.0.2.7");
    // An IPv4 address mapped into IPv6 falls into the same group as its plain form.
    QTest::newRow("IPv4 mapped into IPv6")
        << QStringLiteral("::ffff:192.0.2.7") << QStringLiteral("192.0.2.7");
    // IPv6 addresses are grouped by their first 64 bits, written as a /64 prefix.
    QTest::newRow("IPv6 by its /64") << QStringLiteral("2001:db8:1:2:aaaa:bbbb:cccc:dddd")
                                     << QStringLiteral("2001:db8:1:2::/64");
    // The first 64 bits of ::1 are all zero, so its group is ::/64.
    QTest::newRow("IPv6 loopback") << QStringLiteral("::1") << QStringLiteral("::/64");
}

void TestServerParts::addressGroups()
{
    QFETCH(QString, address);
    QFETCH(QString, group);
    QCOMPARE(AddressGroup(QHostAddress(address)), group);
}

QTEST_GUILESS_MAIN(TestServerParts)
#include "TestServerParts.moc"
