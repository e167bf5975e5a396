#pragma once

#include "common/SyncProtocol.h"

#include <QByteArray>
#include <QDate>
#include <QLatin1String>
#include <QList>
#include <QString>
#include <optional>

// The server's messages, each one compact 7-bit JSON object with "ACTION"
// first. Days are named by their date as dd.MM.yyyy.
namespace dw::server {

// The ACTION of each message.
namespace reply = protocol::reply;

struct StoredDay
{
    QDate date;
    QString html;
};
using DayList = QList<StoredDay>;

// The largest message the server sends: the most the planner takes in one
// message (a week of seven days, the note and the template, each at most one
// 1 MiB request). Larger answers are split or refused.
inline constexpr qsizetype kMaxAnswerBytes = 9 * 1024 * 1024 + 64 * 1024;

// No fewer bytes than the text takes as a JSON string in a server message
// (7-bit: every character above 126 is six bytes, \uXXXX).
qsizetype JsonStringSize(const QString& text);
// No fewer bytes than DaysMessage or the "days" of WeekMessage take.
qsizetype DaysSize(const DayList& days);

// {"ACTION":"STATUS","STATUS":n,"REQUEST":<the request's ACTION>,"ERROR":<reason>}
// The planner acts on no message named "STATUS", so a refusal never changes its
// data. The echoed ACTION is cut to 64 characters.
QByteArray StatusMessage(int status, const QString& requestAction, const QString& reason);

// {"ACTION":<action>,"STATUS":0}: the acknowledgement of an update request.
QByteArray AckMessage(QLatin1String action);

// {"ACTION":<action>,"<date>":<html>[,"STATUS":n]}: the day is the second member,
// where the planner reads it.
QByteArray DayMessage(QLatin1String action, const StoredDay& day, std::optional<int> status);

// {"ACTION":<action>,"<member>":<text>[,"STATUS":n]} for UPDATE_NOTE ("note")
// and UPDATE_TEMPLATE ("template").
QByteArray TextMessage(QLatin1String action, const char* member, const QString& text,
                       std::optional<int> status);

// {"ACTION":<action>[,"STATUS":0],"ITEM":{"days":{...}}}
QByteArray DaysMessage(QLatin1String action, const DayList& days, std::optional<int> status);

// DaysMessage split so that each message fits in kMaxAnswerBytes; days in
// order, at least one message. A day too large for any message is left out
// (the server stores no such day: see SyncService).
QList<QByteArray> DaysMessages(QLatin1String action, const DayList& days,
                               std::optional<int> status);

// {"ACTION":<action>[,"STATUS":0],"ITEM":{"note":...,"template":...,"days":{...}}}
QByteArray WeekMessage(QLatin1String action, const QString& note, const QString& templateHtml,
                       const DayList& days, std::optional<int> status);

} // namespace dw::server
