// Two instances of the server in the test process on one real PostgreSQL
// database, each with its own database thread and listener, with real
// WebSocket clients of one account on both: a change stored through one
// instance reaches the account's connections on the other.
#include "PostgresCluster.h"
#include "ServerTestSupport.h"
#include "common/Clock.h"
#include "server/AccountKeys.h"
#include "sync/WireRequests.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

using namespace dw;
using namespace dw::test;
namespace wire = dw::wire;

namespace {

const QDateTime kNow(QDate(2021, 3, 10), QTime(12, 0));
const QString kFirst = QStringLiteral("0123456789abcdef0123456789abcdef");
const QString kSecond = QStringLiteral("fedcba9876543210fedcba9876543210");

// The first valid request makes a connection one of its account's.
bool Join(TestClient& client, const QString& key)
{
    const Json answer =
        ParseJson(client.ask(wire::BuildQueryRequest(wire::action::GetSearch, key)));
    return answer.value("STATUS", -1) == 0;
}

// The next message is the answer to a new request: nothing was pushed before it.
bool NothingPushed(TestClient& client, const QString& key)
{
    const Json answer =
        ParseJson(client.ask(wire::BuildQueryRequest(wire::action::GetSearch, key)));
    return answer.value("ACTION", "") == "RES_GET_SEARCH";
}

// Runs one statement on a connection of the test's own; the error's text,
// empty when it ran.
QString Run(const server::DatabaseSettings& settings, const QString& sql)
{
    const QString name = QStringLiteral("test-statement");
    QString error;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setHostName(settings.host);
        db.setPort(settings.port);
        db.setDatabaseName(settings.name);
        db.setUserName(settings.user);
        QSqlQuery query(db);
        if (!db.open() || !query.exec(sql))
            error = db.lastError().text() + query.lastError().text() + QStringLiteral(" in ") + sql;
    }
    QSqlDatabase::removeDatabase(name);
    return error;
}

} // namespace

class TestServerInstances : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase() { Clock::reset(); }

    void changeReachesTheOtherInstanceOnce_data();
    void changeReachesTheOtherInstanceOnce();
    void noticeThatNamesNothingOfItsAccountIsDropped();
    void lostListenerListensAgain();

private:
    // Two instances on the cluster's database; accounts made through the first.
    void startInstances(server::WorkerTiming timing = {});

    PostgresCluster m_postgres;
    QString m_postgresWhy;
    std::unique_ptr<LocalServer> m_first;
    std::unique_ptr<LocalServer> m_second;
};

void TestServerInstances::initTestCase()
{
    if (!m_postgres.start(&m_postgresWhy))
        QSKIP(qPrintable(m_postgresWhy));
}

void TestServerInstances::init()
{
    Clock::pin(kNow);
}

void TestServerInstances::cleanup()
{
    m_second.reset();
    m_first.reset();
}

void TestServerInstances::startInstances(server::WorkerTiming timing)
{
    m_first = std::make_unique<LocalServer>(m_postgres.settings(), kFirst, server::ServerLimits{},
                                            timing);
    m_second = std::make_unique<LocalServer>(m_postgres.settings(), kSecond, server::ServerLimits{},
                                             timing);
}

void TestServerInstances::changeReachesTheOtherInstanceOnce_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("pushShape"); // %1 the text, %2 its version

    QTest::newRow("day") << QStringLiteral("day")
                         << QStringLiteral(
                                R"({"ACTION":"UPDATE_DAY","10.03.2021":"%1","VERSION":%2})");
    QTest::newRow("note") << QStringLiteral("note")
                          << QStringLiteral(R"({"ACTION":"UPDATE_NOTE","note":"%1","VERSION":%2})");
    QTest::newRow("template")
        << QStringLiteral("template")
        << QStringLiteral(R"({"ACTION":"UPDATE_TEMPLATE","template":"%1","VERSION":%2})");
}

