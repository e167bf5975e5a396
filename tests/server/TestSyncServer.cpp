// The server in the test process, spoken to over real loopback WebSockets with
// the planner's own request builders and read back with its own parser.
#include "ServerTestSupport.h"
#include "common/Clock.h"
#include "common/DayKey.h"
#include "sync/ServerMessage.h"
#include "sync/WireRequests.h"

#include <QRegularExpression>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

using namespace dw;
using namespace dw::test;
namespace wire = dw::wire;

namespace {

// A Wednesday: the server's week runs from 08.03.2021 to 14.03.2021.
const QDateTime kNow(QDate(2021, 3, 10), QTime(12, 0));

// Builds a date in 2021, March unless a month is given: D(10) is 10.03.2021, the Wednesday kNow
// falls on, and D(1, 1) is the first of January.
QDate D(int day, int month = 3)
{
    return QDate(2021, month, day);
}

// A string member of a message; empty when missing.
QString Str(const Json& message, const char* name)
{
    // Finds the member and checks its type, so a missing member and one of another type (number,
    // null, array) both give an empty string, and a comparison fails instead of throwing.
    const auto it = message.find(name);
    return it != message.end() && it->is_string() ? QString::fromStdString(it->get<std::string>())
                                                  : QString();
}

// A request that carries only the action and the key, for actions that need no date, search text
// or stored text.
QByteArray Query(QLatin1String action, const QString& key)
{
    return wire::BuildQueryRequest(action, key);
}

// The empty argument is the search text; the date names the day asked for.
QByteArray GetDay(const QString& key, const QDate& date)
{
    return wire::BuildQueryRequest(wire::action::GetDay, key, {}, date);
}

// The first valid request makes a connection one of its account's; the
// planner's is GET_CURRENT_WEEK, here an empty search, which has one answer.
void Join(TestClient& client, const QString& key)
{
    // value("STATUS", -1) gives -1 when the member is missing, so an answer without a status fails
    // the comparison instead of passing as 0.
    const Json answer = ParseJson(client.ask(Query(wire::action::GetSearch, key)));
    QCOMPARE(answer.value("STATUS", -1), 0);
}

// Sends and checks the acknowledgement of an update.
void Store(TestClient& client, const QByteArray& request, const char* ack)
{
    // Both the acknowledgement's ACTION and STATUS 0 are checked, so a refusal or a push that
    // arrives in place of the answer fails here, before a later check depends on the stored value.
    const Json answer = ParseJson(client.ask(request));
    QCOMPARE(Str(answer, "ACTION"), QString::fromLatin1(ack));
    QCOMPARE(answer.value("STATUS", -1), 0);
}

// Uses the planner's own SET_DAY builder, so the day goes in as the planner would send it.
void StoreDay(TestClient& client, const QString& key, const QDate& date, const QString& html)
{
    Store(client, wire::BuildSetDay(key, date, html), "RES_SET_DAY");
}

// Proves that nothing was queued for the client before the answer to this
// request: the server handles messages one at a time in arrival order, so a
// push caused earlier would arrive first.
void ExpectOnlyAnswer(TestClient& client, const QString& key)
{
    // The answer to an empty search is always RES_GET_SEARCH; if anything was queued before it,
    // next() returns that first and the ACTION comparison fails.
    const Json answer = ParseJson(client.ask(Query(wire::action::GetSearch, key)));
    QCOMPARE(Str(answer, "ACTION"), QStringLiteral("RES_GET_SEARCH"));
}

void ExpectStatus(const QByteArray& text, int status, const QString& request)
{
    // Across these tests the status tells the case apart: 1 a missing or ill-typed member, 3 an
    // empty or unknown key, 4 unreadable text, an unknown action or a message too large, 7 nothing
    // stored, 8 a database failure. REQUEST echoes the action, or is empty when none could be
    // read.
    const Json message = ParseJson(text);
    QCOMPARE(Str(message, "ACTION"), QStringLiteral("STATUS"));
    QCOMPARE(message.value("STATUS", -1), status);
    QCOMPARE(Str(message, "REQUEST"), request);
    QVERIFY(!message.value("ERROR", "").empty());
    // The planner acts on no refusal.
    QCOMPARE(wire::ParseServerMessage(text).kind, wire::MessageKind::Other);
}

// SET_DAY with the day's text as raw UTF-8, as any client may send it: two
// bytes a Cyrillic letter on the way in, six (\uXXXX) on the way back.
QByteArray RawSetDay(const QString& key, const QDate& date, const QString& html)
{
    // Built by hand rather than with BuildSetDay: the day is a member named by its date text, and
    // the timestamp is kNow's seconds as a decimal string, not a JSON number.
    Json request = Json::object();
    request["ACTION"] = "SET_DAY";
    request["KEY"] = toStd(key);
    request[toStd(DateText(date))] = toStd(html);
    // A string timestamp is what the server expects; the malformed rows show "12a" and "-5"
    // refused with status 1.
    request["timestamp"] = std::to_string(kNow.toSecsSinceEpoch());
    return QByteArray::fromStdString(request.dump());
}

// The most the planner takes in one message.
constexpr qsizetype kPlannersLimit = 9 * 1024 * 1024 + 64 * 1024;

} // namespace

// Each test function starts its own LocalServer, accounts and connections, so no test sees
// another's stored data; only the pinned clock is shared.
class TestSyncServer : public QObject
{
    Q_OBJECT

private slots:
    // Runs before every test function, so the clock moved by newWeekIsPushed is back at kNow for
    // the next one.
    void init() { Clock::pin(kNow); }
    void cleanupTestCase() { Clock::reset(); }

    void currentWeekHasNoteTemplateAndTheDaysOfThisWeek();
    void currentWeekNeverEmptiesWhatIsNotStored_data();
    void currentWeekNeverEmptiesWhatIsNotStored();
    void dayAnswerCarriesTheDayAsSecondMember();
    void dayNotStoredIsNotFound();
    void daysRange_data();
    void daysRange();
    void noteAndTemplateAnswers_data();
    void noteAndTemplateAnswers();
    void searchMatchesVisibleText_data();
    void searchMatchesVisibleText();
    void setDayIsPushedToTheAccountsOtherConnectionsOnly();
    void setDayTimestamps_data();
    void setDayTimestamps();
    void noteAndTemplateChangesArePushed_data();
    void noteAndTemplateChangesArePushed();
    void everyAcceptedVersionIsKept();
    void emptyOrUnknownKeySeesNothing_data();
    void emptyOrUnknownKeySeesNothing();
    void accountsAreIsolated();
    void malformedRequestsAreRefused_data();
    void malformedRequestsAreRefused();
    void oversizedMessageClosesOnlyItsConnection();
    void binaryMessageIsRefused();
    void newWeekIsPushed();
    void databaseFailureReachesClientAndLog();
    void largeAnswersFitThePlannersLimit_data();
    void largeAnswersFitThePlannersLimit();
    void answersAreBuiltOnlyAsEarlierOnesAreRead();
    void textTooLargeToSendBackIsNotStored();
};

