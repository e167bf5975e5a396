// The storage on both databases: every test runs once on SQLite and once on a
// PostgreSQL cluster of its own (skipped when this machine cannot run one).
#include "PostgresCluster.h"
#include "common/DwError.h"
#include "server/AccountKeys.h"
#include "server/ChangeNotice.h"
#include "server/SyncDatabase.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <barrier>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <thread>

using namespace dw;
using namespace dw::server;
using dw::test::PostgresCluster;

// A Qt Test case: each private slot is one test, and the slot of the same name ending in _data
// adds its rows. A test that reads the `postgres` column runs once per row of backends(). Every
// test makes fresh accounts because the SQLite file and the PostgreSQL cluster are shared by all
// tests of one run.
class TestSyncDatabase : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before any test. If the cluster fails to start, its reason is kept so that each
    // PostgreSQL row can skip with it instead of failing.
    void initTestCase();

    // Gives dayWrites its sqlite and postgresql rows; the other one-line _data slots below do the
    // same for their tests.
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
    // Has no _data slot, so it runs once and only on SQLite; the next test chooses its own rows.
    void unknownSchemaVersionIsRefused();
    void sqliteFilesAreReadableByTheOwnerOnly_data();
    void sqliteFilesAreReadableByTheOwnerOnly();
    void changeNoticePayloads_data();
    void changeNoticePayloads();
    void instanceIdsAreChecked();
    void changedTextOfAnEntry_data() { backends(); }
    void changedTextOfAnEntry();
    void noticesArriveAtCommitOnly();
    void anOlderDatabaseGetsTheWriteFunction();
    void pingFailsWithoutTheServer_data() { backends(); }
    void pingFailsWithoutTheServer();
    void racingWritersNeverLoseAVersion_data() { backends(); }
    void racingWritersNeverLoseAVersion();

private:
    // Adds the bool column `postgres` that settings() and OPEN_OR_SKIP fetch. A test without this
    // column cannot use them, because QFETCH fails on a column the current test does not have.
    void backends();
    // Each call opens a new SyncDatabase on the same storage. This is why a test can close one
    // connection and find the same data through the next.
    std::unique_ptr<SyncDatabase> open();
    DatabaseSettings settings();

    // One directory for the whole run. Every SQLite row opens the same sync.sqlite inside it, so
    // rows written by earlier tests are still there.
    QTemporaryDir m_dir;
    PostgresCluster m_postgres;
    // Set once in initTestCase and only read afterwards.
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

// For PostgreSQL it returns the cluster's own settings. For SQLite it returns settings that name
// only the shared file.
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

// Declares the local `postgres` as well as `db`, so a test body may test `postgres` after it, as
// pingFailsWithoutTheServer does. QSKIP returns from the enclosing function, so the macro only
// works inside the test slot itself.
#define OPEN_OR_SKIP(db)                                                                           \
    QFETCH(bool, postgres);                                                                        \
    if (postgres && !m_postgresUp)                                                                 \
        QSKIP(qPrintable(m_postgresWhy));                                                          \
    const auto db = open();

// Traces the rules of a dated write: a write older than the latest is Outdated; the same text at
// an equal or later time is Unchanged but moves the latest time on; other text at an equal or
// later time is Stored.
void TestSyncDatabase::dayWrites()
{
    OPEN_OR_SKIP(db);
    const qint64 account = db->createAccount(KeyHash(NewAccountKey()));
    const QDate day(2021, 3, 10);

    // One write, with the outcome and the latest text and time expected right after it.
    struct Step
    {
        const char* html;
        qint64 timestamp;
        WriteOutcome outcome;
        const char* latest;
        qint64 latestTimestamp;
    };
    // Step four moves the time to 150 without adding a history entry. That is why step five, at
    // 120, is refused, and why the history below shows a@100 rather than a@150.
    const Step steps[] = {
        {"a", 100, WriteOutcome::Stored, "a", 100},
        {"b", 99, WriteOutcome::Outdated, "a", 100},   // older: refused
        {"a", 100, WriteOutcome::Unchanged, "a", 100}, // same text, same time
        {"a", 150, WriteOutcome::Unchanged, "a", 150}, // same text moves the time on
        {"c", 120, WriteOutcome::Outdated, "a", 150},  // older than the moved time
        {"c", 150, WriteOutcome::Stored, "c", 150},    // equal time: accepted
        {"", 160, WriteOutcome::Stored, "", 160},      // a cleared day is a version too
    };
    // The steps run in order against one day, each depending on the state left by the one before.
    for (const Step& step : steps) {
        const WriteResult result =
            db->write(account, TextKind::Day, day, QString::fromUtf8(step.html), step.timestamp);
        QCOMPARE(result.outcome, step.outcome);
        QCOMPARE(result.latest.html, QString::fromUtf8(step.latest));
        QCOMPARE(result.latest.timestamp, step.latestTimestamp);
    }
    const auto latest = db->latest(account, TextKind::Day, day);
    QVERIFY(latest);
    // The cleared day still has a latest version, holding empty text, rather than no version at
    // all.
    QCOMPARE(latest->html, QString());
    QStringList history;
    for (const Version& version : db->history(account, TextKind::Day, day))
        history.append(version.html + QLatin1Char('@') + QString::number(version.timestamp));
    QCOMPARE(history, (QStringList{QStringLiteral("a@100"), QStringLiteral("c@150"),
                                   QStringLiteral("@160")}));
    // A date that was never written yields an empty optional.
    QVERIFY(!db->latest(account, TextKind::Day, day.addDays(1)));
}

