// Several deskweek-sync processes on one PostgreSQL database, as behind a
// load balancer: a change made through one instance reaches the account's
// clients on the others and nobody else, an instance killed during a burst
// loses no acknowledged write, and its clients go on through another.
#include "PostgresCluster.h"
#include "ServerTestSupport.h"
#include "SyncProcess.h"
#include "common/DwError.h"
#include "common/JsonText.h"
#include "server/AccountKeys.h"
#include "server/SyncDatabase.h"
#include "sync/WireRequests.h"

#include <QElapsedTimer>
#include <QHash>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <QWebSocket>
#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

using namespace dw;
using namespace dw::test;
namespace wire = dw::wire;

namespace {

constexpr qint64 kTimestamp = 1615370400; // 10.03.2021 10:00 UTC
const QDate kDay(2021, 3, 10);

// 32 hex digits, as the planner's device ids.
QString DeviceId(int n)
{
    return QStringLiteral("%1").arg(n, 32, 16, QLatin1Char('0'));
}

// The push other connections of the account get for a stored day.
QByteArray DayPush(const QDate& day, const QString& html, qint64 version)
{
    Json push = Json::object();
    push["ACTION"] = "UPDATE_DAY";
    push[toStd(day.toString(QStringLiteral("dd.MM.yyyy")))] = toStd(html);
    push["VERSION"] = version;
    return CompactAsciiJson(push);
}

QByteArray NotePush(const QString& html, qint64 version)
{
    Json push = Json::object();
    push["ACTION"] = "UPDATE_NOTE";
    push["note"] = toStd(html);
    push["VERSION"] = version;
    return CompactAsciiJson(push);
}

QByteArray Acknowledgement(const char* action, qint64 version)
{
    return QByteArrayLiteral("{\"ACTION\":\"") + action +
           "\",\"STATUS\":0,\"VERSION\":" + QByteArray::number(version) + '}';
}

// Joins the connection to the account as the planner does after its
// handshake; "" when the week came back, else what did.
QByteArray Join(TestClient& client, const QString& key)
{
    if (!client.waitOpen())
        return "no connection: " + client.socket().errorString().toUtf8();
    const QByteArray answer =
        client.ask(wire::BuildQueryRequest(wire::action::GetCurrentWeek, key));
    return answer.startsWith(R"({"ACTION":"RES_GET_DAYS_RANGE","STATUS":0,)") ? QByteArray()
                                                                              : answer;
}

// Takes the client's messages until one equals `expected`; false when the
// client falls silent first.
bool SkipTo(TestClient& client, const QByteArray& expected)
{
    for (QByteArray message = client.next(); !message.isEmpty(); message = client.next()) {
        if (message == expected)
            return true;
    }
    return false;
}

// One planner connection that edits days as fast as the server acknowledges:
// each SET_DAY goes out when the one before it is acknowledged, made on the
// version that acknowledgement named, as the planner's pending edits are.
class BurstWriter
{
public:
    struct Write
    {
        QDate day;
        QString html;
        qint64 base = 0;
        qint64 version = 0; // from the acknowledgement
    };

    BurstWriter(quint16 port, const QString& key, int number)
        : m_key(key), m_device(DeviceId(number)), m_number(number)
    {
        QObject::connect(&m_socket, &QWebSocket::textMessageReceived, &m_socket,
                         [this](const QString& text) { take(text.toUtf8()); });
        m_socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(port)));
    }

    bool open() const { return m_socket.state() == QAbstractSocket::ConnectedState; }
    void start() { sendNext(); }

    const QString& key() const { return m_key; }
    const QString& device() const { return m_device; }
    const std::vector<Write>& acknowledged() const { return m_acknowledged; }
    // The edit sent last and not acknowledged, if any.
    const std::optional<Write>& unanswered() const { return m_unanswered; }
    // Answers other than an acknowledgement, which stop the writer.
    const QList<QByteArray>& refusals() const { return m_refusals; }
    // The version the server named last for a day; 0 when none.
    qint64 knownVersion(const QDate& day) const { return m_versions.value(day); }