// Days on both sides of the week are stored, out of order, to check that the week's bounds are
// kept and the answer lists days by date.
void TestSyncServer::currentWeekHasNoteTemplateAndTheDaysOfThisWeek()
{
    LocalServer local;
    const QString key = local.newAccount();
    const auto client = local.connect();
    // The quotes and the Cyrillic letters check both kinds of escaping in the answer.
    Store(*client, wire::BuildSetNote(key, QStringLiteral("Заметка \"1\"")), "RES_SET_NOTE");
    Store(*client, wire::BuildSetTemplate(key, QStringLiteral("<p>T</p>")), "RES_SET_TEMPLATE");
    // 07.03 is the Sunday before the week and 15.03 the Monday after; both must be left out, while
    // 08.03 and 14.03, the first and last days, must be in.
    StoreDay(*client, key, D(7), QStringLiteral("last Sunday"));
    StoreDay(*client, key, D(14), QStringLiteral("Sun"));
    StoreDay(*client, key, D(8), QStringLiteral("<b>Mon</b>"));
    StoreDay(*client, key, D(15), QStringLiteral("next Monday"));

    const QByteArray week = client->ask(Query(wire::action::GetCurrentWeek, key));
    // Compared byte for byte, so member order matters: ACTION, STATUS, ITEM, and inside ITEM note,
    // template, days, then VERSIONS. Each text was stored once, so every version is 1.
    QCOMPARE(week, QByteArray(R"({"ACTION":"RES_GET_CURRENT_WEEK","STATUS":0,"ITEM":{"note":)"
                              R"("\u0417\u0430\u043c\u0435\u0442\u043a\u0430 \"1\"","template":)"
                              R"("<p>T</p>","days":{"08.03.2021":"<b>Mon</b>","14.03.2021":)"
                              R"("Sun"},"VERSIONS":{"note":1,"template":1,"08.03.2021":1,)"
                              R"("14.03.2021":1}}})"));

    // The same bytes must also read cleanly with the planner's parser, which unescapes the note.
    const wire::ServerMessage read = wire::ParseServerMessage(week);
    QVERIFY2(!read.failed(), qPrintable(read.error));
    QCOMPARE(read.kind, wire::MessageKind::ResGetCurrentWeek);
    QCOMPARE(read.note, QStringLiteral("Заметка \"1\""));
    QCOMPARE(read.templateHtml, QStringLiteral("<p>T</p>"));
    const QList<wire::WireDay> days = {{QStringLiteral("08.03.2021"), QStringLiteral("<b>Mon</b>")},
                                       {QStringLiteral("14.03.2021"), QStringLiteral("Sun")}};
    QCOMPARE(read.days, days);
}

void TestSyncServer::currentWeekNeverEmptiesWhatIsNotStored_data()
{
    QTest::addColumn<bool>("noteStored");
    QTest::addColumn<bool>("templateStored");
    QTest::addColumn<QList<QByteArray>>("expected");

    // With the note or the template missing, the week comes as a days-range answer, followed by a
    // separate UPDATE message for each text that is stored, instead of a week answer with an empty
    // field.
    const QByteArray days = R"({"ACTION":"RES_GET_DAYS_RANGE","STATUS":0,"ITEM":{"days":)"
                            R"({"09.03.2021":"Tue"},"VERSIONS":{"09.03.2021":1}}})";
    // Nothing but the day stored: exactly one message, with no note or template message after it.
    QTest::newRow("nothing stored") << false << false << QList<QByteArray>{days};
    // The pushed text carries STATUS 0 here, since it is part of the answer and not a push from
    // another connection.
    QTest::newRow("note only")
        << true << false
        << QList<QByteArray>{days, R"({"ACTION":"UPDATE_NOTE","note":"N","STATUS":0,"VERSION":1})"};
    QTest::newRow("template only")
        << false << true
        << QList<QByteArray>{
               days, R"({"ACTION":"UPDATE_TEMPLATE","template":"T","STATUS":0,"VERSION":1})"};
}

void TestSyncServer::currentWeekNeverEmptiesWhatIsNotStored()
{
    QFETCH(bool, noteStored);
    QFETCH(bool, templateStored);
    QFETCH(QList<QByteArray>, expected);

    LocalServer local;
    const QString key = local.newAccount();
    const auto client = local.connect();
    StoreDay(*client, key, D(9), QStringLiteral("Tue"));
    if (noteStored)
        Store(*client, wire::BuildSetNote(key, QStringLiteral("N")), "RES_SET_NOTE");
    if (templateStored)
        Store(*client, wire::BuildSetTemplate(key, QStringLiteral("T")), "RES_SET_TEMPLATE");

    // Sent rather than asked, since one request can bring more than one message; the loop reads
    // them in order.
    client->send(Query(wire::action::GetCurrentWeek, key));
    for (const QByteArray& message : expected) {
        const QByteArray text = client->next();
        QCOMPARE(text, message);
        // The planner must not be told to replace a text the server does not have.
        const wire::ServerMessage read = wire::ParseServerMessage(text);
        // note and templateHtml are optional in the parsed message; they must stay unset for any
        // text the server does not have.
        QVERIFY(noteStored || !read.note);
        QVERIFY(templateStored || !read.templateHtml);
    }
    // The expected list is complete: no further message follows it.
    ExpectOnlyAnswer(*client, key);
}

void TestSyncServer::dayAnswerCarriesTheDayAsSecondMember()
{
    LocalServer local;
    const QString key = local.newAccount();
    const auto client = local.connect();
    // Cyrillic letters, a quote, a line break and a backslash, so every kind of escape is
    // exercised.
    const QString html = QStringLiteral("<p>Среда \"x\"\n\\</p>");
    StoreDay(*client, key, D(10), html);

    const QByteArray answer = client->ask(GetDay(key, D(10)));
    // The day is a member named by its date, placed between ACTION and STATUS, which the planner's
    // parser must take as the second member.
    QCOMPARE(
        answer,
        QByteArray(R"({"ACTION":"RES_GET_DAY","10.03.2021":)"
                   R"("<p>\u0421\u0440\u0435\u0434\u0430 \"x\"\n\\</p>","STATUS":0,"VERSION":1})"));
    const wire::ServerMessage read = wire::ParseServerMessage(answer);
    QCOMPARE(read.kind, wire::MessageKind::ResGetDay);
    QCOMPARE(read.days, (QList<wire::WireDay>{{QStringLiteral("10.03.2021"), html}}));
}