// Unlike days, notes and templates ignore the timestamp when deciding whether to store.
void TestSyncDatabase::noteAndTemplateFollowArrival()
{
    OPEN_OR_SKIP(db);
    const qint64 account = db->createAccount(KeyHash(NewAccountKey()));
    // Notes carry no time of their own: the last one to arrive wins.
    QCOMPARE(db->write(account, TextKind::Note, {}, QStringLiteral("x"), 200).outcome,
             WriteOutcome::Stored);
    // Its timestamp of 100 is older than the 200 already stored, yet it is still Stored and
    // becomes the latest.
    QCOMPARE(db->write(account, TextKind::Note, {}, QStringLiteral("y"), 100).outcome,
             WriteOutcome::Stored);
    QCOMPARE(db->write(account, TextKind::Template, {}, QStringLiteral("t"), 100).outcome,
             WriteOutcome::Stored);
    QCOMPARE(db->latest(account, TextKind::Note)->html, QStringLiteral("y"));
    QCOMPARE(db->latest(account, TextKind::Template)->html, QStringLiteral("t"));
    // Both note writes count as versions, so the history holds two.
    QCOMPARE(db->history(account, TextKind::Note).size(), 2);
    QCOMPARE(db->history(account, TextKind::Template).size(), 1);
    QVERIFY(db->allDays(account).isEmpty()); // the note and template are no days
}

// The dates are written out of order, and one date goes to a second account, to show that days()
// sorts by date and filters by account.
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
    // Both ends of the range are included: 2020-12-31 and 2021-03-01 are returned, while
    // 2021-03-02 just past the end is not.
    for (const StoredDay& day : db->days(account, QDate(2020, 12, 31), QDate(2021, 3, 1)))
        range.append(day.html);
    QCOMPARE(range, (QStringList{QStringLiteral("2020-12-31"), QStringLiteral("2021-02-28"),
                                 QStringLiteral("2021-03-01")}));
    QCOMPARE(db->allDays(account).size(), 5);
    // allDays also comes in date order, so its last entry is the latest date, 2021-10-01, even
    // though 2021-03-02 was written last.
    QCOMPARE(db->allDays(account).constLast().date, QDate(2021, 10, 1));
    QCOMPARE(db->days(other, QDate(2021, 1, 1), QDate(2021, 12, 31)).size(), 1);
}

void TestSyncDatabase::textsSurviveUnchanged()
{
    OPEN_OR_SKIP(db);
    const qint64 account = db->createAccount(KeyHash(NewAccountKey()));
    // Mixes double and single quotes, a backslash, Cyrillic, an emoji outside the 16-bit range,
    // and CR, LF and tab. These must all come back byte for byte from both drivers.
    const QString html = QStringLiteral("<p style=\"color:red\">Ёж \"q\" \\ 😀\r\n\t'</p>");
    db->write(account, TextKind::Day, QDate(2021, 3, 10), html, 1);
    db->write(account, TextKind::Template, {}, html, 1);
    QCOMPARE(db->latest(account, TextKind::Day, QDate(2021, 3, 10))->html, html);
    QCOMPARE(db->latest(account, TextKind::Template)->html, html);
}

