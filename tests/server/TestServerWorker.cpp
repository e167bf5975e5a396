// The server in the test process on a real PostgreSQL cluster, while another
// connection of the test holds a lock the server's statements wait for: the
// database's wait must stall no other connection, and a stop must neither
// lose the answers of the work in flight nor wait for the database forever.
#include "PostgresCluster.h"
#include "ServerTestSupport.h"
#include "common/Clock.h"
#include "sync/WireRequests.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

using namespace dw;
using namespace dw::test;
namespace wire = dw::wire;

namespace {

const QDateTime kNow(QDate(2021, 3, 10), QTime(12, 0));

// What happened, in the order it happened, from any thread.
class EventLog
{
public:
    void add(const QString& event)
    {
        std::lock_guard lock(m_mutex);
        m_events.append(event);
    }
    QStringList events() const
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

private:
    mutable std::mutex m_mutex;
    QStringList m_events;
};

// A connection of its own, on a thread of its own, that holds an exclusive
// lock on a table in an open transaction until it is told to let go, as a
// long transaction of another program would. Every statement on the table
// waits meanwhile. It lets go by itself after a long while, so that a server
// that waits on the test's own thread cannot hang the test for ever.
class TableLock
{
public:
    TableLock(const server::DatabaseSettings& settings, const QString& table, EventLog& events)
        : m_events(events)
    {
        std::promise<QString> taken;
        std::future<QString> result = taken.get_future();
        m_thread = std::thread([this, settings, table, &taken] { hold(settings, table, taken); });
        m_error = result.get();
    }
    ~TableLock() { release(); }

    // Empty when the lock is held; the reason otherwise.
    const QString& error() const { return m_error; }

    void release()
    {
        {
            std::lock_guard lock(m_mutex);
            m_release = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    void hold(const server::DatabaseSettings& settings, const QString& table,
              std::promise<QString>& taken)
    {
        const QString name = QStringLiteral("lock-holder");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
            db.setHostName(settings.host);
            db.setPort(settings.port);
            db.setDatabaseName(settings.name);
            db.setUserName(settings.user);
            QSqlQuery query(db);
            if (!db.open() || !query.exec(QStringLiteral("BEGIN")) ||
                !query.exec(QStringLiteral("LOCK TABLE %1 IN ACCESS EXCLUSIVE MODE").arg(table))) {
                taken.set_value(db.lastError().text() + query.lastError().text());
            } else {
                taken.set_value(QString());
                std::unique_lock lock(m_mutex);
                m_wake.wait_for(lock, std::chrono::seconds(20), [this] { return m_release; });
                lock.unlock();
                m_events.add(QStringLiteral("releasing"));
                query.exec(QStringLiteral("COMMIT"));
            }
        }
        QSqlDatabase::removeDatabase(name);
    }

    EventLog& m_events;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_release = false;
    QString m_error;
};

// Statements of any connection that wait for a lock.
int LockWaiters(const server::DatabaseSettings& settings)
{
    const QString name = QStringLiteral("lock-watcher");
    int count = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setHostName(settings.host);
        db.setPort(settings.port);
        db.setDatabaseName(settings.name);
        db.setUserName(settings.user);
        QSqlQuery query(db);
        if (db.open() &&
            query.exec(QStringLiteral("SELECT COUNT(*) FROM pg_locks WHERE NOT "
                                      "granted")) &&
            query.next())
            count = query.value(0).toInt();
    }
    QSqlDatabase::removeDatabase(name);
    return count;
}

} // namespace

class TestServerWorker : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init() { Clock::pin(kNow); }
    void cleanupTestCase() { Clock::reset(); }

    void waitingDatabaseStallsNoOtherConnection();

private:
    PostgresCluster m_postgres;
    QString m_postgresWhy;
};

void TestServerWorker::initTestCase()
{
    if (!m_postgres.start(&m_postgresWhy))
        QSKIP(qPrintable(m_postgresWhy));
}

void TestServerWorker::waitingDatabaseStallsNoOtherConnection()
{
    LocalServer local(m_postgres.settings(), QString());
    const QString key = local.newAccount();
    const auto writer = local.connect();
    const auto pinger = local.connect();
    EventLog events;
    connect(&writer->socket(), &QWebSocket::textMessageReceived, this, [&](const QString& text) {
        events.add(text.contains(QLatin1String("RES_SET_DAY")) ? QStringLiteral("ack") : text);
    });
    connect(&pinger->socket(), &QWebSocket::pong, this,
            [&] { events.add(QStringLiteral("pong")); });

    TableLock lock(m_postgres.settings(), QStringLiteral("latest"), events);
    QVERIFY2(lock.error().isEmpty(), qPrintable(lock.error()));
    writer->send(wire::BuildSetDay(key, QDate(2021, 3, 10), QStringLiteral("waits")));
    if (QTest::qWaitFor([&] { return LockWaiters(m_postgres.settings()) > 0; }, 10000))
        events.add(QStringLiteral("waiting"));

    pinger->socket().ping();
    static_cast<void>(
        QTest::qWaitFor([&] { return events.events().contains(QStringLiteral("pong")); }, 10000));
    TestClient newcomer(local.port());
    if (newcomer.waitOpen())
        events.add(QStringLiteral("opened"));
    // A binary message needs no database: it is refused at once.
    const auto other = local.connect();
    other->socket().sendBinaryMessage("binary");
    if (!other->next().isEmpty())
        events.add(QStringLiteral("refused"));

    lock.release();
    static_cast<void>(QTest::qWaitFor([&] { return events.events().size() >= 6; }, 10000));
    const QString order = events.events().join(QLatin1Char(' '));
    QCOMPARE(order, QStringLiteral("waiting pong opened refused releasing ack"));
}

QTEST_GUILESS_MAIN(TestServerWorker)
#include "TestServerWorker.moc"
