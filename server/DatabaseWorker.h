#pragma once

#include "server/ChangeListener.h"
#include "server/DatabaseReachability.h"
#include "server/SyncDatabase.h"
#include "server/SyncService.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QThread>
#include <chrono>
#include <optional>

namespace dw::server {

// One request of a batch and the connection it came from.
struct BatchRequest
{
    quint64 connection = 0;
    QByteArray text;
};

// Requests in arrival order, with what each sending connection may still be
// given: the bytes of answers it can take before it stops being read. A
// connection missing from answerRoom has gone; its requests are handled all
// the same, since what they store is pushed to the others.
struct RequestBatch
{
    QList<BatchRequest> requests;
    QHash<quint64, qint64> answerRoom;
};

// The outcome of each request of a batch, in its order; none for a request
// held back because its connection has answers enough to read first.
struct BatchResult
{
    QList<std::optional<Outcome>> outcomes;
};

struct WorkerTiming
{
    // An idle database is asked whether it answers this often.
    std::chrono::milliseconds pingEvery{5000};
    // It counts as reachable while a statement succeeded within this time.
    std::chrono::milliseconds freshFor{15000};
    // A lost PostgreSQL connection is opened again after this, then twice as
    // long each time up to the longest.
    std::chrono::milliseconds firstReopen{1000};
    std::chrono::milliseconds longestReopen{30000};
    ChangeListener::Timing listener;
};

// The server's database work on a thread of its own, so that a slow
// statement stalls no connection's reads, pings or handshakes. The thread
// makes and owns the database connection (a Qt SQL connection is used only on
// the thread that made it), the protocol logic over it and, with PostgreSQL,
// the listener for other instances' changes. Calls go to the thread in
// order; results come back as signals on the thread that made this object.
// A lost PostgreSQL connection is opened again with a back-off; until then
// requests fail with STATUS 8.
class DatabaseWorker : public QObject
{
    Q_OBJECT

public:
    // instanceId: this process's 32 hex digits, named in its change notices
    // (empty for none: then it neither sends nor hears them).
    DatabaseWorker(const DatabaseSettings& settings, const QString& instanceId,
                   WorkerTiming timing = {}, QObject* parent = nullptr);
    // Waits for the thread to end, however long the database takes; call
    // stop() with a bound first where that matters.
    ~DatabaseWorker() override;

    // Starts the thread and opens the database on it; false with the reason
    // when it cannot be opened.
    bool start(QString* error);
    // "SQLite <file>" or "PostgreSQL <user>@<host>:<port>/<name>".
    QString description() const { return m_description; }

    // Handles the requests as one batch; batchHandled follows.
    void handleBatch(RequestBatch batch);
    // Builds UPDATE_CURRENT_WEEK for each account; weekReady follows for each.
    void askForWeek(const QList<qint64>& accounts);

    // Whether the database answers; any thread may ask, and it never waits
    // for the database. When not, *why has a reason that names no host or
    // file (a load balancer's health check shows it); the database's own
    // reason goes to the log.
    bool reachable(QString* why) const { return m_reachability.reachable(why); }

    // Lets what was asked before finish, then closes the database and ends
    // the thread. False when the thread has not ended within the bound (a
    // database that does not answer); it ends once the database does.
    bool stop(std::chrono::milliseconds bound);

signals:
    void batchHandled(const dw::server::BatchResult& result);
    void weekReady(qint64 account, const QList<QByteArray>& messages);
    // Another instance stored a text of this account: the push for every
    // connection of it here.
    void changedElsewhere(qint64 account, const QByteArray& message);

private:
    class Side;

    QString m_description;
    DatabaseReachability m_reachability;
    QThread m_thread;
    Side* m_side = nullptr; // lives on m_thread
    bool m_stopping = false;
};

} // namespace dw::server
