// The storage on both databases: every test runs once on SQLite and once on a
// PostgreSQL cluster of its own (skipped when this machine cannot run one).
#include "PostgresCluster.h"
#include "common/DwError.h"
#include "server/AccountKeys.h"
#include "server/SyncDatabase.h"

#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <sys/stat.h>

using namespace dw;
using namespace dw::server;
using dw::test::PostgresCluster;

class TestSyncDatabase : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void dayWrites_data() { backends(); }
    void dayWrites();
    void noteAndTemplateFollowArrival_data() { backends(); }
    void noteAndTemplateFollowArrival();
    void daysComeInDateOrder_data() { backends(); }
    void daysComeInDateOrder();
    void textsSurviveUnchanged_data() { backends(); }
    void textsSurviveUnchanged();
    void accountsByKeyHash_data() { backends(); }
    void accountsByKeyHash();
    void dataOutlivesTheConnection_data() { backends(); }
    void dataOutlivesTheConnection();
    void unknownSchemaVersionIsRefused();
    void sqliteFilesAreReadableByTheOwnerOnly_data();
    void sqliteFilesAreReadableByTheOwnerOnly();

private:
    void backends();
    std::unique_ptr<SyncDatabase> open();
    DatabaseSettings settings();

    QTemporaryDir m_dir;
    PostgresCluster m_postgres;
    bool m_postgresUp = false;
    QString m_postgresWhy;
};

void TestSyncDatabase::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_postgresUp = m_postgres.start(&m_postgresWhy);
    if (!m_postgresUp)
        qWarning("PostgreSQL cases will be skipped: %s", qPrintable(m_postgresWhy));
}

void TestSyncDatabase::backends()
{
    QTest::addColumn<bool>("postgres");
    QTest::newRow("sqlite") << false;
    QTest::newRow("postgresql") << true;
}

DatabaseSettings TestSyncDatabase::settings()
{
    QFETCH(bool, postgres);
    if (postgres)
        return m_postgres.settings();
    DatabaseSettings sqlite;
    sqlite.sqliteFile = m_dir.filePath(QStringLiteral("sync.sqlite"));
    return sqlite;
}

std::unique_ptr<SyncDatabase> TestSyncDatabase::open()
{
    return std::make_unique<SyncDatabase>(settings());
}

#define OPEN_OR_SKIP(db)                                                                           \
    QFETCH(bool, postgres);                                                                        \
    if (postgres && !m_postgresUp)                                                                 \
        QSKIP(qPrintable(m_postgresWhy));                                                          \
    const auto db = open();

void TestSyncDatabase::dayWrites()
{
    OPEN_OR_SKIP(db);
    const qint64 account = db->createAccount(KeyHash(NewAccountKey()));
    const QDate day(2021, 3, 10);

    struct Step
    {
        const char* html;
        qint64 timestamp;
        WriteOutcome outcome;
        const char* latest;
        qint64 latestTimestamp;
    };
    const Step steps[] = {
        {"a", 100, WriteOutcome::Stored, "a", 100},
        {"b", 99, WriteOutcome::Outdated, "a", 100},   // older: refused
        {"a", 100, WriteOutcome::Unchanged, "a", 100}, // same text, same time
        {"a", 150, WriteOutcome::Unchanged, "a", 150}, // same text moves the time on
        {"c", 120, WriteOutcome::Outdated, "a", 150},  // older than the moved time
        {"c", 150, WriteOutcome::Stored, "c", 150},    // equal time: accepted
        {"", 160, WriteOutcome::Stored, "", 160},      // a cleared day is a version too
    };
    for (const Step& step : steps) {
        const WriteResult result =
            db->write(account, TextKind::Day, day, QString::fromUtf8(step.html), step.timestamp);
        QCOMPARE(result.outcome, step.outcome);
        QCOMPARE(result.latest.html, QString::fromUtf8(step.latest));
        QCOMPARE(result.latest.timestamp, step.latestTimestamp);
    }
    const auto latest = db->latest(account, TextKind::Day, day);
    QVERIFY(latest);
    QCOMPARE(latest->html, QString());
    QStringList history;
    for (const Version& version : db->history(account, TextKind::Day, day))
        history.append(version.html + QLatin1Char('@') + QString::number(version.timestamp));
    QCOMPARE(history, (QStringList{QStringLiteral("a@100"), QStringLiteral("c@150"),
                                   QStringLiteral("@160")}));
    QVERIFY(!db->latest(account, TextKind::Day, day.addDays(1)));
}

