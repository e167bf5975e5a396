// Planners (a store, settings and a sync client each, in folders of their
// own) against the real deskweek-sync program over loopback sockets.
#include "SyncServerProcess.h"
#include "SyncTestSupport.h"
#include "TempDataFolder.h"
#include "common/Clock.h"
#include "common/DayKey.h"
#include "common/DwError.h"
#include "store/KeptVersions.h"

#include <QSignalSpy>
#include <QTest>

using namespace dw;
using namespace dw::test;

namespace {

// A planner: its files and its sync client.
struct Planner
{
    Planner(const QString& key, quint16 port) : device(key), client(device.client(port)) {}

    // Connected and the answer to its latest week request handled.
    bool synced()
    {
        return QTest::qWaitFor([this] { return client->Connected() && weekAnswered(); }, kWaitMs);
    }
    bool weekAnswered() const
    {
        const qsizetype asked =
            device.lastLogIndexOf(QStringLiteral("\"ACTION\": \"GET_CURRENT_WEEK\""));
        return asked >= 0 &&
               device.logIndexOf(QStringLiteral("TDWSocket.FromServTextData | "), asked) >= 0;
    }

    // What the change-detection tick does with an edited day.
    void editDay(const QDate& date, const QString& html)
    {
        device.store().setText(DateText(date), html);
        device.store().SaveJSON();
        try {
            client->SetDay(date, html);
        } catch (const DwError&) {
            // the tick ignores it; the edit waits in the pending list
        }
    }

    // The tick's reconnect, once a tick, until connected.
    bool reconnect()
    {
        return QTest::qWaitFor(
            [this] {
                if (!client->Connected() && !client->Connecting())
                    client->ReConnect();
                return client->Connected();
            },
            kWaitMs);
    }

    // Asks for the current week and waits until the answer is handled.
    bool refresh()
    {
        const qsizetype from = device.log().lines().size();
        client->GetCurrentWeek();
        return QTest::qWaitFor(
            [&] {
                return device.logIndexOf(QStringLiteral("TDWSocket.FromServTextData | "),
                                         std::min<qsizetype>(from, 150)) >= 0;
            },
            kWaitMs);
    }

    QString day(const QDate& date) { return device.store().text(DateText(date)); }

    Device device;
    std::unique_ptr<SyncSocket> client;
};

} // namespace

class TestEndToEnd : public QObject
{
    Q_OBJECT

private:
    SyncServerProcess* m_server = nullptr;
    QString m_key;
    const QDate m_today = QDate::currentDate(); // in the server's current week

private slots:
    void init()
    {
        m_server = new SyncServerProcess;
        m_key = m_server->createAccount();
        QVERIFY2(!m_key.isEmpty(), qPrintable(m_server->output()));
        QVERIFY2(m_server->start(), qPrintable(m_server->output()));
    }

    void cleanup()
    {
        Clock::reset();
        delete m_server;
        m_server = nullptr;
    }

    void twoPlannersConverge()
    {
        Planner a(m_key, m_server->port());
        Planner b(m_key, m_server->port());
        QVERIFY(a.synced());
        QVERIFY(b.synced());

        a.editDay(m_today, QStringLiteral("<p>от <b>A</b></p>"));
        QTRY_COMPARE_WITH_TIMEOUT(b.day(m_today), QStringLiteral("<p>от <b>A</b></p>"), kWaitMs);
        a.client->SetNote(QStringLiteral("<p>заметка A</p>"));
        QTRY_COMPARE_WITH_TIMEOUT(b.device.store().text("note"), QStringLiteral("<p>заметка A</p>"),
                                  kWaitMs);
        b.client->SetTemplate(QStringLiteral("шаблон B"));
        QTRY_COMPARE_WITH_TIMEOUT(a.device.store().text("template"), QStringLiteral("шаблон B"),
                                  kWaitMs);
        // Every edit was confirmed, and each planner's file holds the result.
        QTRY_VERIFY_WITH_TIMEOUT(a.client->pending().isEmpty() && b.client->pending().isEmpty(),
                                 kWaitMs);
        PlanStore fileOfB(b.device.file("Data.json"));
        QCOMPARE(fileOfB.text(DateText(m_today)), QStringLiteral("<p>от <b>A</b></p>"));
        QCOMPARE(fileOfB.text("note"), QStringLiteral("<p>заметка A</p>"));
        PlanStore fileOfA(a.device.file("Data.json"));
        QCOMPARE(fileOfA.text("template"), QStringLiteral("шаблон B"));
    }