void TestSyncServer::dayNotStoredIsNotFound()
{
    LocalServer local;
    const QString key = local.newAccount();
    const auto client = local.connect();
    StoreDay(*client, key, D(10), QStringLiteral("x"));
    // 10.03 is stored and 11.03 is not, so status 7 is for the exact date asked for, not for an
    // empty account.
    ExpectStatus(client->ask(GetDay(key, D(11))), 7, QStringLiteral("GET_DAY"));
}

void TestSyncServer::daysRange_data()
{
    QTest::addColumn<QDate>("first");
    QTest::addColumn<QDate>("last");
    QTest::addColumn<QByteArray>("days");

    // Stored days are 06, 07, 09 (twice), 12 and 13 March and 31.12.2020. Range 07 to 12 keeps 07,
    // 09 and 12 and drops 06 and 13; 09 carries its second text and version 2.
    QTest::newRow("bounds included, date order")
        << D(7) << D(12)
        << QByteArray(R"({"07.03.2021":"7","09.03.2021":"9","12.03.2021":"12"},"VERSIONS":)"
                      R"({"07.03.2021":1,"09.03.2021":2,"12.03.2021":1})");
    // As text, "31.12.2020" sorts after "06.03.2021"; the answer lists the old day first, so the
    // order is by date.
    QTest::newRow("across a year") << QDate(2020, 12, 1) << D(6)
                                   << QByteArray(R"({"31.12.2020":"old","06.03.2021":"6"},)"
                                                 R"("VERSIONS":{"31.12.2020":1,"06.03.2021":1})");
    // An end before the start is not refused; it gives empty days and versions.
    QTest::newRow("end before start") << D(12) << D(7) << QByteArray(R"({},"VERSIONS":{})");
    QTest::newRow("nothing stored there")
        << D(1, 1) << D(31, 1) << QByteArray(R"({},"VERSIONS":{})");
}

void TestSyncServer::daysRange()
{
    QFETCH(QDate, first);
    QFETCH(QDate, last);
    QFETCH(QByteArray, days);

    LocalServer local;
    const QString key = local.newAccount();
    const auto client = local.connect();
    StoreDay(*client, key, D(12), QStringLiteral("12"));
    StoreDay(*client, key, D(6), QStringLiteral("6"));
    StoreDay(*client, key, QDate(2020, 12, 31), QStringLiteral("old"));
    StoreDay(*client, key, D(9), QStringLiteral("first"));
    // The second SET_DAY for 09.03 replaces the first and raises its version to 2.
    StoreDay(*client, key, D(9), QStringLiteral("9"));
    StoreDay(*client, key, D(7), QStringLiteral("7"));
    StoreDay(*client, key, D(13), QStringLiteral("13"));

    // The answer is the fixed prefix, the row's days and versions, and the two closing braces.
    const QByteArray answer = client->ask(wire::BuildRangeRequest(key, first, last));
    QCOMPARE(answer, R"({"ACTION":"RES_GET_DAYS_RANGE","STATUS":0,"ITEM":{"days":)" + days + "}}");
    QCOMPARE(wire::ParseServerMessage(answer).kind, wire::MessageKind::ResGetDaysRange);
}

void TestSyncServer::noteAndTemplateAnswers_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QByteArray>("store");
    QTest::addColumn<QByteArray>("expected"); // empty: STATUS 7

    // %KEY% stands in for the key, which exists only once the test has made the account; the test
    // replaces it before sending.
    QTest::newRow("note stored")
        << QStringLiteral("GET_NOTE")
        << wire::BuildSetNote(QStringLiteral("%KEY%"), QStringLiteral("Н"))
        << QByteArray(R"({"ACTION":"UPDATE_NOTE","note":"\u041d","STATUS":0,"VERSION":1})");
    QTest::newRow("note never stored")
        << QStringLiteral("GET_NOTE") << QByteArray() << QByteArray();
    // An empty note that was stored is answered with an empty string and status 0, unlike a note
    // never stored, which gets status 7.
    QTest::newRow("empty note stored")
        << QStringLiteral("GET_NOTE") << wire::BuildSetNote(QStringLiteral("%KEY%"), QString())
        << QByteArray(R"({"ACTION":"UPDATE_NOTE","note":"","STATUS":0,"VERSION":1})");
    QTest::newRow("template stored")
        << QStringLiteral("GET_TEMPLATE")
        << wire::BuildSetTemplate(QStringLiteral("%KEY%"), QStringLiteral("a\r\nb"))
        << QByteArray(R"({"ACTION":"UPDATE_TEMPLATE","template":"a\r\nb","STATUS":0,"VERSION":1})");
    QTest::newRow("template never stored")
        << QStringLiteral("GET_TEMPLATE") << QByteArray() << QByteArray();
}

void TestSyncServer::noteAndTemplateAnswers()
{
    QFETCH(QString, action);
    QFETCH(QByteArray, store);
    QFETCH(QByteArray, expected);

    LocalServer local;
    const QString key = local.newAccount();
    const auto client = local.connect();
    // The other text is stored, so the answer cannot come from the wrong one.
    Store(*client,
          action == QLatin1String("GET_NOTE") ? wire::BuildSetTemplate(key, QStringLiteral("other"))
                                              : wire::BuildSetNote(key, QStringLiteral("other")),
          action == QLatin1String("GET_NOTE") ? "RES_SET_TEMPLATE" : "RES_SET_NOTE");
    if (!store.isEmpty())
        Store(*client, store.replace("%KEY%", key.toUtf8()),
              action == QLatin1String("GET_NOTE") ? "RES_SET_NOTE" : "RES_SET_TEMPLATE");
    const QByteArray answer = client->ask(wire::BuildQueryRequest(action, key));
    // An empty expected answer marks the rows where nothing was stored and status 7 must come
    // back.
    if (expected.isEmpty())
        ExpectStatus(answer, 7, action);
    else
        QCOMPARE(answer, expected);
}

void TestSyncServer::searchMatchesVisibleText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("found");

    // The day holding "ЗАМЕТКИ" in upper case is found by the lower-case search, and the reverse,
    // so the match ignores case for Cyrillic letters.
    QTest::newRow("lower case finds upper case")
        << QStringLiteral("заметки")
        << QStringList{QStringLiteral("08.03.2021"), QStringLiteral("11.03.2021")};
    QTest::newRow("upper case finds lower case")
        << QStringLiteral("ЗАМЕТКИ")
        << QStringList{QStringLiteral("08.03.2021"), QStringLiteral("11.03.2021")};
    // 12.03 holds "&amp;", which must be matched as the "&" it shows.
    QTest::newRow("entity read as text")
        << QStringLiteral("tom & jerry") << QStringList{QStringLiteral("12.03.2021")};
    // 11.03 joins the two words with &nbsp;, which must match an ordinary space.
    QTest::newRow("non-breaking space is a space")
        << QStringLiteral("заметки дома") << QStringList{QStringLiteral("11.03.2021")};
    // 10.03 has "one" and "two" in separate paragraphs; their texts are not run together.
    QTest::newRow("paragraphs do not join") << QStringLiteral("onetwo") << QStringList{};
    // 09.03 has the word only in a title attribute, and the note holds both "заметки" and "title",
    // yet neither is ever among the found days.
    QTest::newRow("attribute is no text") << QStringLiteral("title") << QStringList{};
    QTest::newRow("entity name is no text") << QStringLiteral("amp") << QStringList{};
    QTest::newRow("empty search finds nothing") << QString() << QStringList{};
}

