// Versions and history on the wire and in the sync client's core: the
// versions every server text carries, the base and device every edit names,
// a conflict that keeps the user's text, and the history requests.
#include "SyncTestSupport.h"
#include "common/Clock.h"
#include "common/DayKey.h"
#include "common/DwError.h"
#include "common/JsonText.h"
#include "store/KeptVersions.h"
#include "sync/DeviceId.h"
#include "sync/ServerMessage.h"
#include "sync/SyncClientCore.h"
#include "sync/WireRequests.h"

#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using namespace dw;
using namespace dw::test;

namespace {

// Tests versions and history at two layers: the wire functions that build requests and parse
// server messages, checked against exact JSON, and SyncClientCore driven without a network.
// Fixture ties a core to one Device's store, settings, log and pending file, and to a KeptVersions
// in History.json; every request the core writes lands in a list, and server messages are fed in
// through receive. A test opens a connection, feeds messages, then checks known versions, the base
// of pending edits, kept versions on disk, log lines and the conflictKept, historyArrived and
// historyRefused signals. The clock is reset after each test.
const QString kKey = QStringLiteral("0123456789abcdef0123456789abcdef");
// A day key in the DD.MM.YYYY form the requests use.
const QString kDay = QStringLiteral("01.03.2021");

// A core with its kept versions on a device of its own; its requests land
// in a list.
struct Fixture
{
    // Members are built in declaration order: device, kept, written, core. So the device exists
    // before kept and core read its files, and written exists before the core's writer can append
    // to it. The kept versions are handed to the core only after both exist.
    Fixture()
        : kept(device.file("History.json")),
          core(device.store(), device.settings(), device.log(), device.file("SyncPending.json"), {},
               [this](const QByteArray& request) { written.append(request); })
    {
        core.setKeptVersions(&kept);
    }

    // The store gets the text first, then the core is told; "note" and "template" go by name, any
    // other member is read as a day key.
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

    // connectionOpened comes first, so the core knows the server before it sends the opening
    // requests.
    void open(const QString& server = QStringLiteral("sync.example:443"))
    {
        core.connectionOpened(server);
        core.sendOpeningRequests();
    }

    void drop() { core.connectionLost({1000, true, {}}); }

    // Parses the newest written request; written must not be empty.
    Json lastRequest() const { return ParseJson(written.constLast()); }

    // The requests written with this ACTION.
    QList<Json> requests(const QString& action) const
    {
        // at throws for a request that has no ACTION.
        QList<Json> found;
        for (const QByteArray& text : written) {
            const Json request = ParseJson(text);
            if (fromStd(request.at("ACTION").get<std::string>()) == action)
                found.append(request);
        }
        return found;
    }

    Device device{kKey};
    KeptVersions kept;
    QList<QByteArray> written;
    SyncClientCore core;
};

// The wire sends numbers such as BASE and timestamp as strings, so this reads them as well; at
// throws when the field is missing.
QString Text(const Json& request, const char* name)
{
    return fromStd(request.at(name).get<std::string>());
}

} // namespace

class TestVersionsAndHistory : public QObject
{
    Q_OBJECT

private slots:
    // Puts the shared clock back after each test so one test's time cannot leak into the next.
    void cleanup() { Clock::reset(); }

    // ---- the wire ---------------------------------------------------------

    void editsNameTheirBaseAndDevice();
    void historyRequestsNameTheirText();

    void versionsAreReadFromEveryMessageKind_data();
    void versionsAreReadFromEveryMessageKind();
    void manyVersionsStayBounded();

    void outdatedAnswersCarryTheServersText_data();
    void outdatedAnswersCarryTheServersText();
    void historyAnswerIsReadWithinBounds();

    void unreadableHistoryEntriesAreLeftOut_data();
    void unreadableHistoryEntriesAreLeftOut();

    // ---- the client -------------------------------------------------------

    void deviceIdIsMadeOnceAndRepairedWhenBroken();
    void editsCarryTheVersionTheyBeganOn();

    void acknowledgementMovesTheBaseOfANewerText();
    void baseSurvivesARestart();

    void versionsAreWrittenAfterABurst();
    void damagedVersionsFileIsSetAside();
    void versionsStartAfreshForAnotherServerOrKey_data();
    void versionsStartAfreshForAnotherServerOrKey();
    void conflictKeepsTheUsersText_data();
    void conflictKeepsTheUsersText();
    void noteConflictIsKeptToo();

    void refusalWithTheSameTextKeepsNothing();
    void keptVersionsAreResentUntilAcknowledged_data();
    void keptVersionsAreResentUntilAcknowledged();
    void historyRequestAndItsAnswers();
};