private:
    void sendNext()
    {
        Write write;
        // A week of days of its own, so that writers never make each other's
        // edits outdated.
        write.day = kDay.addDays(7 * m_number + qint64(m_acknowledged.size() % 7));
        write.html =
            QStringLiteral("<p>Запись %1 от %2</p>").arg(m_acknowledged.size()).arg(m_number);
        write.base = knownVersion(write.day);
        m_socket.sendTextMessage(QString::fromUtf8(wire::BuildSetDay(
            m_key, write.day, write.html, kTimestamp, wire::EditOrigin{write.base, m_device})));
        m_unanswered = write;
    }

    void take(const QByteArray& message)
    {
        Json answer;
        try {
            answer = ParseJson(message);
        } catch (const DwError&) {
            m_refusals.append(message);
            return;
        }
        const std::string action = answer.value("ACTION", std::string());
        // Pushes of the account's other writer.
        if (action == "UPDATE_DAY" && !answer.contains("STATUS"))
            return;
        if (action != "RES_SET_DAY" || answer.value("STATUS", -1) != 0 || !m_unanswered) {
            m_refusals.append(message);
            return;
        }
        Write write = *std::exchange(m_unanswered, std::nullopt);
        write.version = answer.value("VERSION", qint64(0));
        m_versions.insert(write.day, write.version);
        m_acknowledged.push_back(write);
        sendNext();
    }

    QWebSocket m_socket;
    QString m_key;
    QString m_device;
    int m_number = 0;
    std::vector<Write> m_acknowledged;
    std::optional<Write> m_unanswered;
    QHash<QDate, qint64> m_versions;
    QList<QByteArray> m_refusals;
};

// Makes an empty database in the cluster; false with the reason in *why.
bool CreateDatabase(const PostgresCluster& cluster, const QString& name, QString* why)
{
    const QString connection = QStringLiteral("create-database");
    bool made = false;
    {
        QSqlDatabase db = cluster.addConnection(connection);
        QSqlQuery query(db);
        made = db.open() && query.exec(QStringLiteral("CREATE DATABASE ") + name);
        *why = db.lastError().text() + query.lastError().text();
    }
    QSqlDatabase::removeDatabase(connection);
    return made;
}

} // namespace

class TestInstanceProcesses : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void changesReachTheAccountOnEveryInstance();
    void killedInstanceLosesNoAcknowledgedWrite();
    void instancesStartTogetherOnANewDatabase();

private:
    QStringList database() const { return PostgresArguments(m_postgres.settings()); }
    QString newAccount();

    PostgresCluster m_postgres;
};

void TestInstanceProcesses::initTestCase()
{
    QString why;
    QVERIFY2(m_postgres.start(&why), qPrintable(why));
}

QString TestInstanceProcesses::newAccount()
{
    QString why;
    const QString key = CreateAccountWithProgram(database(), &why);
    if (key.isEmpty())
        qWarning().noquote() << why;
    return key;
}