void TestSyncServer::searchMatchesVisibleText()
{
    QFETCH(QString, text);
    QFETCH(QStringList, found);

    LocalServer local;
    const QString key = local.newAccount();
    const auto client = local.connect();
    // Five days in one week, each with a different case of markup, and a note; the rows above name
    // which dates each search must find.
    StoreDay(*client, key, D(8), QStringLiteral("<p>ЗАМЕТКИ: купить</p>"));
    StoreDay(*client, key, D(9), QStringLiteral("<span title=\"заметки\">x</span>"));
    StoreDay(*client, key, D(10), QStringLiteral("<p>one</p><p>two</p>"));
    StoreDay(*client, key, D(11), QStringLiteral("<p>заметки&nbsp;дома</p>"));
    StoreDay(*client, key, D(12), QStringLiteral("<p>Tom &amp; Jerry</p>"));
    Store(*client, wire::BuildSetNote(key, QStringLiteral("заметки title")), "RES_SET_NOTE");

    const Json answer =
        ParseJson(client->ask(wire::BuildQueryRequest(wire::action::GetSearch, key, text)));
    QCOMPARE(Str(answer, "ACTION"), QStringLiteral("RES_GET_SEARCH"));
    QCOMPARE(answer.value("STATUS", -1), 0);
    QStringList dates;
    // Only the keys of ITEM.days are taken, and the list comparison checks their order too, so the
    // results must come in date order.
    for (const auto& day : answer.at("ITEM").at("days").items())
        dates.append(QString::fromStdString(day.key()));
    QCOMPARE(dates, found);
}

void TestSyncServer::setDayIsPushedToTheAccountsOtherConnectionsOnly()
{
    LocalServer local;
    const QString a = local.newAccount();
    const QString b = local.newAccount();
    const auto a1 = local.connect();
    const auto a2 = local.connect();
    const auto b1 = local.connect();
    // Each connection joins its account first; a connection that has sent no valid request belongs
    // to no account and would get no push.
    Join(*a1, a);
    Join(*a2, a);
    Join(*b1, b);

    // The sender gets only its acknowledgement, carrying the new version 1.
    QCOMPARE(a1->ask(wire::BuildSetDay(a, D(10), QStringLiteral("Среда"))),
             QByteArray(R"({"ACTION":"RES_SET_DAY","STATUS":0,"VERSION":1})"));
    // a2 shares the account with the sender, so it gets the change as UPDATE_DAY, which has no
    // STATUS member.
    const QByteArray push = a2->next();
    QCOMPARE(push, QByteArray(R"({"ACTION":"UPDATE_DAY","10.03.2021":)"
                              R"("\u0421\u0440\u0435\u0434\u0430","VERSION":1})"));
    const wire::ServerMessage read = wire::ParseServerMessage(push);
    QCOMPARE(read.kind, wire::MessageKind::UpdateDay);
    QCOMPARE(read.days,
             (QList<wire::WireDay>{{QStringLiteral("10.03.2021"), QStringLiteral("Среда")}}));

    ExpectOnlyAnswer(*a1, a); // the sender gets no push of its own change
    ExpectOnlyAnswer(*b1, b); // another account hears nothing
    ExpectOnlyAnswer(*a2, a); // and the push came once
}

void TestSyncServer::setDayTimestamps_data()
{
    QTest::addColumn<qint64>("timestamp");
    QTest::addColumn<bool>("accepted");

    // The day is stored with timestamp 2000; a change must be at least as new, so 1999 is refused
    // and a tie is accepted.
    QTest::newRow("older is refused") << qint64(1999) << false;
    QTest::newRow("equal is accepted") << qint64(2000) << true;
    QTest::newRow("newer is accepted") << qint64(2001) << true;
}

void TestSyncServer::setDayTimestamps()
{
    QFETCH(qint64, timestamp);
    QFETCH(bool, accepted);

    LocalServer local;
    const QString key = local.newAccount();
    const auto sender = local.connect();
    const auto other = local.connect();
    Join(*sender, key);
    Join(*other, key);
    Store(*sender, SetDayAt(key, D(10), QStringLiteral("stored"), 2000), "RES_SET_DAY");
    // The first store is pushed to the other connection; reading it here keeps it from being taken
    // as the second push below.
    QCOMPARE(other->next(),
             QByteArray(R"({"ACTION":"UPDATE_DAY","10.03.2021":"stored","VERSION":1})"));

    const QByteArray answer = sender->ask(SetDayAt(key, D(10), QStringLiteral("sent"), timestamp));
    if (accepted) {
        // Accepted: the version rises to 2 and the other connection gets the new text.
        QCOMPARE(answer, QByteArray(R"({"ACTION":"RES_SET_DAY","STATUS":0,"VERSION":2})"));
        QCOMPARE(other->next(),
                 QByteArray(R"({"ACTION":"UPDATE_DAY","10.03.2021":"sent","VERSION":2})"));
    } else {
        // The sender's planner applies the newer day and so converges.
        QCOMPARE(answer, QByteArray(R"({"ACTION":"UPDATE_DAY","10.03.2021":"stored","STATUS":5,)"
                                    R"("VERSION":1})"));
        const wire::ServerMessage read = wire::ParseServerMessage(answer);
        QCOMPARE(read.kind, wire::MessageKind::UpdateDay);
        QCOMPARE(read.days,
                 (QList<wire::WireDay>{{QStringLiteral("10.03.2021"), QStringLiteral("stored")}}));
        ExpectOnlyAnswer(*other, key);
    }
    // Read back through the other connection, so the result does not depend on which one sent the
    // change.
    const Json day = ParseJson(other->ask(GetDay(key, D(10))));
    QCOMPARE(Str(day, "10.03.2021"), accepted ? QStringLiteral("sent") : QStringLiteral("stored"));
}

void TestSyncServer::noteAndTemplateChangesArePushed_data()
{
    QTest::addColumn<bool>("note");
    QTest::newRow("note") << true;
    QTest::newRow("template") << false;
}

