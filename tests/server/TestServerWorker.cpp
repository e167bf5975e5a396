// The server in the test process on a real PostgreSQL cluster, while another
// connection of the test holds a lock the server's statements wait for: the
// database's wait must stall no other connection, and a stop must neither
// lose the answers of the work in flight nor wait for the database forever.
#include "PostgresCluster.h"
#include "ServerTestSupport.h"
#include "common/Clock.h"
#include "sync/WireRequests.h"

#include <QSignalSpy>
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
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_events.clear();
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

QSqlDatabase Open(const server::DatabaseSettings& settings, const QString& name)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
    db.setHostName(settings.host);
    db.setPort(settings.port);
    db.setDatabaseName(settings.name);
    db.setUserName(settings.user);
    db.open();
    return db;
}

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
            QSqlDatabase db = Open(settings, name);
            QSqlQuery query(db);
            if (!db.isOpen() || !query.exec(QStringLiteral("BEGIN")) ||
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

// Runs one statement on a connection of its own; its first value, or the
// error's text.
QVariant Ask(const server::DatabaseSettings& settings, const QString& sql)
{
    const QString name = QStringLiteral("test-question");
    QVariant answer;
    {
        QSqlDatabase db = Open(settings, name);
        QSqlQuery query(db);
        if (!query.exec(sql))
            answer = QString(db.lastError().text() + query.lastError().text());
        else if (query.next())
            answer = query.value(0);
    }
    QSqlDatabase::removeDatabase(name);
    return answer;
}

// Statements of any connection that wait for a lock.
int LockWaiters(const server::DatabaseSettings& settings)
{
    return Ask(settings, QStringLiteral("SELECT COUNT(*) FROM pg_locks WHERE NOT granted")).toInt();
}

// Writes what a client gets into the log: each message as its ACTION, the
// end of its connection as "closed" and the close code.
void Record(TestClient& client, EventLog& events, QObject* context)
{
    QObject::connect(&client.socket(), &QWebSocket::textMessageReceived, context,
                     [&events](const QString& text) {
                         const Json message = ParseJson(text.toUtf8());
                         events.add(QString::fromStdString(message.value("ACTION", "")));
                     });
    QObject::connect(&client.socket(), &QWebSocket::disconnected, context, [&events, &client] {
        events.add(QStringLiteral("closed %1").arg(client.socket().closeCode()));
    });
}

bool WaitFor(EventLog& events, const QString& event)
{
    return QTest::qWaitFor([&] { return events.events().contains(event); }, 20000);
}

QString Order(const EventLog& events)
{
    return events.events().join(QLatin1Char(' '));
}

QByteArray SetDay(const QString& key, const QString& html)
{
    return wire::BuildSetDay(key, QDate(2021, 3, 10), html);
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
    void binaryMessageWaitsForItsConnectionsEarlierAnswers();
    void writeOfAConnectionThatEndedStillReachesTheOthers();
    void stopAnswersTheWorkInFlightFirst();
    void stopDoesNotWaitForADatabaseThatDoesNotAnswer();
    void healthTellsADatabaseThatDoesNotAnswer();
    void lostConnectionIsOpenedAgain();

private:
    // Holds the table every write reads, then sends a SET_DAY that waits for
    // it; false when the statement is not seen waiting.
    bool startWaitingWrite(TestClient& writer, const QString& key);

    PostgresCluster m_postgres;
    QString m_postgresWhy;
    EventLog m_events;
    std::unique_ptr<TableLock> m_lock;
};

void TestServerWorker::initTestCase()
{
    if (!m_postgres.start(&m_postgresWhy))
        QSKIP(qPrintable(m_postgresWhy));
}

bool TestServerWorker::startWaitingWrite(TestClient& writer, const QString& key)
{
    m_events.clear();
    m_lock = std::make_unique<TableLock>(m_postgres.settings(), QStringLiteral("latest"), m_events);
    if (!m_lock->error().isEmpty()) {
        qWarning().noquote() << m_lock->error();
        return false;
    }
    writer.send(SetDay(key, QStringLiteral("waits")));
    if (!QTest::qWaitFor([&] { return LockWaiters(m_postgres.settings()) > 0; }, 20000))
        return false;
    m_events.add(QStringLiteral("waiting"));
    return true;
}

void TestServerWorker::waitingDatabaseStallsNoOtherConnection()
{
    LocalServer local(m_postgres.settings(), QString());
    const QString key = local.newAccount();
    const auto writer = local.connect();
    const auto pinger = local.connect();
    Record(*writer, m_events, this);
    connect(&pinger->socket(), &QWebSocket::pong, this,
            [&] { m_events.add(QStringLiteral("pong")); });

    // The order is checked at the end: a server that waits with the
    // database answers the others only once the lock is gone.
    static_cast<void>(startWaitingWrite(*writer, key));
    pinger->socket().ping();
    static_cast<void>(WaitFor(m_events, QStringLiteral("pong")));
    TestClient newcomer(local.port());
    if (newcomer.waitOpen())
        m_events.add(QStringLiteral("opened"));
    // A binary message needs no database: it is refused at once.
    const auto other = local.connect();
    other->socket().sendBinaryMessage("binary");
    if (!other->next().isEmpty())
        m_events.add(QStringLiteral("refused"));

    m_lock->release();
    static_cast<void>(WaitFor(m_events, QStringLiteral("RES_SET_DAY")));
    QCOMPARE(Order(m_events), QStringLiteral("waiting pong opened refused releasing RES_SET_DAY"));
}

void TestServerWorker::binaryMessageWaitsForItsConnectionsEarlierAnswers()
{
    LocalServer local(m_postgres.settings(), QString());
    const QString key = local.newAccount();
    const auto writer = local.connect();
    Record(*writer, m_events, this);
    connect(&writer->socket(), &QWebSocket::pong, this,
            [&] { m_events.add(QStringLiteral("pong")); });
    QVERIFY(startWaitingWrite(*writer, key));
    writer->socket().sendBinaryMessage("binary");
    // The server reads a connection's frames in order: once the pong is
    // back, the binary message has arrived too.
    writer->socket().ping();
    QVERIFY(WaitFor(m_events, QStringLiteral("pong")));
    m_lock->release();
    QVERIFY(WaitFor(m_events, QStringLiteral("STATUS")));
    QCOMPARE(Order(m_events), QStringLiteral("waiting pong releasing RES_SET_DAY STATUS"));
}

void TestServerWorker::writeOfAConnectionThatEndedStillReachesTheOthers()
{
    LocalServer local(m_postgres.settings(), QString());
    const QString key = local.newAccount();
    const auto other = local.connect();
    QCOMPARE(ParseJson(other->ask(wire::BuildQueryRequest(wire::action::GetSearch, key)))
                 .value("STATUS", -1),
             0);
    {
        const auto writer = local.connect();
        QVERIFY(startWaitingWrite(*writer, key));
    }
    QTRY_COMPARE(local.server().connectionCount(), 1);
    m_lock->release();
    QCOMPARE(ParseJson(other->next()).value("10.03.2021", ""), "waits");
}

void TestServerWorker::stopAnswersTheWorkInFlightFirst()
{
    LocalServer local(m_postgres.settings(), QString());
    const QString key = local.newAccount();
    const auto writer = local.connect();
    Record(*writer, m_events, this);
    QVERIFY(startWaitingWrite(*writer, key));
    QSignalSpy stopped(&local.server(), &server::SyncServer::stopped);

    local.server().shutdown(std::chrono::seconds(60));
    writer->send(SetDay(key, QStringLiteral("too late")));
    m_lock->release();
    QVERIFY(WaitFor(m_events, QStringLiteral("closed 1001")));
    QCOMPARE(Order(m_events), QStringLiteral("waiting releasing RES_SET_DAY closed 1001"));
    QCOMPARE(stopped.count(), 1);
    QVERIFY(local.worker().stop(std::chrono::seconds(60)));
    QCOMPARE(Ask(m_postgres.settings(), QStringLiteral("SELECT html FROM latest")).toString(),
             QStringLiteral("waits"));
}

void TestServerWorker::stopDoesNotWaitForADatabaseThatDoesNotAnswer()
{
    LocalServer local(m_postgres.settings(), QString());
    const QString key = local.newAccount();
    const auto writer = local.connect();
    Record(*writer, m_events, this);
    QVERIFY(startWaitingWrite(*writer, key));

    local.server().shutdown(std::chrono::milliseconds(100));
    QVERIFY(WaitFor(m_events, QStringLiteral("closed 1001")));
    // The thread still waits for the lock: the bound gives up on it.
    QVERIFY(!local.worker().stop(std::chrono::milliseconds(100)));
    m_lock->release();
    QVERIFY(local.worker().stop(std::chrono::seconds(60)));
    QCOMPARE(Order(m_events), QStringLiteral("waiting closed 1001 releasing"));
}

void TestServerWorker::healthTellsADatabaseThatDoesNotAnswer()
{
    server::WorkerTiming timing;
    timing.pingEvery = std::chrono::milliseconds(50);
    timing.freshFor = std::chrono::milliseconds(2000);
    LocalServer local(m_postgres.settings(), QString(), {}, timing);
    const QString key = local.newAccount();
    const auto writer = local.connect();
    QString why;
    QVERIFY2(local.worker().reachable(&why), qPrintable(why));

    QVERIFY(startWaitingWrite(*writer, key));
    QTRY_VERIFY_WITH_TIMEOUT(!local.worker().reachable(&why), 20000);
    QVERIFY2(why.startsWith(QStringLiteral("the database has not answered for ")), qPrintable(why));
    m_lock->release();
    QCOMPARE(ParseJson(writer->next()).value("ACTION", ""), "RES_SET_DAY");
    QVERIFY2(local.worker().reachable(&why), qPrintable(why));
}

void TestServerWorker::lostConnectionIsOpenedAgain()
{
    server::WorkerTiming timing;
    timing.pingEvery = std::chrono::milliseconds(50);
    timing.firstReopen = std::chrono::milliseconds(1000);
    LocalServer local(m_postgres.settings(), QString(), {}, timing);
    const QString key = local.newAccount();
    const auto writer = local.connect();
    QCOMPARE(ParseJson(writer->ask(SetDay(key, QStringLiteral("before")))).value("STATUS", -1), 0);

    // As a restart of the database would, every connection of the server ends.
    QCOMPARE(Ask(m_postgres.settings(),
                 QStringLiteral("SELECT COUNT(pg_terminate_backend(pid)) > 0 FROM "
                                "pg_stat_activity WHERE datname = current_database() AND pid "
                                "<> pg_backend_pid()"))
                 .toBool(),
             true);
    QString why;
    QTRY_VERIFY_WITH_TIMEOUT(!local.worker().reachable(&why), 20000);
    // Anyone may ask: the answer names no host or file of the database.
    QCOMPARE(why, QStringLiteral("the database does not answer"));
    QTRY_VERIFY_WITH_TIMEOUT(local.worker().reachable(&why), 20000);
    const Json answer = ParseJson(writer->ask(SetDay(key, QStringLiteral("after"))));
    QCOMPARE(answer.value("ACTION", ""), "RES_SET_DAY");
    QCOMPARE(answer.value("STATUS", -1), 0);
}

QTEST_GUILESS_MAIN(TestServerWorker)
#include "TestServerWorker.moc"
