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
    qint64 version = 0;
};
using DayList = QList<StoredDay>;

// A note or template with its version.
struct VersionedText
{
    QString html;
    qint64 version = 0;
};

// One entry of a history answer.
struct HistoryItem
{
    qint64 version = 0; // 0 for a kept entry
    qint64 time = 0;    // the server's time of receipt
    qint64 size = 0;    // UTF-8 bytes of the html
    bool own = false;   // made by the device that asks
    bool kept = false;
    QString html;
};

// The largest message the server sends: the most the planner takes in one
// message (a week of seven days, the note and the template, each at most one
// 1 MiB request). Larger answers are split or refused.
inline constexpr qsizetype kMaxAnswerBytes = 9 * 1024 * 1024 + 64 * 1024;

// No fewer bytes than the text takes as a JSON string in a server message
// (7-bit: every character above 126 is six bytes, \uXXXX).
qsizetype JsonStringSize(const QString& text);
// No fewer bytes than DaysMessage or the "days" and "VERSIONS" of WeekMessage take.
qsizetype DaysSize(const DayList& days);
// No fewer bytes than a history answer takes besides its items, and than
// one item takes besides its html's JSON string.
inline constexpr qsizetype kHistoryMessageFrame = 128;
inline constexpr qsizetype kHistoryItemFrame = 128;

// {"ACTION":"STATUS","STATUS":n,"REQUEST":<the request's ACTION>,"ERROR":<reason>}
// The planner acts on no message named "STATUS", so a refusal never changes its
// data. The echoed ACTION is cut to 64 characters.
QByteArray StatusMessage(int status, const QString& requestAction, const QString& reason);

// {"ACTION":<action>,"STATUS":0,"VERSION":n}: the acknowledgement of an update
// request, with the version that is newest after it.
QByteArray AckMessage(QLatin1String action, std::optional<qint64> version = std::nullopt);

// {"ACTION":<action>,"<date>":<html>[,"STATUS":n],"VERSION":v}: the day is the
// second member, where the planner reads it.
QByteArray DayMessage(QLatin1String action, const StoredDay& day, std::optional<int> status);

// {"ACTION":<action>,"<member>":<text>[,"STATUS":n],"VERSION":v} for
// UPDATE_NOTE ("note") and UPDATE_TEMPLATE ("template").
QByteArray TextMessage(QLatin1String action, const char* member, const VersionedText& text,
                       std::optional<int> status);

// {"ACTION":<action>[,"STATUS":0],"ITEM":{"days":{...},"VERSIONS":{<date>:v,...}}}
QByteArray DaysMessage(QLatin1String action, const DayList& days, std::optional<int> status);

// DaysMessage split so that each message fits in kMaxAnswerBytes; days in
// order, at least one message. A day too large for any message is left out
// (the server stores no such day: see SyncService).
QList<QByteArray> DaysMessages(QLatin1String action, const DayList& days,
                               std::optional<int> status);

// {"ACTION":<action>[,"STATUS":0],"ITEM":{"note":...,"template":...,"days":{...},
//  "VERSIONS":{"note":v,"template":v,<date>:v,...}}}
QByteArray WeekMessage(QLatin1String action, const VersionedText& note,
                       const VersionedText& templateHtml, const DayList& days,
                       std::optional<int> status);

// {"ACTION":"RES_GET_HISTORY","STATUS":0,<where>:<whereValue>,"ITEM":[{"VERSION":v,
//  "TIME":t,"SIZE":s,"OWN":b,"KEPT":b,"html":...},...],"COMPLETE":b}, where is
// "DAY" or "MEMBER".
QByteArray HistoryMessage(const char* where, const QString& whereValue,
                          const QList<HistoryItem>& items, bool complete);

} // namespace dw::server