void TestSyncServer::noteAndTemplateChangesArePushed()
{
    QFETCH(bool, note);

    LocalServer local;
    const QString a = local.newAccount();
    const QString b = local.newAccount();
    const auto a1 = local.connect();
    const auto a2 = local.connect();
    const auto b1 = local.connect();
    Join(*a1, a);
    Join(*a2, a);
    Join(*b1, b);
    // Builds the same change for the note or the template, depending on the row.
    const auto update = [&](const QString& text) {
        return note ? wire::BuildSetNote(a, text) : wire::BuildSetTemplate(a, text);
    };
    const QByteArray ack = note ? R"({"ACTION":"RES_SET_NOTE","STATUS":0,"VERSION":1})"
                                : R"({"ACTION":"RES_SET_TEMPLATE","STATUS":0,"VERSION":1})";

    // The first change raises the version to 1 and is pushed to a2 only.
    QCOMPARE(a1->ask(update(QStringLiteral("Ж"))), ack);
    QCOMPARE(a2->next(),
             note ? QByteArray(R"({"ACTION":"UPDATE_NOTE","note":"\u0416","VERSION":1})")
                  : QByteArray(R"({"ACTION":"UPDATE_TEMPLATE","template":"\u0416","VERSION":1})"));
    // The same text again is no change: acknowledged, not pushed.
    QCOMPARE(a1->ask(update(QStringLiteral("Ж"))), ack);
    ExpectOnlyAnswer(*a2, a);
    ExpectOnlyAnswer(*a1, a);
    ExpectOnlyAnswer(*b1, b);
}

void TestSyncServer::everyAcceptedVersionIsKept()
{
    LocalServer local;
    const QString key = local.newAccount();
    const auto client = local.connect();
    // Timestamps 100, then 200, then the late 150: the late one is older than the stored day, so
    // it is refused with status 5 and must not appear in the versions table.
    Store(*client, SetDayAt(key, D(10), QStringLiteral("first"), 100), "RES_SET_DAY");
    Store(*client, SetDayAt(key, D(10), QStringLiteral("second"), 200), "RES_SET_DAY");
    QCOMPARE(client->ask(SetDayAt(key, D(10), QStringLiteral("late"), 150)),
             QByteArray(R"({"ACTION":"UPDATE_DAY","10.03.2021":"second","STATUS":5,"VERSION":2})"));
    Store(*client, wire::BuildSetNote(key, QStringLiteral("n1")), "RES_SET_NOTE");
    Store(*client, wire::BuildSetNote(key, QStringLiteral("n2")), "RES_SET_NOTE");

    // Read the file through a connection of its own, as an operator would.
    {
        // A named connection of its own, opened and closed inside the block, so the database and
        // query handles are gone before removeDatabase runs.
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
        db.setDatabaseName(local.databaseFile());
        QVERIFY2(db.open(), qPrintable(db.lastError().text()));
        QSqlQuery query(db);
        // Rows in id order show every accepted text in the order stored. Day rows have kind 0 and
        // the date as yyyy-MM-dd; note rows have kind 1 and an empty day key.
        QVERIFY(query.exec(
            QStringLiteral("SELECT kind, day_key, html, timestamp FROM versions ORDER BY id")));
        QStringList rows;
        while (query.next()) {
            // A note row prints "-" in place of its timestamp, so the check does not depend on
            // what that column holds for notes.
            rows.append(QStringLiteral("%1 %2 %3 %4")
                            .arg(query.value(0).toString(), query.value(1).toString(),
                                 query.value(2).toString(),
                                 query.value(0).toInt() == 0 ? query.value(3).toString()
                                                             : QStringLiteral("-")));
        }
        QCOMPARE(rows, (QStringList{QStringLiteral("0 2021-03-10 first 100"),
                                    QStringLiteral("0 2021-03-10 second 200"),
                                    QStringLiteral("1  n1 -"), QStringLiteral("1  n2 -")}));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("check"));
    // The newest is what the server answers with.
    QCOMPARE(Str(ParseJson(client->ask(GetDay(key, D(10)))), "10.03.2021"),
             QStringLiteral("second"));
    QCOMPARE(Str(ParseJson(client->ask(Query(wire::action::GetNote, key))), "note"),
             QStringLiteral("n2"));
}

void TestSyncServer::emptyOrUnknownKeySeesNothing_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("action");

    const QStringList actions = {
        QStringLiteral("GET_CURRENT_WEEK"), QStringLiteral("GET_NOTE"),
        QStringLiteral("GET_TEMPLATE"),     QStringLiteral("GET_DAY"),
        QStringLiteral("GET_SEARCH"),       QStringLiteral("GET_DAYS_RANGE"),
        QStringLiteral("SET_DAY"),          QStringLiteral("SET_NOTE"),
        QStringLiteral("SET_TEMPLATE"),     QStringLiteral("NO_SUCH_ACTION")};
    // Every action, including one that does not exist, is tried with an empty key and with a key
    // the server never issued, twenty rows in all.
    for (const QString& action : actions) {
        QTest::addRow("empty key, %s", qPrintable(action)) << QString() << action;
        QTest::addRow("unknown key, %s", qPrintable(action))
            << QStringLiteral("0123456789abcdef0123456789abcdef") << action;
    }
}

void TestSyncServer::emptyOrUnknownKeySeesNothing()
{
    QFETCH(QString, key);
    QFETCH(QString, action);

    LocalServer local;
    const QString owner = local.newAccount();
    const auto ownerClient = local.connect();
    Join(*ownerClient, owner);
    // The owner's data all contains "secret", so any leak shows in the stranger's answer.
    StoreDay(*ownerClient, owner, D(10), QStringLiteral("secret day"));
    Store(*ownerClient, wire::BuildSetNote(owner, QStringLiteral("secret note")), "RES_SET_NOTE");
    Store(*ownerClient, wire::BuildSetTemplate(owner, QStringLiteral("secret template")),
          "RES_SET_TEMPLATE");

    // Each action gets a request of its own shape, so it fails on the key and not on a missing
    // member.
    QByteArray request;
    if (action == QLatin1String("GET_DAY"))
        request = GetDay(key, D(10));
    else if (action == QLatin1String("GET_SEARCH"))
        request = wire::BuildQueryRequest(action, key, QStringLiteral("secret"));
    else if (action == QLatin1String("GET_DAYS_RANGE"))
        request = wire::BuildRangeRequest(key, D(1), D(31));
    else if (action == QLatin1String("SET_DAY"))
        request = wire::BuildSetDay(key, D(10), QStringLiteral("overwritten"));
    else if (action == QLatin1String("SET_NOTE"))
        request = wire::BuildSetNote(key, QStringLiteral("overwritten"));
    else if (action == QLatin1String("SET_TEMPLATE"))
        request = wire::BuildSetTemplate(key, QStringLiteral("overwritten"));
    else
        request = wire::BuildQueryRequest(action, key);

    const auto stranger = local.connect();
    const QByteArray answer = stranger->ask(request);
    // Even NO_SUCH_ACTION gets status 3 here, while an unknown action with a valid key gets 4, so
    // the key is checked before the action.
    ExpectStatus(answer, 3, action);
    QVERIFY(!answer.contains("secret"));
    QVERIFY(!answer.contains("overwritten"));
    // Exactly one answer, and the owner's data and connection are untouched.
    QCOMPARE(ParseJson(stranger->ask(Query(wire::action::GetNote, key))).value("STATUS", -1), 3);
    ExpectOnlyAnswer(*ownerClient, owner);
    // The whole week, with all versions still 1, shows no SET request changed the owner's data.
    const QByteArray week = ownerClient->ask(Query(wire::action::GetCurrentWeek, owner));
    QCOMPARE(week, QByteArray(R"({"ACTION":"RES_GET_CURRENT_WEEK","STATUS":0,"ITEM":{"note":)"
                              R"("secret note","template":"secret template","days":)"
                              R"({"10.03.2021":"secret day"},"VERSIONS":{"note":1,"template":1,)"
                              R"("10.03.2021":1}}})"));
}