void TestInstanceProcesses::changesReachTheAccountOnEveryInstance()
{
    const QString key = newAccount();
    const QString strangerKey = newAccount();
    QVERIFY(!key.isEmpty() && !strangerKey.isEmpty());
    SyncProcess first(database());
    SyncProcess second(database());
    QVERIFY2(first.waitListening(), qPrintable(first.log()));
    QVERIFY2(second.waitListening(), qPrintable(second.log()));

    // A and its account's other connection A2 on the first instance, B on the
    // second; a stranger (another account) on each.
    TestClient a(first.port()), a2(first.port()), b(second.port());
    TestClient strangerWriter(first.port()), stranger(second.port());
    for (TestClient* client : {&a, &a2, &b})
        QCOMPARE(Join(*client, key), QByteArray());
    for (TestClient* client : {&strangerWriter, &stranger})
        QCOMPARE(Join(*client, strangerKey), QByteArray());

    QElapsedTimer clock;
    qint64 heardAfterMs = -1;
    QObject::connect(&b.socket(), &QWebSocket::textMessageReceived, &b, [&] {
        if (heardAfterMs < 0)
            heardAfterMs = clock.elapsed();
    });
    const QString day = QStringLiteral("<p>Встреча в 10:00 \"у окна\"</p>");
    clock.start();
    a.send(wire::BuildSetDay(key, kDay, day, kTimestamp, wire::EditOrigin{0, DeviceId(1)}));
    QCOMPARE(a.next(), Acknowledgement("RES_SET_DAY", 1));
    QCOMPARE(b.next(), DayPush(kDay, day, 1));
    qInfo("the second instance pushed the day %lld ms after the first was sent it", heardAfterMs);

    const QString note = QStringLiteral("<p>Заметка</p>");
    a.send(wire::BuildSetNote(key, note, wire::EditOrigin{0, DeviceId(1)}));
    QCOMPARE(a.next(), Acknowledgement("RES_SET_NOTE", 1));
    QCOMPARE(b.next(), NotePush(note, 1));

    // B's edit goes the other way. Every instance hears the changes in the
    // order they were stored, so whatever else an instance pushed of the
    // earlier changes came before this one.
    const QDate nextDay = kDay.addDays(1);
    const QString answer = QStringLiteral("<p>Ответ</p>");
    b.send(wire::BuildSetDay(key, nextDay, answer, kTimestamp, wire::EditOrigin{0, DeviceId(2)}));
    QCOMPARE(b.next(), Acknowledgement("RES_SET_DAY", 1));
    // The sender never hears its own change back, and the account's other
    // connection on the sender's instance hears each change once.
    QCOMPARE(a.next(), DayPush(nextDay, answer, 1));
    QCOMPARE(a2.next(), DayPush(kDay, day, 1));
    QCOMPARE(a2.next(), NotePush(note, 1));
    QCOMPARE(a2.next(), DayPush(nextDay, answer, 1));
    const QString more = QStringLiteral("<p>Ещё</p>");
    a.send(wire::BuildSetDay(key, kDay, more, kTimestamp, wire::EditOrigin{1, DeviceId(1)}));
    QCOMPARE(a.next(), Acknowledgement("RES_SET_DAY", 2));
    QCOMPARE(b.next(), DayPush(kDay, more, 2));

    // The other account's clients heard none of it: the first thing the
    // stranger hears is its own account's change, made after all of A's.
    const QString own = QStringLiteral("<p>Чужой день</p>");
    strangerWriter.send(
        wire::BuildSetDay(strangerKey, kDay, own, kTimestamp, wire::EditOrigin{0, DeviceId(3)}));
    QCOMPARE(strangerWriter.next(), Acknowledgement("RES_SET_DAY", 1));
    QCOMPARE(stranger.next(), DayPush(kDay, own, 1));
    QCOMPARE(a2.next(), DayPush(kDay, more, 2));

    QVERIFY2(first.stop(), qPrintable(first.log()));
    QVERIFY2(second.stop(), qPrintable(second.log()));
}

