#pragma once

#include <QDateTime>
#include <QString>

namespace dw {

// Date-time values of Config.ini: "dd.MM.yyyy HH:mm:ss", the time left out at
// midnight. Reading also takes what older releases wrote: one-digit day, month
// or hour, a time without seconds, or no time at all. Invalid on anything else.
QString WriteConfigDateTime(const QDateTime& value);
QDateTime ReadConfigDateTime(const QString& text);

} // namespace dw