void TestSyncDatabase::noteAndTemplateFollowArrival()
{
    OPEN_OR_SKIP(db);
    const qint64 account = db->createAccount(KeyHash(NewAccountKey()));
    // Notes carry no time of their own: the last one to arrive wins.
    QCOMPARE(db->write(account, TextKind::Note, {}, QStringLiteral("x"), 200).outcome,
             WriteOutcome::Stored);
    QCOMPARE(db->write(account, TextKind::Note, {}, QStringLiteral("y"), 100).outcome,
             WriteOutcome::Stored);
    QCOMPARE(db->write(account, TextKind::Template, {}, QStringLiteral("t"), 100).outcome,
             WriteOutcome::Stored);
    QCOMPARE(db->latest(account, TextKind::Note)->html, QStringLiteral("y"));
    QCOMPARE(db->latest(account, TextKind::Template)->html, QStringLiteral("t"));
    QCOMPARE(db->history(account, TextKind::Note).size(), 2);
    QCOMPARE(db->history(account, TextKind::Template).size(), 1);
    QVERIFY(db->allDays(account).isEmpty()); // the note and template are no days
}

void TestSyncDatabase::daysComeInDateOrder()
{
    OPEN_OR_SKIP(db);
    const qint64 account = db->createAccount(KeyHash(NewAccountKey()));
    const qint64 other = db->createAccount(KeyHash(NewAccountKey()));
    const QList<QDate> dates = {QDate(2021, 3, 1), QDate(2020, 12, 31), QDate(2021, 2, 28),
                                QDate(2021, 10, 1), QDate(2021, 3, 2)};
    for (const QDate& date : dates)
        db->write(account, TextKind::Day, date, date.toString(Qt::ISODate), 1);
    db->write(other, TextKind::Day, QDate(2021, 3, 1), QStringLiteral("other"), 1);

    QStringList range;
    for (const StoredDay& day : db->days(account, QDate(2020, 12, 31), QDate(2021, 3, 1)))
        range.append(day.html);
    QCOMPARE(range, (QStringList{QStringLiteral("2020-12-31"), QStringLiteral("2021-02-28"),
                                 QStringLiteral("2021-03-01")}));
    QCOMPARE(db->allDays(account).size(), 5);
    QCOMPARE(db->allDays(account).constLast().date, QDate(2021, 10, 1));
    QCOMPARE(db->days(other, QDate(2021, 1, 1), QDate(2021, 12, 31)).size(), 1);
}

void TestSyncDatabase::textsSurviveUnchanged()
{
    OPEN_OR_SKIP(db);
    const qint64 account = db->createAccount(KeyHash(NewAccountKey()));
    const QString html = QStringLiteral("<p style=\"color:red\">Ёж \"q\" \\ 😀\r\n\t'</p>");
    db->write(account, TextKind::Day, QDate(2021, 3, 10), html, 1);
    db->write(account, TextKind::Template, {}, html, 1);
    QCOMPARE(db->latest(account, TextKind::Day, QDate(2021, 3, 10))->html, html);
    QCOMPARE(db->latest(account, TextKind::Template)->html, html);
}

