// The sync client's core without a socket: what it writes for each edit and
// connection event, how the server's answers settle the edits it wrote, and
// what it keeps for the next connection.
#include "SyncTestSupport.h"
#include "common/Clock.h"
#include "common/DayKey.h"
#include "common/DwError.h"
#include "common/JsonText.h"
#include "sync/SyncClientCore.h"

#include <QSignalSpy>
#include <QTest>

using namespace dw;
using namespace dw::test;

namespace {

// A core on a device of its own whose requests land in a list; the writer
// fails while `failWrites` is set, as a socket that lost its peer does.
struct Fixture
{
    explicit Fixture(SyncClientCore::Limits limits = {})
        : device(QStringLiteral("0123456789abcdef0123456789abcdef")),
          core(device.store(), device.settings(), device.log(), device.file("SyncPending.json"),
               limits, [this](const QByteArray& request) {
                   if (failWrites)
                       throw DwError(QStringLiteral("the peer is gone"));
                   written.append(request);
               })
    {
    }

    // An edit as the pages make it: stored, then handed to the core.
    void edit(const QString& member, const QString& html)
    {
        device.store().setText(member, html);
        if (member == "note")
            core.SetNote(html);
        else if (member == "template")
            core.SetTemplate(html);
        else
            core.SetDay(ParseDayKey(member), html);
    }

    void open()
    {
        core.connectionOpened();
        core.sendOpeningRequests();
    }

    // The members of the pending list, in its order.
    QStringList pendingMembers() const
    {
        QStringList members;
        for (const SyncPending::Entry& entry : core.pending().entries())
            members << entry.member;
        return members;
    }

    // "ACTION" of each written request, with the member it stores for updates.
    QStringList writtenRequests() const
    {
        QStringList requests;
        for (const QByteArray& text : written) {
            const Json request = ParseJson(text);
            QString line = fromStd(request.at("ACTION").get<std::string>());
            for (auto it = request.begin(); it != request.end(); ++it) {
                const QString name = fromStd(it.key());
                if (name == "note" || name == "template" || ParseDayKey(name).isValid())
                    line += ' ' + name + '=' + fromStd(it.value().get<std::string>());
            }
            requests << line;
        }
        return requests;
    }

    Device device;
    bool failWrites = false;
    QList<QByteArray> written;
    SyncClientCore core;
};

// "member=html" into the two halves.
std::pair<QString, QString> Split(const QString& edit)
{
    const qsizetype at = edit.indexOf('=');
    return {edit.left(at), edit.mid(at + 1)};
}

QByteArray Refusal(int status, const QByteArray& request)
{
    return "{\"ACTION\":\"STATUS\",\"STATUS\":" + QByteArray::number(status) +
           ",\"REQUEST\":" + request + ",\"ERROR\":\"x\"}";
}

} // namespace

