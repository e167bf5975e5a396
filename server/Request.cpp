#include "server/Request.h"

#include <array>

namespace dw::server {
namespace {

// A request is a flat object of a few members; these bounds leave room for
// more and keep every text the parser reads small in the ways that cost it
// more than linear time (an ordered object looks its keys up one by one).
constexpr int kMaxDepth = 64;
constexpr int kMaxItems = 32;    // members of one object, elements of one array
constexpr int kMaxValues = 1024; // values of the whole message

// Walks the text once, skipping strings, and tells the first bound it goes
// past. It does not check the syntax: the parser does that afterwards, so a
// broken text is at worst refused for its shape.
std::optional<QString> ShapeProblem(const QByteArray& text)
{
    int depth = 0;
    int values = 1;                         // an upper bound: containers and commas
    std::array<int, kMaxDepth + 1> items{}; // per open container: items begun
    bool inString = false;
    const char* const end = text.constEnd();
    for (const char* p = text.constBegin(); p != end; ++p) {
        const char c = *p;
        if (inString) {
            if (c == '\\') {
                if (++p == end)
                    break;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        switch (c) {
        case ' ':
        case '\t':
        case '\n':
        case '\r':
            continue;
        case '[':
        case '{':
            if (depth > 0 && items[depth] == 0)
                items[depth] = 1;
            if (++depth > kMaxDepth)
                return QStringLiteral("the message is nested deeper than %1 levels").arg(kMaxDepth);
            if (++values > kMaxValues)
                return QStringLiteral("the message has more than %1 values").arg(kMaxValues);
            items[depth] = 0;
            continue;
        case ']':
        case '}':
            depth = std::max(0, depth - 1);
            continue;
        case ',':
            if (depth > 0 && ++items[depth] > kMaxItems)
                return QStringLiteral("an object or array of the message has more than %1 "
                                      "members or elements")
                    .arg(kMaxItems);
            if (++values > kMaxValues)
                return QStringLiteral("the message has more than %1 values").arg(kMaxValues);
            continue;
        case '"':
            inString = true;
            [[fallthrough]];
        default:
            // The first item of a container is begun without a comma.
            if (depth > 0 && items[depth] == 0)
                items[depth] = 1;
            continue;
        }
    }
    return std::nullopt;
}

// Why a text is not JSON, by position and kind only: the parser's own text
// quotes the input it read last ("last read: ..."), which can be the key.
QString ParseFailure(const Json::parse_error& e, qsizetype size)
{
    if (e.byte > std::size_t(size))
        return QStringLiteral("the message ends inside a JSON value (at byte %1)").arg(size);
    const QString kind =
        e.id == 101 ? QStringLiteral("syntax error") : QStringLiteral("parse error %1").arg(e.id);
    return QStringLiteral("%1 at byte %2").arg(kind).arg(e.byte);
}

} // namespace

std::optional<QString> Request::text(const char* name) const
{
    const auto it = body.find(name);
    if (it == body.end() || !it->is_string())
        return std::nullopt;
    return fromStd(it->get_ref<const std::string&>());
}

std::optional<Request> ReadRequest(const QByteArray& text, Refusal* refusal)
{
    Request request;
    if (const auto problem = ShapeProblem(text)) {
        *refusal = {status::BadRequest, *problem};
        return std::nullopt;
    }
    try {
        request.body = Json::parse(text.constBegin(), text.constEnd());
    } catch (const Json::parse_error& e) {
        *refusal = {status::BadRequest,
                    QStringLiteral("the message is not JSON: ") + ParseFailure(e, text.size())};
        return std::nullopt;
    } catch (const Json::exception& e) {
        *refusal = {status::BadRequest,
                    QStringLiteral("the message is not JSON (error %1)").arg(e.id)};
        return std::nullopt;
    }
    if (!request.body.is_object()) {
        *refusal = {status::BadRequest, QStringLiteral("the message is not a JSON object")};
        return std::nullopt;
    }
    const auto action = request.text("ACTION");
    if (!action) {
        *refusal = {status::MissingMember, QStringLiteral("\"ACTION\" is missing or not a string")};
        return std::nullopt;
    }
    request.action = *action;
    const auto key = request.text("KEY");
    if (!key) {
        *refusal = {status::MissingMember, QStringLiteral("\"KEY\" is missing or not a string")};
        return std::nullopt;
    }
    request.key = *key;
    return request;
}

} // namespace dw::server
