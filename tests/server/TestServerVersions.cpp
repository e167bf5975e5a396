// Versions, edits made on a version (BASE and DEVICE) and the history, on
// both databases: every case runs once on SQLite and once on a PostgreSQL
// cluster of its own (skipped when this machine cannot run one). Requests go
// through the protocol logic without sockets.
#include "PostgresCluster.h"
#include "common/Clock.h"
#include "common/JsonText.h"
#include "server/AccountKeys.h"
#include "server/Replies.h"
#include "server/SyncDatabase.h"
#include "server/SyncService.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using namespace dw;
using namespace dw::server;
using dw::test::PostgresCluster;

namespace {

// Every case pins the clock to this instant in init(), so the TIME of a history entry can be
// compared with kNow.toSecsSinceEpoch() plus the seconds a case adds with Clock::pin.
const QDateTime kNow(QDate(2021, 3, 10), QTime(12, 0), Qt::UTC);
// The day of kNow with two-digit fields. SET_DAY carries the text under this member name, and the
// history answer echoes it as DAY even when the request used one-digit fields.
const char* const kDay = "10.03.2021";

// One database with a service over it and an account.
struct Fixture
{
    // Members are initialised in declaration order, so db exists before the service is built over
    // *db, and key exists before its KeyHash creates the account.
    std::unique_ptr<SyncDatabase> db;
    std::unique_ptr<SyncService> service;
    // The plain account key sent in every request; only its KeyHash reaches the database through
    // createAccount.
    QString key;
    // The id from createAccount, used to read the database directly and check what the service
    // stored; upgradeNumbersExistingVersions overwrites it together with key.
    qint64 account = 0;

    explicit Fixture(const DatabaseSettings& settings)
        : db(std::make_unique<SyncDatabase>(settings)), service(std::make_unique<SyncService>(*db)),
          key(NewAccountKey()), account(db->createAccount(KeyHash(key)))
    {
    }

    // Overwrites KEY, so the request builders below leave it empty. The request goes to handle as
    // compact ASCII JSON, and the Outcome carries the replies, any push and any refusal.
    Outcome send(Json request)
    {
        request["KEY"] = toStd(key);
        return service->handle(CompactAsciiJson(request));
    }
    // The one answer to a request.
    Json ask(const Json& request)
    {
        // Gives an empty object unless there is exactly one reply, so Num then yields -1 and Str
        // an empty string, and the caller's comparison fails instead of reading a missing reply.
        const Outcome outcome = send(request);
        if (outcome.replies.size() != 1)
            return Json::object();
        return ParseJson(outcome.replies.constFirst());
    }
};

// An update of a day, the note or the template, in the planner's layout.
Json Update(const QString& member, const QString& html, const QByteArray& base = {},
            const QByteArray& device = {}, qint64 timestamp = 1000)
{
    // day gives SET_DAY with the text under kDay plus a timestamp; note gives SET_NOTE under
    // "note"; any other member gives SET_TEMPLATE under that member's own name. Example:
    // Update("note", "x") gives {"ACTION":"SET_NOTE","KEY":"","note":"x"}.
    Json request = Json::object();
    const bool day = member == QLatin1String("day");
    request["ACTION"] = day                               ? "SET_DAY"
                        : member == QLatin1String("note") ? "SET_NOTE"
                                                          : "SET_TEMPLATE";
    request["KEY"] = "";
    // For a template the caller passes "template", so that becomes the text's member name.
    request[day ? std::string(kDay) : toStd(member)] = toStd(html);
    // Only days carry a timestamp, sent as a decimal string; the default 1000 matches the versions
    // the cases store first.
    if (day)
        request["timestamp"] = std::to_string(timestamp);
    // Raw JSON, so that numbers, strings and garbage can all be sent.
    if (!base.isEmpty())
        request["BASE"] = ParseJson(base);
    // DEVICE is raw JSON as well: R"("dev-a")" sends a string, while "7" sends a number.
    if (!device.isEmpty())
        request["DEVICE"] = ParseJson(device);
    return request;
}

// where is "DAY" or "MEMBER" and value is the date or the text's name; DEVICE is added only when
// one is given, so the default asks anonymously.
Json HistoryRequest(const char* action, const char* where, const QString& value,
                    const QString& device = {})
{
    Json request = Json::object();
    request["ACTION"] = action;
    request["KEY"] = "";
    request[where] = toStd(value);
    if (!device.isEmpty())
        request["DEVICE"] = toStd(device);
    return request;
}

// Gives an empty string both when the member is missing and when it is not a string, so a wrong
// type shows up as a mismatch with the expected text.
QString Str(const Json& message, const char* name)
{
    const auto it = message.find(name);
    return it != message.end() && it->is_string() ? QString::fromStdString(it->get<std::string>())
                                                  : QString();
}

// Gives -1 when the member is missing or not an integer; no case expects -1, so either fails the
// comparison.
qint64 Num(const Json& message, const char* name)
{
    const auto it = message.find(name);
    return it != message.end() && it->is_number_integer() ? it->get<qint64>() : -1;
}

// The member of the request and of the answers that holds the text.
const char* TextMember(const QString& member)
{
    // Answers and pushes carry the text under the same member as the request, so this name is used
    // to read them back.
    return member == QLatin1String("day")    ? kDay
           : member == QLatin1String("note") ? "note"
                                             : "template";
}

TextKind KindOf(const QString& member)
{
    // Used to read the database directly; any member other than day or note maps to Template, just
    // as Update sends SET_TEMPLATE for it.
    return member == QLatin1String("day")    ? TextKind::Day
           : member == QLatin1String("note") ? TextKind::Note
                                             : TextKind::Template;
}

} // namespace