void TestServerInstances::changeReachesTheOtherInstanceOnce()
{
    QFETCH(QString, kind);
    QFETCH(QString, pushShape);
    startInstances();
    const QString key = m_first->newAccount();
    const QString strangersKey = m_first->newAccount();
    const auto push = [&](const QString& html, const Json& ack) {
        return pushShape.arg(html).arg(ack.value("VERSION", 0)).toLatin1();
    };
    const auto update = [&](const QString& html) {
        if (kind == QLatin1String("day"))
            return wire::BuildSetDay(key, QDate(2021, 3, 10), html);
        if (kind == QLatin1String("note"))
            return wire::BuildSetNote(key, html);
        return wire::BuildSetTemplate(key, html);
    };
    // The account on both instances, twice on the first; another account on the second.
    const auto sender = m_first->connect();
    const auto sendersTwin = m_first->connect();
    const auto elsewhere = m_second->connect();
    const auto stranger = m_second->connect();
    QVERIFY(Join(*sender, key));
    QVERIFY(Join(*sendersTwin, key));
    QVERIFY(Join(*elsewhere, key));
    QVERIFY(Join(*stranger, strangersKey));

    const Json ack = ParseJson(sender->ask(update(QStringLiteral("A"))));
    QCOMPARE(ack.value("STATUS", -1), 0);
    // The other instance builds the very push the sender's instance does.
    QCOMPARE(sendersTwin->next(), push(QStringLiteral("A"), ack));
    QCOMPARE(elsewhere->next(), push(QStringLiteral("A"), ack));

    // A change the other way round comes next, with nothing between: the
    // first change reached each connection once and never its sender.
    const Json secondAck = ParseJson(elsewhere->ask(update(QStringLiteral("B"))));
    QCOMPARE(secondAck.value("STATUS", -1), 0);
    QCOMPARE(sendersTwin->next(), push(QStringLiteral("B"), secondAck));
    QCOMPARE(sender->next(), push(QStringLiteral("B"), secondAck));
    QVERIFY(NothingPushed(*elsewhere, key));
    QVERIFY(NothingPushed(*stranger, strangersKey));
}

void TestServerInstances::noticeThatNamesNothingOfItsAccountIsDropped()
{
    startInstances();
    const QString key = m_first->newAccount();
    const QString strangersKey = m_first->newAccount();
    const auto account = m_first->database().findAccount(server::KeyHash(key));
    const auto strangersAccount = m_first->database().findAccount(server::KeyHash(strangersKey));
    QVERIFY(account && strangersAccount);
    const auto stranger = m_first->connect();
    QVERIFY(stranger->ask(wire::BuildSetNote(strangersKey, QStringLiteral("private")))
                .contains("RES_SET_NOTE"));
    const auto elsewhere = m_second->connect();
    QVERIFY(Join(*elsewhere, key));

    LogCapture log;
    // Anyone who may connect to the database may send on the channel: a
    // payload of another form, and one that names the stranger's entry as
    // the account's.
    QCOMPARE(Run(m_postgres.settings(),
                 QStringLiteral("SELECT pg_notify('deskweek_changes', 'no notice\nat all')")),
             QString());
    QCOMPARE(Run(m_postgres.settings(),
                 QStringLiteral("SELECT pg_notify('deskweek_changes', '%1 %2 ' || MAX(id)) FROM "
                                "versions WHERE account_id = %3")
                     .arg(kFirst)
                     .arg(*account)
                     .arg(*strangersAccount)),
             QString());
    QTRY_VERIFY(!log.matching(QStringLiteral("dropped a change notice of account")).isEmpty());
    QVERIFY(!log.matching(QStringLiteral("dropped a change notice that is not")).isEmpty());
    // Nothing of the stranger's reached the account, and the line cannot be
    // mistaken for two.
    QVERIFY(log.matching(QStringLiteral("private")).isEmpty());
    QVERIFY(log.matching(QStringLiteral("\nat all")).isEmpty());

    // The listener goes on: a real change arrives, and is the first message.
    const auto sender = m_first->connect();
    QVERIFY(sender->ask(wire::BuildSetNote(key, QStringLiteral("real"))).contains("RES_SET_NOTE"));
    QCOMPARE(ParseJson(elsewhere->next()).value("note", ""), "real");
}

void TestServerInstances::lostListenerListensAgain()
{
    server::WorkerTiming timing;
    timing.listener.checkEvery = std::chrono::milliseconds(100);
    timing.listener.firstRetry = std::chrono::milliseconds(100);
    startInstances(timing);
    const QString key = m_first->newAccount();
    const auto elsewhere = m_second->connect();
    QVERIFY(Join(*elsewhere, key));

    LogCapture log;
    QCOMPARE(Run(m_postgres.settings(),
                 QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE "
                                "application_name = 'deskweek-sync-listener'")),
             QString());
    QTRY_VERIFY_WITH_TIMEOUT(
        log.matching(QStringLiteral("listening for other instances' changes")).size() == 2, 20000);
    QCOMPARE(log.matching(QStringLiteral("lost the connection that listens")).size(), 2);

    const auto sender = m_first->connect();
    QVERIFY(sender->ask(wire::BuildSetNote(key, QStringLiteral("after"))).contains("RES_SET_NOTE"));
    QCOMPARE(ParseJson(elsewhere->next()).value("note", ""), "after");
}

QTEST_GUILESS_MAIN(TestServerInstances)
#include "TestServerInstances.moc"
