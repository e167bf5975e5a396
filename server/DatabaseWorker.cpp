/*
 * Runs the database work on a thread of its own. DatabaseWorker stays on the caller's thread and
 * forwards each call as a queued lambda to its Side, which lives on that thread, so calls run
 * there one at a time in arrival order. Side posts its results back to be emitted as signals. Side
 * owns the database, the service over it, its timers and the listener, and reports each success or
 * failure to the shared DatabaseReachability, whose mutex lets other threads read it. start must
 * come before the other calls. stop closes everything on the thread before it ends, and the
 * destructor deletes Side only after that.
 */
#include "server/DatabaseWorker.h"

#include "common/DwError.h"
#include "server/RateLimitedLog.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QElapsedTimer>
#include <QSet>
#include <QTimer>
#include <algorithm>
#include <memory>

namespace dw::server {
namespace {

// At most this many lines a minute about notices that name nothing.
constexpr int kNoticeLines = 5;
constexpr qint64 kNoticeWindowMs = 60 * 1000;

} // namespace

// The part that lives on the database thread: everything in it is made,
// used and destroyed there.
class DatabaseWorker::Side : public QObject
{
public:
    // Built on the creating thread before being moved. The notice log's sink ignores its flag and
    // writes each line as an unquoted warning.
    Side(const DatabaseSettings& settings, const QString& instanceId, WorkerTiming timing,
         DatabaseReachability& reachability, DatabaseWorker* front)
        : m_settings(settings), m_instanceId(instanceId), m_timing(timing),
          m_reachability(reachability), m_front(front),
          m_noticeLog(kNoticeLines, kNoticeWindowMs,
                      [](bool, const QString& line) { qWarning().noquote() << line; })
    {
    }

    // Opens the database; the reason when it cannot.
    QString open(QString* description)
    {
        // A DwError becomes the returned reason before any timer or listener is made, so start()
        // sees a non-empty string and stops the thread.
        try {
            openDatabase();
        } catch (const DwError& e) {
            return e.message();
        }
        *description = m_database->description();
        // The successful open counts as an answer, so the freshFor window starts now rather than
        // at construction.
        m_reachability.answered();
        // The notice log's times are the milliseconds since this open.
        m_clock.start();
        // Both timers are children of Side, so they run on the database thread and close() deletes
        // them.
        m_ping = new QTimer(this);
        m_ping->setInterval(m_timing.pingEvery);
        connect(m_ping, &QTimer::timeout, this, &Side::pingIfIdle);
        m_ping->start();
        m_reopen = new QTimer(this);
        m_reopen->setSingleShot(true);
        connect(m_reopen, &QTimer::timeout, this, &Side::reopen);
        // Change notices exist only with PostgreSQL and an instance id; the listener is also a
        // child and goes with close().
        if (m_settings.backend == DatabaseSettings::Backend::Postgres && !m_instanceId.isEmpty()) {
            auto* listener =
                new ChangeListener(m_settings, *description, m_instanceId, m_timing.listener, this);
            connect(listener, &ChangeListener::changedElsewhere, this, &Side::changedElsewhere);
            listener->start();
        }
        return {};
    }

    // Ends everything of the thread before it stops.
    void close()
    {
        // Children go first so no timer or listener fires into a reset service. The service is
        // reset before the database because it holds a reference to it.
        qDeleteAll(children());
        m_service.reset();
        m_database.reset();
    }

    BatchResult handle(const RequestBatch& batch)
    {
        QList<QByteArray> texts;
        texts.reserve(batch.requests.size());
        for (const BatchRequest& request : batch.requests)
            texts.append(request.text);
        // An answer is built only while its connection has room for it, so
        // a client that asks for much at once and does not read holds one
        // answer in the server's memory, not all of them. Behind a held
        // request its connection's later ones wait too.
        QHash<quint64, qint64> built;
        // Connections with a request held back; once one is held, its later requests are held too,
        // so its answers keep their order.
        QSet<quint64> holding;
        // Per request: -1 not yet asked, 0 held, 1 handled. The cached answer keeps a repeated
        // question from changing once bytes are counted.
        QList<int> decided(texts.size(), -1);
        BatchPacing pacing;
        pacing.mayHandle = [&](qsizetype i) {
            if (decided[i] < 0) {
                const quint64 connection = batch.requests[i].connection;
                const auto room = batch.answerRoom.constFind(connection);
                // A connection missing from answerRoom is always handled. Otherwise, with room 100
                // and nothing built, a request passes; if its replies total 150, built becomes
                // 150, the next request is held, and the connection joins holding. One answer can
                // thus exceed the room, since the check comes before building.
                const bool may = room == batch.answerRoom.constEnd() ||
                                 (!holding.contains(connection) && built.value(connection) < *room);
                if (!may)
                    holding.insert(connection);
                decided[i] = may ? 1 : 0;
            }
            return decided[i] == 1;
        };
        pacing.handled = [&](qsizetype i, const Outcome& outcome) {
            // Counts reply bytes for every connection, including gone ones, whose total is never
            // consulted.
            qint64& bytes = built[batch.requests[i].connection];
            for (const QByteArray& reply : outcome.replies)
                bytes += reply.size();
        };
        BatchResult result{m_service->handleBatch(texts, pacing)};
        // Held requests have no outcome and count as neither success nor failure.
        const bool failed = std::any_of(result.outcomes.cbegin(), result.outcomes.cend(),
                                        [](const std::optional<Outcome>& outcome) {
                                            return outcome && !outcome->failure.isEmpty();
                                        });
        // A ping then decides whether the database itself is lost, and may schedule a reopen.
        if (failed)
            check(); // one request's trouble, or the database's?
        else
            noteAnswer();
        return result;
    }