// Each case runs through its data rows, one set for SQLite and one for PostgreSQL; rows are
// skipped through FIXTURE_OR_SKIP when the cluster did not start.
class TestServerVersions : public QObject
{
    Q_OBJECT

private slots:
    // Starts the cluster once for all cases; if it fails, only a warning is logged and the
    // PostgreSQL rows skip later with the same reason.
    void initTestCase();
    // Runs before every row, so a case that moves the clock (historyEntriesTellWhoAndWhat) leaves
    // no trace on the next one.
    void init() { Clock::pin(kNow); }
    void cleanupTestCase() { Clock::reset(); }

    void editOnAVersion_data();
    void editOnAVersion();
    void garbledBaseOrDeviceIsRefused_data();
    void garbledBaseOrDeviceIsRefused();
    // Cases with no other columns use only the postgres column that backends() adds.
    void historyHoldsTheNewestFifty_data() { backends(); }
    void historyHoldsTheNewestFifty();
    void historyStaysWithinThePlannersLimit_data();
    void historyStaysWithinThePlannersLimit();
    void historyEntriesTellWhoAndWhat_data() { backends(); }
    void historyEntriesTellWhoAndWhat();
    void historyIsNeverAnotherAccounts_data() { backends(); }
    void historyIsNeverAnotherAccounts();
    void keptTextIsStoredOnce_data() { backends(); }
    void keptTextIsStoredOnce();
    void badHistoryRequestsAreRefused_data();
    void badHistoryRequestsAreRefused();
    void upgradeNumbersExistingVersions_data() { backends(); }
    void upgradeNumbersExistingVersions();

private:
    // Adds the one postgres column with a "sqlite" row and a "postgresql" row.
    void backends();
    // Adds the rows of a case table once per database; the table's first
    // column is "postgres".
    template <typename AddRows> void onBothDatabases(AddRows addRows);
    // Needs a current row with a bool column "postgres", since it QFETCHes it; gives nullopt to
    // make the caller skip.
    std::optional<DatabaseSettings> settingsOrSkip();

    // Holds every SQLite file of the run, including the one that upgradeNumbersExistingVersions
    // builds.
    QTemporaryDir m_dir;
    PostgresCluster m_postgres;
    bool m_postgresUp = false;
    QString m_postgresWhy;
    // Numbers the SQLite files so that every row opens a new, empty database.
    int m_databases = 0;
};

void TestServerVersions::initTestCase()
{
    // Without a usable temporary directory no SQLite row could run, so the whole test fails here.
    QVERIFY(m_dir.isValid());
    m_postgresUp = m_postgres.start(&m_postgresWhy);
    if (!m_postgresUp)
        qWarning("PostgreSQL cases will be skipped: %s", qPrintable(m_postgresWhy));
}

void TestServerVersions::backends()
{
    // The name must match the QFETCH in settingsOrSkip and in upgradeNumbersExistingVersions.
    QTest::addColumn<bool>("postgres");
    QTest::newRow("sqlite") << false;
    QTest::newRow("postgresql") << true;
}

template <typename AddRows> void TestServerVersions::onBothDatabases(AddRows addRows)
{
    // SQLite rows come first; the prefix keeps row names unique, because each case table uses the
    // same names for both databases.
    for (const bool postgres : {false, true})
        addRows(postgres, postgres ? "postgresql: " : "sqlite: ");
}

// A database of the case's kind; every case gets its own SQLite file, and
// its own account in the one PostgreSQL database.
std::optional<DatabaseSettings> TestServerVersions::settingsOrSkip()
{
    QFETCH(bool, postgres);
    if (postgres)
        return m_postgresUp ? std::optional(m_postgres.settings()) : std::nullopt;
    DatabaseSettings sqlite;
    // Pre-increment, so the first file is sync-1.sqlite and no two rows share a file.
    sqlite.sqliteFile = m_dir.filePath(QStringLiteral("sync-%1.sqlite").arg(++m_databases));
    return sqlite;
}

// Declares settings_ and f in the calling scope, so it can appear only once per test function;
// QSKIP returns from that function before any Fixture is built.
#define FIXTURE_OR_SKIP(f)                                                                         \
    const auto settings_ = settingsOrSkip();                                                       \
    if (!settings_)                                                                                \
        QSKIP(qPrintable(m_postgresWhy));                                                          \
    Fixture f(*settings_);