void TestVersionsAndHistory::editsNameTheirBaseAndDevice()
{
    const wire::EditOrigin origin{7, QStringLiteral("dev-1")};
    QCOMPARE(wire::BuildSetDay("k", QDate(2021, 3, 10), "<p>a</p>", 1615370400, origin),
             QByteArray(R"({"ACTION":"SET_DAY","KEY":"k","10.03.2021":"<p>a</p>",)"
                        R"("timestamp":"1615370400","BASE":"7","DEVICE":"dev-1"})"));
    QCOMPARE(wire::BuildSetNote("k", QStringLiteral("н"), wire::EditOrigin{3, "d"}),
             QByteArray(R"({"ACTION":"SET_NOTE","KEY":"k","note":"\u043d","BASE":"3",)"
                        R"("DEVICE":"d"})"));
    QCOMPARE(wire::BuildSetTemplate("k", "t", wire::EditOrigin{0, "d"}),
             QByteArray(R"({"ACTION":"SET_TEMPLATE","KEY":"k","template":"t","BASE":"0",)"
                        R"("DEVICE":"d"})"));
}

void TestVersionsAndHistory::historyRequestsNameTheirText()
{
    // A day, even written "1.3.2021", goes out as DAY "01.03.2021"; note and template go out as
    // MEMBER. A member that is neither, such as "ver", throws DwError.
    QCOMPARE(wire::BuildAddHistory("k", "1.3.2021", "<p>x</p>", 1615370400, "d"),
             QByteArray(R"({"ACTION":"ADD_HISTORY","KEY":"k","DAY":"01.03.2021",)"
                        R"("html":"<p>x</p>","timestamp":"1615370400","DEVICE":"d"})"));
    QCOMPARE(wire::BuildAddHistory("k", "note", "n", 5, "d"),
             QByteArray(R"({"ACTION":"ADD_HISTORY","KEY":"k","MEMBER":"note","html":"n",)"
                        R"("timestamp":"5","DEVICE":"d"})"));
    QCOMPARE(wire::BuildGetHistory("k", "template", "d"),
             QByteArray(R"({"ACTION":"GET_HISTORY","KEY":"k","MEMBER":"template",)"
                        R"("DEVICE":"d"})"));
    QCOMPARE(wire::BuildGetHistory("k", "01.03.2021", "d"),
             QByteArray(R"({"ACTION":"GET_HISTORY","KEY":"k","DAY":"01.03.2021",)"
                        R"("DEVICE":"d"})"));
    QVERIFY_THROWS_EXCEPTION(DwError, wire::BuildGetHistory("k", "ver", "d"));
}

// Every kind of message that carries a text names its version; a value
// that is not a version (negative, fractional, a string, 2^53) is not read.
void TestVersionsAndHistory::versionsAreReadFromEveryMessageKind_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QVariant>("version");     // VERSION; invalid when none is read
    QTest::addColumn<QStringList>("versions"); // VERSIONS as member=version

    const QVariant none;
    // Traced cases: 9007199254740991 is 2^53 - 1 and is read, while 2^53 is not. In the week row
    // "1.3.2021" is normalised to 01.03.2021, and "bogus", -1 and the string "6" are dropped,
    // leaving three versions.
    QTest::newRow("RES_GET_DAY")
        << QByteArray(R"({"ACTION":"RES_GET_DAY","01.03.2021":"a","STATUS":0,"VERSION":7})")
        << QVariant(7) << QStringList{};
    QTest::newRow("UPDATE_DAY")
        << QByteArray(R"({"ACTION":"UPDATE_DAY","01.03.2021":"a","VERSION":9007199254740991})")
        << QVariant(Q_INT64_C(9007199254740991)) << QStringList{};
    QTest::newRow("UPDATE_NOTE")
        << QByteArray(R"({"ACTION":"UPDATE_NOTE","note":"n","STATUS":0,"VERSION":3})")
        << QVariant(3) << QStringList{};
    QTest::newRow("acknowledgement")
        << QByteArray(R"({"ACTION":"RES_SET_DAY","STATUS":0,"VERSION":8})") << QVariant(8)
        << QStringList{};
    QTest::newRow("week")
        << QByteArray(R"({"ACTION":"RES_GET_CURRENT_WEEK","ITEM":{"note":"n","template":"t",)"
                      R"("days":{"1.3.2021":"a"},"VERSIONS":{"note":3,"template":2,)"
                      R"("1.3.2021":5,"bogus":4,"02.03.2021":-1,"03.03.2021":"6"}}})")
        << none << QStringList{"01.03.2021=5", "note=3", "template=2"};
    QTest::newRow("pushed week") << QByteArray(
                                        R"({"ACTION":"UPDATE_CURRENT_WEEK","ITEM":{"note":"n",)"
                                        R"("VERSIONS":{"note":4}}})")
                                 << none << QStringList{"note=4"};
    QTest::newRow("days range")
        << QByteArray(R"({"ACTION":"RES_GET_DAYS_RANGE","ITEM":{"days":{"01.03.2021":"a"},)"
                      R"("VERSIONS":{"01.03.2021":11}}})")
        << none << QStringList{"01.03.2021=11"};
    QTest::newRow("negative") << QByteArray(R"({"ACTION":"RES_SET_NOTE","VERSION":-1})") << none
                              << QStringList{};
    QTest::newRow("fraction") << QByteArray(R"({"ACTION":"RES_SET_NOTE","VERSION":1.5})") << none
                              << QStringList{};
    QTest::newRow("string") << QByteArray(R"({"ACTION":"RES_SET_NOTE","VERSION":"4"})") << none
                            << QStringList{};
    QTest::newRow("2^53") << QByteArray(R"({"ACTION":"RES_SET_NOTE","VERSION":9007199254740992})")
                          << none << QStringList{};
    QTest::newRow("VERSIONS not an object")
        << QByteArray(R"({"ACTION":"RES_GET_CURRENT_WEEK","ITEM":{"VERSIONS":[1,2]}})") << none
        << QStringList{};
}