// Accounts are found by the hash of their key, and one hash can belong to one account only.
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
    // A hash that was never registered finds no account.
    QVERIFY(!db->findAccount(KeyHash(QStringLiteral("not a key"))));
    // Registering the same hash a second time throws DwError instead of making a second account.
    QVERIFY_THROWS_EXCEPTION(DwError, db->createAccount(first));
    // The failed statement leaves the connection usable.
    QCOMPARE(db->findAccount(first), std::optional<qint64>(a));
}

// Spells out the skip by hand rather than using OPEN_OR_SKIP, because it opens the database twice,
// in two scopes.
void TestSyncDatabase::dataOutlivesTheConnection()
{
    QFETCH(bool, postgres);
    if (postgres && !m_postgresUp)
        QSKIP(qPrintable(m_postgresWhy));
    const QByteArray hash = KeyHash(NewAccountKey());
    qint64 account = 0;
    {
        // Destroyed at the end of this block, so everything below is read through a new
        // connection.
        const auto db = open();
        account = db->createAccount(hash);
        db->write(account, TextKind::Day, QDate(2021, 3, 10), QStringLiteral("v1"), 1);
        db->write(account, TextKind::Day, QDate(2021, 3, 10), QStringLiteral("v2"), 2);
    }
    const auto db = open();
    QCOMPARE(db->findAccount(hash), std::optional<qint64>(account));
    QCOMPARE(db->latest(account, TextKind::Day, QDate(2021, 3, 10))->html, QStringLiteral("v2"));
    // Both versions are kept, not just the last one.
    QCOMPARE(db->history(account, TextKind::Day, QDate(2021, 3, 10)).size(), 2);
}

// Uses a file in its own temporary directory, so changing the schema row cannot affect the shared
// sync.sqlite.
void TestSyncDatabase::unknownSchemaVersionIsRefused()
{
    QTemporaryDir dir;
    DatabaseSettings sqlite;
    sqlite.sqliteFile = dir.filePath(QStringLiteral("future.sqlite"));
    {
        // Opening creates the schema, including the meta row that is rewritten below.
        SyncDatabase created(sqlite);
    }
    {
        // A bare Qt connection under its own name, so the stored schema version can be changed
        // behind SyncDatabase's back.
        QSqlDatabase raw =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("raw"));
        raw.setDatabaseName(sqlite.sqliteFile);
        QVERIFY(raw.open());
        QSqlQuery query(raw);
        QVERIFY(query.exec(QStringLiteral("UPDATE meta SET value = '99' WHERE name = 'schema'")));
    }
    // Called after the block has destroyed `raw` and its query. Qt warns, and keeps the
    // connection, if handles to it are still alive when removeDatabase runs.
    QSqlDatabase::removeDatabase(QStringLiteral("raw"));
    try {
        SyncDatabase refused(sqlite);
        // Reached only if the constructor did not throw.
        QFAIL("a database of an unknown schema version was opened");
    } catch (const DwError& e) {
        // The message must name the version that was found, here 99.
        QVERIFY2(e.message().contains(QLatin1String("schema version 99")), qPrintable(e.message()));
    }
}

void TestSyncDatabase::sqliteFilesAreReadableByTheOwnerOnly_data()
{
    // Each row is run with the same fixed umask; see the test below.
    QTest::addColumn<bool>("existedOpen"); // an older start left the files open to all

    QTest::newRow("new database") << false;
    QTest::newRow("database of an older start") << true;
}

// With umask 022, a new file would get mode 0644. The database must still end up with mode 0600 on
// the main file, the -wal file and the -shm file.
void TestSyncDatabase::sqliteFilesAreReadableByTheOwnerOnly()
{
    QFETCH(bool, existedOpen);

    // The usual umask would leave new files readable by everyone.
    const mode_t umaskBefore = ::umask(022);
    // The umask above is already in place when this directory is made, so the files below are
    // created under it.
    QTemporaryDir dir;
    DatabaseSettings sqlite;
    sqlite.sqliteFile = dir.filePath(QStringLiteral("sync.sqlite"));
    // Simulates files that an earlier start left readable by all. Opening them again must narrow
    // their mode, not just create new files correctly.
    if (existedOpen) {
        {
            SyncDatabase older(sqlite);
        }
        // 0644 means readable by group and others, the state that opening must undo.
        QVERIFY(::chmod(QFile::encodeName(sqlite.sqliteFile).constData(), 0644) == 0);
    }
    {
        SyncDatabase db(sqlite);
        db.createAccount(KeyHash(NewAccountKey()));
        // While it is open the write-ahead log and its index exist too.
        for (const char* suffix : {"", "-wal", "-shm"}) {
            const QString file = sqlite.sqliteFile + QLatin1String(suffix);
            QVERIFY2(QFileInfo::exists(file), qPrintable(file));
            // Empty braces zero the whole struct before stat fills it.
            struct stat status
            {
            };
            QCOMPARE(::stat(QFile::encodeName(file).constData(), &status), 0);
            // Masking with 0777 keeps only the permission bits, dropping the file-type bits in
            // st_mode.
            QCOMPARE(int(status.st_mode & 0777), 0600);
        }
    }
    ::umask(umaskBefore);
}