void TestServerVersions::editOnAVersion_data()
{
    QTest::addColumn<bool>("postgres");
    QTest::addColumn<QString>("member");  // day, note or template
    QTest::addColumn<bool>("stored");     // versions 1 (dev-a), 2 and 3 (dev-b) exist
    QTest::addColumn<QString>("html");    // of the edit
    QTest::addColumn<QByteArray>("base"); // raw JSON; empty: none
    QTest::addColumn<QByteArray>("device");
    QTest::addColumn<qint64>("timestamp");
    QTest::addColumn<bool>("accepted");
    // The expected VERSION of the answer. It is also the newest stored version afterwards and the
    // number of history entries.
    QTest::addColumn<qint64>("version"); // in the answer
    QTest::addColumn<QString>("newest"); // stored afterwards ("" with version 0: nothing)

    onBothDatabases([](bool postgres, const QString& prefix) {
        const auto row = [&](const char* name, const char* member, bool stored, const char* html,
                             const char* base, const char* device, qint64 timestamp, bool accepted,
                             qint64 version, const char* newest) {
            QTest::newRow(qPrintable(prefix + QLatin1String(name)))
                << postgres << QString::fromLatin1(member) << stored << QString::fromLatin1(html)
                << QByteArray(base) << QByteArray(device) << timestamp << accepted << version
                << QString::fromLatin1(newest);
        };
        // Equal to the newest: accepted unchanged, whatever the base.
        row("equal text, stale base", "day", true, "three", "1", R"("dev-a")", 1000, true, 3,
            "three");
        // The base equals the newest version 3, so even a timestamp of 1, older than the stored
        // 1000, is accepted as version 4: with a base, the timestamp does not decide.
        row("base is the newest", "day", true, "new", R"("3")", R"("dev-a")", 1, true, 4, "new");
        // The base is a JSON number rather than a string and is read the same way.
        row("base as a JSON number", "note", true, "new", "3", R"("dev-a")", 1000, true, 4, "new");
        // Whatever the clocks say.
        row("stale base, another device since", "day", true, "new", R"("1")", R"("dev-a")", 99999,
            false, 3, "three");
        // Version 3 came from dev-b after dev-a's base 1, so the note is refused just like the
        // day.
        row("stale base, another device since, note", "note", true, "new", R"("1")", R"("dev-a")",
            1000, false, 3, "three");
        // Version 3 came from dev-b, so dev-a's base 2 is stale for the template as well.
        row("stale base, another device since, template", "template", true, "new", R"("2")",
            R"("dev-a")", 1000, false, 3, "three");
        // Versions 2 and 3 both came from dev-b, the sender itself, so its stale base 1 still
        // gives version 4.
        row("stale base, only own device since", "day", true, "new", R"("1")", R"("dev-b")", 1,
            true, 4, "new");
        // Without a device nothing after base 2 can be the sender's own, so version 3 makes the
        // edit outdated.
        row("stale base without a device", "day", true, "new", R"("2")", "", 99999, false, 3,
            "three");
        // The newest is 3, so a base of 4 is refused even from dev-b, which wrote versions 2 and
        // 3.
        row("forged base above the newest", "day", true, "new", R"("4")", R"("dev-b")", 99999,
            false, 3, "three");
        // Nothing stored, nothing to lose: a base from before the server's
        // data was lost or restored must not empty the planner's text.
        row("base above 0 on nothing stored", "day", false, "new", R"("1")", R"("dev-b")", 1000,
            true, 1, "new");
        // A base of 0 on nothing stored behaves like the base 1 above it and starts at version 1.
        row("base 0 on nothing stored", "template", false, "new", R"("0")", R"("dev-b")", 1000,
            true, 1, "new");
        // Without a base the old rules hold: the day's timestamp decides ...
        row("no base, older day", "day", true, "new", "", R"("dev-a")", 999, false, 3, "three");
        // 1001 is newer than the stored timestamp 1000, so the day is accepted without a base or a
        // device.
        row("no base, newer day", "day", true, "new", "", "", 1001, true, 4, "new");
        // ... and the last note or template to arrive wins.
        row("no base, note", "note", true, "new", "", "", 1, true, 4, "new");
    });
}

// Checks three things in turn: the single answer, the push, and the database read directly.
void TestServerVersions::editOnAVersion()
{
    QFETCH(QString, member);
    QFETCH(bool, stored);
    QFETCH(QString, html);
    QFETCH(QByteArray, base);
    QFETCH(QByteArray, device);
    QFETCH(qint64, timestamp);
    QFETCH(bool, accepted);
    QFETCH(qint64, version);
    QFETCH(QString, newest);
    FIXTURE_OR_SKIP(f);

    const char* text = TextMember(member);
    // Seeding sends bases 0, 1 and 2, each equal to the newest at that moment, so versions 1
    // (dev-a, "one"), 2 and 3 (dev-b, "two", "three") are stored, all with timestamp 1000.
    if (stored) {
        const char* devices[] = {R"("dev-a")", R"("dev-b")", R"("dev-b")"};
        const char* texts[] = {"one", "two", "three"};
        for (int i = 0; i < 3; ++i) {
            const Json ack = f.ask(Update(member, QString::fromLatin1(texts[i]),
                                          QByteArray::number(i), devices[i], 1000));
            QCOMPARE(Num(ack, "VERSION"), qint64(i + 1));
        }
    }

    // Sent through send rather than ask, so the push and the reply count can be checked.
    const Outcome outcome = f.send(Update(member, html, base, device, timestamp));
    QCOMPARE(outcome.replies.size(), 1);
    const Json answer = ParseJson(outcome.replies.constFirst());
    // The answer carries VERSION whether or not the edit is taken; a refused edit answers with the
    // newest, 3.
    QCOMPARE(Num(answer, "VERSION"), version);
    if (accepted) {
        QCOMPARE(Num(answer, "STATUS"), 0);
        QVERIFY2(Str(answer, "ACTION").startsWith(QLatin1String("RES_SET_")),
                 outcome.replies.constFirst().constData());
        // Only a new version is pushed, with its number.
        QCOMPARE(!outcome.push.isEmpty(), version > (stored ? 3 : 0));
        if (!outcome.push.isEmpty()) {
            const Json push = ParseJson(outcome.push);
            QCOMPARE(Str(push, text), html);
            QCOMPARE(Num(push, "VERSION"), version);
        }
    } else {
        // The answer of an outdated edit: the newest text with its version.
        QCOMPARE(Num(answer, "STATUS"), 5);
        QCOMPARE(Str(answer, "ACTION"),
                 member == QLatin1String("day")    ? QStringLiteral("UPDATE_DAY")
                 : member == QLatin1String("note") ? QStringLiteral("UPDATE_NOTE")
                                                   : QStringLiteral("UPDATE_TEMPLATE"));
        QCOMPARE(Str(answer, text), newest);
        QVERIFY(outcome.push.isEmpty());
    }
    // With nothing stored, latest is empty and compares as an empty string and version 0, which
    // matches the rows that expect "" with 0.
    const auto latest = f.db->latest(f.account, KindOf(member), QDate(2021, 3, 10));
    QCOMPARE(latest ? latest->html : QString(), newest);
    QCOMPARE(latest ? latest->version : qint64(0), version);
    // Each new version adds one history entry and a refusal adds none, so a refused row still
    // counts 3.
    QCOMPARE(f.db->history(f.account, KindOf(member), QDate(2021, 3, 10)).size(), int(version));
}

