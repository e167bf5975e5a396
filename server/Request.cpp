#include "server/Request.h"

#include "common/DwError.h"

namespace dw::server {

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
        request.body = ParseJson(text);
    } catch (const DwError& e) {
        *refusal = {status::BadRequest, QStringLiteral("the message is not JSON: ") + e.message()};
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