    void week(const QList<qint64>& accounts)
    {
        // Each account is tried on its own, so one failure does not stop the pushes for the rest.
        for (const qint64 account : accounts) {
            try {
                const QList<QByteArray> messages =
                    m_service->weekMessages(account, reply::UpdateCurrentWeek, std::nullopt);
                noteAnswer();
                // The signal is emitted on the front's thread; the lambda carries copies of the
                // account and messages.
                QMetaObject::invokeMethod(
                    m_front,
                    [front = m_front, account, messages] {
                        emit front->weekReady(account, messages);
                    },
                    Qt::QueuedConnection);
            } catch (const DwError& e) {
                qCritical().noquote()
                    << "pushing the new week failed:" << EscapedForLog(e.message());
                check();
            }
        }
    }

private:
    void openDatabase()
    {
        // The new database is built in full first, so a throwing constructor leaves the old
        // database and service in place.
        auto database = std::make_unique<SyncDatabase>(m_settings);
        if (!m_instanceId.isEmpty())
            database->setInstanceId(m_instanceId);
        // The service refers to the current database, so it goes before that database is replaced.
        m_service.reset();
        m_database = std::move(database);
        m_service = std::make_unique<SyncService>(*m_database);
    }

    void pingIfIdle()
    {
        // No ping while a reopen is pending, or while a statement succeeded within the last
        // interval. With pingEvery 5000 and a success 3 s ago, nothing is sent.
        if (!m_reopen->isActive() && !m_reachability.answeredWithin(m_timing.pingEvery))
            check();
    }

    // Asks the database whether it answers; a PostgreSQL connection that
    // does not is opened again. An SQLite file does not go away: its
    // failures are told and it is kept.
    void check()
    {
        try {
            m_database->ping();
            noteAnswer();
        } catch (const DwError& e) {
            // failed is true only on a change from answering, so repeated failures log once.
            if (m_reachability.failed(e.message()))
                qWarning().noquote()
                    << "health check: the database does not answer:" << EscapedForLog(e.message());
            // A pending reopen is left alone, so later failures do not restart the back-off at
            // firstReopen.
            if (m_settings.backend == DatabaseSettings::Backend::Postgres &&
                !m_reopen->isActive()) {
                m_reopenWait = m_timing.firstReopen;
                m_reopen->start(m_reopenWait);
            }
        }
    }

    void noteAnswer()
    {
        // Logs only when the previous statement had failed.
        if (m_reachability.answered())
            qInfo("health check: the database answers again");
    }

    // Until a new connection is open, requests go to the old one and fail.
    void reopen()
    {
        // On success the back-off is not reset here; check sets it to firstReopen on the next
        // loss.
        try {
            openDatabase();
            m_reachability.answered();
            qInfo().noquote() << "connected to" << m_database->description() << "again";
        } catch (const DwError& e) {
            m_reachability.failed(e.message());
            // With 1000 and 30000, waits after failed tries run 2000, 4000, 8000, 16000, then
            // 30000 for good.
            m_reopenWait = std::min(m_reopenWait * 2, m_timing.longestReopen);
            qWarning().noquote() << "cannot connect to the database; next try in"
                                 << m_reopenWait.count() / 1000.0
                                 << "s:" << EscapedForLog(e.message());
            m_reopen->start(m_reopenWait);
        }
    }

