// Batches of requests on PostgreSQL: one account's failing writes never fail
// another account's requests, conflicts between transactions are run again,
// and batches of two processes on the same accounts never fail each other.
// Faults are made by triggers on the real database.
#include "PostgresCluster.h"
#include "common/JsonText.h"
#include "common/SyncProtocol.h"
#include "server/AccountKeys.h"
#include "server/SyncDatabase.h"
#include "server/SyncService.h"

#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <barrier>
#include <memory>
#include <thread>

using namespace dw;
using namespace dw::server;
using dw::test::PostgresCluster;

namespace {

// Builds the request by plain string substitution, so key, day and html are not escaped as JSON;
// every caller here passes text with no quotes or backslashes. The day defaults to 10.03.2021,
// which the checks later read back as QDate(2021, 3, 10).
QByteArray SetDay(const QString& key, const QString& html, const char* day = "10.03.2021")
{
    return QStringLiteral(R"({"ACTION":"SET_DAY","KEY":"%1","%2":"%3","timestamp":"1000"})")
        .arg(key, QLatin1String(day), html)
        .toUtf8();
}

// Same raw shape as SetDay but with the "note" key and no day or timestamp.
QByteArray SetNote(const QString& key, const QString& html)
{
    return QStringLiteral(R"({"ACTION":"SET_NOTE","KEY":"%1","note":"%2"})")
        .arg(key, html)
        .toUtf8();
}

// A read of the default day. The fault case puts it last in its batch, where the pacing refuses
// it.
QByteArray GetDay(const QString& key)
{
    return QStringLiteral(R"({"ACTION":"GET_DAY","KEY":"%1","DAY":"10.03.2021"})")
        .arg(key)
        .toUtf8();
}

// The STATUS of an outcome's one reply; -1 when it has another shape.
int StatusOf(const std::optional<Outcome>& outcome)
{
    // A missing outcome (a request the pacing held back) and an outcome with zero or several
    // replies both give -1, so the caller gets an int to compare and never dereferences an empty
    // optional.
    if (!outcome || outcome->replies.size() != 1)
        return -1;
    // Parses the one reply and reads STATUS; a reply without that key also gives -1.
    return int(ParseJson(outcome->replies.constFirst()).value("STATUS", -1));
}

} // namespace

class TestServerBatches : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void oneAccountsFaultSparesTheOthers_data();
    void oneAccountsFaultSparesTheOthers();
    void batchesOfTwoProcessesNeverFailEachOther();
    void sqliteUndoesAFailedRequestAlone();

private:
    void admin(const QString& sql);

    PostgresCluster m_postgres;
    bool m_postgresUp = false;
    QString m_postgresWhy;
};

void TestServerBatches::initTestCase()
{
    // A cluster that cannot start does not fail the run. The reason is kept so that each
    // PostgreSQL case can QSKIP with it, while sqliteUndoesAFailedRequestAlone still runs.
    m_postgresUp = m_postgres.start(&m_postgresWhy);
    if (!m_postgresUp) {
        qWarning("PostgreSQL cases will be skipped: %s", qPrintable(m_postgresWhy));
        return;
    }
    // The connection stays registered under "admin" after this local handle goes away; admin()
    // looks it up by that name for every later statement.
    QSqlDatabase db = m_postgres.addConnection(QStringLiteral("admin"));
    QVERIFY2(db.open(), qPrintable(db.lastError().text()));
    SyncDatabase schema(m_postgres.settings()); // the tables the triggers go on
}

void TestServerBatches::cleanup()
{
    // Runs after every row, passing or failing, so that a trigger left by one row never faults the
    // next row's inserts.
    if (m_postgresUp)
        admin(QStringLiteral("DROP TRIGGER IF EXISTS fault ON versions"));
}

void TestServerBatches::admin(const QString& sql)
{
    // QVERIFY2 returns only from admin(), not from the calling test, so the caller goes on after a
    // failed statement with the failure already recorded.
    QSqlQuery query(QSqlDatabase::database(QStringLiteral("admin")));
    QVERIFY2(query.exec(sql), qPrintable(sql + QLatin1Char(' ') + query.lastError().text()));
}

