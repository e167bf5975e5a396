#pragma once

#include <QLatin1String>
#include <QStringView>
#include <optional>

// The words of the sync protocol, shared by the planner's sync client and the
// sync server so that the two cannot drift apart: the ACTION of every request
// and server message, the STATUS codes, and which update request each
// acknowledgement answers. docs/sync-protocol.md describes the messages.
namespace dw::protocol {

// The ACTION of the requests a client sends.
namespace action {
inline constexpr QLatin1String GetCurrentWeek{"GET_CURRENT_WEEK"};
inline constexpr QLatin1String GetNote{"GET_NOTE"};
inline constexpr QLatin1String GetTemplate{"GET_TEMPLATE"};
inline constexpr QLatin1String GetDay{"GET_DAY"};
inline constexpr QLatin1String GetSearch{"GET_SEARCH"};
inline constexpr QLatin1String GetDaysRange{"GET_DAYS_RANGE"};
inline constexpr QLatin1String SetDay{"SET_DAY"};
inline constexpr QLatin1String SetNote{"SET_NOTE"};
inline constexpr QLatin1String SetTemplate{"SET_TEMPLATE"};
inline constexpr QLatin1String GetHistory{"GET_HISTORY"};
inline constexpr QLatin1String AddHistory{"ADD_HISTORY"};
} // namespace action

// The ACTION of the messages the server sends.
namespace reply {
inline constexpr QLatin1String Status{"STATUS"};
inline constexpr QLatin1String ResGetCurrentWeek{"RES_GET_CURRENT_WEEK"};
inline constexpr QLatin1String ResGetDay{"RES_GET_DAY"};
inline constexpr QLatin1String ResGetDaysRange{"RES_GET_DAYS_RANGE"};
inline constexpr QLatin1String ResGetSearch{"RES_GET_SEARCH"};
inline constexpr QLatin1String ResSetDay{"RES_SET_DAY"};
inline constexpr QLatin1String ResSetNote{"RES_SET_NOTE"};
inline constexpr QLatin1String ResSetTemplate{"RES_SET_TEMPLATE"};
inline constexpr QLatin1String UpdateDay{"UPDATE_DAY"};
inline constexpr QLatin1String UpdateNote{"UPDATE_NOTE"};
inline constexpr QLatin1String UpdateTemplate{"UPDATE_TEMPLATE"};
inline constexpr QLatin1String UpdateCurrentWeek{"UPDATE_CURRENT_WEEK"};
inline constexpr QLatin1String ResGetHistory{"RES_GET_HISTORY"};
inline constexpr QLatin1String ResAddHistory{"RES_ADD_HISTORY"};
} // namespace reply

// Members of the messages about versions and history. An edit names the
// version it was made on (BASE) and the planner that made it (DEVICE); every
// text the server sends names its version (VERSION, or VERSIONS in a week or
// days payload).
namespace member {
inline constexpr QLatin1String Base{"BASE"};
inline constexpr QLatin1String Device{"DEVICE"};
inline constexpr QLatin1String Version{"VERSION"};
inline constexpr QLatin1String Versions{"VERSIONS"};
inline constexpr QLatin1String Member{"MEMBER"};
inline constexpr QLatin1String Day{"DAY"};
inline constexpr QLatin1String Item{"ITEM"};
inline constexpr QLatin1String Complete{"COMPLETE"};
inline constexpr QLatin1String Html{"html"};
inline constexpr QLatin1String Timestamp{"timestamp"};
// Of each entry of a history answer.
inline constexpr QLatin1String Time{"TIME"};
inline constexpr QLatin1String Size{"SIZE"};
inline constexpr QLatin1String Own{"OWN"};
inline constexpr QLatin1String Kept{"KEPT"};
} // namespace member

// The most entries a history answer holds.
inline constexpr int kHistoryLimit = 50;

// The codes of "STATUS". Plain ints on the wire; any other number may come
// from a newer server and is read as it is.
namespace status {
enum Code : int
{
    Success = 0,
    MissingMember = 1, // a member is missing or has the wrong form
    BadToken = 2,      // never sent: the protocol has no tokens
    BadKey = 3,        // the key is empty or belongs to no account
    BadRequest = 4,    // not a JSON object, or an unknown ACTION
    Outdated = 5,      // a SET_DAY older than the stored day
    Newer = 6,         // never sent
    NotFound = 7,      // nothing is stored under what was asked for
    ServerFailure = 8, // the server could not read or write its data
};
} // namespace status

// The three kinds of text an update request stores.
enum class TextKind
{
    Day,
    Note,
    Template,
};

// The update request that stores a kind of text, and the server's
// acknowledgement of it.
constexpr QLatin1String SetRequestOf(TextKind kind)
{
    switch (kind) {
    case TextKind::Note:
        return action::SetNote;
    case TextKind::Template:
        return action::SetTemplate;
    case TextKind::Day:
        break;
    }
    return action::SetDay;
}

constexpr QLatin1String AckOf(TextKind kind)
{
    switch (kind) {
    case TextKind::Note:
        return reply::ResSetNote;
    case TextKind::Template:
        return reply::ResSetTemplate;
    case TextKind::Day:
        break;
    }
    return reply::ResSetDay;
}

// The kind an update request's ACTION stores; nullopt for any other ACTION.
inline std::optional<TextKind> KindOfSetRequest(QStringView action)
{
    for (TextKind kind : {TextKind::Day, TextKind::Note, TextKind::Template}) {
        if (action == SetRequestOf(kind))
            return kind;
    }
    return std::nullopt;
}

// The kind whose update an acknowledgement confirms; nullopt for any other ACTION.
inline std::optional<TextKind> KindOfAck(QStringView action)
{
    for (TextKind kind : {TextKind::Day, TextKind::Note, TextKind::Template}) {
        if (action == AckOf(kind))
            return kind;
    }
    return std::nullopt;
}

} // namespace dw::protocol