// The payload is a 32-character hex instance id, then the account and the entry id, each after a
// single space. Both numbers must lie between 1 and 2^53 − 1, written without a sign or a leading
// zero.
void TestSyncDatabase::changeNoticePayloads_data()
{
    QTest::addColumn<QString>("payload");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<qint64>("account");
    QTest::addColumn<qint64>("entryId");

    // Mixes lower- and upper-case hex digits, so the parser must accept both and the builder must
    // keep the case.
    const QString id = QStringLiteral("0123456789abcdefABCDEF0123456789");
    // Invalid rows leave the account and entry id at 0, since they are never compared.
    const auto row = [&](const char* name, const QString& payload, bool valid, qint64 account = 0,
                         qint64 entryId = 0) {
        QTest::newRow(name) << payload << valid << account << entryId;
    };
    row("plain", id + QStringLiteral(" 7 42"), true, 7, 42);
    // 9007199254740991 is 2^53 − 1, the largest value the parser accepts; the next row is one
    // above it.
    row("largest numbers", id + QStringLiteral(" 9007199254740991 9007199254740991"), true,
        9007199254740991, 9007199254740991);
    row("2^53", id + QStringLiteral(" 9007199254740992 1"), false);
    row("beyond 64 bits", id + QStringLiteral(" 1 99999999999999999999"), false);
    row("zero", id + QStringLiteral(" 0 1"), false);
    row("negative", id + QStringLiteral(" -1 1"), false);
    row("plus sign", id + QStringLiteral(" +1 1"), false);
    row("leading zero", id + QStringLiteral(" 01 1"), false);
    row("not a number", id + QStringLiteral(" 1 1x"), false);
    row("two fields", id + QStringLiteral(" 1"), false);
    row("four fields", id + QStringLiteral(" 1 2 3"), false);
    row("double space", id + QStringLiteral("  1 2"), false);
    row("trailing space", id + QStringLiteral(" 1 2 "), false);
    row("tab", id + QStringLiteral("\t1 2"), false);
    row("short id", id.left(31) + QStringLiteral(" 1 2"), false);
    row("long id", id + QStringLiteral("0 1 2"), false);
    row("id not hex", id.left(31) + QStringLiteral("g 1 2"), false);
    row("empty", QString(), false);
    // 32 + 3 + 70 = 105 characters, past the 100-character limit, although each field on its own
    // is digits or hex.
    row("over 100 characters", id + QStringLiteral(" 1 ") + QString(70, QLatin1Char('1')), false);
    // A digit outside ASCII must not pass as a number.
    row("non-ASCII digits", id + QStringLiteral(" \u0661 1"), false);
}

// For a valid payload, three things are checked: the parsed fields, the parser and builder reading
// each other back, and the builder reproducing the input exactly.
void TestSyncDatabase::changeNoticePayloads()
{
    QFETCH(QString, payload);
    QFETCH(bool, valid);
    QFETCH(qint64, account);
    QFETCH(qint64, entryId);

    const auto notice = ParseChangeNotice(payload);
    QCOMPARE(notice.has_value(), valid);
    if (!valid)
        return;
    QCOMPARE(notice->account, account);
    QCOMPARE(notice->entryId, entryId);
    // What the builder writes the parser reads back.
    QCOMPARE(ParseChangeNotice(QString::fromLatin1(
                 ChangeNoticePayload(notice->instanceId, notice->account, notice->entryId))),
             notice);
    // Requires byte-for-byte equality, so the builder must keep the id's letter case and its
    // single-space layout.
    QCOMPARE(QString::fromLatin1(
                 ChangeNoticePayload(notice->instanceId, notice->account, notice->entryId)),
             payload);
}