void TestServerBatches::oneAccountsFaultSparesTheOthers_data()
{
    QTest::addColumn<QString>("sqlState"); // what the fault raises
    QTest::addColumn<int>("times");        // how often; 0: every time
    QTest::addColumn<bool>("atCommit");    // in the statement, or when the transaction commits
    // Whether the faulty account's writes end up stored and answered with success.
    QTest::addColumn<bool>("faultyStored");

    // P0001 is the code a plain PL/pgSQL RAISE EXCEPTION uses. With times 0 it is raised on every
    // attempt, so the faulty account's writes must fail while the good account's writes in the
    // same batch succeed.
    QTest::newRow("error in a statement") << QStringLiteral("P0001") << 0 << false << false;
    QTest::newRow("error at commit") << QStringLiteral("P0001") << 0 << true << false;
    // 40001 and 40P01 raised only once: the row expects the conflict to be run again and the
    // faulty writes to be stored on the next attempt.
    QTest::newRow("serialisation failure once") << QStringLiteral("40001") << 1 << false << true;
    QTest::newRow("serialisation failure at commit once")
        << QStringLiteral("40001") << 1 << true << true;
    QTest::newRow("deadlock once") << QStringLiteral("40P01") << 1 << false << true;
    // A deadlock raised on every attempt: however often the batch is run again, the faulty writes
    // must end as ServerFailure with nothing stored.
    QTest::newRow("deadlock every time") << QStringLiteral("40P01") << 0 << false << false;
}

void TestServerBatches::oneAccountsFaultSparesTheOthers()
{
    if (!m_postgresUp)
        QSKIP(qPrintable(m_postgresWhy));
    QFETCH(QString, sqlState);
    QFETCH(int, times);
    QFETCH(bool, atCommit);
    QFETCH(bool, faultyStored);

    SyncDatabase db(m_postgres.settings());
    SyncService service(db);
    const QString goodKey = NewAccountKey();
    const QString faultyKey = NewAccountKey();
    const qint64 good = db.createAccount(KeyHash(goodKey));
    const qint64 faulty = db.createAccount(KeyHash(faultyKey));

    // A sequence counts the faults: unlike a table, it is not rolled back
    // with the transaction that raised them.
    admin(QStringLiteral("DROP SEQUENCE IF EXISTS faults"));
    // A new sequence starts at 1. With times 1 the first faulty insert draws 1 and raises because
    // 1 <= 1; the retry draws 2, which is above 1, so that insert passes.
    admin(QStringLiteral("CREATE SEQUENCE faults"));
    // Raises only for rows of the faulty account's id, and with the row's SQLSTATE; every other
    // row is returned unchanged, so the good account's inserts go through.
    admin(QStringLiteral("CREATE OR REPLACE FUNCTION fault() RETURNS trigger LANGUAGE plpgsql AS "
                         "$$ BEGIN IF NEW.account_id = %1 AND (%2 = 0 OR nextval('faults') <= "
                         "%2) THEN RAISE EXCEPTION 'made by the test' USING ERRCODE = '%3'; END "
                         "IF; RETURN NEW; END $$")
              .arg(faulty)
              .arg(times)
              .arg(sqlState));
    // A deferred constraint trigger runs its check at commit, so the error surfaces when the
    // transaction commits rather than from the INSERT; the BEFORE trigger fails the statement
    // itself.
    admin(atCommit ? QStringLiteral("CREATE CONSTRAINT TRIGGER fault AFTER INSERT ON versions "
                                    "DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION "
                                    "fault()")
                   : QStringLiteral("CREATE TRIGGER fault BEFORE INSERT ON versions FOR EACH ROW "
                                    "EXECUTE FUNCTION fault()"));

    // Writes of the good and faulty accounts interleaved with a key that has no account, so each
    // fault sits between good requests of the same batch.
    const QList<QByteArray> batch = {
        SetDay(goodKey, QStringLiteral("good day")),
        SetDay(faultyKey, QStringLiteral("faulty day")),
        SetNote(goodKey, QStringLiteral("good note")),
        SetDay(NewAccountKey(), QStringLiteral("no account")),
        SetNote(faultyKey, QStringLiteral("faulty note")),
        GetDay(goodKey), // held back by the pacing
    };
    // Index 5, the GetDay at the end.
    const qsizetype heldBack = batch.size() - 1;
    QList<qsizetype> asked;
    QList<qsizetype> told;
    BatchPacing pacing;
    // Records every index the pacing is asked about and refuses only the last one, so handleBatch
    // must leave that outcome empty.
    pacing.mayHandle = [&](qsizetype i) {
        asked.append(i);
        return i != heldBack;
    };
    // The notifications are sorted before comparing, so only the set of handled indices is checked
    // here, not their order.
    pacing.handled = [&](qsizetype i, const Outcome&) { told.append(i); };

    // One optional outcome per request, in the batch's order; an empty one means the request was
    // not handled.
    const QList<std::optional<Outcome>> outcomes = service.handleBatch(batch, pacing);

    QCOMPARE(outcomes.size(), batch.size());
    QCOMPARE(StatusOf(outcomes[0]), int(status::Success));
    QCOMPARE(StatusOf(outcomes[2]), int(status::Success));
    // A stored day carries a push for the account's other connections.
    QVERIFY(!outcomes[0]->push.isEmpty());
    // NewAccountKey() was never registered with createAccount, so its request must be refused with
    // BadKey.
    QCOMPARE(StatusOf(outcomes[3]), int(status::BadKey));
    const int faultyStatus = faultyStored ? int(status::Success) : int(status::ServerFailure);
    for (const qsizetype i : {1, 4}) {
        QCOMPARE(StatusOf(outcomes[i]), faultyStatus);
        // A failure text is present exactly when the faulty write was not stored.
        QCOMPARE(outcomes[i]->failure.isEmpty(), faultyStored); // the log's reason
        QCOMPARE(outcomes[i]->push.isEmpty(), !faultyStored);
    }
    QVERIFY(!outcomes[heldBack]);
    // The pacing was asked once for each request, in order, however often the
    // batch ran, and told of each handled one once.
    QCOMPARE(asked, (QList<qsizetype>{0, 1, 2, 3, 4, 5}));
    std::sort(told.begin(), told.end());
    QCOMPARE(told, (QList<qsizetype>{0, 1, 2, 3, 4}));

    // What was answered is what is stored.
    const QDate day(2021, 3, 10);
    // Each success the batch answered must be in the database.
    QCOMPARE(db.latest(good, TextKind::Day, day)->html, QStringLiteral("good day"));
    QCOMPARE(db.latest(good, TextKind::Note)->html, QStringLiteral("good note"));
    QCOMPARE(db.latest(faulty, TextKind::Day, day).has_value(), faultyStored);
    QCOMPARE(db.latest(faulty, TextKind::Note).has_value(), faultyStored);
    // A single version: the good day was written once, even when the batch was run again after a
    // retryable fault.
    QCOMPARE(db.history(good, TextKind::Day, day).size(), 1);
}

