#pragma once

#include "settings/PlannerSettings.h"

#include <QByteArray>
#include <QDateTime>
#include <QStringList>
#include <algorithm>

namespace dw::test {

// The bytes of a new Config.ini made at `created`, with some lines replaced
// (or appended when the file has no such name).
inline QByteArray ConfigWith(const QStringList& changes,
                             const QDateTime& created = QDateTime({2024, 12, 1}, {9, 0}))
{
    QStringList lines = PlannerSettings::NewFileLines(created);
    for (const QString& change : changes) {
        const QString name = change.section('=', 0, 0);
        auto it = std::find_if(lines.begin(), lines.end(),
                               [&](const QString& l) { return l.startsWith(name + '='); });
        if (it != lines.end())
            *it = change;
        else
            lines << change;
    }
    return lines.join("\r\n").toUtf8() + "\r\n";
}

} // namespace dw::test
