/*
 * Builds the server's JSON replies. Head sets each message's ACTION, AddStatus adds STATUS only
 * when one is given, and each message goes through CompactAsciiJson. JsonStringSize and DaysSize
 * give upper bounds on serialized size, using the kMessageFrame and kDayFrame allowances.
 * DaysMessages uses these bounds to pack days into as few DaysMessage replies as fit within
 * kMaxAnswerBytes, without serializing first.
 */
#include "server/Replies.h"

#include "common/DayKey.h"
#include "common/JsonText.h"
#include "common/SyncProtocol.h"

namespace dw::server {

namespace status = protocol::status;

namespace {

Json Head(QLatin1String action)
{
    Json message = Json::object();
    message["ACTION"] = std::string(action.data(), size_t(action.size()));
    return message;
}

void AddStatus(Json& message, std::optional<int> status)
{
    if (status)
        message["STATUS"] = *status;
}

Json DaysObject(const DayList& days)
{
    Json object = Json::object();
    // DaysObject and AddDayVersions key by the same DateText, so a day's html and its version sit
    // under one date.
    for (const StoredDay& day : days)
        object[toStd(DateText(day.date))] = toStd(day.html);
    return object;
}

void AddDayVersions(Json& versions, const DayList& days)
{
    for (const StoredDay& day : days)
        versions[toStd(DateText(day.date))] = day.version;
}

// Room for ACTION, STATUS and the braces around the days.
constexpr qsizetype kMessageFrame = 128;
// A day's name, quotes, colon and comma, twice (in "days" and in
// "VERSIONS"), and its version number.
constexpr qsizetype kDayFrame = 64;

} // namespace

qsizetype JsonStringSize(const QString& text)
{
    qsizetype size = 2;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        size += u == u'"' || u == u'\\' ? 2 : (u < 0x20 || u > 0x7E ? 6 : 1);
    }
    return size;
}

qsizetype DaysSize(const DayList& days)
{
    qsizetype size = 0;
    for (const StoredDay& day : days)
        size += kDayFrame + JsonStringSize(day.html);
    return size;
}

QList<QByteArray> DaysMessages(QLatin1String action, const DayList& days, std::optional<int> status)
{
    QList<QByteArray> messages;
    DayList group;
    qsizetype groupSize = kMessageFrame;
    for (const StoredDay& day : days) {
        const qsizetype size = kDayFrame + JsonStringSize(day.html);
        // A day too large to fit alone beside the frame is skipped. When a day would push the
        // current group past the limit, the group is sent first and the day opens a new one;
        // groupSize always includes kMessageFrame.
        if (kMessageFrame + size > kMaxAnswerBytes)
            continue;
        if (groupSize + size > kMaxAnswerBytes) {
            messages.append(DaysMessage(action, group, status));
            group.clear();
            groupSize = kMessageFrame;
        }
        group.append(day);
        groupSize += size;
    }
    // An empty day list still yields one message, with empty "days" and "VERSIONS".
    if (!group.isEmpty() || messages.isEmpty())
        messages.append(DaysMessage(action, group, status));
    return messages;
}

QByteArray StatusMessage(int status, const QString& requestAction, const QString& reason)
{
    Json message = Head(reply::Status);
    message["STATUS"] = status;
    // Only the echoed action is cut; the reason is written whole.
    message["REQUEST"] = toStd(requestAction.left(64));
    message["ERROR"] = toStd(reason);
    return CompactAsciiJson(message);
}

QByteArray AckMessage(QLatin1String action, std::optional<qint64> version)
{
    Json message = Head(action);
    message["STATUS"] = status::Success;
    if (version)
        message["VERSION"] = *version;
    return CompactAsciiJson(message);
}

QByteArray DayMessage(QLatin1String action, const StoredDay& day, std::optional<int> status)
{
    Json message = Head(action);
    message[toStd(DateText(day.date))] = toStd(day.html);
    AddStatus(message, status);
    message["VERSION"] = day.version;
    return CompactAsciiJson(message);
}

QByteArray TextMessage(QLatin1String action, const char* member, const VersionedText& text,
                       std::optional<int> status)
{
    Json message = Head(action);
    message[member] = toStd(text.html);
    AddStatus(message, status);
    message["VERSION"] = text.version;
    return CompactAsciiJson(message);
}

QByteArray DaysMessage(QLatin1String action, const DayList& days, std::optional<int> status)
{
    Json message = Head(action);
    AddStatus(message, status);
    Json versions = Json::object();
    AddDayVersions(versions, days);
    Json item = Json::object();
    item["days"] = DaysObject(days);
    item["VERSIONS"] = std::move(versions);
    message["ITEM"] = std::move(item);
    return CompactAsciiJson(message);
}

QByteArray WeekMessage(QLatin1String action, const VersionedText& note,
                       const VersionedText& templateHtml, const DayList& days,
                       std::optional<int> status)
{
    Json message = Head(action);
    AddStatus(message, status);
    Json item = Json::object();
    item["note"] = toStd(note.html);
    item["template"] = toStd(templateHtml.html);
    item["days"] = DaysObject(days);
    Json versions = Json::object();
    // The note and template versions share the VERSIONS object with the days' versions, keyed by
    // name beside the dates.
    versions["note"] = note.version;
    versions["template"] = templateHtml.version;
    AddDayVersions(versions, days);
    item["VERSIONS"] = std::move(versions);
    message["ITEM"] = std::move(item);
    return CompactAsciiJson(message);
}

QByteArray HistoryMessage(const char* where, const QString& whereValue,
                          const QList<HistoryItem>& items, bool complete)
{
    Json message = Head(reply::ResGetHistory);
    message["STATUS"] = status::Success;
    message[where] = toStd(whereValue);
    Json list = Json::array();
    // Items are written in the order given and none are dropped here, so fitting the answer within
    // kMaxAnswerBytes is left to whoever picks the items.
    for (const HistoryItem& item : items) {
        Json entry = Json::object();
        entry["VERSION"] = item.version;
        entry["TIME"] = item.time;
        entry["SIZE"] = item.size;
        entry["OWN"] = item.own;
        entry["KEPT"] = item.kept;
        entry["html"] = toStd(item.html);
        list.push_back(std::move(entry));
    }
    message["ITEM"] = std::move(list);
    message["COMPLETE"] = complete;
    return CompactAsciiJson(message);
}

} // namespace dw::server
