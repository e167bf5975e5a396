#pragma once

#include "common/SyncProtocol.h"

#include <QByteArray>
#include <QDate>
#include <QLatin1String>
#include <QString>
#include <optional>

// The requests deskWeek sends to the sync server, each built to the exact
// bytes the server and other devices expect (UTF-8, no trailing line break).
namespace dw::wire {

// The ACTION of each request.
namespace action = protocol::action;

// A query request, laid out piece by piece:
//   {"ACTION": "<action>","KEY"   : "<key>"}
// followed, before the closing quotation mark, by ","search"   : "<text>
// when searchText is not empty, or else by ","DAY"   : "<dd.MM.yyyy> when a
// date is given. The key and the search text are escaped as JSON string
// content, so a key holding a quotation mark cannot change the request's
// structure; ordinary keys come out unchanged. Throws DwError for a date that
// is given but not valid.
QByteArray BuildQueryRequest(const QString& action, const QString& key,
                             const QString& searchText = {},
                             const std::optional<QDate>& date = std::nullopt);

// The one range request, with its own spacing:
//   {"ACTION": "GET_DAYS_RANGE","KEY"  : "<key>","Start": "<date>","End"  : "<date>"}
// Throws DwError when either date is not valid.
QByteArray BuildRangeRequest(const QString& key, const QDate& start, const QDate& end);

// What an edit says about where it comes from: the version of the text it was
// made on (0 when none is known) and the planner that made it. Both go last,
// as "BASE" and "DEVICE", every value a string.
struct EditOrigin
{
    qint64 base = 0;
    QString device;
};

// Update requests: compact, 7-bit JSON objects with members in this order.
// SET_DAY: "ACTION", "KEY", "<dd.MM.yyyy>": html (empty for a cleared day),
// "timestamp": Timestamp(), then "BASE" and "DEVICE" when an origin is given.
// Throws DwError when the date is not valid.
QByteArray BuildSetDay(const QString& key, const QDate& date, const QString& html);
// The same with a chosen "timestamp" (seconds since 1970 UTC): an edit sent
// later, after the connection came back, carries the moment it was made.
QByteArray BuildSetDay(const QString& key, const QDate& date, const QString& html, qint64 timestamp,
                       const std::optional<EditOrigin>& origin = std::nullopt);
QByteArray BuildSetNote(const QString& key, const QString& note,
                        const std::optional<EditOrigin>& origin = std::nullopt);
QByteArray BuildSetTemplate(const QString& key, const QString& templateHtml,
                            const std::optional<EditOrigin>& origin = std::nullopt);

// The history requests name their text as GET_DAY does ("DAY": dd.MM.yyyy) or,
// for the note and the template, by "MEMBER". Compact, 7-bit, in this order:
// ADD_HISTORY: "ACTION", "KEY", "DAY"|"MEMBER", "html", "timestamp", "DEVICE";
// GET_HISTORY: "ACTION", "KEY", "DAY"|"MEMBER", "DEVICE".
// `member` is "note", "template" or a day key; throws DwError for any other.
QByteArray BuildAddHistory(const QString& key, const QString& member, const QString& html,
                           qint64 timestamp, const QString& device);
QByteArray BuildGetHistory(const QString& key, const QString& member, const QString& device);

// Whole seconds since 1970-01-01 00:00:00 UTC of dw::Clock::now(), in decimal.
QString Timestamp();

} // namespace dw::wire