void TestVersionsAndHistory::versionsAreReadFromEveryMessageKind()
{
    QFETCH(QByteArray, message);
    QFETCH(QVariant, version);
    QFETCH(QStringList, versions);

    const wire::ServerMessage parsed = wire::ParseServerMessage(message);
    // Dropped values are not an error: failed() stays false, unlike an unreadable history entry
    // below.
    QVERIFY2(!parsed.failed(), qPrintable(parsed.error));
    QCOMPARE(parsed.version.has_value(), version.isValid());
    if (version.isValid())
        QCOMPARE(*parsed.version, version.toLongLong());
    QStringList read;
    for (auto it = parsed.versions.cbegin(); it != parsed.versions.cend(); ++it)
        read << it.key() + '=' + QString::number(it.value());
    read.sort();
    QCOMPARE(read, versions);
    if (parsed.answer) // an acknowledgement carries its version to the edit it settles
        QCOMPARE(parsed.answer->version, parsed.version);
}

// 3000 days from 2000-01-01 in one VERSIONS object; only kMaxDaysPerMessage + 2 are kept.
void TestVersionsAndHistory::manyVersionsStayBounded()
{
    QByteArray versions;
    for (int i = 0; i < 3000; ++i) {
        const QDate date = QDate(2000, 1, 1).addDays(i);
        versions += (i ? "," : "") + ('"' + DateText(date).toLatin1() + "\":1");
    }
    const wire::ServerMessage parsed = wire::ParseServerMessage(
        R"({"ACTION":"RES_GET_CURRENT_WEEK","ITEM":{"VERSIONS":{)" + versions + "}}}");
    QCOMPARE(parsed.versions.size(), wire::kMaxDaysPerMessage + 2);
}

void TestVersionsAndHistory::outdatedAnswersCarryTheServersText_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("latest");
    QTest::addColumn<QVariant>("version");
    // STATUS 5 answers carry the server's text as latest; an empty template is still a text, and a
    // message without VERSION gives an answer without one.
    QTest::newRow("day")
        << QByteArray(R"({"ACTION":"UPDATE_DAY","01.03.2021":"theirs","STATUS":5,"VERSION":4})")
        << int(protocol::TextKind::Day) << "theirs" << QVariant(4);
    QTest::newRow("day of an older server")
        << QByteArray(R"({"ACTION":"UPDATE_DAY","01.03.2021":"theirs","STATUS":5})")
        << int(protocol::TextKind::Day) << "theirs" << QVariant();
    QTest::newRow("note") << QByteArray(
                                 R"({"ACTION":"UPDATE_NOTE","note":"n2","STATUS":5,"VERSION":2})")
                          << int(protocol::TextKind::Note) << "n2" << QVariant(2);
    QTest::newRow("template")
        << QByteArray(R"({"ACTION":"UPDATE_TEMPLATE","template":"","STATUS":5,"VERSION":0})")
        << int(protocol::TextKind::Template) << "" << QVariant(0);
}

