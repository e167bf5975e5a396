/*
 * Builds and reads the space-separated change notice payloads. Reading refuses any payload that is
 * too long, that has other than three fields, or whose numbers are not plain positive decimals up
 * to 2^53 - 1.
 */
#include "server/ChangeNotice.h"

#include <QStringList>
#include <algorithm>

namespace dw::server {
namespace {

bool IsHexDigit(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
           (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

// Only digits are allowed, with no sign and no leading zero, so each number has one spelling: "7"
// gives 7, while "007" and "+7" are refused.
std::optional<qint64> NoticeNumber(const QString& text)
{
    // 2^53 has 16 digits, so the length bound keeps the conversion exact.
    if (text.isEmpty() || text.size() > 16 || text.front() == QLatin1Char('0'))
        return std::nullopt;
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    const qint64 value = text.toLongLong();
    // Zero cannot pass the leading-zero test, but 16 digits can still exceed 2^53 - 1, for example
    // 9999999999999999.
    if (value <= 0 || value > kMaxNoticeNumber)
        return std::nullopt;
    return value;
}

} // namespace

bool IsInstanceId(const QString& id)
{
    return id.size() == kInstanceIdLength && std::all_of(id.cbegin(), id.cend(), IsHexDigit);
}

QByteArray ChangeNoticePrefix(const QString& instanceId, qint64 account)
{
    return instanceId.toLatin1() + ' ' + QByteArray::number(account) + ' ';
}

QByteArray ChangeNoticePayload(const QString& instanceId, qint64 account, qint64 entryId)
{
    return ChangeNoticePrefix(instanceId, account) + QByteArray::number(entryId);
}

std::optional<ChangeNotice> ParseChangeNotice(const QString& payload)
{
    if (payload.size() > kMaxChangeNoticeLength)
        return std::nullopt;
    // Split keeps empty fields, so a doubled or trailing space yields a fourth field and the
    // payload is refused.
    const QStringList fields = payload.split(QLatin1Char(' '));
    if (fields.size() != 3 || !IsInstanceId(fields[0]))
        return std::nullopt;
    const auto account = NoticeNumber(fields[1]);
    const auto entryId = NoticeNumber(fields[2]);
    if (!account || !entryId)
        return std::nullopt;
    return ChangeNotice{fields[0], *account, *entryId};
}

} // namespace dw::server