class TestSyncClientCore : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { Clock::reset(); }

    // Updates of several kinds in flight at once: each answer settles exactly
    // one of them, the oldest of its kind or the day it names, and only the
    // text that update carried.
    void answersSettleTheUpdateTheyAnswer_data()
    {
        QTest::addColumn<QStringList>("edits");
        QTest::addColumn<QList<QByteArray>>("answers");
        QTest::addColumn<QStringList>("pending");
        QTest::addColumn<QString>("day2"); // 02.03.2021 in the store afterwards

        const QByteArray ackDay = R"({"ACTION":"RES_SET_DAY","STATUS":0})";
        const QByteArray ackNote = R"({"ACTION":"RES_SET_NOTE","STATUS":0})";
        const QStringList dayNoteDay{"01.03.2021=a", "note=n", "02.03.2021=b"};

        QTest::newRow("an acknowledgement confirms the oldest day")
            << dayNoteDay << QList<QByteArray>{ackDay} << QStringList{"note", "02.03.2021"} << "b";
        QTest::newRow("acknowledgements of each kind")
            << dayNoteDay << QList<QByteArray>{ackNote, ackDay, ackDay} << QStringList{} << "b";
        QTest::newRow("a refused SET_NOTE drops the note, not a day")
            << dayNoteDay << QList<QByteArray>{Refusal(1, "\"SET_NOTE\"")}
            << QStringList{"01.03.2021", "02.03.2021"} << "b";
        QTest::newRow("an outdated day settles the day it names, not the oldest")
            << dayNoteDay
            << QList<QByteArray>{R"({"ACTION":"UPDATE_DAY","02.03.2021":"newer","STATUS":5})"}
            << QStringList{"note", "01.03.2021"} << "newer";
        QTest::newRow("a server failure keeps the edit for the next connection")
            << QStringList{"note=n"} << QList<QByteArray>{Refusal(8, "\"SET_NOTE\""), ackNote}
            << QStringList{"note"} << "";
        QTest::newRow("the first answer of two edits of one day leaves the second")
            << QStringList{"02.03.2021=a", "02.03.2021=b"} << QList<QByteArray>{ackDay}
            << QStringList{"02.03.2021"} << "b";
        QTest::newRow("a refused query settles no update")
            << QStringList{"note=n"}
            << QList<QByteArray>{Refusal(7, "\"GET_NOTE\""), Refusal(4, "\"SET_DAY\"")}
            << QStringList{"note"} << "";
        QTest::newRow("a REQUEST that is no string settles nothing")
            << QStringList{"note=n"} << QList<QByteArray>{Refusal(1, "[\"SET_NOTE\"]")}
            << QStringList{"note"} << "";
        QTest::newRow("answers beyond the updates written change nothing")
            << QStringList{"02.03.2021=a"} << QList<QByteArray>{ackDay, ackDay, ackNote}
            << QStringList{} << "a";
    }
    void answersSettleTheUpdateTheyAnswer()
    {
        QFETCH(QStringList, edits);
        QFETCH(QList<QByteArray>, answers);
        QFETCH(QStringList, pending);
        QFETCH(QString, day2);

        Fixture f;
        f.open();
        for (const QString& edit : edits) {
            const auto [member, html] = Split(edit);
            f.edit(member, html);
        }
        for (const QByteArray& answer : answers)
            f.core.receive(QString::fromUtf8(answer));
        QCOMPARE(f.pendingMembers(), pending);
        QCOMPARE(f.device.store().text(QStringLiteral("02.03.2021")), day2);
        // Once the answers are handled the file says the same, so a restart
        // sends what is left.
        const auto fileEntries = [&f] {
            SyncPending reread(f.device.file("SyncPending.json"));
            return reread.load().isEmpty() ? reread.entries() : QList<SyncPending::Entry>{};
        };
        QTRY_COMPARE(fileEntries(), f.core.pending().entries());
    }

    // A burst of edits (the conversion of an old store sends every day) and a
    // burst of acknowledgements write the list of unsent edits once, not once
    // each: a ten-year store rewrote a growing file thousands of times. What
    // is written is the whole list, and nothing waits past the connection's
    // end or the client's.
    void burstsWriteThePendingListOnce()
    {
        const auto entriesIn = [](const QString& file) {
            SyncPending reread(file);
            reread.load();
            return reread.entries().size();
        };
        Fixture f;
        const QString file = f.device.file("SyncPending.json");
        const QDate first(2016, 1, 1);
        f.core.beginUpdates();
        f.core.beginUpdates(); // batches nest
        for (int i = 0; i < 300; ++i)
            QVERIFY_THROWS_EXCEPTION(DwError, f.edit(DateText(first.addDays(i)), "day"));
        f.core.endUpdates();
        QVERIFY(!QFile::exists(file));
        f.core.endUpdates();
        QCOMPARE(entriesIn(file), 300);

        f.open();
        for (int i = 0; i < 200; ++i)
            f.core.receive(R"({"ACTION":"RES_SET_DAY","STATUS":0,"VERSION":1})");
        QCOMPARE(entriesIn(file), 300); // not yet: written once for the burst
        QTRY_COMPARE(entriesIn(file), 100);

        for (int i = 0; i < 50; ++i)
            f.core.receive(R"({"ACTION":"RES_SET_DAY","STATUS":0,"VERSION":1})");
        f.core.connectionLost({});
        QCOMPARE(entriesIn(file), 50);

        // A client ended right after a burst writes what it settled.
        const QString other = f.device.file("OtherPending.json");
        QList<QByteArray> written;
        auto core = std::make_unique<SyncClientCore>(
            f.device.store(), f.device.settings(), f.device.log(), other, SyncClientCore::Limits{},
            [&written](const QByteArray& r) { written.append(r); });
        core->connectionOpened();
        core->SetNote("n");
        QCOMPARE(entriesIn(other), 1);
        core->receive(R"({"ACTION":"RES_SET_NOTE","STATUS":0,"VERSION":1})");
        core.reset();
        QCOMPARE(entriesIn(other), 0);
    }

    // An update that could not be written is not waiting for an answer: a
    // later acknowledgement (of a request written before) must not confirm it.
    void unwrittenUpdateIsNotConfirmedByAnotherAnswer()
    {
        Fixture f;
        f.open();
        f.edit("note", "first");
        f.failWrites = true;
        QVERIFY_THROWS_EXCEPTION(DwError, f.edit("note", "second"));
        f.failWrites = false;
        f.core.receive(R"({"ACTION":"RES_SET_NOTE","STATUS":0})"); // answers "first"
        QCOMPARE(f.pendingMembers(), QStringList{"note"});
        QCOMPARE(f.core.pending().find("note")->html, QStringLiteral("second"));
        f.core.receive(R"({"ACTION":"RES_SET_NOTE","STATUS":0})"); // nothing is in flight
        QCOMPARE(f.pendingMembers(), QStringList{"note"});
    }

    // Edits made while offline go first on the next connection, the note,
    // then the template, then days in the order edited, then the week request;
    // an update the server answered before the connection ended is not sent again.
    void openingSendsThePendingEditsFirst()
    {
        Fixture f;
        for (const QString edit : {"03.03.2021=c", "template=t", "01.03.2021=a", "note=n"}) {
            const auto [member, html] = Split(edit);
            QVERIFY_THROWS_EXCEPTION(DwError, f.edit(member, html));
        }
        QVERIFY(f.written.isEmpty());
        f.open();
        QCOMPARE(f.writtenRequests(),
                 QStringList({"SET_NOTE note=n", "SET_TEMPLATE template=t", "SET_DAY 03.03.2021=c",
                              "SET_DAY 01.03.2021=a", "GET_CURRENT_WEEK"}));
        f.core.receive(R"({"ACTION":"RES_SET_NOTE","STATUS":0})");
        f.core.receive(R"({"ACTION":"RES_SET_DAY","STATUS":0})");
        f.core.connectionLost({});
        f.written.clear();
        f.open();
        QCOMPARE(f.writtenRequests(), QStringList({"SET_TEMPLATE template=t",
                                                   "SET_DAY 01.03.2021=a", "GET_CURRENT_WEEK"}));
    }

    // A connection closed as too large while updates were unanswered: the
    // largest of them (over 16 KiB) is taken as the cause, kept here and never
    // sent again; the others go with the next connection. Without such an
    // update only the log tells.
    void closeAsTooLargeKeepsTheLargestUpdate_data()
    {
        QTest::addColumn<QStringList>("edits"); // member=size in KiB
        QTest::addColumn<QString>("refused");   // empty: none

        QTest::newRow("the largest of three")
            << QStringList{"note=20", "02.03.2021=40", "template=1"} << "02.03.2021";
        QTest::newRow("the largest is the oldest")
            << QStringList{"note=40", "template=20"} << "note";
        QTest::newRow("none large enough to be the cause")
            << QStringList{"note=16", "02.03.2021=2"} << "";
    }
    void closeAsTooLargeKeepsTheLargestUpdate()
    {
        QFETCH(QStringList, edits);
        QFETCH(QString, refused);

        Fixture f;
        QSignalSpy told(&f.core, &SyncClientCore::editRefused);
        f.open();
        QStringList members;
        for (const QString& edit : edits) {
            const auto [member, kib] = Split(edit);
            // The request is a little larger than the text.
            f.edit(member, QString(kib.toInt() * 1024 - 200, QLatin1Char('x')));
            members << member;
        }
        f.core.connectionLost({1009, true, QStringLiteral("too big")});
        QCOMPARE(told.size(), refused.isEmpty() ? 0 : 1);
        if (!refused.isEmpty())
            QCOMPARE(told[0][0].toString(), refused);
        else
            QVERIFY(f.device.logIndexOf("closed the connection as too large (1009, \"too big\")") >=
                    0);
        // Every edit stays pending: none was confirmed.
        QCOMPARE(f.core.pending().entries().size(), edits.size());

        // The refused one is never written again; the others are.
        f.written.clear();
        f.open();
        QStringList sent = f.writtenRequests();
        QCOMPARE(sent.takeLast(), QStringLiteral("GET_CURRENT_WEEK"));
        QStringList sentMembers;
        for (const QString& line : std::as_const(sent))
            sentMembers << line.section(' ', 1).section('=', 0, 0);
        members.removeAll(refused);
        sentMembers.sort();
        members.sort();
        QCOMPARE(sentMembers, members);
    }

    // Of the ways a connection ends with a large update unanswered, only the
    // server's own 1009 says that update was too large for it; this client's
    // 1009 (a message of the server's too large for it) and the server's
    // other codes leave the update to go again with the next connection.
    void onlyTheServersTooLargeCloseRefusesAnEdit_data()
    {
        QTest::addColumn<int>("closeCode");
        QTest::addColumn<bool>("byServer");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<QString>("logged");

        QTest::newRow("the server's 1009")
            << 1009 << true << true << "the server closed the connection as too large";
        QTest::newRow("this client's 1009")
            << 1009 << false << false << "a message from the server larger than";
        QTest::newRow("the server's 1013 (try again later)") << 1013 << true << false << "";
        QTest::newRow("dropped") << 1000 << true << false << "";
    }
    void onlyTheServersTooLargeCloseRefusesAnEdit()
    {
        QFETCH(int, closeCode);
        QFETCH(bool, byServer);
        QFETCH(bool, refused);
        QFETCH(QString, logged);

        Fixture f;
        QSignalSpy told(&f.core, &SyncClientCore::editRefused);
        f.open();
        const QString big(40 * 1024, QLatin1Char('n'));
        f.edit(QStringLiteral("note"), big);
        f.core.connectionLost({closeCode, byServer, QStringLiteral("closed")});
        QCOMPARE(told.size(), refused ? 1 : 0);
        if (!logged.isEmpty())
            QVERIFY2(f.device.logIndexOf(logged) >= 0, qPrintable(f.device.logged().join('\n')));
        QVERIFY(f.core.pending().contains(QStringLiteral("note")));

        f.written.clear();
        f.open();
        const QStringList expected = refused
                                         ? QStringList{"GET_CURRENT_WEEK"}
                                         : QStringList{"SET_NOTE note=" + big, "GET_CURRENT_WEEK"};
        QCOMPARE(f.writtenRequests(), expected);
    }

    // What the user is shown follows the connection and the answers: a
    // refused key stays refused on the next connection until it is changed.
    void syncStateFollowsTheKeyAcrossConnections()
    {
        Fixture f;
        QCOMPARE(f.core.syncState(), SyncState::Offline);
        f.open();
        QCOMPARE(f.core.syncState(), SyncState::Connected);
        f.core.receive(QString::fromUtf8(Refusal(3, "\"GET_CURRENT_WEEK\"")));
        QCOMPARE(f.core.syncState(), SyncState::KeyRefused);
        f.core.receive(QString::fromUtf8(Refusal(8, "\"GET_NOTE\"")));
        QCOMPARE(f.core.syncState(), SyncState::KeyRefused); // says nothing about the key

        const QDateTime lost(QDate(2021, 3, 1), QTime(9, 0), Qt::UTC);
        Clock::pin(lost);
        f.core.connectionLost({});
        QCOMPARE(f.core.syncState(), SyncState::Offline);
        QCOMPARE(f.core.offlineSince(), lost);
        f.open();
        QCOMPARE(f.core.syncState(), SyncState::KeyRefused);
        f.core.connectionLost({});

        f.device.settings().SetKey(QStringLiteral("fedcba9876543210fedcba9876543210"));
        f.open();
        QCOMPARE(f.core.syncState(), SyncState::Connected);
        f.core.receive(R"({"ACTION":"UPDATE_NOTE","note":"x","STATUS":0})");
        QCOMPARE(f.core.syncState(), SyncState::Connected);
    }
};

QTEST_GUILESS_MAIN(TestSyncClientCore)
#include "TestSyncClientCore.moc"
