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
        {protocol::reply::ResGetHistory, MessageKind::ResGetHistory},
        {protocol::reply::ResAddHistory, MessageKind::ResAddHistory},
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

const Json* Member(const Json& object, QLatin1String name)
{
    return Member(object, std::string(name.data(), size_t(name.size())).c_str());
}

// A version: a JSON integer from 0 to kMaxVersion; nullopt for anything else.
std::optional<qint64> ReadVersion(const Json* value)
{
    if (!value || !value->is_number_integer())
        return std::nullopt;
    if (value->is_number_unsigned()) {
        const auto v = value->get<unsigned long long>();
        return v <= quint64(kMaxVersion) ? std::optional<qint64>(qint64(v)) : std::nullopt;
    }
    const auto v = value->get<long long>();
    return v >= 0 && v <= kMaxVersion ? std::optional<qint64>(v) : std::nullopt;
}

// "note", "template" or a day key as the client names it; empty for any other name.
QString TextMember(const QString& name)
{
    if (name == QLatin1String("note") || name == QLatin1String("template"))
        return name;
    const QDate date = ParseDayKey(name);
    return date.isValid() ? DateText(date) : QString();
}

// VERSIONS of a payload: entries of unknown members or with a value that is
// not a version are passed over; at most one per text the payload can hold.
void ReadVersions(const Json& payload, ServerMessage& out)
{
    const Json* versions = Member(payload, protocol::member::Versions);
    if (!versions || !versions->is_object())
        return;
    for (auto it = versions->begin(); it != versions->end(); ++it) {
        if (out.versions.size() == kMaxDaysPerMessage + 2)
            return;
        const QString member = TextMember(fromStd(it.key()));
        const auto version = ReadVersion(&it.value());
        if (!member.isEmpty() && version)
            out.versions.insert(member, *version);
    }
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
    ReadVersions(week, out);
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
    ReadVersions(*item, out);
    const auto text = PayloadText(*days);
    ReadDays(days, out);
    if (text) {
        out.payload = Payload{
            *text, days->is_object() ? out.error : QStringLiteral("The days is not a JSON object")};
    }
}

// One entry of a history answer; nullopt when a member is missing or of the
// wrong kind, or its text is larger than kMaxHistoryHtmlBytes.
std::optional<HistoryEntry> ReadHistoryEntry(const Json& item)
{
    if (!item.is_object())
        return std::nullopt;
    const auto version = ReadVersion(Member(item, protocol::member::Version));
    const auto time = ReadVersion(Member(item, protocol::member::Time));
    const auto size = ReadVersion(Member(item, protocol::member::Size));
    const Json* own = Member(item, protocol::member::Own);
    const Json* kept = Member(item, protocol::member::Kept);
    const Json* html = Member(item, protocol::member::Html);
    if (!version || !time || !size || (own && !own->is_boolean()) ||
        (kept && !kept->is_boolean()) || !html || !html->is_string())
        return std::nullopt;
    const std::string& text = html->get_ref<const std::string&>();
    if (qsizetype(text.size()) > kMaxHistoryHtmlBytes)
        return std::nullopt;
    return HistoryEntry{
        *version, *time, *size, own && own->get<bool>(), kept && kept->get<bool>(), fromStd(text)};
}

// RES_GET_HISTORY: the text it is about and at most kHistoryLimit entries.
// Entries that cannot be read are left out and make the answer incomplete.
void ReadHistory(const Json& message, ServerMessage& out)
{
    if (out.status && *out.status != protocol::status::Success)
        return;
    HistoryAnswer answer;
    const Json* day = Member(message, protocol::member::Day);
    const Json* member = Member(message, protocol::member::Member);
    if (day && day->is_string())
        answer.member = TextMember(fromStd(day->get<std::string>()));
    else if (member && member->is_string())
        answer.member = TextMember(fromStd(member->get<std::string>()));
    const Json* complete = Member(message, protocol::member::Complete);
    answer.complete = !complete || !complete->is_boolean() || complete->get<bool>();
    const Json* items = Member(message, protocol::member::Item);
    if (items && !items->is_array()) {
        out.error = QStringLiteral("\"ITEM\" of the history is not a list");
        return;
    }
    int unreadable = 0;
    if (items) {
        for (const Json& item : *items) {
            if (answer.entries.size() == protocol::kHistoryLimit) {
                answer.complete = false;
                break;
            }
            if (const auto entry = ReadHistoryEntry(item))
                answer.entries.append(*entry);
            else
                ++unreadable;
        }
    }
    if (unreadable > 0) {
        answer.complete = false;
        out.error =
            QStringLiteral("%1 history entries could not be read and are left out").arg(unreadable);
    }
    out.history = std::move(answer);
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
    case MessageKind::ResGetHistory:
        ReadHistory(message, out);
        break;
    case MessageKind::ResAddHistory:
    case MessageKind::Other:
        break;
    }
}

// Which update request of this client the message answers, if any: an
// acknowledgement confirms the oldest of its kind whatever its STATUS says; a
// refusal names the refused request's ACTION in REQUEST; an outdated edit
// comes back as the server's newer day, note or template with its STATUS.
void ReadAnswer(const Json& message, ServerMessage& out)
{
    const bool refusal = out.status && *out.status != protocol::status::Success;
    if (const auto acked = protocol::KindOfAck(out.action)) {
        out.answer = UpdateAnswer{*acked, protocol::status::Success, std::nullopt, out.version, {}};
    } else if (out.kind == MessageKind::UpdateDay && refusal && !out.days.isEmpty()) {
        const WireDay& day = out.days.constFirst();
        out.answer =
            UpdateAnswer{protocol::TextKind::Day, *out.status, day.key, out.version, day.html};
    } else if (out.kind == MessageKind::UpdateNote && refusal) {
        out.answer = UpdateAnswer{protocol::TextKind::Note, *out.status, std::nullopt, out.version,
                                  out.note};
    } else if (out.kind == MessageKind::UpdateTemplate && refusal) {
        out.answer = UpdateAnswer{protocol::TextKind::Template, *out.status, std::nullopt,
                                  out.version, out.templateHtml};
    } else if (out.action == protocol::reply::Status) {
        const Json* request = Member(message, "REQUEST");
        if (!request || !request->is_string())
            return;
        out.refusedRequest = fromStd(request->get_ref<const std::string&>());
        if (const auto refused = protocol::KindOfSetRequest(*out.refusedRequest))
            out.answer = UpdateAnswer{*refused, out.status.value_or(-1), std::nullopt, {}, {}};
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
    out.version = ReadVersion(Member(message, protocol::member::Version));
    ReadPayload(message, out);
    ReadAnswer(message, out);
    return out;
}

} // namespace dw::wire
