#include "server/Request.h"

namespace dw::server {
namespace {

// Requests are flat objects; anything nested deeper is refused before it
// costs memory or stack.
constexpr int kMaxDepth = 64;

struct TooDeep
{
};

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
    try {
        request.body = Json::parse(text.constBegin(), text.constEnd(),
                                   [](int depth, Json::parse_event_t, const Json&) {
                                       // depth counts from 0 at the outermost value
                                       if (depth >= kMaxDepth)
                                           throw TooDeep{};
                                       return true;
                                   });
    } catch (const Json::parse_error& e) {
        *refusal = {status::BadRequest,
                    QStringLiteral("the message is not JSON: ") + ParseFailure(e, text.size())};
        return std::nullopt;
    } catch (const Json::exception& e) {
        *refusal = {status::BadRequest,
                    QStringLiteral("the message is not JSON (error %1)").arg(e.id)};
        return std::nullopt;
    } catch (const TooDeep&) {
        *refusal = {status::BadRequest,
                    QStringLiteral("the message is nested deeper than %1 levels").arg(kMaxDepth)};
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