void TestServerBatches::batchesOfTwoProcessesNeverFailEachOther()
{
    if (!m_postgresUp)
        QSKIP(qPrintable(m_postgresWhy));
    QList<QString> keys;
    QList<qint64> accounts;
    {
        SyncDatabase db(m_postgres.settings());
        for (int i = 0; i < 4; ++i) {
            keys.append(NewAccountKey());
            accounts.append(db.createAccount(KeyHash(keys.last())));
        }
    }
    // Each round uses a day of its own, so every day's history holds exactly that round's two
    // writes.
    constexpr int kRounds = 40;
    // Two parties, one per thread: neither starts a round's batch before the other is ready, so
    // the two batches actually overlap.
    std::barrier together(2);
    // Each writes every account's day of the round in one batch, the two in
    // opposite orders, so that locks taken in the order of the requests would
    // deadlock.
    const auto instance = [&](bool reversed, QStringList* failures) {
        SyncDatabase db(m_postgres.settings());
        SyncService service(db);
        for (int round = 0; round < kRounds; ++round) {
            // Round r writes 1 January 2021 plus r days, e.g. round 39 writes 09.02.2021.
            const QByteArray day =
                QDate(2021, 1, 1).addDays(round).toString("dd.MM.yyyy").toLatin1();
            QList<QByteArray> batch;
            for (const QString& key : keys)
                batch.append(
                    SetDay(key, QStringLiteral("%1 %2").arg(reversed).arg(round), day.constData()));
            if (reversed)
                std::reverse(batch.begin(), batch.end());
            together.arrive_and_wait();
            // No pacing is given here, so every request is handled.
            const auto outcomes = service.handleBatch(batch);
            for (const auto& outcome : outcomes) {
                if (StatusOf(outcome) != status::Success)
                    failures->append(outcome ? outcome->failure : QStringLiteral("no outcome"));
            }
        }
    };
    QStringList forwardFailures;
    QStringList reversedFailures;
    {
        // std::jthread joins when it goes out of scope, so both failure lists are complete after
        // the closing brace.
        std::jthread forward(instance, false, &forwardFailures);
        std::jthread backward(instance, true, &reversedFailures);
    }
    QVERIFY2(forwardFailures.isEmpty(), qPrintable(forwardFailures.join(QLatin1Char('\n'))));
    QVERIFY2(reversedFailures.isEmpty(), qPrintable(reversedFailures.join(QLatin1Char('\n'))));

    // Both writes of every day are its two versions.
    SyncDatabase db(m_postgres.settings());
    for (const qint64 account : accounts) {
        for (int round = 0; round < kRounds; ++round) {
            const QList<Version> history =
                db.history(account, TextKind::Day, QDate(2021, 1, 1).addDays(round));
            QCOMPARE(history.size(), 2);
            // Two versions of one day adding to 3 is the pair 1 and 2 when per-day numbering
            // starts at 1: two writes given the same number, such as 1 and 1, fail this sum.
            QCOMPARE(history[0].version + history[1].version, 3);
        }
    }
}