void TestServerVersions::garbledBaseOrDeviceIsRefused_data()
{
    QTest::addColumn<bool>("postgres");
    QTest::addColumn<QByteArray>("base");
    QTest::addColumn<QByteArray>("device");

    onBothDatabases([](bool postgres, const QString& prefix) {
        const auto row = [&](const char* name, const char* base, const char* device) {
            QTest::newRow(qPrintable(prefix + QLatin1String(name)))
                << postgres << QByteArray(base) << QByteArray(device);
        };
        row("base with a sign", R"("-1")", R"("dev")");
        row("base with a plus", R"("+1")", R"("dev")");
        row("base of letters", R"("1a")", R"("dev")");
        row("empty base", R"("")", R"("dev")");
        row("negative base", "-1", R"("dev")");
        row("fractional base", "1.5", R"("dev")");
        // 2^53 is one above 9007199254740991, the base that the end of the test function accepts;
        // it is sent both as a number and as text.
        row("base of 2^53", "9007199254740992", R"("dev")");
        row("base text of 2^53", R"("9007199254740992")", R"("dev")");
        row("base is true", "true", R"("dev")");
        row("empty device", R"("0")", R"("")");
        row("device with a space", R"("0")", R"("dev a")");
        // A JSON escape for a character outside 7-bit ASCII.
        row("device not 7-bit", R"("0")", R"("\u0434")");
        // 65 characters, one more than the 64-character device that the end of the test function
        // accepts.
        row("device of 65 characters", R"("0")",
            R"("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa")");
        // The device is a JSON number rather than a string.
        row("device is a number", R"("0")", "7");
    });
}

void TestServerVersions::garbledBaseOrDeviceIsRefused()
{
    QFETCH(QByteArray, base);
    QFETCH(QByteArray, device);
    FIXTURE_OR_SKIP(f);

    // Both SET_DAY and SET_NOTE are sent, so both parse the base and the device the same strict
    // way.
    for (const QString& member : {QStringLiteral("day"), QStringLiteral("note")}) {
        const Outcome outcome = f.send(Update(member, QStringLiteral("x"), base, device));
        // A refusal carries status 1 and a reply whose ACTION is STATUS. Nothing is pushed or
        // stored for the text.
        QVERIFY(outcome.refusal);
        QCOMPARE(outcome.refusal->status, 1);
        QCOMPARE(Str(ParseJson(outcome.replies.value(0)), "ACTION"), QStringLiteral("STATUS"));
        QVERIFY(outcome.push.isEmpty());
        QVERIFY(!f.db->latest(f.account, KindOf(member), QDate(2021, 3, 10)));
    }
    // The longest device and the largest base are read: the edit is taken,
    // as nothing was stored.
    const QByteArray longest = '"' + QByteArray(64, 'a') + '"';
    // A base far above 0 is taken because nothing is stored, as in the row "base above 0 on
    // nothing stored" of editOnAVersion.
    QCOMPARE(
        Num(f.ask(Update(QStringLiteral("day"), QStringLiteral("x"), "9007199254740991", longest)),
            "STATUS"),
        0);
}

void TestServerVersions::historyHoldsTheNewestFifty()
{
    FIXTURE_OR_SKIP(f);
    // Writes 53 versions straight to the database; the answer below shows they are numbered 1 to
    // 53.
    for (int i = 1; i <= 53; ++i)
        f.db->write(f.account, TextKind::Day, QDate(2021, 3, 10), QStringLiteral("v%1").arg(i), i);
    // A kept text goes into the history with VERSION 0, not as a new version; it is received after
    // all 53.
    f.db->keep(f.account, TextKind::Day, QDate(2021, 3, 10),
               Edit{QStringLiteral("kept"), 1, std::nullopt, {}});

    // Asked with one-digit day and month fields; the answer gives the date back in two-digit form.
    const Json answer = f.ask(HistoryRequest("GET_HISTORY", "DAY", QStringLiteral("10.3.2021")));
    QCOMPARE(Str(answer, "ACTION"), QStringLiteral("RES_GET_HISTORY"));
    QCOMPARE(Num(answer, "STATUS"), 0);
    QCOMPARE(Str(answer, "DAY"), QStringLiteral("10.03.2021"));
    const Json& items = answer.at("ITEM");
    // 50 items: the kept text plus versions 53 down to 5, so versions 1 to 4 are left out.
    QCOMPARE(int(items.size()), 50);
    // Newest first by receipt: the kept text came last.
    QCOMPARE(Str(items.at(0), "html"), QStringLiteral("kept"));
    QCOMPARE(Num(items.at(0), "VERSION"), 0);
    // Item i holds version 54 - i: item 1 holds 53 and item 49 holds 5.
    for (int i = 1; i < 50; ++i)
        QCOMPARE(Num(items.at(i), "VERSION"), qint64(54 - i));
    // Only 50 are asked for: none of those is left out.
    QCOMPARE(answer.at("COMPLETE").get<bool>(), true);
}