// Uses a file of its own in the shared directory and needs no backend row.
void TestSyncDatabase::instanceIdsAreChecked()
{
    DatabaseSettings sqlite;
    sqlite.sqliteFile = m_dir.filePath(QStringLiteral("ids.sqlite"));
    SyncDatabase db(sqlite);
    // 32 hex characters are accepted, and so is an empty id, which switches notices off.
    db.setInstanceId(QString(32, QLatin1Char('a')));
    db.setInstanceId(QString()); // none
    // Refused: an id one character short, one with a non-hex letter, and one holding spaces and
    // numbers that could pass for extra payload fields.
    for (const QString& bad : {QString(31, QLatin1Char('a')), QString(32, QLatin1Char('z')),
                               QString(QString(16, QLatin1Char('a')) + QStringLiteral(" 1 2"))})
        QVERIFY_THROWS_EXCEPTION(DwError, db.setInstanceId(bad));
}

// Each write that adds a history entry returns that entry's id, and changedText looks an entry up
// again by account and id.
void TestSyncDatabase::changedTextOfAnEntry()
{
    OPEN_OR_SKIP(db);
    const qint64 account = db->createAccount(KeyHash(NewAccountKey()));
    const qint64 other = db->createAccount(KeyHash(NewAccountKey()));
    const QDate day(2022, 5, 17);

    const WriteResult first = db->write(account, TextKind::Day, day, QStringLiteral("one"), 10);
    const WriteResult second = db->write(account, TextKind::Day, day, QStringLiteral("two"), 20);
    const WriteResult note = db->write(account, TextKind::Note, {}, QStringLiteral("note"), 5);
    QVERIFY(first.entryId > 0);
    // Entry ids grow with each stored write.
    QVERIFY(second.entryId > first.entryId);
    // Writes that add nothing name no entry.
    QCOMPARE(db->write(account, TextKind::Day, day, QStringLiteral("two"), 20).entryId, 0);
    // This write is older than the latest, so it is Outdated and, like the Unchanged write above,
    // returns entry id 0.
    QCOMPARE(db->write(account, TextKind::Day, day, QStringLiteral("old"), 1).entryId, 0);

    const auto changed = db->changedText(account, first.entryId);
    QVERIFY(changed);
    QCOMPARE(changed->kind, TextKind::Day);
    QCOMPARE(changed->day, day);
    QCOMPARE(changed->html, QStringLiteral("one"));
    // Versions count the stored texts of one day: "one" is version 1 and "two" is version 2.
    QCOMPARE(changed->version, 1);
    QCOMPARE(db->changedText(account, second.entryId)->version, 2);
    const auto changedNote = db->changedText(account, note.entryId);
    QVERIFY(changedNote);
    QCOMPARE(changedNote->kind, TextKind::Note);
    // A note has no date, so its day is an invalid QDate.
    QVERIFY(!changedNote->day.isValid());
    QCOMPARE(changedNote->html, QStringLiteral("note"));

    // Another account's entry, a kept entry and an id of nothing give nothing.
    QVERIFY(!db->changedText(other, first.entryId));
    // keep records an entry without making it a numbered version.
    QCOMPARE(db->keep(account, TextKind::Day, day, Edit{QStringLiteral("kept"), 30, 1, {}}),
             KeepOutcome::Kept);
    const QList<HistoryEntry> entries = db->newestEntries(account, TextKind::Day, day, 1);
    QCOMPARE(entries.size(), 1);
    // The newest entry of the day is the kept one, and it carries version 0, which marks it as no
    // version.
    QCOMPARE(entries.first().version, 0);
    QVERIFY(!db->changedText(account, entries.first().id));
    // An id 1000 past the kept entry's id is checked as an entry this account does not have.
    QVERIFY(!db->changedText(account, entries.first().id + 1000));
}

namespace {

// A plain connection that listens for change notices, as another instance would.
class NoticeListener
{
public:
    // Uses a connection of the cluster under the name "listener", apart from any connection that
    // SyncDatabase opens.
    explicit NoticeListener(const PostgresCluster& cluster)
        : m_db(cluster.addConnection(QStringLiteral("listener")))
    {
    }
    // The spy is released first because it watches the driver. The handle is dropped next, so that
    // removeDatabase finds no live copy of the connection.
    ~NoticeListener()
    {
        m_spy.reset();
        m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("listener"));
    }

