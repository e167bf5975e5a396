#include "common/DayKey.h"

#include <QRegularExpression>

namespace dw {

QString DateText(const QDate& date)
{
    return date.toString(QStringLiteral("dd.MM.yyyy"));
}

QDate ParseDayKey(const QString& text)
{
    // Anchored at both ends of the whole text: "$" alone would also match
    // before a final line break.
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("(\\d{1,2})\\.(\\d{1,2})\\.(\\d{4})")));
    const auto match = pattern.match(text);
    if (!match.hasMatch())
        return {};
    return QDate(match.captured(3).toInt(), match.captured(2).toInt(), match.captured(1).toInt());
}

} // namespace dw