// In SQLite a failed statement leaves the transaction open with whatever
// the request wrote before it: the request's version without its newest
// copy here. The batch must undo that request alone.
void TestServerBatches::sqliteUndoesAFailedRequestAlone()
{
    // The database file lives in a temporary directory that is removed with it.
    QTemporaryDir dir;
    DatabaseSettings settings;
    settings.sqliteFile = dir.filePath(QStringLiteral("sync.sqlite"));
    SyncDatabase db(settings);
    SyncService service(db);
    const QString goodKey = NewAccountKey();
    const QString faultyKey = NewAccountKey();
    const qint64 good = db.createAccount(KeyHash(goodKey));
    const qint64 faulty = db.createAccount(KeyHash(faultyKey));
    {
        // A second connection, outside SyncDatabase, used only to add the trigger to the same
        // file.
        QSqlDatabase raw =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("raw"));
        raw.setDatabaseName(settings.sqliteFile);
        QVERIFY(raw.open());
        QSqlQuery query(raw);
        // Aborts an insert into latest for the faulty account only, after that request has already
        // written its version, which is the half-done state the comment above describes.
        QVERIFY2(query.exec(QStringLiteral("CREATE TRIGGER fault BEFORE INSERT ON latest WHEN "
                                           "NEW.account_id = %1 BEGIN SELECT RAISE(ABORT, 'made "
                                           "by the test'); END")
                                .arg(faulty)),
                 qPrintable(query.lastError().text()));
    }
    // Called after the braces have destroyed raw and query, so no handle to the "raw" connection
    // is left when it is removed.
    QSqlDatabase::removeDatabase(QStringLiteral("raw"));

    // The faulty request sits between two good ones of the same account, so the undo must take
    // back the middle request without touching the first or the last.
    const auto outcomes = service.handleBatch({SetDay(goodKey, QStringLiteral("first")),
                                               SetDay(faultyKey, QStringLiteral("faulty")),
                                               SetNote(goodKey, QStringLiteral("after"))});
    QCOMPARE(StatusOf(outcomes[0]), int(status::Success));
    QCOMPARE(StatusOf(outcomes[1]), int(status::ServerFailure));
    QVERIFY(outcomes[1]->failure.contains(QLatin1String("made by the test")));
    QCOMPARE(StatusOf(outcomes[2]), int(status::Success));
    const QDate day(2021, 3, 10);
    // The first request's day is stored once: not undone with the faulty one and not written
    // again.
    QCOMPARE(db.history(good, TextKind::Day, day).size(), 1);
    QCOMPARE(db.latest(good, TextKind::Note)->html, QStringLiteral("after"));
    // The version the faulty request wrote before the trigger fired is gone.
    QVERIFY(db.history(faulty, TextKind::Day, day).isEmpty());
}

QTEST_GUILESS_MAIN(TestServerBatches)
#include "TestServerBatches.moc"