    // Returns false if the connection cannot open or cannot subscribe to the change channel. The
    // spy starts only after subscribing, so it records nothing sent before.
    bool start()
    {
        if (!m_db.open() ||
            !m_db.driver()->subscribeToNotification(QString::fromLatin1(kChangeChannel)))
            return false;
        // qOverload picks the three-argument notification signal, whose third argument is the
        // payload.
        m_spy = std::make_unique<QSignalSpy>(
            m_db.driver(),
            qOverload<const QString&, QSqlDriver::NotificationSource, const QVariant&>(
                &QSqlDriver::notification));
        return true;
    }

    // A round trip on the listening connection: whatever the server had
    // delivered to it before is read and handed on by then.
    void catchUp()
    {
        QSqlQuery query(m_db);
        QVERIFY(query.exec(QStringLiteral("SELECT 1")));
        // Lets the driver's notification signals reach the spy before the caller reads payloads().
        QCoreApplication::processEvents();
    }

    // Must only be called after a successful start(), since the spy exists only from then on.
    QStringList payloads() const
    {
        QStringList out;
        // Argument index 2 of each recorded signal is the payload.
        for (const QList<QVariant>& signal : *m_spy)
            out.append(signal.at(2).toString());
        return out;
    }

private:
    QSqlDatabase m_db;
    std::unique_ptr<QSignalSpy> m_spy;
};

} // namespace

// Runs on PostgreSQL only, so it has no rows and skips when the cluster is down.
void TestSyncDatabase::noticesArriveAtCommitOnly()
{
    if (!m_postgresUp)
        QSKIP(qPrintable(m_postgresWhy));
    NoticeListener listener(m_postgres);
    QVERIFY(listener.start());
    const QString instance = QStringLiteral("00112233445566778899aabbccddeeff");
    // Its Stored write below must not show up among the notices, because this instance has no id
    // set.
    SyncDatabase silent(m_postgres.settings()); // no instance id: sends nothing
    SyncDatabase db(m_postgres.settings());
    db.setInstanceId(instance);
    const qint64 account = db.createAccount(KeyHash(NewAccountKey()));
    const QDate day(2023, 1, 9);
    // Builds the payload that db should send for a given write, from the instance id, the account
    // and the write's entry id.
    const auto notice = [&](const WriteResult& result) {
        return QString::fromLatin1(ChangeNoticePayload(instance, account, result.entryId));
    };

    QCOMPARE(silent.write(account, TextKind::Day, day, QStringLiteral("silent"), 1).outcome,
             WriteOutcome::Stored);
    db.beginBatch();
    const WriteResult stored = db.write(account, TextKind::Day, day, QStringLiteral("a"), 2);
    QCOMPARE(stored.outcome, WriteOutcome::Stored);
    // The write between beginStep and endStep(false) is undone inside the still-open batch, so it
    // must send no notice either.
    db.beginStep();
    db.write(account, TextKind::Note, {}, QStringLiteral("undone"), 2);
    db.endStep(false);
    listener.catchUp();
    // catchUp has just drained the connection, so an empty list means nothing was sent before the
    // commit.
    QVERIFY(listener.payloads().isEmpty()); // not before the commit
    db.commitBatch();
    // Waits up to 20 seconds, processing events meanwhile, for exactly the one notice of the
    // stored write.
    QTRY_COMPARE_WITH_TIMEOUT(listener.payloads(), QStringList{notice(stored)}, 20000);

    // A rolled back batch and writes that store nothing send nothing; the
    // notices of committed writes come in the order of their commits, so
    // anything sent wrongly would arrive before the last one.
    db.beginBatch();
    db.write(account, TextKind::Day, day, QStringLiteral("rolled back"), 3);
    db.rollbackBatch();
    // The same text at a later time is Unchanged, so no notice is sent.
    db.write(account, TextKind::Day, day, QStringLiteral("a"), 3); // unchanged
    db.write(account, TextKind::Day, day, QStringLiteral("older"), 1);
    db.keep(account, TextKind::Day, day, Edit{QStringLiteral("kept"), 1, 1, {}});
    const WriteResult last = db.write(account, TextKind::Day, day, QStringLiteral("b"), 4);
    // Waiting for two notices leaves room for any wrong notice to show up before `last`, which
    // makes the comparison below fail.
    QTRY_COMPARE_WITH_TIMEOUT(listener.payloads().size(), 2, 20000);
    listener.catchUp();
    QCOMPARE(listener.payloads(), (QStringList{notice(stored), notice(last)}));
    // What the server relayed must still parse as a valid notice.
    QVERIFY(ParseChangeNotice(listener.payloads().last()));
}

