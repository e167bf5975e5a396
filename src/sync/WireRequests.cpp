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
    if (!date.isValid())
        throw DwError(QStringLiteral("Invalid date in the ") + action + QStringLiteral(" request"));
    return DateText(date);
}

std::string ToStd(QLatin1String text)
{
    return std::string(text.data(), size_t(text.size()));
}

Json UpdateHead(QLatin1String action, const QString& key)
{
    Json request = Json::object();
    request["ACTION"] = ToStd(action);
    request["KEY"] = toStd(key);
    return request;
}

} // namespace

QByteArray BuildQueryRequest(const QString& action, const QString& key, const QString& searchText,
                             const std::optional<QDate>& date)
{
    QString text = QLatin1String("{\"ACTION\": \"") + action + QLatin1String("\",") +
                   QLatin1String("\"KEY\"   : \"") + EscapeJsonString(key);
    if (!searchText.isEmpty()) {
        text += QLatin1String("\",\"search\"   : \"") + EscapeJsonString(searchText);
    } else if (date) {
        text +=
            QLatin1String("\",\"DAY\"   : \"") + EscapeJsonString(CheckedDateText(*date, action));
    }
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
    return BuildSetDay(key, date, html, Clock::now().toSecsSinceEpoch());
}

QByteArray BuildSetDay(const QString& key, const QDate& date, const QString& html, qint64 timestamp)
{
    Json request = UpdateHead(action::SetDay, key);
    request[toStd(CheckedDateText(date, action::SetDay))] = toStd(html);
    request["timestamp"] = toStd(QString::number(timestamp));
    return CompactAsciiJson(request);
}

QByteArray BuildSetNote(const QString& key, const QString& note)
{
    Json request = UpdateHead(action::SetNote, key);
    request["note"] = toStd(note);
    return CompactAsciiJson(request);
}

QByteArray BuildSetTemplate(const QString& key, const QString& templateHtml)
{
    Json request = UpdateHead(action::SetTemplate, key);
    request["template"] = toStd(templateHtml);
    return CompactAsciiJson(request);
}

QString Timestamp()
{
    // toSecsSinceEpoch already takes the moment's own offset from UTC away.
    return QString::number(Clock::now().toSecsSinceEpoch());
}

} // namespace dw::wire