void TestVersionsAndHistory::outdatedAnswersCarryTheServersText()
{
    QFETCH(QByteArray, message);
    QFETCH(int, kind);
    QFETCH(QString, latest);
    QFETCH(QVariant, version);
    const wire::ServerMessage parsed = wire::ParseServerMessage(message);
    QVERIFY(parsed.answer);
    QCOMPARE(int(parsed.answer->kind), kind);
    QCOMPARE(parsed.answer->status, 5);
    QCOMPARE(parsed.answer->latest, std::optional<QString>(latest));
    QCOMPARE(parsed.answer->version.has_value(), version.isValid());
    // A pushed note (STATUS 0 or none) answers no edit.
    QVERIFY(!wire::ParseServerMessage(R"({"ACTION":"UPDATE_NOTE","note":"n","STATUS":0})").answer);
}

void TestVersionsAndHistory::historyAnswerIsReadWithinBounds()
{
    // 60 entries with versions 60 down to 1; OWN is false for even i and true for odd i, so entry
    // 0 is not own and entry 1 is.
    QByteArray items;
    for (int i = 0; i < 60; ++i) {
        items += (i ? "," : "") + QByteArray(R"({"VERSION":)") + QByteArray::number(60 - i) +
                 R"(,"TIME":1615370400,"SIZE":3,"OWN":)" + (i % 2 ? "true" : "false") +
                 R"(,"KEPT":false,"html":"v)" + QByteArray::number(60 - i) + "\"}";
    }
    const wire::ServerMessage parsed = wire::ParseServerMessage(
        R"({"ACTION":"RES_GET_HISTORY","STATUS":0,"DAY":"1.3.2021","ITEM":[)" + items +
        R"(],"COMPLETE":true})");
    QCOMPARE(parsed.kind, wire::MessageKind::ResGetHistory);
    QVERIFY(parsed.history);
    QCOMPARE(parsed.history->member, kDay);
    // Only kHistoryLimit entries are kept, and complete is false although COMPLETE was true,
    // because more came than were kept.
    QCOMPARE(parsed.history->entries.size(), protocol::kHistoryLimit);
    QVERIFY(!parsed.history->complete); // more than the limit came
    const HistoryEntry& first = parsed.history->entries.constFirst();
    QCOMPARE(first, (HistoryEntry{60, 1615370400, 3, false, false, "v60"}));
    QVERIFY(parsed.history->entries[1].own);
}

void TestVersionsAndHistory::unreadableHistoryEntriesAreLeftOut_data()
{
    QTest::addColumn<QByteArray>("entry");
    QTest::newRow("VERSION a string")
        << QByteArray(R"({"VERSION":"1","TIME":1,"SIZE":1,"html":"x"})");
    QTest::newRow("TIME negative") << QByteArray(R"({"VERSION":1,"TIME":-1,"SIZE":1,"html":"x"})");
    QTest::newRow("OWN a number") << QByteArray(
        R"({"VERSION":1,"TIME":1,"SIZE":1,"OWN":1,"html":"x"})");
    QTest::newRow("html an object") << QByteArray(R"({"VERSION":1,"TIME":1,"SIZE":1,"html":{}})");
    QTest::newRow("no html") << QByteArray(R"({"VERSION":1,"TIME":1,"SIZE":1})");
    QTest::newRow("not an object") << QByteArray(R"("x")");
    // One byte over kMaxHistoryHtmlBytes.
    QTest::newRow("html too large") << QByteArray(R"({"VERSION":1,"TIME":1,"SIZE":1,"html":")") +
                                           QByteArray(wire::kMaxHistoryHtmlBytes + 1, 'x') + "\"}";
}

void TestVersionsAndHistory::unreadableHistoryEntriesAreLeftOut()
{
    QFETCH(QByteArray, entry);
    // Each bad entry sits before one good entry, for the note.
    const wire::ServerMessage parsed = wire::ParseServerMessage(
        R"({"ACTION":"RES_GET_HISTORY","STATUS":0,"MEMBER":"note","ITEM":[)" + entry +
        R"(,{"VERSION":0,"TIME":2,"SIZE":1,"KEPT":true,"html":"ok"}],"COMPLETE":true})");
    QVERIFY(parsed.history);
    QCOMPARE(parsed.history->member, QStringLiteral("note"));
    // The bad entry is left out and the good one kept, yet the message counts as failed and the
    // history as incomplete, so a reader knows something was lost.
    QCOMPARE(parsed.history->entries.size(), 1);
    QCOMPARE(parsed.history->entries[0].html, QStringLiteral("ok"));
    QVERIFY(parsed.history->entries[0].kept);
    QVERIFY(!parsed.history->complete);
    QVERIFY(parsed.failed());
}

