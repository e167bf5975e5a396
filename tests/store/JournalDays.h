#pragma once

#include "common/DayKey.h"

#include <QDate>
#include <QString>

namespace dw::test {

// The day the journal tests write as their n-th edit, and its text: sizes
// from a few bytes to 40 KB, Cyrillic and markup, so records straddle the
// file system's blocks.
inline QString JournalDayKey(int n)
{
    return dw::DateText(QDate(2016, 1, 1).addDays(n));
}

inline QString JournalDayText(int n)
{
    const int repeats = (n * 7919) % 1500 + 1;
    return QStringLiteral("<p>день %1: ").arg(n) +
           QStringLiteral("запись & \"x\" ").repeated(repeats) + QStringLiteral("</p>");
}

} // namespace dw::test