void TestServerVersions::historyStaysWithinThePlannersLimit_data()
{
    QTest::addColumn<bool>("postgres");
    QTest::addColumn<QString>("letter");
    QTest::addColumn<int>("repeat");
    QTest::addColumn<int>("versions");
    QTest::addColumn<int>("expected");
    QTest::addColumn<bool>("complete");

    onBothDatabases([](bool postgres, const QString& prefix) {
        // 9 MiB + 64 KiB hold nine texts of a million 7-bit characters ...
        QTest::newRow(qPrintable(prefix + QLatin1String("ascii, cut")))
            << postgres << QStringLiteral("a") << 1000000 << 12 << 9 << false;
        // ... and seven of 200,000 Cyrillic letters, each six bytes as \uXXXX.
        QTest::newRow(qPrintable(prefix + QLatin1String("cyrillic, cut")))
            << postgres << QStringLiteral("ж") << 200000 << 9 << 7 << false;
        // Nine texts fit within the limit, so all of them come back and COMPLETE is true.
        QTest::newRow(qPrintable(prefix + QLatin1String("under the limit")))
            << postgres << QStringLiteral("a") << 1000000 << 9 << 9 << true;
    });
}

void TestServerVersions::historyStaysWithinThePlannersLimit()
{
    QFETCH(QString, letter);
    QFETCH(int, repeat);
    QFETCH(int, versions);
    QFETCH(int, expected);
    QFETCH(bool, complete);
    FIXTURE_OR_SKIP(f);

    // Each text is prefixed with its index, so no two texts are equal.
    const QString body = letter.repeated(repeat);
    // Notes are written with an empty date.
    for (int i = 0; i < versions; ++i)
        f.db->write(f.account, TextKind::Note, {}, QString::number(i) + body, i);

    const Outcome outcome = f.send(HistoryRequest("GET_HISTORY", "MEMBER", QStringLiteral("note")));
    QCOMPARE(outcome.replies.size(), 1);
    // The answer's whole byte size must stay within kMaxAnswerBytes; the items that don't fit are
    // dropped and COMPLETE turns false.
    QVERIFY(outcome.replies.constFirst().size() <= kMaxAnswerBytes);
    const Json answer = ParseJson(outcome.replies.constFirst());
    QCOMPARE(Str(answer, "MEMBER"), QStringLiteral("note"));
    QCOMPARE(int(answer.at("ITEM").size()), expected);
    QCOMPARE(answer.at("COMPLETE").get<bool>(), complete);
    // The newest are the ones taken.
    QCOMPARE(Num(answer.at("ITEM").at(0), "VERSION"), qint64(versions));
    // SIZE is the text's UTF-8 byte count, not its size in the answer. For "ascii, cut" that is
    // "11" plus a million bytes, 1000002. For "cyrillic, cut" it is "8" plus 200000 two-byte
    // letters, 400001.
    QCOMPARE(Num(answer.at("ITEM").at(0), "SIZE"),
             qint64((QString::number(versions - 1) + body).toUtf8().size()));
}

void TestServerVersions::historyEntriesTellWhoAndWhat()
{
    FIXTURE_OR_SKIP(f);
    // A 32-character device id for the asker; ownJson is the same id as a JSON string.
    const QString own = QStringLiteral("0123456789abcdef0123456789abcdef");
    const QByteArray ownJson = '"' + own.toLatin1() + '"';
    // Base 0 on nothing stored gives version 1 from the asker's own device, received at kNow.
    QCOMPARE(Num(f.ask(Update(QStringLiteral("template"), QStringLiteral("mine"), "0", ownJson)),
                 "VERSION"),
             1);
    // Sixty seconds later; base 1 equals the newest, so another device stores version 2.
    Clock::pin(kNow.addSecs(60));
    QCOMPARE(
        Num(f.ask(Update(QStringLiteral("template"), QStringLiteral("Ёлка"), "1", R"("other")")),
            "VERSION"),
        2);
    Clock::pin(kNow.addSecs(120));
    // ADD_HISTORY keeps a text from the asker's own device, received at kNow plus 120 seconds.
    Json kept = HistoryRequest("ADD_HISTORY", "MEMBER", QStringLiteral("template"), own);
    kept["html"] = "refused";
    kept["timestamp"] = "1615370400";
    QCOMPARE(Str(f.ask(kept), "ACTION"), QStringLiteral("RES_ADD_HISTORY"));
    // No base and no device: the last template to arrive wins, so this becomes version 3, received
    // at the same second as the kept text.
    f.ask(Update(QStringLiteral("template"), QStringLiteral("old client"))); // no device

    struct Expected
    {
        qint64 version;
        qint64 time;
        qint64 size;
        bool own;
        bool kept;
        const char* html;
    };
    const qint64 t = kNow.toSecsSinceEpoch();
    // Newest first by receipt, so version 3 comes before the kept text although both were received
    // at t + 120. SIZE is in UTF-8 bytes: "Ёлка" is four two-byte letters, 8. OWN is true only
    // where the entry's device equals the asker's.
    const Expected expected[] = {
        {3, t + 120, 10, false, false, "old client"},
        {0, t + 120, 7, true, true, "refused"},
        {2, t + 60, 8, false, false, "Ёлка"},
        {1, t, 4, true, false, "mine"},
    };
    const Json answer =
        f.ask(HistoryRequest("GET_HISTORY", "MEMBER", QStringLiteral("template"), own));
    QCOMPARE(int(answer.at("ITEM").size()), 4);
    for (int i = 0; i < 4; ++i) {
        const Json& item = answer.at("ITEM").at(i);
        QCOMPARE(Num(item, "VERSION"), expected[i].version);
        QCOMPARE(Num(item, "TIME"), expected[i].time);
        QCOMPARE(Num(item, "SIZE"), expected[i].size);
        QCOMPARE(item.at("OWN").get<bool>(), expected[i].own);
        QCOMPARE(item.at("KEPT").get<bool>(), expected[i].kept);
        QCOMPARE(Str(item, "html"), QString::fromUtf8(expected[i].html));
    }
    // Without a device of its own nothing is the asker's.
    const Json anonymous =
        f.ask(HistoryRequest("GET_HISTORY", "MEMBER", QStringLiteral("template")));
    // Without a device of its own, the kept text and version 1 are not marked OWN either.
    for (const Json& item : anonymous.at("ITEM"))
        QCOMPARE(item.at("OWN").get<bool>(), false);
    // A text never stored has an empty history.
    const Json none = f.ask(HistoryRequest("GET_HISTORY", "DAY", QStringLiteral("11.03.2021")));
    QCOMPARE(Num(none, "STATUS"), 0);
    QVERIFY(none.at("ITEM").empty());
    QCOMPARE(none.at("COMPLETE").get<bool>(), true);
}