    // Reads the text another instance stored, from the table, and builds the
    // push a write here would have made.
    void changedElsewhere(qint64 account, qint64 entryId)
    {
        std::optional<ChangedText> text;
        try {
            // A read failure goes to the rate-limited log and triggers a check of the database.
            text = m_database->changedText(account, entryId);
        } catch (const DwError& e) {
            m_noticeLog.write(
                m_clock.elapsed(),
                QStringLiteral("reading another instance's change failed: ") + e.message(), true);
            check();
            return;
        }
        m_noticeLog.flush(m_clock.elapsed());
        if (!text) {
            // Only a forged notice names an entry that is not the account's.
            m_noticeLog.write(m_clock.elapsed(),
                              QStringLiteral("dropped a change notice of account %1 naming "
                                             "entry %2, which is not one of its versions")
                                  .arg(account)
                                  .arg(entryId),
                              true);
            return;
        }
        // Built as a write on this instance would have built it, then queued to the front's
        // thread.
        const QByteArray message =
            SyncService::updateMessage(text->kind, text->day, text->html, text->version);
        QMetaObject::invokeMethod(
            m_front,
            [front = m_front, account, message] { emit front->changedElsewhere(account, message); },
            Qt::QueuedConnection);
    }

    DatabaseSettings m_settings;
    QString m_instanceId;
    WorkerTiming m_timing;
    // Belongs to the front, which outlives Side: the front's destructor ends the thread before
    // deleting Side.
    DatabaseReachability& m_reachability;
    // Used only as the target of queued calls, never touched directly from this thread.
    DatabaseWorker* m_front;
    std::unique_ptr<SyncDatabase> m_database;
    // Holds a reference to *m_database, which fixes the order in which the two are reset.
    std::unique_ptr<SyncService> m_service;
    QTimer* m_ping = nullptr;
    QTimer* m_reopen = nullptr;
    // The current back-off, doubled after each failed reopen.
    std::chrono::milliseconds m_reopenWait{0};
    QElapsedTimer m_clock;
    RateLimitedLog m_noticeLog;
};

// m_reachability is declared before m_side, so it exists before Side takes a reference to it. Side
// gets no parent because an object with a parent cannot be moved to another thread, so the
// destructor deletes it.
DatabaseWorker::DatabaseWorker(const DatabaseSettings& settings, const QString& instanceId,
                               WorkerTiming timing, QObject* parent)
    : QObject(parent), m_reachability(timing.freshFor),
      m_side(new Side(settings, instanceId, timing, m_reachability, this))
{
    m_thread.setObjectName(QStringLiteral("database"));
    // From here Side's queued lambdas run on m_thread, and the children open() makes are created
    // there.
    m_side->moveToThread(&m_thread);
}

DatabaseWorker::~DatabaseWorker()
{
    // If the thread never started, stop queues nothing and the wait returns at once.
    stop(std::chrono::milliseconds::max());
    delete m_side;
}

bool DatabaseWorker::start(QString* error)
{
    m_thread.start();
    QString failure;
    // The caller blocks until open returns on the thread, which makes capturing the local failure
    // and writing m_description from there sound.
    QMetaObject::invokeMethod(
        m_side, [this, &failure] { failure = m_side->open(&m_description); },
        Qt::BlockingQueuedConnection);
    if (failure.isEmpty())
        return true;
    if (error)
        *error = failure;
    // Closes the half-made Side and ends the thread, so a failed start leaves nothing running.
    stop(std::chrono::milliseconds::max());
    return false;
}

void DatabaseWorker::handleBatch(RequestBatch batch)
{
    // The batch is moved into the lambda; the result is queued back so batchHandled is emitted on
    // this object's thread.
    QMetaObject::invokeMethod(
        m_side,
        [this, batch = std::move(batch)] {
            BatchResult result = m_side->handle(batch);
            QMetaObject::invokeMethod(
                this, [this, result = std::move(result)] { emit batchHandled(result); },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

void DatabaseWorker::askForWeek(const QList<qint64>& accounts)
{
    QMetaObject::invokeMethod(
        m_side, [this, accounts] { m_side->week(accounts); }, Qt::QueuedConnection);
}

bool DatabaseWorker::stop(std::chrono::milliseconds bound)
{
    // m_stopping queues close only once; a second stop only waits. The close is queued behind
    // earlier work, so that work finishes first.
    if (!m_stopping && m_thread.isRunning()) {
        m_stopping = true;
        QMetaObject::invokeMethod(
            m_side,
            [this] {
                m_side->close();
                // quit comes after close, so the event loop ends only once everything of the
                // thread is gone.
                m_thread.quit();
            },
            Qt::QueuedConnection);
    }
    // A max bound waits with no deadline.
    if (bound == std::chrono::milliseconds::max())
        return m_thread.wait();
    // On false the thread keeps running; the queued close still happens once the database answers.
    return m_thread.wait(QDeadlineTimer(bound));
}

} // namespace dw::server