void TestVersionsAndHistory::deviceIdIsMadeOnceAndRepairedWhenBroken()
{
    Device device;
    const QString id = EnsureDeviceId(device.settings());
    // A new id is 32 lowercase hex digits, stored in the settings and returned again by the next
    // call.
    QCOMPARE(id.size(), 32);
    QVERIFY(QRegularExpression("^[0-9a-f]{32}$").match(id).hasMatch());
    QCOMPARE(device.settings().DeviceId(), id);
    QCOMPARE(EnsureDeviceId(device.settings()), id);
    // One the server would refuse (every edit with it) is made anew.
    device.settings().SetDeviceId(QStringLiteral("bad id!"));
    const QString repaired = EnsureDeviceId(device.settings());
    QVERIFY(repaired != id && IsValidDeviceId(repaired));
    // 65 characters is too long; "A-z_9" shows both letter cases, a digit, a dash and an
    // underscore are accepted.
    QVERIFY(!IsValidDeviceId(QString(65, 'a')));
    QVERIFY(IsValidDeviceId(QStringLiteral("A-z_9")));
}

// The base of an edit is the version known when it began; a newer version
// the server pushes meanwhile does not move it, so the server can tell
// the edit was made on an older text.
void TestVersionsAndHistory::editsCarryTheVersionTheyBeganOn()
{
    Fixture f;
    f.open();
    // The week gives the day version 5 and the note 3; the template has none, so its edit names
    // BASE 0.
    f.core.receive(R"({"ACTION":"RES_GET_CURRENT_WEEK","ITEM":{"note":"n","template":"t",)"
                   R"("days":{"01.03.2021":"a"},"VERSIONS":{"note":3,"01.03.2021":5}}})");
    f.edit(kDay, "ab");
    QCOMPARE(Text(f.lastRequest(), "BASE"), QStringLiteral("5"));
    QCOMPARE(Text(f.lastRequest(), "DEVICE"), f.device.settings().DeviceId());
    f.edit("template", "t2"); // no version known for it
    QCOMPARE(Text(f.lastRequest(), "BASE"), QStringLiteral("0"));

    // The push raises the known version to 6, but the day's edit is still pending with base 5, so
    // the next edit keeps naming 5.
    f.core.receive(R"({"ACTION":"UPDATE_DAY","01.03.2021":"other","VERSION":6})");
    QCOMPARE(f.core.knownVersions().version(kDay), 6);
    f.edit(kDay, "abc");
    QCOMPARE(Text(f.lastRequest(), "BASE"), QStringLiteral("5"));
    QCOMPARE(f.core.pending().find(kDay)->base, 5);
}

// After the server stored an edit as version v, the text typed on top of
// it is made on v.
void TestVersionsAndHistory::acknowledgementMovesTheBaseOfANewerText()
{
    Fixture f;
    f.open();
    // Two texts of the note are sent before any answer.
    f.edit("note", "a");
    f.edit("note", "ab");
    // The first acknowledgement, version 8, moves the base of the still pending newer text to 8;
    // the second, 9, settles it and empties the pending list.
    f.core.receive(R"({"ACTION":"RES_SET_NOTE","STATUS":0,"VERSION":8})");
    QCOMPARE(f.core.pending().find("note")->base, 8);
    QCOMPARE(f.core.knownVersions().version("note"), 8);
    f.core.receive(R"({"ACTION":"RES_SET_NOTE","STATUS":0,"VERSION":9})");
    QVERIFY(f.core.pending().isEmpty());
    f.edit("note", "abc");
    QCOMPARE(Text(f.lastRequest(), "BASE"), QStringLiteral("9"));
}

void TestVersionsAndHistory::baseSurvivesARestart()
{
    Device device(kKey);
    QList<QByteArray> written;
    const auto writer = [&](const QByteArray& r) { written.append(r); };
    {
        // The first core learns version 4, loses its connection, then records an offline edit;
        // SetDay throws DwError for lack of a connection, yet the edit stays pending in
        // SyncPending.json.
        SyncClientCore core(device.store(), device.settings(), device.log(),
                            device.file("SyncPending.json"), {}, writer);
        core.connectionOpened(QStringLiteral("s:1"));
        core.receive(R"({"ACTION":"RES_GET_DAY","01.03.2021":"a","STATUS":0,"VERSION":4})");
        core.connectionLost({1000, true, {}});
        device.store().setText(kDay, "offline");
        QVERIFY_THROWS_EXCEPTION(DwError, core.SetDay(QDate(2021, 3, 1), "offline"));
    }
    // A new core on the same files knows version 4, and its first opening request is the offline
    // edit naming BASE 4.
    SyncClientCore core(device.store(), device.settings(), device.log(),
                        device.file("SyncPending.json"), {}, writer);
    QCOMPARE(core.knownVersions().version(kDay), 4);
    written.clear();
    core.connectionOpened(QStringLiteral("s:1"));
    core.sendOpeningRequests();
    const Json sent = ParseJson(written.constFirst());
    QCOMPARE(Text(sent, "01.03.2021"), QStringLiteral("offline"));
    QCOMPARE(Text(sent, "BASE"), QStringLiteral("4"));
}

