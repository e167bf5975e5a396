/*
 * Reads a client's HTTP upgrade request and writes the answer. HandshakeHeadEnd finds where the
 * request head ends within the size cap. ReadUpgradeRequest splits that head into lines, checks
 * the request line, and gathers the headers it needs. It then returns a verdict: a health check
 * left for the owner, a 101 answer whose accept value comes from WebSocketAccept, or a refusal
 * whose response HttpErrorResponse builds through Refuse. HttpJsonResponse builds a closing answer
 * that carries a JSON body.
 */
#include "server/WebSocketHandshake.h"

#include <QCryptographicHash>
#include <QList>

namespace dw::server {
namespace {

const QByteArray kHeadEnd = QByteArrayLiteral("\r\n\r\n");

// True when a comma-separated header value lists the token (case ignored).
bool ListsToken(const QByteArray& value, const QByteArray& token)
{
    // Each item is trimmed before the comparison, so "keep-alive, Upgrade" lists "upgrade"; an
    // empty value splits into one empty item and never matches a non-empty token.
    const QList<QByteArray> items = value.split(',');
    for (const QByteArray& item : items) {
        if (item.trimmed().compare(token, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// The verdict keeps accepted and healthCheck false, so the caller sends the error response and
// logs the reason.
HandshakeVerdict Refuse(const QByteArray& reason, int status = 400,
                        const QByteArray& phrase = QByteArrayLiteral("Bad Request"),
                        const QByteArray& extraHeaders = {})
{
    HandshakeVerdict verdict;
    verdict.response = HttpErrorResponse(status, phrase, extraHeaders);
    verdict.reason = reason;
    return verdict;
}

// "HTTP/1.<minor>" with at least that minor version, or a newer major one.
bool IsHttpAtLeast(const QByteArray& version, int leastMinor)
{
    if (!version.startsWith("HTTP/"))
        return false;
    // "HTTP/1.1" leaves "1.1", split into "1" and "1"; "HTTP/2" gives one number and "HTTP/1.1.1"
    // gives three, and both are refused.
    const QList<QByteArray> numbers = version.mid(5).split('.');
    if (numbers.size() != 2)
        return false;
    bool majorOk = false;
    bool minorOk = false;
    const int major = numbers[0].toInt(&majorOk);
    const int minor = numbers[1].toInt(&minorOk);
    // With leastMinor 1, "HTTP/1.0" fails (minor 0 < 1), while "HTTP/2.0" passes on its major
    // number alone.
    return majorOk && minorOk && (major > 1 || (major == 1 && minor >= leastMinor));
}

} // namespace

qsizetype HandshakeHeadEnd(const QByteArray& received)
{
    // An empty line that starts past the cap is never found, so the result stays -1 however many
    // bytes arrive. For "GET / HTTP/1.1\r\n\r\n", CR LF CR LF is at 14 and the result is 18.
    const qsizetype at = received.left(kMaxHandshakeBytes).indexOf(kHeadEnd);
    return at < 0 ? -1 : at + kHeadEnd.size();
}

HandshakeVerdict ReadUpgradeRequest(const QByteArray& head)
{
    // "A\r\n\r\n" splits into "A\r", "\r" and ""; only the piece after the last LF may lack its
    // CR.
    QList<QByteArray> lines = head.split('\n');
    for (QByteArray& line : lines) {
        if (!line.endsWith('\r') && &line != &lines.last())
            return Refuse("a line of the request does not end with CR LF");
        line.chop(line.endsWith('\r') ? 1 : 0);
    }
    // Drops the blank line that ends the head and the empty piece after the final LF, so
    // "A\r\n\r\n" leaves just "A".
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    if (lines.isEmpty())
        return Refuse("the request is empty");

    // Split on single spaces: two spaces in a row give an empty part, which fails the size or
    // target check.
    const QList<QByteArray> requestLine = lines.takeFirst().split(' ');
    if (requestLine.size() != 3 || requestLine[1].isEmpty())
        return Refuse("the request line is not \"GET <target> HTTP/1.1\"");
    if (requestLine[0] != "GET")
        return Refuse("the request is not GET", 405, QByteArrayLiteral("Method Not Allowed"),
                      QByteArrayLiteral("Allow: GET\r\n"));
    const bool toHealth = requestLine[1] == "/health";
    if (!IsHttpAtLeast(requestLine[2], toHealth ? 0 : 1))
        return Refuse("the request is older than HTTP/1.1");

    QByteArray upgrade, connection, key, version;
    int hosts = 0;
    bool hasBody = false;
    for (const QByteArray& line : lines) {
        // A colon at -1 (none) or 0 (empty name) is refused; a leading space or tab would be a
        // folded continuation line, which is refused too.
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0 || line.startsWith(' ') || line.startsWith('\t'))
            return Refuse("a header line is malformed");
        // Header names are compared in lower case because HTTP names ignore case; values are
        // trimmed, so "Content-Length:  0 " counts as no body.
        const QByteArray name = line.left(colon).toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        // Repeated headers join into one list, as HTTP defines.
        const auto add = [&value](QByteArray& into) {
            into = into.isEmpty() ? value : into + ", " + value;
        };
        if (name == "upgrade")
            add(upgrade);
        else if (name == "connection")
            add(connection);
        else if (name == "sec-websocket-key")
            add(key);
        else if (name == "sec-websocket-version")
            add(version);
        else if (name == "host")
            ++hosts;
        // Whatever follows the head is read as frames, so a request may not
        // announce a body.
        else if (name == "transfer-encoding" || (name == "content-length" && value != "0"))
            hasBody = true;
    }
    // A /health request without a websocket upgrade skips the Host and HTTP/1.1 checks; one that
    // names websocket falls through to the full upgrade checks.
    if (toHealth && !ListsToken(upgrade, "websocket")) {
        if (hasBody)
            return Refuse("the request announces a body");
        HandshakeVerdict verdict;
        verdict.healthCheck = true;
        return verdict;
    }
    // Checked again because the health path above let HTTP/1.0 through the request-line check.
    if (!IsHttpAtLeast(requestLine[2], 1))
        return Refuse("the request is older than HTTP/1.1");
    if (hosts != 1)
        return Refuse(hosts == 0 ? "the request has no Host header"
                                 : "the request has more than one Host header");
    if (hasBody)
        return Refuse("the request announces a body");
    // The 426 answer names what the client must upgrade to and which version.
    if (!ListsToken(upgrade, "websocket"))
        return Refuse("the Upgrade header does not name websocket", 426,
                      QByteArrayLiteral("Upgrade Required"),
                      QByteArrayLiteral("Upgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"));
    if (!ListsToken(connection, "upgrade"))
        return Refuse("the Connection header does not name Upgrade");
    // Repeated version headers join as "13, 13", which is not "13" and so is refused.
    if (version.trimmed() != "13")
        return Refuse("Sec-WebSocket-Version is not 13", 426, QByteArrayLiteral("Upgrade Required"),
                      QByteArrayLiteral("Sec-WebSocket-Version: 13\r\n"));
    const auto decoded = QByteArray::fromBase64Encoding(
        key, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    // A base64 key of 16 bytes is exactly 24 characters; repeated key headers joined with ", "
    // fail the length check, and invalid characters fail the decode.
    if (key.size() != 24 || !decoded || decoded.decoded.size() != 16)
        return Refuse("Sec-WebSocket-Key is not 16 bytes in base64");

    HandshakeVerdict verdict;
    verdict.accepted = true;
    verdict.response = QByteArrayLiteral("HTTP/1.1 101 Switching Protocols\r\n"
                                         "Upgrade: websocket\r\n"
                                         "Connection: Upgrade\r\n"
                                         "Sec-WebSocket-Accept: ") +
                       WebSocketAccept(key) + QByteArrayLiteral("\r\n\r\n");
    return verdict;
}

QByteArray WebSocketAccept(const QByteArray& key)
{
    // The key is hashed as it was received, not decoded; its SHA-1 digest of 20 bytes becomes a
    // 28-character base64 value.
    static const QByteArray kGuid = QByteArrayLiteral("258EAFA5-E914-47DA-95CA-C5AB0DC85B11");
    return QCryptographicHash::hash(QByteArray(key + kGuid), QCryptographicHash::Sha1).toBase64();
}

QByteArray HttpErrorResponse(int status, const QByteArray& reasonPhrase,
                             const QByteArray& extraHeaders)
{
    // The final CR LF only ends the head, so each header in extraHeaders must end with its own CR
    // LF. For 400 without extras this gives "HTTP/1.1 400 Bad Request\r\nConnection:
    // close\r\nContent-Length: 0\r\n\r\n".
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase +
           "\r\nConnection: close\r\nContent-Length: 0\r\n" + extraHeaders + "\r\n";
}

QByteArray HttpJsonResponse(int status, const QByteArray& reasonPhrase, const QByteArray& body)
{
    // Content-Length counts the body's bytes, which need not match its characters when the body is
    // UTF-8.
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase +
           "\r\nContent-Type: application/json\r\nContent-Length: " +
           QByteArray::number(body.size()) +
           "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body;
}

} // namespace dw::server
