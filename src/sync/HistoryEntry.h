#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

namespace dw {

// One version of a text in the server's history, newest first in a list.
struct HistoryEntry
{
    qint64 version = 0; // 0 for a kept version (one refused in a conflict)
    qint64 time = 0;    // the server's time of receipt, seconds since 1970 UTC
    qint64 size = 0;    // bytes of the html in UTF-8
    bool own = false;   // sent by this planner (its device id)
    bool kept = false;  // kept at a conflict rather than accepted as newest
    QString html;

    friend bool operator==(const HistoryEntry&, const HistoryEntry&) = default;
};

// The server's answer to GET_HISTORY about one text.
struct HistoryAnswer
{
    QString member; // "note", "template" or a day key dd.MM.yyyy; empty when not named
    QList<HistoryEntry> entries;
    // False when the server (or this client's bounds) left versions out.
    bool complete = true;
};

} // namespace dw

Q_DECLARE_METATYPE(dw::HistoryAnswer)
