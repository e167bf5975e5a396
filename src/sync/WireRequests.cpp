/*
 * Builds the exact bytes of each request to the sync server. Query and range requests are put
 * together as text with fixed spacing, escaping the key, the search text and the date, and encoded
 * as UTF-8. Update and history requests fill a Json object and pass it to CompactAsciiJson. Every
 * date goes through CheckedDateText, so an invalid one throws DwError before any bytes are
 * returned.
 */
#include "sync/WireRequests.h"

#include "common/Clock.h"
#include "common/DayKey.h"
#include "common/DwError.h"
#include "common/JsonText.h"
#include "sync/JsonEscape.h"

namespace dw::wire {
namespace {

// Dates on the wire are always dd.MM.yyyy; an invalid QDate would silently
// become an empty text, so it is refused instead.
QString CheckedDateText(const QDate& date, const QString& action)
{
    // Refused before DateText is called, so no request can go out with an empty date.
    if (!date.isValid())
        throw DwError(QStringLiteral("Invalid date in the ") + action + QStringLiteral(" request"));
    return DateText(date);
}

std::string ToStd(QLatin1String text)
{
    // Copies the Latin-1 bytes as they are, using the view's own size, since the view need not end
    // in a null.
    return std::string(text.data(), size_t(text.size()));
}

Json UpdateHead(QLatin1String action, const QString& key)
{
    // Every update and history request starts with these two members, ACTION and then KEY.
    Json request = Json::object();
    request["ACTION"] = ToStd(action);
    request["KEY"] = toStd(key);
    return request;
}

void AppendOrigin(Json& request, const std::optional<EditOrigin>& origin)
{
    // Without an origin the request ends after its own members, with no BASE or DEVICE.
    if (!origin)
        return;
    // The version number is sent as a decimal string: a base of 42 becomes "42".
    request[ToStd(protocol::member::Base)] = toStd(QString::number(origin->base));
    request[ToStd(protocol::member::Device)] = toStd(origin->device);
}

// "DAY": dd.MM.yyyy for a day, "MEMBER": "note" or "template" otherwise.
void AppendMember(Json& request, const QString& member, QLatin1String action)
{
    // The two fixed names are checked first, so only other texts are parsed as day keys.
    if (member == QLatin1String("note") || member == QLatin1String("template")) {
        request[ToStd(protocol::member::Member)] = toStd(member);
        return;
    }
    const QDate date = ParseDayKey(member);
    if (!date.isValid())
        throw DwError(QStringLiteral("'%1' is neither the note, the template nor a day in the %2 "
                                     "request")
                          .arg(member.left(40), action));
    request[ToStd(protocol::member::Day)] = toStd(DateText(date));
}

} // namespace

QByteArray BuildQueryRequest(const QString& action, const QString& key, const QString& searchText,
                             const std::optional<QDate>& date)
{
    // The quotation mark after the key stays open; each branch below closes the value before it,
    // and the final text closes the last one.
    QString text = QLatin1String("{\"ACTION\": \"") + action + QLatin1String("\",") +
                   QLatin1String("\"KEY\"   : \"") + EscapeJsonString(key);
    // A search text wins: when both a search text and a date are given, only "search" is written.
    if (!searchText.isEmpty()) {
        text += QLatin1String("\",\"search\"   : \"") + EscapeJsonString(searchText);
    } else if (date) {
        text +=
            QLatin1String("\",\"DAY\"   : \"") + EscapeJsonString(CheckedDateText(*date, action));
    }
    // With action "GET_NOTE", key "k" and nothing else, the result is {"ACTION": "GET_NOTE","KEY"
    // : "k"}.
    text += QLatin1String("\"}");
    return text.toUtf8();
}

QByteArray BuildRangeRequest(const QString& key, const QDate& start, const QDate& end)
{
    const QString text = QLatin1String("{\"ACTION\": \"GET_DAYS_RANGE\",\"KEY\"  : \"") +
                         EscapeJsonString(key) + QLatin1String("\",\"Start\": \"") +
                         EscapeJsonString(CheckedDateText(start, action::GetDaysRange)) +
                         QLatin1String("\",\"End\"  : \"") +
                         EscapeJsonString(CheckedDateText(end, action::GetDaysRange)) +
                         QLatin1String("\"}");
    return text.toUtf8();
}

QByteArray BuildSetDay(const QString& key, const QDate& date, const QString& html)
{
    // Stamps the edit with the current moment and gives it no origin.
    return BuildSetDay(key, date, html, Clock::now().toSecsSinceEpoch());
}

QByteArray BuildSetDay(const QString& key, const QDate& date, const QString& html, qint64 timestamp,
                       const std::optional<EditOrigin>& origin)
{
    Json request = UpdateHead(action::SetDay, key);
    // The day's date text is itself the member name, and its value is the day's html.
    request[toStd(CheckedDateText(date, action::SetDay))] = toStd(html);
    request["timestamp"] = toStd(QString::number(timestamp));
    AppendOrigin(request, origin);
    return CompactAsciiJson(request);
}

QByteArray BuildSetNote(const QString& key, const QString& note,
                        const std::optional<EditOrigin>& origin)
{
    Json request = UpdateHead(action::SetNote, key);
    request["note"] = toStd(note);
    AppendOrigin(request, origin);
    return CompactAsciiJson(request);
}

QByteArray BuildSetTemplate(const QString& key, const QString& templateHtml,
                            const std::optional<EditOrigin>& origin)
{
    Json request = UpdateHead(action::SetTemplate, key);
    request["template"] = toStd(templateHtml);
    AppendOrigin(request, origin);
    return CompactAsciiJson(request);
}

QByteArray BuildAddHistory(const QString& key, const QString& member, const QString& html,
                           qint64 timestamp, const QString& device)
{
    Json request = UpdateHead(action::AddHistory, key);
    AppendMember(request, member, action::AddHistory);
    request[ToStd(protocol::member::Html)] = toStd(html);
    request[ToStd(protocol::member::Timestamp)] = toStd(QString::number(timestamp));
    request[ToStd(protocol::member::Device)] = toStd(device);
    return CompactAsciiJson(request);
}

QByteArray BuildGetHistory(const QString& key, const QString& member, const QString& device)
{
    Json request = UpdateHead(action::GetHistory, key);
    // Only the name of the text and the device are sent, with no html or timestamp.
    AppendMember(request, member, action::GetHistory);
    request[ToStd(protocol::member::Device)] = toStd(device);
    return CompactAsciiJson(request);
}

QString Timestamp()
{
    // toSecsSinceEpoch already takes the moment's own offset from UTC away.
    return QString::number(Clock::now().toSecsSinceEpoch());
}

} // namespace dw::wire
