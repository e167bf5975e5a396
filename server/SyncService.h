#pragma once

#include "server/AccountDirectory.h"
#include "server/Request.h"
#include "server/SyncDatabase.h"

#include <QByteArray>
#include <QDate>
#include <QLatin1String>
#include <QList>
#include <functional>
#include <optional>

namespace dw::server {

// What one request leads to.
struct Outcome
{
    QList<QByteArray> replies;      // to the sender, in this order
    QByteArray push;                // to the account's other connections; empty for none
    std::optional<qint64> account;  // set when the request carried a valid key
    std::optional<Refusal> refusal; // set when the request was refused
    QString failure;                // the database's reason when the server failed
    QString action;                 // the request's ACTION, when it had one
};

// Lets the caller of a batch hold requests back, for example those of a
// connection whose earlier answers are still unread: asked once before each
// request, in the batch's order, and told each handled request's outcome
// once, as it is built. A batch that runs again (after a conflict between
// transactions or a failed request) asks nothing again; its final outcomes
// may differ from those told.
struct BatchPacing
{
    std::function<bool(qsizetype index)> mayHandle;
    std::function<void(qsizetype index, const Outcome& outcome)> handled;
};

// The protocol's logic without the sockets: reads a request, checks the key,
// reads or writes the account's data and builds the answers and the push.
class SyncService
{
public:
    explicit SyncService(SyncDatabase& database);

    Outcome handle(const QByteArray& text);

    // Handles requests in order as one database batch: their answers and
    // pushes are valid only once the batch is stored, which this waits for.
    // A batch that meets a deadlock or a serialisation failure runs again a
    // few times; one that still cannot be stored runs again account by
    // account, so only the requests of an account whose own transaction
    // fails get STATUS 8. A request the pacing holds back is not handled and
    // has no outcome.
    QList<std::optional<Outcome>> handleBatch(const QList<QByteArray>& texts,
                                              const BatchPacing& pacing = {});

    // The messages that give a client the current week of the account: one
    // week message under weekAction when both the note and the template are
    // stored and it fits in kMaxAnswerBytes; otherwise the week's days as
    // RES_GET_DAYS_RANGE (split to fit) followed by whichever of UPDATE_NOTE
    // and UPDATE_TEMPLATE is stored, because the planner reads a missing note
    // or template in a week as empty and would lose its own. Throws DwError
    // when the database fails.
    QList<QByteArray> weekMessages(qint64 account, QLatin1String weekAction,
                                   std::optional<int> status);

    // The message that gives a client a text: UPDATE_DAY (the day's date as
    // its second member), UPDATE_NOTE or UPDATE_TEMPLATE, with its VERSION;
    // with a STATUS when it answers an outdated edit.
    static QByteArray updateMessage(TextKind kind, const QDate& day, const QString& html,
                                    qint64 version, std::optional<int> status = std::nullopt);

    // Monday of the week that holds day.
    static QDate weekStart(const QDate& day);

private:
    void getCurrentWeek(const Request& request, qint64 account, Outcome& out);
    void getDay(const Request& request, qint64 account, Outcome& out);
    void getDaysRange(const Request& request, qint64 account, Outcome& out);
    void getNote(const Request& request, qint64 account, Outcome& out);
    void getTemplate(const Request& request, qint64 account, Outcome& out);
    void getSearch(const Request& request, qint64 account, Outcome& out);
    void setDay(const Request& request, qint64 account, Outcome& out);
    void setNote(const Request& request, qint64 account, Outcome& out);
    void setTemplate(const Request& request, qint64 account, Outcome& out);
    void addHistory(const Request& request, qint64 account, Outcome& out);
    void getHistory(const Request& request, qint64 account, Outcome& out);

    // Where an edit goes: a day (with its date), the note or the template.
    struct StoredPlace
    {
        TextKind kind;
        QDate day;
    };
    // Reads BASE and DEVICE into the edit; refuses the request when either is garbled.
    static bool readEdit(const Request& request, Edit* edit, Outcome& out);
    // Writes the edit and answers: the acknowledgement and the push, or the
    // newest text when the edit is outdated.
    void store(const Request& request, qint64 account, const StoredPlace& place, const Edit& edit,
               Outcome& out);

    using Handler = void (SyncService::*)(const Request&, qint64, Outcome&);
    struct Action
    {
        QLatin1String name;
        Handler handler;
        bool writes; // stores something of the account
    };
    static const Action* actionOf(const QString& name);

    // A request read and its key checked, which needs no transaction.
    struct Prepared
    {
        std::optional<Request> request;
        const Action* action = nullptr;
        std::optional<qint64> account;
        std::optional<Outcome> answer; // for a request that reaches no handler
    };
    Prepared prepare(const QByteArray& text);
    // Runs the handler of a prepared request; throws DwError when the database fails.
    Outcome execute(const Prepared& prepared);

    class PacedRequests;
    // Handles the requests of indexes as one transaction, run again on a
    // conflict; fills their outcomes only when it is stored. False with the
    // database's reason in *failure when it could not be stored.
    bool runTransaction(const QList<Prepared>& prepared, const QList<qsizetype>& indexes,
                        PacedRequests& paced, QList<std::optional<Outcome>>& outcomes,
                        QString* failure);

    SyncDatabase& m_database;
    AccountDirectory m_accounts;
};

} // namespace dw::server