// A database an older server made has no function for writes, or an older
// one: every start puts in its own.
void TestSyncDatabase::anOlderDatabaseGetsTheWriteFunction()
{
    if (!m_postgresUp)
        QSKIP(qPrintable(m_postgresWhy));
    // The temporary SyncDatabase creates the schema, the write function and an account, then
    // closes before the function is dropped.
    const qint64 account =
        SyncDatabase(m_postgres.settings()).createAccount(KeyHash(NewAccountKey()));
    {
        QSqlDatabase raw = m_postgres.addConnection(QStringLiteral("raw"));
        QVERIFY(raw.open());
        QSqlQuery query(raw);
        // Without an argument list, DROP FUNCTION works only while one function has this name.
        QVERIFY2(query.exec(QStringLiteral("DROP FUNCTION deskweek_write")),
                 qPrintable(query.lastError().text()));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("raw"));
    // A new start must create the write function again, or the write below would fail.
    SyncDatabase db(m_postgres.settings());
    const QDate day(2023, 2, 1);
    QCOMPARE(db.write(account, TextKind::Day, day, QStringLiteral("a"), 1).outcome,
             WriteOutcome::Stored);
    QCOMPARE(db.latest(account, TextKind::Day, day)->html, QStringLiteral("a"));
}

// Both backends must answer ping while running. Only PostgreSQL goes on to lose its server side.
void TestSyncDatabase::pingFailsWithoutTheServer()
{
    OPEN_OR_SKIP(db);
    db->ping();
    if (!postgres)
        return;
    // The server ends this connection's session, as on a restart of PostgreSQL.
    {
        QSqlDatabase raw = m_postgres.addConnection(QStringLiteral("k"));
        QVERIFY(raw.open());
        QSqlQuery query(raw);
        // Ends every other client session in the cluster, db's among them, while this session
        // itself stays.
        QVERIFY(query.exec(
            QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE pid <> "
                           "pg_backend_pid() AND backend_type = 'client backend'")));
        // The query is finished and the connection closed before removeDatabase, which must not
        // find them still in use.
        query.finish();
        raw.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("k"));
    // The connection is gone, so ping must throw instead of returning normally.
    QVERIFY_THROWS_EXCEPTION(DwError, db->ping());
}

namespace {

// One of two writers on its own connection and thread, writing the same
// texts as the other: what it was answered, for the check afterwards.
struct RacingWriter
{
    // Goes into each text and each device field, and picks which writer uses batches.
    QString name;
    // Only Stored answers are kept. The check afterwards matches them against the history.
    std::map<std::pair<QDate, qint64>, QString> stored; // (day, version) -> html
    // Errors are collected rather than checked with QVERIFY. QTest macros fail by returning from
    // the test slot, so from a worker thread they could not fail the test.
    QStringList failures;

    // Opens its own SyncDatabase, so the two writers never share a connection.
    void run(const DatabaseSettings& settings, qint64 account, const QList<QDate>& days,
             int writesPerDay, std::barrier<>& together)
    {
        try {
            SyncDatabase db(settings);
            for (const QDate& day : days) {
                together.arrive_and_wait(); // both start each day at once
                // Reset at the start of each day. Within the day it is sent as the base of the
                // next write.
                qint64 known = 0;           // the version this writer last saw
                for (int i = 0; i < writesPerDay; ++i) {
                    Edit edit;
                    // Gives each write a unique text, for example "first 2 3", so each stored
                    // version can be traced to one writer and one write.
                    edit.html = QStringLiteral("%1 %2 %3").arg(name).arg(day.day()).arg(i);
                    // Both writers use the same timestamps, 100 to 104, so whichever one is behind
                    // may be refused as Outdated.
                    edit.timestamp = 100 + i;
                    // Every third write has no base, every fourth no device.
                    if (i % 3 != 2)
                        edit.base = known;
                    // Over the five writes: i = 2 sends no base, i = 3 sends no device, and the
                    // rest send both.
                    if (i % 4 != 3)
                        edit.device = name;
                    // Every other day of the first writer goes in batches that
                    // take the account's lock before the write.
                    const bool batched = name == QLatin1String("first") && day.day() % 2 == 0;
                    try {
                        if (batched)
                            db.beginBatch({account});
                        const WriteResult result = db.write(account, TextKind::Day, day, edit);
                        if (batched)
                            db.commitBatch();
                        // Updated even when nothing was stored, so the next base is the version
                        // this writer was last told about.
                        known = result.latest.version;
                        if (result.outcome == WriteOutcome::Stored)
                            stored[{day, result.latest.version}] = edit.html;
                    } catch (const DwError& e) {
                        db.rollbackBatch();
                        failures.append(e.message());
                    }
                }
            }
        } catch (const DwError& e) {
            failures.append(e.message());
            // Drops this writer from the barrier, so the other is not left waiting for it at the
            // next day.
            together.arrive_and_drop(); // the other writer goes on alone
        }
    }
};

} // namespace

