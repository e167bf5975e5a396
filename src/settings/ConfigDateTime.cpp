/*
 * Converts the date-times of Config.ini to and from text, and writes the time only when it is not
 * midnight.
 */
#include "settings/ConfigDateTime.h"

#include <QRegularExpression>

namespace dw {

QString WriteConfigDateTime(const QDateTime& value)
{
    if (value.time() == QTime(0, 0))
        return value.toString(QStringLiteral("dd.MM.yyyy"));
    return value.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
}

QDateTime ReadConfigDateTime(const QString& text)
{
    // Groups 1 to 3 are day, month and year; groups 4 to 6 are hour, minute and an optional
    // second.
    static const QRegularExpression pattern(QStringLiteral(
        "^\\s*(\\d{1,2})\\.(\\d{1,2})\\.(\\d{4})(?:\\s+(\\d{1,2}):(\\d{2})(?::(\\d{2}))?)?\\s*$"));
    const auto m = pattern.match(text);
    if (!m.hasMatch())
        return {};
    // The validity check rejects impossible dates such as day 31 of month 2; an hour of 24 fails
    // the time check below.
    const QDate date(m.captured(3).toInt(), m.captured(2).toInt(), m.captured(1).toInt());
    if (!date.isValid())
        return {};
    QTime time(0, 0);
    if (m.hasCaptured(4)) {
        time = QTime(m.captured(4).toInt(), m.captured(5).toInt(),
                     m.hasCaptured(6) ? m.captured(6).toInt() : 0);
        if (!time.isValid())
            return {};
    }
    return QDateTime(date, time);
}

} // namespace dw
