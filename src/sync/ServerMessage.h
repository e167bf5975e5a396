#pragma once

#include "common/SyncProtocol.h"
#include "sync/HistoryEntry.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <optional>

namespace dw::wire {

// The server messages deskWeek acts on; everything else is Other and only logged.
enum class MessageKind
{
    ResGetCurrentWeek,
    ResGetDaysRange,
    ResGetDay,
    UpdateDay,
    UpdateNote,
    UpdateTemplate,
    UpdateCurrentWeek,
    ResGetHistory,
    ResAddHistory,
    Other,
};

// One day of a server message: its day key (dd.MM.yyyy, whatever form the
// server wrote the date in) and its text.
struct WireDay
{
    QString key;
    QString html;

    friend bool operator==(const WireDay&, const WireDay&) = default;
};

// What an answer says about one of this client's update requests. None of
// the server's answers names its request: an answer settles the oldest
// unanswered update of its kind, or the one of the day it names.
struct UpdateAnswer
{
    protocol::TextKind kind = protocol::TextKind::Day;
    int status = protocol::status::Success; // Success: stored; else why not
    std::optional<QString> day; // the day key the answer names (UPDATE_DAY with a STATUS)
    // The version the server holds as newest after the request (VERSION).
    std::optional<qint64> version;
    // An UPDATE_* with a STATUS: the server's newest text, which it kept.
    std::optional<QString> latest;

    friend bool operator==(const UpdateAnswer&, const UpdateAnswer&) = default;
};

// The week (ITEM) or the days object (ITEM.days) of a week or range message,
// read on its own.
struct Payload
{
    QString text;  // compact JSON, as the sync log shows it
    QString error; // why reading it stopped, as its own reader says; empty when read whole
};

// What one server message asks of the plan store, in the order it is to be
// applied: the note, then the template, then the days.
struct ServerMessage
{
    QString action; // "" when the message has no ACTION
    std::optional<int> status;
    MessageKind kind = MessageKind::Other;

    // RES_SET_*, a STATUS refusal of SET_DAY, SET_NOTE or SET_TEMPLATE, and an
    // UPDATE_DAY, UPDATE_NOTE or UPDATE_TEMPLATE with a STATUS other than
    // success answer an update request.
    std::optional<UpdateAnswer> answer;
    // The REQUEST of a STATUS message: the ACTION the server refused.
    std::optional<QString> refusedRequest;
    // Set for the week and range messages that carry their ITEM (days).
    std::optional<Payload> payload;

    // Set when the note or the template is to be replaced; the value may be
    // empty, which empties the stored text.
    std::optional<QString> note;
    std::optional<QString> templateHtml;

    QList<WireDay> days;

    // VERSION of the message: the version of the one text it carries (the
    // day, the note or the template), or of an acknowledged update's text.
    std::optional<qint64> version;
    // VERSIONS of a week or days payload: the version of each of its texts by
    // member ("note", "template", day key dd.MM.yyyy).
    QHash<QString, qint64> versions;
    // RES_GET_HISTORY with STATUS 0.
    std::optional<HistoryAnswer> history;

    // Why handling stopped early (text not a JSON object, a day name that is
    // not a date, ...). Everything above was read before the failure and is
    // still to be applied.
    QString error;

    bool failed() const { return !error.isEmpty(); }
};

// The server sends a week or the seven days the planner asks for; a message
// with more days than this is read up to here and fails there, so a hostile
// one cannot keep the planner busy storing days for minutes.
inline constexpr qsizetype kMaxDaysPerMessage = 1000;
// A version number is below 2^53 (exact in every JSON reader); a larger or
// negative one is not read.
inline constexpr qint64 kMaxVersion = (qint64(1) << 53) - 1;
// A history entry's text larger than this is left out of the answer (which is
// then incomplete): no stored text comes near it, and the preview stays cheap.
inline constexpr qsizetype kMaxHistoryHtmlBytes = 4 * 1024 * 1024;

// Reads one server message (UTF-8 JSON text). Never throws.
ServerMessage ParseServerMessage(const QByteArray& text);

// The payloads on their own, as the sync client hands them on: a week payload
// (the ITEM of the week messages: note, template, days) and an object of days
// (ITEM.days of RES_GET_DAYS_RANGE), read by the same rules. Never throw.
ServerMessage ParseWeekPayload(const QByteArray& text);
ServerMessage ParseDaysObject(const QByteArray& text);

} // namespace dw::wire
