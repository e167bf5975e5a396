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
    for (const StoredDay& day : days)
        object[toStd(DateText(day.date))] = toStd(day.html);
    return object;
}

// Room for ACTION, STATUS and the braces around the days.
constexpr qsizetype kMessageFrame = 128;
// A day's name, quotes, colon and comma.
constexpr qsizetype kDayFrame = 16;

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
    if (!group.isEmpty() || messages.isEmpty())
        messages.append(DaysMessage(action, group, status));
    return messages;
}

QByteArray StatusMessage(int status, const QString& requestAction, const QString& reason)
{
    Json message = Head(reply::Status);
    message["STATUS"] = status;
    message["REQUEST"] = toStd(requestAction.left(64));
    message["ERROR"] = toStd(reason);
    return CompactAsciiJson(message);
}

QByteArray AckMessage(QLatin1String action)
{
    Json message = Head(action);
    message["STATUS"] = status::Success;
    return CompactAsciiJson(message);
}

QByteArray DayMessage(QLatin1String action, const StoredDay& day, std::optional<int> status)
{
    Json message = Head(action);
    message[toStd(DateText(day.date))] = toStd(day.html);
    AddStatus(message, status);
    return CompactAsciiJson(message);
}

QByteArray TextMessage(QLatin1String action, const char* member, const QString& text,
                       std::optional<int> status)
{
    Json message = Head(action);
    message[member] = toStd(text);
    AddStatus(message, status);
    return CompactAsciiJson(message);
}

QByteArray DaysMessage(QLatin1String action, const DayList& days, std::optional<int> status)
{
    Json message = Head(action);
    AddStatus(message, status);
    message["ITEM"] = Json{{"days", DaysObject(days)}};
    return CompactAsciiJson(message);
}

QByteArray WeekMessage(QLatin1String action, const QString& note, const QString& templateHtml,
                       const DayList& days, std::optional<int> status)
{
    Json message = Head(action);
    AddStatus(message, status);
    Json item = Json::object();
    item["note"] = toStd(note);
    item["template"] = toStd(templateHtml);
    item["days"] = DaysObject(days);
    message["ITEM"] = std::move(item);
    return CompactAsciiJson(message);
}

} // namespace dw::server