// The known versions are written once after a burst, not per message.
void TestVersionsAndHistory::versionsAreWrittenAfterABurst()
{
    Fixture f;
    f.open();
    const QString file = f.device.file("SyncVersions.json");
    const QByteArray before = f.device.read("SyncVersions.json");
    // Twenty pushed versions in a row leave the file untouched at first; only later does it hold
    // "note":20, and it never holds the key.
    for (int i = 1; i <= 20; ++i)
        f.core.receive(
            QStringLiteral(R"({"ACTION":"UPDATE_NOTE","note":"n%1","VERSION":%1})").arg(i));
    QCOMPARE(f.device.read("SyncVersions.json"), before);
    QTRY_VERIFY_WITH_TIMEOUT(f.device.read("SyncVersions.json").contains("\"note\":20"), kWaitMs);
    QVERIFY(!f.device.read("SyncVersions.json").contains(kKey.toUtf8()));
    QVERIFY(QFile::exists(file));
}

void TestVersionsAndHistory::damagedVersionsFileIsSetAside()
{
    Device device(kKey);
    QFile damaged(device.file("SyncVersions.json"));
    QVERIFY(damaged.open(QIODevice::WriteOnly));
    damaged.write(R"({"account":5,"versions":{}})");
    damaged.close();
    // The core refuses the file's content: it starts with no known versions, moves the file away
    // and logs where it went.
    SyncClientCore core(device.store(), device.settings(), device.log(),
                        device.file("SyncPending.json"), {}, [](const QByteArray&) {});
    QCOMPARE(core.knownVersions().size(), 0);
    QVERIFY(!QFile::exists(device.file("SyncVersions.json")));
    QVERIFY(device.logIndexOf("TDWSocket.Versions | ") >= 0);
    QVERIFY(device.logIndexOf("moved to ") >= 0);
}

void TestVersionsAndHistory::versionsStartAfreshForAnotherServerOrKey_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("known");
    // Only the same server with the same key keeps version 5; another server or key starts at 0.
    QTest::newRow("same server and key") << "a:1" << kKey << 5;
    QTest::newRow("another server") << "b:1" << kKey << 0;
    QTest::newRow("another key") << "a:1"
                                 << "fedcba9876543210fedcba9876543210" << 0;
}

void TestVersionsAndHistory::versionsStartAfreshForAnotherServerOrKey()
{
    QFETCH(QString, server);
    QFETCH(QString, key);
    QFETCH(int, known);
    Fixture f;
    f.open(QStringLiteral("a:1"));
    f.core.receive(R"({"ACTION":"RES_GET_DAY","01.03.2021":"a","VERSION":5})");
    f.drop();
    f.device.store().setText(kDay, "offline");
    // The offline edit keeps base 5 while the connection is down.
    QVERIFY_THROWS_EXCEPTION(DwError, f.core.SetDay(QDate(2021, 3, 1), "offline"));
    QCOMPARE(f.core.pending().find(kDay)->base, 5);

    f.device.settings().SetKey(key);
    f.written.clear();
    f.open(server);
    QCOMPARE(f.core.knownVersions().version(kDay), known);
    // The waiting edit names no version of the other account's texts.
    QCOMPARE(Text(ParseJson(f.written.constFirst()), "BASE"), QString::number(known));
}

// The server holds another device's newer text: it becomes the day, the
// user's newest text is kept here and sent to the server's history, the
// edit is no longer pending, and the user is told once, also when a
// second edit of the day was in flight and comes back refused too.
void TestVersionsAndHistory::conflictKeepsTheUsersText_data()
{
    QTest::addColumn<QByteArray>("refusal");
    QTest::addColumn<QVariant>("version");
    // With VERSION 6 the known version becomes 6; an older server sends none, so the version known
    // before, 4, stays.
    QTest::newRow("with BASE")
        << QByteArray(R"({"ACTION":"UPDATE_DAY","01.03.2021":"theirs","STATUS":5,"VERSION":6})")
        << QVariant(6);
    QTest::newRow("older server, no VERSION")
        << QByteArray(R"({"ACTION":"UPDATE_DAY","01.03.2021":"theirs","STATUS":5})") << QVariant(4);
}