void TestServerVersions::historyIsNeverAnotherAccounts()
{
    FIXTURE_OR_SKIP(f);
    // A second account in the same database; its texts are written directly, bypassing the
    // service.
    const QString otherKey = NewAccountKey();
    const qint64 other = f.db->createAccount(KeyHash(otherKey));
    f.db->write(other, TextKind::Day, QDate(2021, 3, 10), QStringLiteral("secret"), 1);
    f.db->keep(other, TextKind::Note, {}, Edit{QStringLiteral("secret note"), 1, {}, {}});

    // Asked under f's key for the same day and note, both answers are empty and their raw bytes
    // never contain the other account's text.
    for (const auto& [where, value] : {std::pair{"DAY", QStringLiteral("10.03.2021")},
                                       std::pair{"MEMBER", QStringLiteral("note")}}) {
        const Outcome outcome = f.send(HistoryRequest("GET_HISTORY", where, value));
        QVERIFY(!outcome.replies.value(0).contains("secret"));
        QVERIFY(ParseJson(outcome.replies.value(0)).at("ITEM").empty());
    }
    // Nor by the id of its entry.
    const auto entries = f.db->newestEntries(other, TextKind::Day, QDate(2021, 3, 10), 50);
    QCOMPARE(entries.size(), 1);
    QVERIFY(f.db->entryHtml(other, entries.constFirst().id));
    QVERIFY(!f.db->entryHtml(f.account, entries.constFirst().id));
    // A key of no account learns nothing at all.
    Json stranger = HistoryRequest("GET_HISTORY", "DAY", QStringLiteral("10.03.2021"));
    stranger["KEY"] = toStd(NewAccountKey());
    const Outcome refused = f.service->handle(CompactAsciiJson(stranger));
    QVERIFY(refused.refusal);
    QCOMPARE(refused.refusal->status, 3);
    QVERIFY(!refused.replies.value(0).contains("secret"));
}

void TestServerVersions::keptTextIsStoredOnce()
{
    FIXTURE_OR_SKIP(f);
    // Version 1 "accepted" from device a.
    f.ask(Update(QStringLiteral("day"), QStringLiteral("accepted"), "0", R"("a")"));
    // Each call keeps a text for the day from device b, always with the same timestamp.
    const auto keep = [&](const QString& html) {
        Json request =
            HistoryRequest("ADD_HISTORY", "DAY", QStringLiteral("10.03.2021"), QStringLiteral("b"));
        request["html"] = toStd(html);
        request["timestamp"] = "1615370400";
        return f.send(request);
    };
    const QByteArray ack = R"({"ACTION":"RES_ADD_HISTORY","STATUS":0})";
    // Sent again after a lost answer, or already a version: acknowledged, stored once.
    for (const QString& html : {QStringLiteral("refused"), QStringLiteral("refused"),
                                QStringLiteral("accepted"), QString()}) {
        const Outcome outcome = keep(html);
        QCOMPARE(outcome.replies, QList<QByteArray>{ack});
        QVERIFY(outcome.push.isEmpty()); // kept texts reach nobody else
    }

    QStringList history;
    // history() lists oldest first, unlike the GET_HISTORY answer.
    for (const Version& version : f.db->history(f.account, TextKind::Day, QDate(2021, 3, 10)))
        history.append(
            QStringLiteral("%1:%2:%3").arg(version.version).arg(version.html, version.device));
    // The repeated "refused" and the "accepted" equal to version 1 added nothing. The empty text
    // was stored with VERSION 0 and device b.
    QCOMPARE(history, (QStringList{QStringLiteral("1:accepted:a"), QStringLiteral("0:refused:b"),
                                   QStringLiteral("0::b")}));
    // The newest is untouched.
    const auto latest = f.db->latest(f.account, TextKind::Day, QDate(2021, 3, 10));
    // Keeping texts never changes the newest, which is still version 1.
    QCOMPARE(latest->html, QStringLiteral("accepted"));
    QCOMPARE(latest->version, 1);
}