void TestSyncServer::accountsAreIsolated()
{
    LocalServer local;
    const QString a = local.newAccount();
    const QString b = local.newAccount();
    const auto aClient = local.connect();
    const auto bClient = local.connect();
    Store(*aClient, SetDayAt(a, D(10), QStringLiteral("a text"), 5000), "RES_SET_DAY");
    Store(*aClient, wire::BuildSetNote(a, QStringLiteral("a note")), "RES_SET_NOTE");
    Store(*aClient, wire::BuildSetTemplate(a, QStringLiteral("a template")), "RES_SET_TEMPLATE");

    // Account b has nothing stored, so its week is the days-range form with empty days and
    // versions and no note or template message after it.
    QCOMPARE(bClient->ask(Query(wire::action::GetCurrentWeek, b)),
             QByteArray(R"({"ACTION":"RES_GET_DAYS_RANGE","STATUS":0,"ITEM":{"days":{},)"
                        R"("VERSIONS":{}}})"));
    ExpectStatus(bClient->ask(GetDay(b, D(10))), 7, QStringLiteral("GET_DAY"));
    ExpectStatus(bClient->ask(Query(wire::action::GetNote, b)), 7, QStringLiteral("GET_NOTE"));
    // Searching for a's text from b finds no days.
    QCOMPARE(
        bClient->ask(wire::BuildQueryRequest(wire::action::GetSearch, b, QStringLiteral("a text"))),
        QByteArray(R"({"ACTION":"RES_GET_SEARCH","STATUS":0,"ITEM":{"days":{},"VERSIONS":{}}})"));
    // An older day of the same date in another account is no conflict.
    Store(*bClient, SetDayAt(b, D(10), QStringLiteral("b text"), 10), "RES_SET_DAY");

    // Both accounts keep their own text for the same date.
    QCOMPARE(Str(ParseJson(aClient->ask(GetDay(a, D(10)))), "10.03.2021"),
             QStringLiteral("a text"));
    QCOMPARE(Str(ParseJson(bClient->ask(GetDay(b, D(10)))), "10.03.2021"),
             QStringLiteral("b text"));
}

void TestSyncServer::malformedRequestsAreRefused_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("request");

    // Each row names the text sent, the status expected and the action echoed in REQUEST, empty
    // when none could be read.
    const auto row = [](const char* name, const char* text, int status, const char* request) {
        QTest::newRow(name) << QByteArray(text) << status << QString::fromLatin1(request);
    };
    // The JSON breaks off in the middle; it and the array and string rows cannot be read as an
    // object, so they get status 4 and no action.
    row("not JSON", R"({"ACTION": "GET_NOTE","KEY"   : ")", 4, "");
    row("empty text", "", 4, "");
    row("JSON array", R"(["GET_NOTE","%KEY%"])", 4, "");
    row("JSON string", R"("GET_NOTE")", 4, "");
    // Objects missing ACTION or KEY, or holding them with the wrong type, get status 1 and no
    // action echoed.
    row("no ACTION", R"({"KEY":"%KEY%"})", 1, "");
    row("ACTION not a string", R"({"ACTION":5,"KEY":"%KEY%"})", 1, "");
    row("no KEY", R"({"ACTION":"GET_NOTE"})", 1, "");
    row("KEY not a string", R"({"ACTION":"GET_NOTE","KEY":null})", 1, "");
    // A well-formed request with a valid key but an unknown action gets status 4 and the action
    // echoed.
    row("unknown ACTION", R"({"ACTION":"DROP_ALL","KEY":"%KEY%"})", 4, "DROP_ALL");
    row("GET_DAY without DAY", R"({"ACTION":"GET_DAY","KEY":"%KEY%"})", 1, "GET_DAY");
    // 32.01.2021 is no valid date, and a date with a trailing line break is refused too, so the
    // whole string must be the date.
    row("GET_DAY with no date", R"({"ACTION":"GET_DAY","KEY":"%KEY%","DAY":"32.01.2021"})", 1,
        "GET_DAY");
    row("GET_DAY with a line break after the date",
        R"({"ACTION":"GET_DAY","KEY":"%KEY%","DAY":"10.03.2021\n"})", 1, "GET_DAY");
    row("GET_DAYS_RANGE without End",
        R"({"ACTION":"GET_DAYS_RANGE","KEY":"%KEY%","Start":"01.03.2021"})", 1, "GET_DAYS_RANGE");
    row("SET_DAY without day", R"({"ACTION":"SET_DAY","KEY":"%KEY%","timestamp":"1"})", 1,
        "SET_DAY");
    row("SET_DAY named by a date and a line break",
        R"({"ACTION":"SET_DAY","KEY":"%KEY%","10.03.2021\n":"x","timestamp":"1"})", 1, "SET_DAY");
    row("SET_DAY without timestamp", R"({"ACTION":"SET_DAY","KEY":"%KEY%","10.03.2021":"x"})", 1,
        "SET_DAY");
    // The timestamp must be a string of decimal digits: letters and a minus sign are both refused.
    row("SET_DAY garbled timestamp",
        R"({"ACTION":"SET_DAY","KEY":"%KEY%","10.03.2021":"x","timestamp":"12a"})", 1, "SET_DAY");
    row("SET_DAY negative timestamp",
        R"({"ACTION":"SET_DAY","KEY":"%KEY%","10.03.2021":"x","timestamp":"-5"})", 1, "SET_DAY");
    row("SET_DAY day not a string",
        R"({"ACTION":"SET_DAY","KEY":"%KEY%","10.03.2021":5,"timestamp":"1"})", 1, "SET_DAY");
    row("SET_NOTE without note", R"({"ACTION":"SET_NOTE","KEY":"%KEY%"})", 1, "SET_NOTE");
    row("SET_TEMPLATE not a string", R"({"ACTION":"SET_TEMPLATE","KEY":"%KEY%","template":[]})", 1,
        "SET_TEMPLATE");
}

