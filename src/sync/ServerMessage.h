#pragma once

#include "common/SyncProtocol.h"

#include <QByteArray>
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
    // UPDATE_DAY with a STATUS other than success answer an update request.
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

// Reads one server message (UTF-8 JSON text). Never throws.
ServerMessage ParseServerMessage(const QByteArray& text);

// The payloads on their own, as the sync client hands them on: a week payload
// (the ITEM of the week messages: note, template, days) and an object of days
// (ITEM.days of RES_GET_DAYS_RANGE), read by the same rules. Never throw.
ServerMessage ParseWeekPayload(const QByteArray& text);
ServerMessage ParseDaysObject(const QByteArray& text);

} // namespace dw::wire