void TestVersionsAndHistory::conflictKeepsTheUsersText()
{
    QFETCH(QByteArray, refusal);
    QFETCH(QVariant, version);
    Fixture f;
    QSignalSpy told(&f.core, &SyncClientCore::conflictKept);
    f.open();
    f.core.receive(R"({"ACTION":"RES_GET_DAY","01.03.2021":"a","STATUS":0,"VERSION":4})");
    f.edit(kDay, "mine");
    f.edit(kDay, "mine, more");
    // Both edits were in flight, so the same refusal arrives twice; only the first is counted as a
    // conflict.
    f.core.receive(QString::fromUtf8(refusal));
    f.core.receive(QString::fromUtf8(refusal)); // the second edit's answer

    QCOMPARE(f.device.store().text(kDay), QStringLiteral("theirs"));
    QCOMPARE(f.core.knownVersions().version(kDay), version.toLongLong());
    QVERIFY(!f.core.pending().contains(kDay));
    // One kept entry with the newest text, "mine, more", not yet marked sent because the server
    // has not acknowledged it.
    QCOMPARE(f.kept.of(kDay).size(), 1);
    QCOMPARE(f.kept.of(kDay)[0].html, QStringLiteral("mine, more"));
    QVERIFY(!f.kept.of(kDay)[0].sent);
    const QList<Json> added = f.requests("ADD_HISTORY");
    QCOMPARE(added.size(), 1);
    QCOMPARE(Text(added[0], "DAY"), kDay);
    QCOMPARE(Text(added[0], "html"), QStringLiteral("mine, more"));
    QCOMPARE(Text(added[0], "DEVICE"), f.device.settings().DeviceId());
    QCOMPARE(told.size(), 1);
    QCOMPARE(told[0][0].toString(), kDay);
    QCOMPARE(told[0][1].toString(),
             QStringLiteral("Изменения с другого устройства: ваша версия сохранена в истории"));
    QVERIFY(f.device.logIndexOf("TDWSocket.Conflict | 01.03.2021") >= 0);

    // Kept on disk: another run shows it.
    KeptVersions reread(f.device.file("History.json"));
    // An empty string from load means the file was read without error.
    QCOMPARE(reread.load(), QString());
    QCOMPARE(reread.of(kDay), f.kept.of(kDay));

    // The next edit is made on the server's text and goes through.
    f.edit(kDay, "theirs and mine");
    QCOMPARE(Text(f.lastRequest(), "BASE"), QString::number(version.toLongLong()));
}

void TestVersionsAndHistory::noteConflictIsKeptToo()
{
    Fixture f;
    QSignalSpy told(&f.core, &SyncClientCore::conflictKept);
    f.open();
    f.edit("note", "my note");
    f.core.receive(R"({"ACTION":"UPDATE_NOTE","note":"their note","STATUS":5,"VERSION":3})");
    QCOMPARE(f.device.store().text("note"), QStringLiteral("their note"));
    QCOMPARE(f.kept.of("note").size(), 1);
    // A note conflict goes to history under MEMBER "note" rather than DAY.
    QCOMPARE(Text(f.requests("ADD_HISTORY").constFirst(), "MEMBER"), QStringLiteral("note"));
    QCOMPARE(told.size(), 1);
}

// A refusal whose text equals the user's loses nothing: nothing is kept.
void TestVersionsAndHistory::refusalWithTheSameTextKeepsNothing()
{
    Fixture f;
    QSignalSpy told(&f.core, &SyncClientCore::conflictKept);
    f.open();
    f.edit(kDay, "same");
    f.core.receive(R"({"ACTION":"UPDATE_DAY","01.03.2021":"same","STATUS":5,"VERSION":2})");
    QVERIFY(f.kept.isEmpty());
    QVERIFY(f.requests("ADD_HISTORY").isEmpty());
    QCOMPARE(told.size(), 0);
    QVERIFY(!f.core.pending().contains(kDay));
}