void TestSyncDatabase::racingWritersNeverLoseAVersion()
{
    QFETCH(bool, postgres);
    if (postgres && !m_postgresUp)
        QSKIP(qPrintable(m_postgresWhy));
    // `this->` is needed because the local variable has the same name as the member function.
    const DatabaseSettings settings = this->settings();
    const qint64 account = SyncDatabase(settings).createAccount(KeyHash(NewAccountKey()));
    // Many days, so that the first write of a text, which finds no row to
    // wait on, races many times.
    QList<QDate> days;
    // 60 days from 2024-01-01 run through February 29, since 2024 is a leap year.
    for (int i = 0; i < 60; ++i)
        days.append(QDate(2024, 1, 1).addDays(i));
    constexpr int kWritesPerDay = 5;

    RacingWriter first{QStringLiteral("first"), {}, {}};
    RacingWriter second{QStringLiteral("second"), {}, {}};
    // Two participants, one for each writer.
    std::barrier together(2);
    {
        std::jthread a([&] { first.run(settings, account, days, kWritesPerDay, together); });
        std::jthread b([&] { second.run(settings, account, days, kWritesPerDay, together); });
    }
    QVERIFY2(first.failures.isEmpty(), qPrintable(first.failures.join(QLatin1Char('\n'))));
    QVERIFY2(second.failures.isEmpty(), qPrintable(second.failures.join(QLatin1Char('\n'))));

    SyncDatabase db(settings);
    for (const QDate& day : days) {
        std::map<qint64, QString> versions;
        for (const Version& entry : db.history(account, TextKind::Day, day)) {
            // emplace returns false when a version number is already in the map, which means the
            // history repeats it.
            QVERIFY2(versions.emplace(entry.version, entry.html).second,
                     qPrintable(QStringLiteral("version %1 twice").arg(entry.version)));
        }
        // Numbered 1..n without gaps.
        QVERIFY(!versions.empty());
        // With unique keys, a lowest key of 1 and a highest key equal to the count means no gaps:
        // {1,2,3} passes, while {1,3} fails because 3 ≠ 2.
        QCOMPARE(versions.begin()->first, 1);
        QCOMPARE(versions.rbegin()->first, qint64(versions.size()));
        // Every write answered Stored is there under the version it was
        // told, and every version was answered Stored.
        qsizetype answered = 0;
        // Both writers' answers for this day are counted together. If two answers claimed the same
        // version, the count would exceed the number of versions.
        for (const RacingWriter* writer : {&first, &second}) {
            for (const auto& [where, html] : writer->stored) {
                if (where.first != day)
                    continue;
                // operator[] adds an empty entry for a version missing from the history, so the
                // comparison fails there too.
                QCOMPARE(versions[where.second], html);
                ++answered;
            }
        }
        QCOMPARE(answered, qsizetype(versions.size()));
        // The newest is the highest version.
        const auto latest = db.latest(account, TextKind::Day, day);
        // A day written by both writers must have a latest version.
        QVERIFY(latest);
        QCOMPARE(latest->version, versions.rbegin()->first);
        QCOMPARE(latest->html, versions.rbegin()->second);
    }
}

// Creates a QCoreApplication without a GUI. The event processing above relies on it to deliver
// PostgreSQL notifications. The .moc include follows because the Q_OBJECT class is declared in
// this .cpp file.
QTEST_GUILESS_MAIN(TestSyncDatabase)
#include "TestSyncDatabase.moc"