void TestServerVersions::badHistoryRequestsAreRefused_data()
{
    QTest::addColumn<bool>("postgres");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");

    onBothDatabases([](bool postgres, const QString& prefix) {
        const auto row = [&](const char* name, const char* request, int status) {
            QTest::newRow(qPrintable(prefix + QLatin1String(name)))
                << postgres << QByteArray(request) << status;
        };
        row("GET: day and member", R"({"ACTION":"GET_HISTORY","DAY":"10.03.2021","MEMBER":"note"})",
            1);
        row("GET: neither", R"({"ACTION":"GET_HISTORY"})", 1);
        row("GET: not a date", R"({"ACTION":"GET_HISTORY","DAY":"2021-03-10"})", 1);
        row("GET: unknown member", R"({"ACTION":"GET_HISTORY","MEMBER":"days"})", 1);
        row("GET: member not a string", R"({"ACTION":"GET_HISTORY","MEMBER":1})", 1);
        // A device containing a slash.
        row("GET: garbled device", R"({"ACTION":"GET_HISTORY","MEMBER":"note","DEVICE":"a/b"})", 1);
        row("ADD: no html", R"({"ACTION":"ADD_HISTORY","MEMBER":"note"})", 1);
        row("ADD: html not a string", R"({"ACTION":"ADD_HISTORY","MEMBER":"note","html":1})", 1);
        row("ADD: day and member",
            R"({"ACTION":"ADD_HISTORY","DAY":"10.03.2021","MEMBER":"note","html":"x"})", 1);
        row("ADD: garbled timestamp",
            R"({"ACTION":"ADD_HISTORY","MEMBER":"note","html":"x","timestamp":"-5"})", 1);
        row("ADD: garbled device",
            R"({"ACTION":"ADD_HISTORY","MEMBER":"note","html":"x","DEVICE":""})", 1);
        // ADD_HISTORY takes no base, so a BASE member refuses the request.
        row("ADD: with a base", R"({"ACTION":"ADD_HISTORY","MEMBER":"note","html":"x","BASE":"1"})",
            1);
    });
}

void TestServerVersions::badHistoryRequestsAreRefused()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    FIXTURE_OR_SKIP(f);

    // The raw request goes through send, which only fills in KEY.
    const Outcome outcome = f.send(ParseJson(request));
    QVERIFY(outcome.refusal);
    QCOMPARE(outcome.refusal->status, status);
    QCOMPARE(outcome.replies.size(), 1);
    QCOMPARE(Str(ParseJson(outcome.replies.constFirst()), "ACTION"), QStringLiteral("STATUS"));
    // Nothing may be stored for the note after a refusal.
    QVERIFY(f.db->history(f.account, TextKind::Note).isEmpty());
}