// A kept version goes to the server after every handshake until it is
// acknowledged; an older server's refusal settles it for good.
void TestVersionsAndHistory::keptVersionsAreResentUntilAcknowledged_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("settled");
    // An acknowledgement settles the kept version; a STATUS 8 failure leaves it unsent; a STATUS 4
    // refusal, from a server without history, settles it too.
    QTest::newRow("acknowledged") << QByteArray(R"({"ACTION":"RES_ADD_HISTORY","STATUS":0})")
                                  << true;
    QTest::newRow("server failure")
        << QByteArray(R"({"ACTION":"STATUS","STATUS":8,"REQUEST":"ADD_HISTORY","ERROR":"x"})")
        << false;
    QTest::newRow("older server")
        << QByteArray(R"({"ACTION":"STATUS","STATUS":4,"REQUEST":"ADD_HISTORY","ERROR":"x"})")
        << true;
}

void TestVersionsAndHistory::keptVersionsAreResentUntilAcknowledged()
{
    QFETCH(QByteArray, answer);
    QFETCH(bool, settled);
    Fixture f;
    f.open();
    f.edit(kDay, "mine");
    f.core.receive(R"({"ACTION":"UPDATE_DAY","01.03.2021":"theirs","STATUS":5,"VERSION":2})");
    QCOMPARE(f.requests("ADD_HISTORY").size(), 1);

    // Lost before an answer: sent again, before the week is asked for.
    f.drop();
    f.written.clear();
    f.open();
    QCOMPARE(f.requests("ADD_HISTORY").size(), 1);
    QCOMPARE(Text(ParseJson(f.written.constLast()), "ACTION"), QStringLiteral("GET_CURRENT_WEEK"));

    f.core.receive(QString::fromUtf8(answer));
    // Settled or not, the kept entry stays in the list; only its unsent mark depends on the
    // answer.
    QCOMPARE(f.kept.unsent().isEmpty(), settled);
    QCOMPARE(f.kept.of(kDay).size(), 1); // shown here whatever the server did
    f.drop();
    f.written.clear();
    f.open();
    // A third opening resends it only when the answer did not settle it.
    QCOMPARE(f.requests("ADD_HISTORY").size(), settled ? 0 : 1);
}

void TestVersionsAndHistory::historyRequestAndItsAnswers()
{
    Fixture f;
    QSignalSpy arrived(&f.core, &SyncClientCore::historyArrived);
    QSignalSpy refused(&f.core, &SyncClientCore::historyRefused);
    // GetHistory throws DwError while no connection is open.
    QVERIFY_THROWS_EXCEPTION(DwError, f.core.GetHistory("note")); // not connected
    f.open();
    f.core.GetHistory(kDay);
    const Json request = f.lastRequest();
    QCOMPARE(Text(request, "ACTION"), QStringLiteral("GET_HISTORY"));
    QCOMPARE(Text(request, "DAY"), kDay);
    QCOMPARE(Text(request, "DEVICE"), f.device.settings().DeviceId());
    f.core.receive(R"({"ACTION":"RES_GET_HISTORY","STATUS":0,"DAY":"01.03.2021","ITEM":[)"
                   R"({"VERSION":2,"TIME":10,"SIZE":1,"OWN":true,"KEPT":false,"html":"b"}],)"
                   R"("COMPLETE":true})");
    QCOMPARE(arrived.size(), 1);
    // The answer arrives as a HistoryAnswer in the signal; the day's stored text stays empty.
    const auto answer = arrived[0][0].value<HistoryAnswer>();
    QCOMPARE(answer.member, kDay);
    QCOMPARE(answer.entries.size(), 1);
    QVERIFY(answer.entries[0].own);
    QVERIFY(answer.complete);
    QCOMPARE(f.device.store().text(kDay), QString()); // history changes no text

    // An older server refuses the request it does not know.
    f.core.GetHistory("template");
    // A STATUS 4 for GET_HISTORY emits historyRefused with the member, 4 and a message saying the
    // server keeps no history.
    f.core.receive(R"({"ACTION":"STATUS","STATUS":4,"REQUEST":"GET_HISTORY","ERROR":"x"})");
    QCOMPARE(refused.size(), 1);
    QCOMPARE(refused[0][0].toString(), QStringLiteral("template"));
    QCOMPARE(refused[0][1].toInt(), 4);
    QVERIFY(refused[0][2].toString().contains(QStringLiteral("не хранит историю")));

    // A connection that ends first answers nothing: the asker is told.
    f.core.GetHistory("note");
    // A connection lost with a request outstanding emits historyRefused for that member with
    // status -1.
    f.drop();
    QCOMPARE(refused.size(), 2);
    QCOMPARE(refused[1][0].toString(), QStringLiteral("note"));
    QCOMPARE(refused[1][1].toInt(), -1);
}

// A main without a GUI; the core's delayed writing of versions needs its event loop.
QTEST_GUILESS_MAIN(TestVersionsAndHistory)
#include "TestVersionsAndHistory.moc"