void TestSyncDatabase::accountsByKeyHash()
{
    OPEN_OR_SKIP(db);
    const QByteArray first = KeyHash(NewAccountKey());
    const QByteArray second = KeyHash(NewAccountKey());
    const qint64 a = db->createAccount(first);
    const qint64 b = db->createAccount(second);
    QVERIFY(a != b);
    QCOMPARE(db->findAccount(first), std::optional<qint64>(a));
    QCOMPARE(db->findAccount(second), std::optional<qint64>(b));
    QVERIFY(!db->findAccount(KeyHash(QStringLiteral("not a key"))));
    QVERIFY_THROWS_EXCEPTION(DwError, db->createAccount(first));
    // The failed statement leaves the connection usable.
    QCOMPARE(db->findAccount(first), std::optional<qint64>(a));
}

void TestSyncDatabase::dataOutlivesTheConnection()
{
    QFETCH(bool, postgres);
    if (postgres && !m_postgresUp)
        QSKIP(qPrintable(m_postgresWhy));
    const QByteArray hash = KeyHash(NewAccountKey());
    qint64 account = 0;
    {
        const auto db = open();
        account = db->createAccount(hash);
        db->write(account, TextKind::Day, QDate(2021, 3, 10), QStringLiteral("v1"), 1);
        db->write(account, TextKind::Day, QDate(2021, 3, 10), QStringLiteral("v2"), 2);
    }
    const auto db = open();
    QCOMPARE(db->findAccount(hash), std::optional<qint64>(account));
    QCOMPARE(db->latest(account, TextKind::Day, QDate(2021, 3, 10))->html, QStringLiteral("v2"));
    QCOMPARE(db->history(account, TextKind::Day, QDate(2021, 3, 10)).size(), 2);
}

void TestSyncDatabase::unknownSchemaVersionIsRefused()
{
    QTemporaryDir dir;
    DatabaseSettings sqlite;
    sqlite.sqliteFile = dir.filePath(QStringLiteral("future.sqlite"));
    {
        SyncDatabase created(sqlite);
    }
    {
        QSqlDatabase raw =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("raw"));
        raw.setDatabaseName(sqlite.sqliteFile);
        QVERIFY(raw.open());
        QSqlQuery query(raw);
        QVERIFY(query.exec(QStringLiteral("UPDATE meta SET value = '99' WHERE name = 'schema'")));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("raw"));
    try {
        SyncDatabase refused(sqlite);
        QFAIL("a database of an unknown schema version was opened");
    } catch (const DwError& e) {
        QVERIFY2(e.message().contains(QLatin1String("schema version 99")), qPrintable(e.message()));
    }
}

void TestSyncDatabase::sqliteFilesAreReadableByTheOwnerOnly_data()
{
    QTest::addColumn<bool>("existedOpen"); // an older start left the files open to all

    QTest::newRow("new database") << false;
    QTest::newRow("database of an older start") << true;
}

void TestSyncDatabase::sqliteFilesAreReadableByTheOwnerOnly()
{
    QFETCH(bool, existedOpen);

    // The usual umask would leave new files readable by everyone.
    const mode_t umaskBefore = ::umask(022);
    QTemporaryDir dir;
    DatabaseSettings sqlite;
    sqlite.sqliteFile = dir.filePath(QStringLiteral("sync.sqlite"));
    if (existedOpen) {
        {
            SyncDatabase older(sqlite);
        }
        QVERIFY(::chmod(QFile::encodeName(sqlite.sqliteFile).constData(), 0644) == 0);
    }
    {
        SyncDatabase db(sqlite);
        db.createAccount(KeyHash(NewAccountKey()));
        // While it is open the write-ahead log and its index exist too.
        for (const char* suffix : {"", "-wal", "-shm"}) {
            const QString file = sqlite.sqliteFile + QLatin1String(suffix);
            QVERIFY2(QFileInfo::exists(file), qPrintable(file));
            struct stat status
            {
            };
            QCOMPARE(::stat(QFile::encodeName(file).constData(), &status), 0);
            QCOMPARE(int(status.st_mode & 0777), 0600);
        }
    }
    ::umask(umaskBefore);
}

QTEST_GUILESS_MAIN(TestSyncDatabase)
#include "TestSyncDatabase.moc"