    void offlinePlannerCatchesUp()
    {
        Planner a(m_key, m_server->port());
        Planner b(m_key, m_server->port());
        QVERIFY(a.synced());
        QVERIFY(b.synced());
        b.client->Disconnect();
        QTRY_VERIFY_WITH_TIMEOUT(!b.client->Connected(), kWaitMs);

        a.editDay(m_today, QStringLiteral("while B was away"));
        a.client->SetNote(QStringLiteral("note while B was away"));
        a.client->SetTemplate(QStringLiteral("template while B was away"));
        QTRY_VERIFY_WITH_TIMEOUT(a.client->pending().isEmpty(), kWaitMs);
        QCOMPARE(b.day(m_today), QString());

        QVERIFY(b.reconnect());
        QTRY_COMPARE_WITH_TIMEOUT(b.day(m_today), QStringLiteral("while B was away"), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(b.device.store().text("note"),
                                  QStringLiteral("note while B was away"), kWaitMs);
        QCOMPARE(b.device.store().text("template"), QStringLiteral("template while B was away"));
    }

    void offlineEditsReachTheServerAndSurviveTheWeek()
    {
        Planner b(m_key, m_server->port());
        auto a = std::make_unique<Planner>(m_key, m_server->port());
        QVERIFY(a->synced());
        QVERIFY(b.synced());
        a->editDay(m_today, QStringLiteral("before"));
        QTRY_COMPARE_WITH_TIMEOUT(b.day(m_today), QStringLiteral("before"), kWaitMs);

        QVERIFY(m_server->stop());
        QTRY_VERIFY_WITH_TIMEOUT(!a->client->Connected() && !b.client->Connected(), kWaitMs);
        a->editDay(m_today, QStringLiteral("<p>written offline</p>"));
        a->editDay(m_today.addDays(-7), QStringLiteral("a day of last week"));
        a->device.store().storeText(QStringLiteral("note"),
                                    QStringLiteral("offline note")); // as the note frame does
        try {
            a->client->SetNote(QStringLiteral("offline note"));
        } catch (const DwError&) {
        }
        QCOMPARE(a->client->pending().entries().size(), 3);

        // The planner is restarted while the server is still down.
        const QString folderFile = a->device.file("Data.json");
        a->client.reset();
        a->device.reloadStore();
        a->client = a->device.client(m_server->port());
        QCOMPARE(a->client->pending().entries().size(), 3);

        QVERIFY2(m_server->start(), qPrintable(m_server->output()));
        QVERIFY(a->reconnect());
        // The week the server answers with already holds the offline edits,
        // and nothing it sends takes them back.
        QVERIFY(a->synced());
        QTRY_VERIFY_WITH_TIMEOUT(a->client->pending().isEmpty(), kWaitMs);
        QCOMPARE(a->day(m_today), QStringLiteral("<p>written offline</p>"));
        QCOMPARE(a->device.store().text("note"), QStringLiteral("offline note"));
        QCOMPARE(PlanStore(folderFile).text(DateText(m_today)),
                 QStringLiteral("<p>written offline</p>"));

        // The other planner gets them from the server.
        QVERIFY(b.reconnect());
        QTRY_COMPARE_WITH_TIMEOUT(b.day(m_today), QStringLiteral("<p>written offline</p>"),
                                  kWaitMs);
        QCOMPARE(b.device.store().text("note"), QStringLiteral("offline note"));
        b.client->GetDay(m_today.addDays(-7));
        QTRY_COMPARE_WITH_TIMEOUT(b.day(m_today.addDays(-7)), QStringLiteral("a day of last week"),
                                  kWaitMs);
    }

    void serverRestartedMidSession()
    {
        Planner a(m_key, m_server->port());
        QVERIFY(a.synced());
        QVERIFY(m_server->stop());
        QTRY_VERIFY_WITH_TIMEOUT(!a.client->Connected(), kWaitMs);
        const qsizetype dropped = a.device.logIndexOf(
            QStringLiteral("TDWSocket.DisconnectEvent | @@@@@@@@@@@@@@@@ <-----<<<< "));
        QVERIFY(dropped > 0);

        // While the server is down the client tries by itself, waiting longer
        // each time (1 s, 2 s, 4 s): one error line each; the ticks add nothing.
        for (int tick = 1; tick <= 3; ++tick) {
            QVERIFY(!a.client->ReConnect());
            QTRY_COMPARE_WITH_TIMEOUT(a.device.logged(QStringLiteral("Socket.ReConnect: ")).size(),
                                      tick, kWaitMs);
        }
        QVERIFY2(m_server->start(), qPrintable(m_server->output()));
        QVERIFY(a.reconnect());
        QVERIFY(a.synced());

        QStringList lines;
        for (const QString& line : a.device.log().lines().mid(dropped)) {
            // The waits between the attempts have lines of their own.
            if (!LogMessage(line).startsWith(QStringLiteral("TDWSocket.Retry | ")))
                lines.append(LogMessage(line));
        }
        QCOMPARE(lines[0],
                 QStringLiteral("TDWSocket.DisconnectEvent | @@@@@@@@@@@@@@@@ <-----<<<< "));
        qsizetype i = 1;
        while (i < lines.size() && lines[i].startsWith(QStringLiteral("Socket.ReConnect: ")) &&
               !lines[i].contains(QStringLiteral("CONNECTED")))
            ++i;
        QVERIFY2(i >= 4 && lines.size() > i + 2, qPrintable(lines.join('\n')));
        QCOMPARE(lines[i], QStringLiteral("Socket.ReConnect: CONNECTED <-----<<<"));
        QVERIFY(lines[i + 1].startsWith(
            QStringLiteral("{\"ACTION\": \"GET_CURRENT_WEEK\",\"KEY\"   : \"key#")));
        QVERIFY(lines[i + 2].startsWith(QStringLiteral("TDWSocket.FromServTextData | ")));
    }

    void staleDayIsRefused()
    {
        Planner a(m_key, m_server->port());
        Planner b(m_key, m_server->port());
        QVERIFY(a.synced());
        QVERIFY(b.synced());
        a.client->Disconnect();
        QTRY_VERIFY_WITH_TIMEOUT(!a.client->Connected(), kWaitMs);

        // A edited the day offline a minute before B edited it online.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        Clock::pin(now.addSecs(-60));
        a.editDay(m_today, QStringLiteral("older edit of A"));
        Clock::pin(now);
        b.editDay(m_today, QStringLiteral("newer edit of B"));
        QTRY_VERIFY_WITH_TIMEOUT(b.client->pending().isEmpty(), kWaitMs);

        // A's refused text is not lost: it is kept as a version of the day.
        KeptVersions kept(a.device.file("History.json"));
        a.client->setKeptVersions(&kept);
        QSignalSpy told(a.client.get(), &SyncSocket::conflictKept);
        QVERIFY(a.reconnect());
        QTRY_VERIFY_WITH_TIMEOUT(a.client->pending().isEmpty(), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(a.day(m_today), QStringLiteral("newer edit of B"), kWaitMs);
        QVERIFY(a.device.logIndexOf(QStringLiteral("the server holds a newer text")) >= 0);
        QCOMPARE(kept.of(DateText(m_today)).size(), 1);
        QCOMPARE(kept.of(DateText(m_today))[0].html, QStringLiteral("older edit of A"));
        QCOMPARE(told.size(), 1);
        // B never saw the stale text.
        QVERIFY(b.refresh());
        QCOMPARE(b.day(m_today), QStringLiteral("newer edit of B"));
        QCOMPARE(b.device.logIndexOf(QStringLiteral("older edit of A")), -1);
    }

    void accountsAreIsolated()
    {
        const QString otherKey = m_server->createAccount();
        QVERIFY(!otherKey.isEmpty());
        Planner a(m_key, m_server->port());
        Planner c(otherKey, m_server->port());
        Planner stranger(QStringLiteral("00000000000000000000000000000000"), m_server->port());
        QVERIFY(a.synced());
        QVERIFY(c.synced());
        QVERIFY(stranger.synced());

        a.editDay(m_today, QStringLiteral("secret of A"));
        a.client->SetNote(QStringLiteral("note of A"));
        QTRY_VERIFY_WITH_TIMEOUT(a.client->pending().isEmpty(), kWaitMs);
        QVERIFY(c.refresh());
        QCOMPARE(c.day(m_today), QString());
        QCOMPARE(c.device.store().text("note"), QString());
        QCOMPARE(c.device.logIndexOf(QStringLiteral("secret of A")), -1);

        // A key of no account is refused; its edit waits for a valid key.
        QVERIFY(stranger.refresh());
        QVERIFY(stranger.device.logIndexOf(QStringLiteral("\"STATUS\":3")) >= 0);
        stranger.editDay(m_today, QStringLiteral("edit of a stranger"));
        QTRY_VERIFY_WITH_TIMEOUT(
            stranger.device.logIndexOf(QStringLiteral("the server did not store it (ER_KEY")) >= 0,
            kWaitMs);
        QVERIFY(stranger.client->pending().contains(DateText(m_today)));
        QVERIFY(a.refresh());
        QCOMPARE(a.day(m_today), QStringLiteral("secret of A"));
    }

    void oversizedEditNeverStopsSync_data()
    {
        QTest::addColumn<QStringList>("serverOptions");
        QTest::addColumn<int>("dayBytes");
        // The planner knows the server's usual limit and never sends more...
        QTest::newRow("larger than the usual limit") << QStringList{} << 2 * 1024 * 1024;
        // ...and a server set lower closes the connection (1009) on it.
        QTest::newRow("server set lower")
            << QStringList{QStringLiteral("--max-message-size"), QStringLiteral("65536")}
            << 100 * 1024;
    }
    void oversizedEditNeverStopsSync()
    {
        QFETCH(QStringList, serverOptions);
        QFETCH(int, dayBytes);
        TempDataFolder errLog;
        QVERIFY(m_server->stop());
        m_server->setExtraArguments(serverOptions);
        QVERIFY2(m_server->start(), qPrintable(m_server->output()));

        Planner a(m_key, m_server->port());
        QSignalSpy refused(a.client.get(), &SyncSocket::editRefused);
        QVERIFY(a.synced());
        a.client->Disconnect();
        QTRY_VERIFY_WITH_TIMEOUT(!a.client->Connected(), kWaitMs);
        const QString big = "<p>" + QString(dayBytes, QLatin1Char('x')) + "</p>";
        a.editDay(m_today, big);
        a.device.store().storeText(QStringLiteral("note"), QStringLiteral("small note"));
        try {
            a.client->SetNote(QStringLiteral("small note"));
        } catch (const DwError&) {
        }

        // The first connection may end on the day (a server set lower closes
        // it); the next one fetches the week all the same, and so do later ones.
        QVERIFY(a.reconnect());
        QTRY_VERIFY_WITH_TIMEOUT(!a.client->Connected() || a.weekAnswered(), kWaitMs);
        if (!a.client->Connected())
            QVERIFY(a.reconnect());
        QVERIFY(a.synced());
        a.client->Disconnect();
        QTRY_VERIFY_WITH_TIMEOUT(!a.client->Connected(), kWaitMs);
        QVERIFY(a.reconnect());
        QVERIFY(a.synced());

        QTRY_VERIFY_WITH_TIMEOUT(!a.client->pending().contains(QStringLiteral("note")), kWaitMs);
        QCOMPARE(refused.size(), 1);
        QCOMPARE(refused[0][0].toString(), DateText(m_today));
        QVERIFY(a.client->pending().contains(DateText(m_today)));
        QCOMPARE(a.day(m_today), big);
        QCOMPARE(PlanStore(a.device.file("Data.json")).text(DateText(m_today)), big);

        Planner b(m_key, m_server->port());
        QVERIFY(b.synced());
        QCOMPARE(b.device.store().text("note"), QStringLiteral("small note"));
        QCOMPARE(b.day(m_today), QString());
    }

    void awkwardTextsAndKeysTravelIntact()
    {
        Planner a(m_key, m_server->port());
        Planner b(m_key, m_server->port());
        QVERIFY(a.synced());
        QVERIFY(b.synced());
        const QString html = QStringLiteral(
            "<p title=\"a \\\"q\\\"\">\"кавычки\" \\ обратная черта\r\n\tтаб 😀 </p>\u0001{}[]");
        a.editDay(m_today, html);
        QTRY_COMPARE_WITH_TIMEOUT(b.day(m_today), html, kWaitMs);
        QCOMPARE(PlanStore(b.device.file("Data.json")).text(DateText(m_today)), html);
        a.editDay(m_today, QString()); // a cleared day
        QTRY_COMPARE_WITH_TIMEOUT(b.day(m_today), QString(), kWaitMs);
        QVERIFY(b.device.store().contains(DateText(m_today)));

        // A search text with quotation marks is still one valid request.
        const qsizetype from = a.device.log().lines().size();
        a.client->GetSearch(QStringLiteral("\"кавычки\" \\"));
        QTRY_VERIFY_WITH_TIMEOUT(
            a.device.logIndexOf(QStringLiteral("\"ACTION\":\"RES_GET_SEARCH\""), from) >= 0,
            kWaitMs);
        QCOMPARE(a.device.logIndexOf(QStringLiteral("\"STATUS\":4"), from), -1);

        // So is a request whose key holds a quotation mark: refused for the key only.
        Planner odd(QStringLiteral("key\"with quote"), m_server->port());
        QVERIFY(odd.synced());
        QVERIFY(odd.device.logIndexOf(QStringLiteral("\"STATUS\":3")) >= 0);
        QCOMPARE(odd.device.logIndexOf(QStringLiteral("\"STATUS\":4")), -1);
    }
};

QTEST_MAIN(TestEndToEnd)
#include "TestEndToEnd.moc"
