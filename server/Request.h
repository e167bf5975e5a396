#pragma once

#include "common/JsonText.h"
#include "common/SyncProtocol.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace dw::server {

// The status codes the server sends in "STATUS".
namespace status = protocol::status;

// Why a request is refused: the code for the client and a reason for people.
struct Refusal
{
    int status = status::BadRequest;
    QString reason;
};

// One request as the client sent it: ACTION and KEY read, the other members
// left in the object for the handler of the action.
struct Request
{
    QString action;
    QString key;
    Json body;

    // The member's string value; nullopt when it is missing or not a string.
    std::optional<QString> text(const char* name) const;
};

// Reads the text of one message in time linear in its size. Any JSON layout
// is accepted (the planner's query requests have their own spacing). Returns
// nullopt and fills *refusal when the text is not a JSON object, ACTION or KEY
// is not a string, or the text goes past the bounds of a request: nested
// deeper than 64 levels, an object or array of more than 32 members or
// elements, more than 1024 values in all.
std::optional<Request> ReadRequest(const QByteArray& text, Refusal* refusal);

} // namespace dw::server
