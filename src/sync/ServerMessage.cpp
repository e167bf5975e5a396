#include "sync/ServerMessage.h"

#include "common/DayKey.h"
#include "common/DwError.h"
#include "common/JsonText.h"
#include "common/SyncProtocol.h"

#include <iterator>
#include <limits>

namespace dw::wire {
namespace {

MessageKind KindOf(const QString& action)
{
    static const struct
    {
        QLatin1String action;
        MessageKind kind;
    } kinds[] = {
        {protocol::reply::ResGetCurrentWeek, MessageKind::ResGetCurrentWeek},
        {protocol::reply::ResGetDaysRange, MessageKind::ResGetDaysRange},
        {protocol::reply::ResGetDay, MessageKind::ResGetDay},
        {protocol::reply::UpdateDay, MessageKind::UpdateDay},
        {protocol::reply::UpdateNote, MessageKind::UpdateNote},
        {protocol::reply::UpdateTemplate, MessageKind::UpdateTemplate},
        {protocol::reply::UpdateCurrentWeek, MessageKind::UpdateCurrentWeek},
    };
    for (const auto& entry : kinds) {
        if (action == entry.action)
            return entry.kind;
    }
    return MessageKind::Other;
}

// A member that is missing or null counts as absent.
const Json* Member(const Json& object, const char* name)
{
    const auto it = object.find(name);
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

// The note and the template: absent reads as the empty string (and is stored
// so); a non-string value as its JSON text, like a day value.
QString MemberText(const Json& object, const char* name)
{
    const Json* value = Member(object, name);
    return value ? JsonValueText(*value) : QString();
}

std::optional<int> ReadStatus(const Json& message)
{
    const Json* status = Member(message, "STATUS");
    if (!status || !status->is_number_integer())
        return std::nullopt;
    const auto code = status->get<long long>();
    if (code < std::numeric_limits<int>::min() || code > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(code);
}

// A name from the message as the log shows it: a date is short, so a long
// name is cut rather than copied whole into every error line.
QString Quoted(const QString& name)
{
    constexpr qsizetype kShown = 40;
    return QLatin1Char('\'') +
           (name.size() > kShown ? name.left(kShown) + QStringLiteral("...") : name) +
           QLatin1Char('\'');
}

// Adds one day; a name that is not a date stops the message there.
bool ReadDay(const std::string& name, const Json& value, ServerMessage& out)
{
    const QString nameText = fromStd(name);
    const QDate date = ParseDayKey(nameText);
    if (!date.isValid()) {
        out.error = Quoted(nameText) + QStringLiteral(" is not a valid date");
        return false;
    }
    out.days.append({DateText(date), JsonValueText(value)});
    return true;
}

void ReadDays(const Json* days, ServerMessage& out)
{
    if (!days)
        return;
    if (!days->is_object()) {
        out.error = QStringLiteral("\"days\" is not an object");
        return;
    }
    for (auto it = days->begin(); it != days->end(); ++it) {
        if (out.days.size() == kMaxDaysPerMessage) {
            out.error = QStringLiteral("More than %1 days in one message; the rest is ignored")
                            .arg(kMaxDaysPerMessage);
            return;
        }
        if (!ReadDay(it.key(), it.value(), out))
            return;
    }
}

// The payload object of the week and range messages. A message without ITEM
// (as a server error answer may be) changes nothing: reading it as a week with
// neither note nor template would empty both. An ITEM that is not an object
// changes nothing either, and is reported.
const Json* ReadItem(const Json& message, ServerMessage& out)
{
    const Json* item = Member(message, "ITEM");
    if (item && !item->is_object()) {
        out.error = QStringLiteral("\"ITEM\" is not an object");
        return nullptr;
    }
    return item;
}

// A week payload: note and template (empty when missing), then the days.
void ReadWeek(const Json& week, ServerMessage& out)
{
    out.note = MemberText(week, "note");
    out.templateHtml = MemberText(week, "template");
    ReadDays(Member(week, "days"), out);
}

// RES_GET_DAY and UPDATE_DAY carry their day as the second member in the
// order of the text; the first (normally ACTION) is not looked at and members
// after the second are ignored.
void ReadSecondMember(const Json& message, ServerMessage& out)
{
    if (message.size() < 2) {
        out.error = QStringLiteral("The message has no day member");
        return;
    }
    const auto second = std::next(message.begin());
    ReadDay(second.key(), second.value(), out);
}

// The compact text of a payload for the log; nullopt when it cannot be
// written (the reader takes only valid text, so this is a safeguard).
std::optional<QString> PayloadText(const Json& value)
{
    try {
        return fromStd(value.dump());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A week message: its ITEM is the week. Without ITEM nothing changes.
void ReadWeekMessage(const Json& message, ServerMessage& out)
{
    const Json* item = Member(message, "ITEM");
    if (!item)
        return;
    const auto text = PayloadText(*item);
    if (!item->is_object()) {
        out.error = QStringLiteral("\"ITEM\" is not an object");
        if (text)
            out.payload = Payload{*text, QStringLiteral("The week is not a JSON object")};
        return;
    }
    ReadWeek(*item, out);
    if (text)
        out.payload = Payload{*text, out.error};
}

// A range message: its ITEM.days are the days; the rest of ITEM is ignored.
void ReadRangeMessage(const Json& message, ServerMessage& out)
{
    const Json* item = ReadItem(message, out);
    const Json* days = item ? Member(*item, "days") : nullptr;
    if (!days)
        return;
    const auto text = PayloadText(*days);
    ReadDays(days, out);
    if (text) {
        out.payload = Payload{
            *text, days->is_object() ? out.error : QStringLiteral("The days is not a JSON object")};
    }
}

void ReadPayload(const Json& message, ServerMessage& out)
{
    switch (out.kind) {
    case MessageKind::ResGetCurrentWeek:
    case MessageKind::UpdateCurrentWeek:
        // UPDATE_CURRENT_WEEK is read as a whole week in ITEM, like the answer
        // to GET_CURRENT_WEEK; a server pushing it must send that shape.
        ReadWeekMessage(message, out);
        break;
    case MessageKind::ResGetDaysRange:
        ReadRangeMessage(message, out);
        break;
    case MessageKind::ResGetDay:
    case MessageKind::UpdateDay:
        ReadSecondMember(message, out);
        break;
    case MessageKind::UpdateNote:
        out.note = MemberText(message, "note");
        break;
    case MessageKind::UpdateTemplate:
        out.templateHtml = MemberText(message, "template");
        break;
    case MessageKind::Other:
        break;
    }
}

// Which update request of this client the message answers, if any: an
// acknowledgement confirms the oldest of its kind whatever its STATUS says; a
// refusal names the refused request's ACTION in REQUEST; an outdated SET_DAY
// comes back as the newer day with its STATUS.
void ReadAnswer(const Json& message, ServerMessage& out)
{
    if (const auto acked = protocol::KindOfAck(out.action)) {
        out.answer = UpdateAnswer{*acked, protocol::status::Success, std::nullopt};
    } else if (out.kind == MessageKind::UpdateDay && out.status &&
               *out.status != protocol::status::Success && !out.days.isEmpty()) {
        out.answer = UpdateAnswer{protocol::TextKind::Day, *out.status, out.days.constFirst().key};
    } else if (out.action == protocol::reply::Status) {
        const Json* request = Member(message, "REQUEST");
        if (!request || !request->is_string())
            return;
        out.refusedRequest = fromStd(request->get_ref<const std::string&>());
        if (const auto refused = protocol::KindOfSetRequest(*out.refusedRequest))
            out.answer = UpdateAnswer{*refused, out.status.value_or(-1), std::nullopt};
    }
}

// Parses text that must be one JSON object; false with out.error otherwise.
bool ParseObject(const QByteArray& text, Json& object, ServerMessage& out, const QString& what)
{
    try {
        object = ParseJson(text);
    } catch (const DwError& e) {
        // The parser's message may quote a whole token of the text.
        constexpr qsizetype kShown = 300;
        out.error = e.message().size() > kShown ? e.message().left(kShown) + QStringLiteral("...")
                                                : e.message();
        return false;
    }
    if (!object.is_object()) {
        out.error = what + QStringLiteral(" is not a JSON object");
        return false;
    }
    return true;
}

} // namespace

ServerMessage ParseWeekPayload(const QByteArray& text)
{
    ServerMessage out;
    out.kind = MessageKind::ResGetCurrentWeek;
    Json week;
    if (ParseObject(text, week, out, QStringLiteral("The week")))
        ReadWeek(week, out);
    return out;
}

ServerMessage ParseDaysObject(const QByteArray& text)
{
    ServerMessage out;
    out.kind = MessageKind::ResGetDaysRange;
    Json days;
    if (ParseObject(text, days, out, QStringLiteral("The days")))
        ReadDays(&days, out);
    return out;
}

ServerMessage ParseServerMessage(const QByteArray& text)
{
    ServerMessage out;
    Json message;
    if (!ParseObject(text, message, out, QStringLiteral("The message")))
        return out;

    out.status = ReadStatus(message);
    if (const Json* action = Member(message, "ACTION"))
        out.action = JsonValueText(*action);
    out.kind = KindOf(out.action);
    ReadPayload(message, out);
    ReadAnswer(message, out);
    return out;
}

} // namespace dw::wire