void TestSyncServer::malformedRequestsAreRefused()
{
    QFETCH(QByteArray, text);
    QFETCH(int, status);
    QFETCH(QString, request);

    // The bystander joins, then stores a day, so any damage to the account or any stray push would
    // show on its connection.
    LocalServer local;
    const QString key = local.newAccount();
    const auto sender = local.connect();
    const auto bystander = local.connect();
    Join(*bystander, key);
    StoreDay(*bystander, key, D(10), QStringLiteral("kept"));

    // replace() puts the real key into the row's text, a local copy.
    ExpectStatus(sender->ask(text.replace("%KEY%", key.toUtf8())), status, request);
    // Neither the sender's connection nor anybody else's is harmed, and nothing was stored.
    QCOMPARE(Str(ParseJson(sender->ask(GetDay(key, D(10)))), "10.03.2021"), QStringLiteral("kept"));
    ExpectOnlyAnswer(*bystander, key);
    // Status 7 for the note shows that no refused request, SET_NOTE included, stored anything.
    ExpectStatus(sender->ask(Query(wire::action::GetNote, key)), 7, QStringLiteral("GET_NOTE"));
}

void TestSyncServer::oversizedMessageClosesOnlyItsConnection()
{
    // The first member of ServerLimits is set to 4096 bytes here, the same member later named
    // maxMessageBytes.
    LocalServer local(server::ServerLimits{4096});
    const QString key = local.newAccount();
    const auto big = local.connect();
    const auto other = local.connect();
    Join(*big, key);
    Join(*other, key);

    // A note of 3000 characters fits within 4096 bytes even with the request around it.
    const QString fits(3000, QLatin1Char('a'));
    Store(*big, wire::BuildSetNote(key, fits), "RES_SET_NOTE");
    // The fitting note reaches the other connection as a push.
    QCOMPARE(Str(ParseJson(other->next()), "note"), fits);

    // Sent without asking, since no answer comes: the server closes the connection with close code
    // TooMuchData.
    big->send(wire::BuildSetNote(key, QString(5000, QLatin1Char('b'))));
    QVERIFY(big->waitClosed());
    QCOMPARE(big->socket().closeCode(), QWebSocketProtocol::CloseCodeTooMuchData);

    // The other connection still works and the note is unchanged; a new connection sees the same,
    // so the 5000-character note was not stored.
    QCOMPARE(Str(ParseJson(other->ask(Query(wire::action::GetNote, key))), "note"), fits);
    const auto later = local.connect();
    QCOMPARE(Str(ParseJson(later->ask(Query(wire::action::GetNote, key))), "note"), fits);
}

void TestSyncServer::binaryMessageIsRefused()
{
    LocalServer local;
    const QString key = local.newAccount();
    const auto client = local.connect();
    // The same request sent as a binary frame is answered with status 4 and no action echoed.
    client->socket().sendBinaryMessage(Query(wire::action::GetNote, key));
    ExpectStatus(client->next(), 4, QString());
    // The connection stays open: the request as text now gets 7, since the key is valid but no
    // note was stored.
    ExpectStatus(client->ask(Query(wire::action::GetNote, key)), 7, QStringLiteral("GET_NOTE"));
}

void TestSyncServer::newWeekIsPushed()
{
    LocalServer local;
    const QString key = local.newAccount();
    const auto client = local.connect();
    const auto stranger = local.connect();
    Join(*client, key);
    Store(*client, wire::BuildSetNote(key, QStringLiteral("N")), "RES_SET_NOTE");
    Store(*client, wire::BuildSetTemplate(key, QStringLiteral("T")), "RES_SET_TEMPLATE");
    // 10.03 is in the pinned week and 15.03 in the next one.
    StoreDay(*client, key, D(10), QStringLiteral("this week"));
    StoreDay(*client, key, D(15), QStringLiteral("next week"));

    // Called directly rather than waited for, so the test decides when the check runs.
    local.server().pushWeekIfChanged(); // still the same week: nothing
    ExpectOnlyAnswer(*client, key);

    // 15.03 at 00:00:30 is the Monday after the week, so the week has changed.
    Clock::pin(QDateTime(D(15), QTime(0, 0, 30)));
    local.server().pushWeekIfChanged();
    const QByteArray push = client->next();
    // The push has ACTION UPDATE_CURRENT_WEEK and no STATUS, carries the note and template, and
    // holds only 15.03 among the days, since 10.03 is now last week.
    QCOMPARE(push, QByteArray(R"({"ACTION":"UPDATE_CURRENT_WEEK","ITEM":{"note":"N","template":)"
                              R"("T","days":{"15.03.2021":"next week"},"VERSIONS":{"note":1,)"
                              R"("template":1,"15.03.2021":1}}})"));
    const wire::ServerMessage read = wire::ParseServerMessage(push);
    QCOMPARE(read.kind, wire::MessageKind::UpdateCurrentWeek);
    QCOMPARE(read.note, QStringLiteral("N"));
    QCOMPARE(read.days,
             (QList<wire::WireDay>{{QStringLiteral("15.03.2021"), QStringLiteral("next week")}}));

    // A second call in the same new week pushes nothing.
    local.server().pushWeekIfChanged(); // once per week
    ExpectOnlyAnswer(*client, key);
    // A connection that never sent a valid key belongs to no account and gets nothing.
    ExpectStatus(stranger->ask(Query(wire::action::GetNote, QString())), 3,
                 QStringLiteral("GET_NOTE"));
}

void TestSyncServer::databaseFailureReachesClientAndLog()
{
    LocalServer local;
    const QString key = local.newAccount();
    const auto client = local.connect();
    // A note is stored first, so the later GET_NOTE would normally find it and reach the failing
    // read.
    Store(*client, wire::BuildSetNote(key, QStringLiteral("N")), "RES_SET_NOTE");
    {
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("break"));
        db.setDatabaseName(local.databaseFile());
        QVERIFY(db.open());
        QSqlQuery query(db);
        // The read of a stored text fails once this table is renamed under the server.
        QVERIFY2(query.exec(QStringLiteral("ALTER TABLE latest RENAME TO latest_gone")),
                 qPrintable(query.lastError().text()));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("break"));

    // The critical log line must name the peer's address and port and the failure;
    // QTest::ignoreMessage also fails the test if no such line is logged.
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral(
                                            "request from 127\\.0\\.0\\.1:\\d+ "
                                            "failed: Reading a text failed .*latest")));
    // The client gets status 8 for the request whose read failed.
    ExpectStatus(client->ask(Query(wire::action::GetNote, key)), 8, QStringLiteral("GET_NOTE"));
}