void TestInstanceProcesses::killedInstanceLosesNoAcknowledgedWrite()
{
    const QString key = newAccount();
    const QStringList others = {newAccount(), newAccount()};
    QVERIFY(!key.isEmpty() && !others.contains(QString()));
    SyncProcess first(database());
    SyncProcess second(database());
    QVERIFY2(first.waitListening(), qPrintable(first.log()));
    QVERIFY2(second.waitListening(), qPrintable(second.log()));

    TestClient b(second.port());
    QCOMPARE(Join(b, key), QByteArray());
    QSet<QByteArray> heardByB;
    QObject::connect(&b.socket(), &QWebSocket::textMessageReceived, &b,
                     [&](const QString& text) { heardByB.insert(text.toUtf8()); });
    // A is the first writer; the others are more connections of A's account
    // and of two more accounts, all on the first instance.
    std::vector<std::unique_ptr<BurstWriter>> writers;
    const QStringList keys = {key, key, others[0], others[0], others[1]};
    for (const QString& writerKey : keys)
        writers.push_back(
            std::make_unique<BurstWriter>(first.port(), writerKey, int(writers.size()) + 1));
    QTRY_VERIFY_WITH_TIMEOUT(
        std::all_of(writers.begin(), writers.end(), [](const auto& w) { return w->open(); }),
        10000);
    for (const auto& writer : writers)
        writer->start();
    const auto acknowledged = [&] {
        size_t count = 0;
        for (const auto& writer : writers)
            count += writer->acknowledged().size();
        return count;
    };
    QTRY_VERIFY_WITH_TIMEOUT(acknowledged() >= 200, 30000);
    first.killHard();
    QTRY_VERIFY_WITH_TIMEOUT(
        std::none_of(writers.begin(), writers.end(), [](const auto& w) { return w->open(); }),
        10000);
    for (const auto& writer : writers)
        QVERIFY2(writer->refusals().isEmpty(), writer->refusals().value(0).constData());
    qInfo("%zu writes were acknowledged before the instance was killed", acknowledged());

    // B, on the other instance, heard every acknowledged write of its account.
    const auto unheard = [&] {
        QStringList left;
        for (const auto& writer : writers) {
            if (writer->key() != key)
                continue;
            for (const BurstWriter::Write& write : writer->acknowledged()) {
                if (!heardByB.contains(DayPush(write.day, write.html, write.version)))
                    left.append(QStringLiteral("%1 version %2").arg(write.html).arg(write.version));
            }
        }
        return left;
    };
    QTRY_VERIFY2_WITH_TIMEOUT(unheard().isEmpty(),
                              qPrintable(QStringLiteral("%1 unheard, the first %2")
                                             .arg(unheard().size())
                                             .arg(unheard().value(0))),
                              10000);

    // Every acknowledged write is in the history with the version it was
    // acknowledged with.
    {
        server::SyncDatabase stored(m_postgres.settings());
        QStringList missing;
        for (const auto& writer : writers) {
            const auto account = stored.findAccount(server::KeyHash(writer->key()));
            QVERIFY(account);
            QHash<QDate, QList<server::Version>> histories;
            for (const BurstWriter::Write& write : writer->acknowledged()) {
                if (!histories.contains(write.day))
                    histories.insert(write.day,
                                     stored.history(*account, server::TextKind::Day, write.day));
                const auto& history = histories[write.day];
                const bool found =
                    std::any_of(history.begin(), history.end(), [&](const server::Version& v) {
                        return v.version == write.version && v.html == write.html;
                    });
                if (!found)
                    missing.append(
                        QStringLiteral("%1 version %2").arg(write.html).arg(write.version));
            }
        }
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QStringLiteral(", "))));
    }

    // A connects to the second instance and goes on as the planner does: its
    // unanswered edit again, with the base it was made on, then a new one on
    // the version that came back. B hears both.
    QVERIFY(!b.closed());
    const BurstWriter& writerA = *writers.front();
    QVERIFY(writerA.unanswered());
    const BurstWriter::Write resent = *writerA.unanswered();
    const wire::EditOrigin origin{resent.base, writerA.device()};
    TestClient a(second.port());
    QVERIFY(a.waitOpen());
    const QByteArray againText =
        a.ask(wire::BuildSetDay(key, resent.day, resent.html, kTimestamp, origin));
    QVERIFY2(!againText.isEmpty(), qPrintable(second.log()));
    const Json again = ParseJson(againText);
    QCOMPARE(again.value("ACTION", std::string()), std::string("RES_SET_DAY"));
    QCOMPARE(again.value("STATUS", -1), 0);
    // Whether the first instance stored it before it died or the second
    // stored it now, it is the version after its base.
    const qint64 version = again.value("VERSION", qint64(0));
    QCOMPARE(version, resent.base + 1);
    QVERIFY(SkipTo(b, DayPush(resent.day, resent.html, version)));
    QCOMPARE(Join(a, key), QByteArray());

    const QString after = QStringLiteral("<p>После сбоя</p>");
    QCOMPARE(a.ask(wire::BuildSetDay(key, resent.day, after, kTimestamp,
                                     wire::EditOrigin{version, writerA.device()})),
             Acknowledgement("RES_SET_DAY", version + 1));
    QVERIFY(SkipTo(b, DayPush(resent.day, after, version + 1)));
    QVERIFY2(second.stop(), qPrintable(second.log()));
}

void TestInstanceProcesses::instancesStartTogetherOnANewDatabase()
{
    // Instances behind a load balancer are started at once; on a database no
    // server has used yet they all make its tables at the same moment. A few
    // rounds, so that the starts really meet.
    for (int round = 0; round < 3; ++round) {
        server::DatabaseSettings settings = m_postgres.settings();
        settings.name = QStringLiteral("new_%1").arg(round);
        QString why;
        QVERIFY2(CreateDatabase(m_postgres, settings.name, &why), qPrintable(why));
        const QStringList arguments = PostgresArguments(settings);
        std::vector<std::unique_ptr<SyncProcess>> servers;
        for (int i = 0; i < 3; ++i)
            servers.push_back(std::make_unique<SyncProcess>(arguments));
        for (const auto& server : servers)
            QVERIFY2(server->waitListening(), qPrintable(server->log()));

        const QString key = CreateAccountWithProgram(arguments, &why);
        QVERIFY2(!key.isEmpty(), qPrintable(why));
        for (const auto& server : servers) {
            TestClient client(server->port());
            QCOMPARE(Join(client, key), QByteArray());
        }
    }
}

QTEST_GUILESS_MAIN(TestInstanceProcesses)
#include "TestInstanceProcesses.moc"