void TestServerVersions::upgradeNumbersExistingVersions()
{
    QFETCH(bool, postgres);
    // This case builds its own database instead of using settingsOrSkip, so it checks the cluster
    // itself.
    if (postgres && !m_postgresUp)
        QSKIP(qPrintable(m_postgresWhy));

    // A database as the previous server left it, made with its statements.
    DatabaseSettings settings;
    QSqlDatabase raw;
    const QString rawName = QStringLiteral("old-schema");
    // On PostgreSQL a separate database, old_schema, is created first, so that the cluster's
    // shared database keeps its current schema.
    if (postgres) {
        settings = m_postgres.settings();
        {
            // Created in an inner block so the admin handle is destroyed before removeDatabase
            // runs; Qt warns if a connection is removed while still in use.
            QSqlDatabase admin =
                QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("admin"));
            admin.setHostName(settings.host);
            admin.setPort(settings.port);
            admin.setDatabaseName(settings.name);
            admin.setUserName(settings.user);
            QVERIFY2(admin.open(), qPrintable(admin.lastError().text()));
            QSqlQuery create(admin);
            QVERIFY2(create.exec(QStringLiteral("CREATE DATABASE old_schema")),
                     qPrintable(create.lastError().text()));
        }
        QSqlDatabase::removeDatabase(QStringLiteral("admin"));
        // From here on the settings point at old_schema, the database the upgraded server will
        // open.
        settings.name = QStringLiteral("old_schema");
        raw = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), rawName);
        raw.setHostName(settings.host);
        raw.setPort(settings.port);
        raw.setDatabaseName(settings.name);
        raw.setUserName(settings.user);
    } else {
        // A fixed file name, apart from the numbered sync files of the other rows.
        settings.sqliteFile = m_dir.filePath(QStringLiteral("old-schema.sqlite"));
        raw = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), rawName);
        raw.setDatabaseName(settings.sqliteFile);
    }
    QVERIFY2(raw.open(), qPrintable(raw.lastError().text()));
    // Auto-numbered ids on each engine: BIGSERIAL on PostgreSQL, and an INTEGER PRIMARY KEY
    // (rowid) on SQLite.
    const QString id =
        postgres ? QStringLiteral("BIGSERIAL PRIMARY KEY") : QStringLiteral("INTEGER PRIMARY KEY");
    // The old layout has no version number or device column in versions, and meta records schema
    // 1.
    const QStringList oldSchema = {
        QStringLiteral("CREATE TABLE meta (name TEXT PRIMARY KEY, value TEXT NOT NULL)"),
        QStringLiteral("CREATE TABLE accounts (id %1, key_hash TEXT NOT NULL UNIQUE, created_at "
                       "BIGINT NOT NULL)")
            .arg(id),
        QStringLiteral("CREATE TABLE versions (id %1, account_id BIGINT NOT NULL REFERENCES "
                       "accounts(id), kind INTEGER NOT NULL, day_key TEXT NOT NULL, html TEXT "
                       "NOT NULL, timestamp BIGINT NOT NULL, received_at BIGINT NOT NULL)")
            .arg(id),
        QStringLiteral("CREATE INDEX versions_by_text ON versions (account_id, kind, day_key, "
                       "id)"),
        QStringLiteral("CREATE TABLE latest (account_id BIGINT NOT NULL REFERENCES accounts(id), "
                       "kind INTEGER NOT NULL, day_key TEXT NOT NULL, html TEXT NOT NULL, "
                       "timestamp BIGINT NOT NULL, PRIMARY KEY (account_id, kind, day_key))"),
        QStringLiteral("INSERT INTO meta (name, value) VALUES ('schema', '1')"),
    };
    const QString key = NewAccountKey();
    // In new tables the ids start at 1, so the test account gets id 1 and 'other' id 2; the
    // version rows and the check of account 2 rely on this.
    QStringList data = {
        QStringLiteral("INSERT INTO accounts (key_hash, created_at) VALUES ('%1', 1)")
            .arg(QString::fromLatin1(KeyHash(key))),
        QStringLiteral("INSERT INTO accounts (key_hash, created_at) VALUES ('other', 1)"),
    };
    // Two texts of one account and one of another, their versions interleaved.
    const struct
    {
        int account;
        int kind;
        const char* day;
        const char* html;
    } versions[] = {
        {1, 0, "2021-03-10", "d1"}, {1, 1, "", "n1"}, {2, 0, "2021-03-10", "x1"},
        {1, 0, "2021-03-10", "d2"}, {1, 1, "", "n2"}, {1, 0, "2021-03-10", "d3"},
    };
    for (const auto& v : versions)
        data.append(QStringLiteral("INSERT INTO versions (account_id, kind, day_key, html, "
                                   "timestamp, received_at) VALUES (%1, %2, '%3', '%4', 5, 6)")
                        .arg(v.account)
                        .arg(v.kind)
                        .arg(QLatin1String(v.day), QLatin1String(v.html)));
    // The latest rows match the newest text of each: d3, n2 and x1.
    data.append(QStringLiteral("INSERT INTO latest VALUES (1, 0, '2021-03-10', 'd3', 5), (1, 1, "
                               "'', 'n2', 5), (2, 0, '2021-03-10', 'x1', 5)"));
    // Each statement runs on its own, and a failure reports the SQL together with the error.
    for (const QString& sql : oldSchema + data) {
        QSqlQuery query(raw);
        QVERIFY2(query.exec(sql), qPrintable(sql + QLatin1Char(' ') + query.lastError().text()));
    }
    // The raw connection is closed, its handle cleared and then removed, so it is no longer in use
    // when SyncDatabase opens the same database.
    raw.close();
    raw = QSqlDatabase();
    QSqlDatabase::removeDatabase(rawName);

    // Opening a SyncDatabase on the old database upgrades it; the Fixture also creates a fresh
    // account, which is replaced below.
    Fixture upgraded(settings);
    const auto account = upgraded.db->findAccount(KeyHash(key));
    QVERIFY(account);
    QStringList numbered;
    for (const Version& v : upgraded.db->history(*account, TextKind::Day, QDate(2021, 3, 10)))
        numbered.append(v.html + QLatin1Char('=') + QString::number(v.version));
    for (const Version& v : upgraded.db->history(*account, TextKind::Note))
        numbered.append(v.html + QLatin1Char('=') + QString::number(v.version));
    // Numbers follow insertion order and restart at 1 for each text: d1 to d3 become 1 to 3, and
    // n1 and n2 become 1 and 2.
    QCOMPARE(numbered,
             (QStringList{QStringLiteral("d1=1"), QStringLiteral("d2=2"), QStringLiteral("d3=3"),
                          QStringLiteral("n1=1"), QStringLiteral("n2=2")}));
    QCOMPARE(upgraded.db->latest(*account, TextKind::Day, QDate(2021, 3, 10))->version, 3);
    QCOMPARE(upgraded.db->latest(*account, TextKind::Note)->version, 2);
    // Account 2's only version is numbered 1 on its own, though it was inserted between the rows
    // of account 1.
    QCOMPARE(upgraded.db->latest(2, TextKind::Day, QDate(2021, 3, 10))->version, 1);
    // The numbers go on from there, and an edit on the newest is accepted.
    upgraded.key = key;
    upgraded.account = *account;
    // Base 3 equals the newest, d3, so the edit becomes version 4.
    const Json ack =
        upgraded.ask(Update(QStringLiteral("day"), QStringLiteral("d4"), "3", R"("dev")"));
    QCOMPARE(Num(ack, "VERSION"), 4);
    // Opened again, it is not upgraded twice.
    upgraded.service.reset();
    upgraded.db.reset();
    // Opened again on the same settings, the day's newest entry still carries version 4.
    SyncDatabase again(settings);
    QCOMPARE(again.history(*account, TextKind::Day, QDate(2021, 3, 10)).constLast().version, 4);
}

// Runs without a GUI application object; the moc include is needed because the Q_OBJECT class is
// declared in this .cpp file.
QTEST_GUILESS_MAIN(TestServerVersions)
#include "TestServerVersions.moc"
