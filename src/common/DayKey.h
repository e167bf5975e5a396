#pragma once

#include <QDate>
#include <QString>

namespace dw {

// Day keys and wire dates are always two-digit day, two-digit month and
// four-digit year separated by full stops.
QString DateText(const QDate& date);

// Reads a date written as day.month.year; one-digit day and month are
// accepted (older releases and other devices wrote them). Returns an invalid
// date for anything else.
QDate ParseDayKey(const QString& text);

} // namespace dw