void TestSyncServer::largeAnswersFitThePlannersLimit_data()
{
    QTest::addColumn<QByteArray>("request"); // %KEY% for the key
    QTest::addColumn<int>("days");           // the days it should bring; -1: refused

    // Seven days of about 3 MB each are too much for one message, so these answers must come split
    // over several.
    QTest::newRow("current week") << Query(wire::action::GetCurrentWeek, QStringLiteral("%KEY%"))
                                  << 7;
    QTest::newRow("range over a week")
        << wire::BuildRangeRequest(QStringLiteral("%KEY%"), D(8), D(14)) << 7;
    // Ten days at once are refused with status 4, and no part of them is sent.
    QTest::newRow("range over ten days, too much at once")
        << wire::BuildRangeRequest(QStringLiteral("%KEY%"), D(8), D(17)) << -1;
}

void TestSyncServer::largeAnswersFitThePlannersLimit()
{
    QFETCH(QByteArray, request);
    QFETCH(int, days);

    LocalServer local;
    const QString key = local.newAccount();
    const auto client = local.connect();
    // Ten days of 1000 KiB raw Cyrillic each, 3 MB each in an answer.
    const QString large(500 * 1024, QChar(0x0416));
    // Each day's text starts with its two-digit day number, so every day is distinct and two
    // characters longer than large.
    for (int day = 8; day <= 17; ++day)
        Store(
            *client,
            RawSetDay(key, D(day), QStringLiteral("%1").arg(day, 2, 10, QLatin1Char('0')) + large),
            "RES_SET_DAY");
    Store(*client, wire::BuildSetNote(key, QStringLiteral("N")), "RES_SET_NOTE");
    Store(*client, wire::BuildSetTemplate(key, QStringLiteral("T")), "RES_SET_TEMPLATE");

    // The answer may be several messages, so it is sent rather than asked.
    client->send(request.replace("%KEY%", key.toUtf8()));
    if (days < 0) {
        ExpectStatus(client->next(), 4, QStringLiteral("GET_DAYS_RANGE"));
        ExpectOnlyAnswer(*client, key);
        return;
    }
    // Every message fits, the planner reads each, and together they bring
    // every day asked for (and the week its note and template).
    QSet<QString> seen;
    QString note;
    // Reads until every day asked for has arrived and, for the week, the note too.
    while (seen.size() < days || (request.contains("WEEK") && note.isEmpty())) {
        const QByteArray message = client->next();
        // An empty message fails the check, reporting how many days had arrived by then.
        QVERIFY2(!message.isEmpty(), qPrintable(QString::number(seen.size())));
        // At 3,072,002 bytes a day, three days are about 9.2 MB, within the 9,502,720-byte limit,
        // while four would exceed it.
        QVERIFY2(message.size() <= kPlannersLimit, qPrintable(QString::number(message.size())));
        const wire::ServerMessage read = wire::ParseServerMessage(message);
        QVERIFY2(!read.failed(), qPrintable(read.error));
        for (const wire::WireDay& day : read.days) {
            // Every day arrives whole, with its prefix and all of its letters.
            QCOMPARE(day.html.size(), large.size() + 2);
            seen.insert(day.key);
        }
        // When the week is split, the note arrives in its own UPDATE_NOTE message and is taken
        // from there.
        if (read.kind == wire::MessageKind::UpdateNote)
            note = read.note.value_or(QString());
    }
    QCOMPARE(seen.size(), days);
    if (request.contains("WEEK"))
        QCOMPARE(note, QStringLiteral("N"));
}

void TestSyncServer::answersAreBuiltOnlyAsEarlierOnesAreRead()
{
    LocalServer local;
    const QString key = local.newAccount();
    {
        // The writer's connection is closed at the end of the block, before the asker connects.
        const auto writer = local.connect();
        // 150 × 1024 = 153,600 letters, 921,600 bytes escaped; four such days make each answer
        // about 3.7 MB.
        const QString large(150 * 1024, QChar(0x0416)); // about 900 KB in an answer
        for (int day = 8; day <= 11; ++day)
            Store(*writer, RawSetDay(key, D(day), large), "RES_SET_DAY");
    }
    // 16 ranges at once from a client that reads nothing yet.
    constexpr int kRanges = 16;
    // A raw socket that sends the handshake and frames itself and reads only when the test calls
    // readFrame.
    RawClient asker(local.port(), "127.0.0.1", 4096);
    // 101 is the HTTP status for switching to the WebSocket protocol.
    QCOMPARE(asker.handshake(), 101);
    // Sixteen identical range requests go out in one write.
    QVERIFY(asker.write(ClientFrame(wire::BuildRangeRequest(key, D(8), D(14))).repeated(kRanges)));
    // One or two answers are built (as much as the socket takes), the
    // others wait until those are read.
    QTRY_VERIFY(local.server().heldRequestCount() >= kRanges / 2);

    // A new connection is still answered while the asker's requests wait.
    const auto other = local.connect();
    ExpectOnlyAnswer(*other, key);

    int answers = 0;
    while (answers < kRanges) {
        const auto frame = asker.readFrame();
        // Each answer is a single text frame (opcode 1), so reading them lets the held requests be
        // built in turn.
        QVERIFY2(frame && frame->opcode == 1, qPrintable(QString::number(answers)));
        QVERIFY(frame->payload.startsWith(R"({"ACTION":"RES_GET_DAYS_RANGE","STATUS":0)"));
        ++answers;
    }
    // After all sixteen are read, no request is held.
    QCOMPARE(local.server().heldRequestCount(), 0);
}

void TestSyncServer::textTooLargeToSendBackIsNotStored()
{
    // Only a server that takes messages far larger than 1 MiB can get one.
    server::ServerLimits limits;
    // 4 MiB is 4,194,304 bytes, enough to take the note below.
    limits.maxMessageBytes = 4 * 1024 * 1024;
    LocalServer local(limits);
    const QString key = local.newAccount();
    const auto client = local.connect();
    Join(*client, key);
    // 3.2 MB of raw Cyrillic is 9.6 MB in an answer.
    Json request = Json::object();
    request["ACTION"] = "SET_NOTE";
    request["KEY"] = toStd(key);
    // 1600 × 1024 = 1,638,400 letters: 3,276,800 bytes raw, 9,830,400 escaped, more than the
    // 9,502,720 bytes the planner takes.
    request["note"] = toStd(QString(1600 * 1024, QChar(0x0416)));
    // The note is refused with status 4 because its answer could not be sent back.
    ExpectStatus(client->ask(QByteArray::fromStdString(request.dump())), 4,
                 QStringLiteral("SET_NOTE"));
    // Status 7 shows the refused note was not stored.
    ExpectStatus(client->ask(Query(wire::action::GetNote, key)), 7, QStringLiteral("GET_NOTE"));
}

// Runs the tests with a console application object; the moc include is needed since the class with
// Q_OBJECT is defined in this file.
QTEST_GUILESS_MAIN(TestSyncServer)
#include "TestSyncServer.moc"
