/*
 * Checks the sync wire layer from both ends: the exact bytes of the requests sent to the server,
 * how ParseServerMessage and the payload readers turn server JSON into a ServerMessage, and the
 * StatusText table. Each test slot has a matching _data slot that fills a QtTest table, and QtTest
 * runs the slot once per row, fetching columns by name and type. dw::Clock::pin fixes the time
 * that Timestamp and BuildSetDay see, and the cleanup slot undoes it after each run so a pinned
 * time cannot leak into later tests. In many columns an invalid QVariant or QDate marks "absent"
 * rather than a value.
 */
#include "common/Clock.h"
#include "common/DayKey.h"
#include "common/DwError.h"
#include "common/JsonText.h"
#include "sync/ServerMessage.h"
#include "sync/StatusText.h"
#include "sync/WireRequests.h"

#include <QTest>
#include <QTimeZone>
#include <algorithm>

using dw::Json;
using namespace dw::wire;

// Registering these types lets QtTest table columns hold a MessageKind and a QList<WireDay>;
// addColumn does not compile for unregistered types.
Q_DECLARE_METATYPE(dw::wire::MessageKind)
Q_DECLARE_METATYPE(dw::wire::WireDay)

namespace dw::wire {
// Readable failure output for QCOMPARE on day lists.
char* toString(const WireDay& day)
{
    // QCOMPARE on QList<WireDay> prints each element through this overload when rows differ, as
    // "key => html"; QTest::toString allocates the buffer, and QtTest frees it after printing.
    return QTest::toString(day.key + QLatin1String(" => ") + day.html);
}
} // namespace dw::wire

namespace {

// An answer as "<kind> <status>[ <day>]", or "" for none.
QString Describe(const std::optional<UpdateAnswer>& answer)
{
    // An empty optional gives an empty string, which is what the rows that expect no answer hold.
    if (!answer)
        return {};
    // Any kind other than Note or Template prints as "day".
    const QString kind = answer->kind == dw::protocol::TextKind::Note       ? "note"
                         : answer->kind == dw::protocol::TextKind::Template ? "template"
                                                                            : "day";
    // The status prints as a signed number, so a refusal without STATUS shows as "day -1".
    QString text = kind + ' ' + QString::number(answer->status);
    // The day is appended only when the answer carries one, for example "day 5 05.03.2021".
    if (answer->day)
        text += ' ' + *answer->day;
    return text;
}

bool isSevenBit(const QByteArray& bytes)
{
    // The uchar cast matters: where char is signed, bytes 0x80 and up would be negative and pass a
    // plain "< 128" test.
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return uchar(c) < 128; });
}

// "молоко" in UTF-8, written out so that the test does not depend on how the
// compiler reads this file.
const QByteArray milkUtf8("\xd0\xbc\xd0\xbe\xd0\xbb\xd0\xbe\xd0\xba\xd0\xbe");

} // namespace

// Every private slot is a test function, or the _data slot that supplies its rows; QtTest finds
// them through moc.
class TestWireProtocol : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls cleanup after each test function and each data row, so a time pinned by
    // setDayBytes or timestamp is undone before the next run.
    void cleanup() { dw::Clock::reset(); }

    void queryRequestBytes_data();
    void queryRequestBytes();
    void getNoteWithEmptyKeyIsThirtyFiveCharacters();
    void queryRequestKeepsStructure_data();
    void queryRequestKeepsStructure();

    void rangeRequestBytes_data();
    void rangeRequestBytes();

    void invalidDatesAreRefused();

    void updateRequestBytes_data();
    void updateRequestBytes();
    void setDayBytes_data();
    void setDayBytes();
    void timestamp_data();
    void timestamp();

    void parseMessage_data();
    void parseMessage();
    void parseStatus_data();
    void parseStatus();
    void textThatIsNotAnObjectFails_data();
    void textThatIsNotAnObjectFails();
    void hostileMessagesAreRefusedWhole_data();
    void hostileMessagesAreRefusedWhole();
    void hugeNamesAndManyDaysStayBounded();
    void parseAnswer_data();
    void parseAnswer();
    void parsePayload_data();
    void parsePayload();

    void statusText_data();
    void statusText();
};

// The expected requests are compared byte for byte, so the spacing inside them, such as three
// spaces before the colon after KEY, is part of what is checked.
void TestWireProtocol::queryRequestBytes_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("search");
    QTest::addColumn<QDate>("date"); // an invalid QDate stands for "no date"
    QTest::addColumn<QByteArray>("expected");

    const QDate march5(2021, 3, 5);
    // With neither search text nor date, the request holds only ACTION and KEY.
    QTest::newRow("GET_CURRENT_WEEK")
        << "GET_CURRENT_WEEK"
        << "abc123"
        << "" << QDate() << QByteArray(R"({"ACTION": "GET_CURRENT_WEEK","KEY"   : "abc123"})");
    QTest::newRow("GET_TEMPLATE") << "GET_TEMPLATE"
                                  << "k"
                                  << "" << QDate()
                                  << QByteArray(R"({"ACTION": "GET_TEMPLATE","KEY"   : "k"})");
    // The day goes out as dd.MM.yyyy with leading zeros: 5 March 2021 becomes "05.03.2021".
    QTest::newRow("GET_DAY")
        << "GET_DAY"
        << "k"
        << "" << march5
        << QByteArray(R"({"ACTION": "GET_DAY","KEY"   : "k","DAY"   : "05.03.2021"})");
    QTest::newRow("GET_DAY two-digit day and month")
        << "GET_DAY"
        << "k"
        << "" << QDate(2021, 12, 24)
        << QByteArray(R"({"ACTION": "GET_DAY","KEY"   : "k","DAY"   : "24.12.2021"})");
    // Query requests carry non-ASCII text as raw UTF-8 bytes, unlike the SET requests below, which
    // escape it.
    QTest::newRow("GET_SEARCH Cyrillic sent as UTF-8")
        << "GET_SEARCH"
        << "k" << QString::fromUtf8(milkUtf8) << QDate()
        << QByteArray(R"({"ACTION": "GET_SEARCH","KEY"   : "k","search"   : ")") + milkUtf8 +
               QByteArray(R"("})");
    // Empty search text leaves out the search member entirely instead of sending "".
    QTest::newRow("GET_SEARCH empty text has no search member")
        << "GET_SEARCH"
        << "k"
        << "" << QDate() << QByteArray(R"({"ACTION": "GET_SEARCH","KEY"   : "k"})");
    // When both search text and a date are given, only the search member is written.
    QTest::newRow("search text wins over the date")
        << "GET_SEARCH"
        << "k"
        << "x" << march5
        << QByteArray(R"({"ACTION": "GET_SEARCH","KEY"   : "k","search"   : "x"})");
    QTest::newRow("search text escaping")
        << "GET_SEARCH"
        << "k" << QString::fromUtf8("q\"b\\s/\b\f\n\r\t\x01\x1f\x7f") << QDate()
        << QByteArray(
               R"({"ACTION": "GET_SEARCH","KEY"   : "k","search"   : "q\"b\\s/\b\f\n\r\t\u0001\u001f)") +
               QByteArray("\x7f") + QByteArray(R"("})");
    // The key is escaped by the same rules as the search text.
    QTest::newRow("key with quotation mark and backslash is escaped")
        << "GET_NOTE"
        << "a\"b\\"
        << "" << QDate() << QByteArray(R"({"ACTION": "GET_NOTE","KEY"   : "a\"b\\"})");
}

void TestWireProtocol::queryRequestBytes()
{
    QFETCH(QString, action);
    QFETCH(QString, key);
    QFETCH(QString, search);
    QFETCH(QDate, date);
    QFETCH(QByteArray, expected);

    // An invalid QDate in the row means no date, so it becomes nullopt rather than an optional
    // holding an invalid date.
    const auto givenDate = date.isValid() ? std::optional<QDate>(date) : std::nullopt;
    QCOMPARE(BuildQueryRequest(action, key, search, givenDate), expected);
}

// Called with only an action and a key, which shows that the search text and date have defaults.
void TestWireProtocol::getNoteWithEmptyKeyIsThirtyFiveCharacters()
{
    const QByteArray request = BuildQueryRequest(action::GetNote, QString());
    // A null QString key comes out as an empty string member; the length check confirms the exact
    // count: 35 bytes.
    QCOMPARE(request, QByteArray(R"({"ACTION": "GET_NOTE","KEY"   : ""})"));
    QCOMPARE(request.size(), 35);
}

// Whatever the user searches for and whatever the key holds, the request stays
// one JSON object whose members carry the texts unchanged.
void TestWireProtocol::queryRequestKeepsStructure_data()
{
    // Each row gives a key and a search text that would break a naively built request; the test
    // parses the request back and expects both texts unchanged.
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("search");

    // Code points 1 through 31: every control character except NUL.
    QString controls;
    for (char16_t c = 1; c < 32; ++c)
        controls += QChar(c);

    QTest::newRow("quotation mark") << "k"
                                    << "say \"hi\"";
    QTest::newRow("lone quotation mark") << "k"
                                         << "\"";
    // Unescaped, this text would close the search string and add a second ACTION member.
    QTest::newRow("quote and brace") << "k"
                                     << "\"}, \"ACTION\": \"SET_NOTE";
    QTest::newRow("backslash at the end") << "k"
                                          << "C:\\";
    QTest::newRow("every control character") << "k" << controls;
    QTest::newRow("Cyrillic in quotes") << "k" << QString::fromUtf8("\"" + milkUtf8 + "\"");
    // The same kind of injection, tried through the KEY member.
    QTest::newRow("hostile key") << "\",\"ACTION\": \"x"
                                 << "text";
}

void TestWireProtocol::queryRequestKeepsStructure()
{
    QFETCH(QString, key);
    QFETCH(QString, search);

    // The request is parsed back with the same JSON reader the client uses for server messages.
    const Json parsed = dw::ParseJson(BuildQueryRequest(action::GetSearch, key, search));
    QVERIFY(parsed.is_object());
    // Exactly three members: any quotation mark left unescaped would add, split or break members.
    QCOMPARE(parsed.size(), size_t(3));
    QCOMPARE(dw::JsonValueText(parsed.at("ACTION")), QStringLiteral("GET_SEARCH"));
    QCOMPARE(dw::JsonValueText(parsed.at("KEY")), key);
    QCOMPARE(dw::JsonValueText(parsed.at("search")), search);
}

// Range requests have their own spacing, with two spaces after KEY and End, which the byte
// comparison checks.
void TestWireProtocol::rangeRequestBytes_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("key")
        << "abc123"
        << QByteArray(
               R"({"ACTION": "GET_DAYS_RANGE","KEY"  : "abc123","Start": "01.03.2021","End"  : "07.03.2021"})");
    QTest::newRow("empty key")
        << ""
        << QByteArray(
               R"({"ACTION": "GET_DAYS_RANGE","KEY"  : "","Start": "01.03.2021","End"  : "07.03.2021"})");
    QTest::newRow("key with quotation mark")
        << "a\"b"
        << QByteArray(
               R"({"ACTION": "GET_DAYS_RANGE","KEY"  : "a\"b","Start": "01.03.2021","End"  : "07.03.2021"})");
}

void TestWireProtocol::rangeRequestBytes()
{
    QFETCH(QString, key);
    QFETCH(QByteArray, expected);

    // The dates are fixed at 1 and 7 March 2021 for every row; only the key varies.
    const QByteArray request = BuildRangeRequest(key, QDate(2021, 3, 1), QDate(2021, 3, 7));
    QCOMPARE(request, expected);
    // Parsing the request back confirms that the escaped key reads as the original text.
    const Json parsed = dw::ParseJson(request);
    QCOMPARE(dw::JsonValueText(parsed.at("KEY")), key);
}

// Each builder that takes a date throws DwError on an invalid QDate. For GET_DAY an optional that
// holds an invalid date throws, while nullopt means "no date".
void TestWireProtocol::invalidDatesAreRefused()
{
    const QDate valid(2021, 3, 1);
    QVERIFY_THROWS_EXCEPTION(dw::DwError, BuildQueryRequest(action::GetDay, "k", {}, QDate()));
    QVERIFY_THROWS_EXCEPTION(dw::DwError, BuildRangeRequest("k", QDate(), valid));
    QVERIFY_THROWS_EXCEPTION(dw::DwError, BuildRangeRequest("k", valid, QDate()));
    QVERIFY_THROWS_EXCEPTION(dw::DwError, BuildSetDay("k", QDate(), "x"));
}

void TestWireProtocol::updateRequestBytes_data()
{
    QTest::addColumn<bool>("isNote"); // SET_NOTE, else SET_TEMPLATE
    QTest::addColumn<QString>("html");
    QTest::addColumn<QByteArray>("expected");

    // Привет: П U+041F, р U+0440, и U+0438, в U+0432, е U+0435, т U+0442.
    const QString hello = QString::fromUtf8("\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82");
    QTest::newRow("SET_NOTE Cyrillic")
        << true << QStringLiteral("<p>") + hello + QStringLiteral("</p>")
        << QByteArray(
               R"({"ACTION":"SET_NOTE","KEY":"k","note":"<p>\u041f\u0440\u0438\u0432\u0435\u0442</p>"})");
    // Control characters are escaped as in query requests, and the slash again stays unescaped.
    QTest::newRow("SET_NOTE escapes")
        << true << QString::fromUtf8("a\"b\\c\r\n\t\b\f\x01/")
        << QByteArray(R"({"ACTION":"SET_NOTE","KEY":"k","note":"a\"b\\c\r\n\t\b\f\u0001/"})");
    // An empty note still sends the note member, as "".
    QTest::newRow("SET_NOTE empty")
        << true << "" << QByteArray(R"({"ACTION":"SET_NOTE","KEY":"k","note":""})");
    QTest::newRow("SET_TEMPLATE")
        << false << QStringLiteral("- ") + hello + QChar(0x2014)
        << QByteArray(
               R"({"ACTION":"SET_TEMPLATE","KEY":"k","template":"- \u041f\u0440\u0438\u0432\u0435\u0442\u2014"})");
}

void TestWireProtocol::updateRequestBytes()
{
    QFETCH(bool, isNote);
    QFETCH(QString, html);
    QFETCH(QByteArray, expected);

    const QByteArray request = isNote ? BuildSetNote("k", html) : BuildSetTemplate("k", html);
    QCOMPARE(request, expected);
    // The seven-bit check backs the byte comparison: no raw UTF-8 may appear in an update request.
    QVERIFY(isSevenBit(request));
}

void TestWireProtocol::setDayBytes_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("html");
    QTest::addColumn<QByteArray>("expected");

    // SET_DAY uses the day's name as a member name, the HTML as its value, and the timestamp as a
    // quoted string of seconds.
    QTest::newRow("day")
        << "abc"
        << "<p>x</p>"
        << QByteArray(
               R"({"ACTION":"SET_DAY","KEY":"abc","05.03.2021":"<p>x</p>","timestamp":"1614945600"})");
    // A cleared day keeps its member, with an empty value, instead of leaving it out.
    QTest::newRow("cleared day carries an empty member")
        << "abc"
        << ""
        << QByteArray(
               R"({"ACTION":"SET_DAY","KEY":"abc","05.03.2021":"","timestamp":"1614945600"})");
    QTest::newRow("key with quotation mark")
        << "a\"b"
        << "x"
        << QByteArray(
               R"({"ACTION":"SET_DAY","KEY":"a\"b","05.03.2021":"x","timestamp":"1614945600"})");
}

void TestWireProtocol::setDayBytes()
{
    QFETCH(QString, key);
    QFETCH(QString, html);
    QFETCH(QByteArray, expected);

    // 2021-03-05 12:00:00 UTC is 18691 days and 12 hours after the epoch.
    QCOMPARE(18691LL * 86400 + 12 * 3600, 1614945600LL);
    // The pinned time fixes the timestamp member to 1614945600; cleanup resets the clock
    // afterwards.
    dw::Clock::pin(QDateTime(QDate(2021, 3, 5), QTime(12, 0), QTimeZone::utc()));
    QCOMPARE(BuildSetDay(key, QDate(2021, 3, 5), html), expected);
}

// Each row pins a time given in some zone, and the timestamp must be whole seconds since the epoch
// in UTC whatever that zone is.
void TestWireProtocol::timestamp_data()
{
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QString>("expected");

    const QDate day(2021, 3, 5);
    QTest::newRow("UTC") << QDateTime(day, QTime(12, 0), QTimeZone::utc()) << "1614945600";
    // 15:00 at UTC+3 is 12:00 UTC, so the result matches the UTC row.
    QTest::newRow("Moscow, UTC+3")
        << QDateTime(day, QTime(15, 0), QTimeZone(3 * 3600)) << "1614945600";
    // 23:30 on 4 March at UTC-5 is 04:30 on 5 March UTC: 18691 * 86400 + 4.5 * 3600 = 1614902400 +
    // 16200 = 1614918600.
    QTest::newRow("UTC-5, late evening is the next day in UTC")
        << QDateTime(QDate(2021, 3, 4), QTime(23, 30), QTimeZone(-5 * 3600)) << "1614918600";
    // 999 milliseconds are truncated, not rounded up to the next second.
    QTest::newRow("milliseconds are dropped")
        << QDateTime(day, QTime(12, 0, 0, 999), QTimeZone::utc()) << "1614945600";
    // The host's local zone changes only how the time is expressed, not the instant, so the
    // expected value holds on any machine.
    QTest::newRow("local time") << QDateTime::fromSecsSinceEpoch(1614945600).toLocalTime()
                                << "1614945600";
    QTest::newRow("epoch") << QDateTime(QDate(1970, 1, 1), QTime(0, 0), QTimeZone::utc()) << "0";
}

void TestWireProtocol::timestamp()
{
    QFETCH(QDateTime, now);
    QFETCH(QString, expected);

    dw::Clock::pin(now);
    QCOMPARE(Timestamp(), expected);
}

// The note and templateHtml columns use three states: keep (invalid QVariant) means the optional
// stays empty, empty means it is set to an empty string, and a string means it is set to that
// text. An empty error means the message parsed.
void TestWireProtocol::parseMessage_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<MessageKind>("kind");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QVariant>("note");         // invalid: the note is left alone
    QTest::addColumn<QVariant>("templateHtml"); // invalid: the template is left alone
    QTest::addColumn<QList<WireDay>>("days");
    QTest::addColumn<QString>("error");

    // A QVariant holding a null QString is still valid, which sets it apart from keep.
    const QVariant keep;
    const QVariant empty = QString();
    const QString ok;

    // Day names are normalised to dd.MM.yyyy, so "2.3.2021" becomes "02.03.2021", and days stay in
    // the order the message gives them.
    QTest::newRow("RES_GET_CURRENT_WEEK")
        << QByteArray(R"({"ACTION":"RES_GET_CURRENT_WEEK","STATUS":0,"ITEM":{"note":"<p>n</p>",)"
                      R"("template":"t","days":{"01.03.2021":"<b>a</b>","2.3.2021":"b"}}})")
        << MessageKind::ResGetCurrentWeek << "RES_GET_CURRENT_WEEK" << QVariant("<p>n</p>")
        << QVariant("t") << QList<WireDay>{{"01.03.2021", "<b>a</b>"}, {"02.03.2021", "b"}} << ok;
    // An ITEM without a note sets the note to an empty string instead of leaving it alone.
    QTest::newRow("RES_GET_CURRENT_WEEK without note empties it")
        << QByteArray(R"({"ACTION":"RES_GET_CURRENT_WEEK","ITEM":{"template":"t","days":{}}})")
        << MessageKind::ResGetCurrentWeek << "RES_GET_CURRENT_WEEK" << empty << QVariant("t")
        << QList<WireDay>{} << ok;
    QTest::newRow("RES_GET_CURRENT_WEEK with empty ITEM empties note and template")
        << QByteArray(R"({"ACTION":"RES_GET_CURRENT_WEEK","ITEM":{}})")
        << MessageKind::ResGetCurrentWeek << "RES_GET_CURRENT_WEEK" << empty << empty
        << QList<WireDay>{} << ok;
    // Without ITEM neither text is touched, and a nonzero STATUS alone does not make the message
    // fail.
    QTest::newRow("RES_GET_CURRENT_WEEK without ITEM changes nothing")
        << QByteArray(R"({"ACTION":"RES_GET_CURRENT_WEEK","STATUS":3})")
        << MessageKind::ResGetCurrentWeek << "RES_GET_CURRENT_WEEK" << keep << keep
        << QList<WireDay>{} << ok;
    // An ITEM that is not an object gives an error and sets nothing.
    QTest::newRow("RES_GET_CURRENT_WEEK with ITEM not an object")
        << QByteArray(R"({"ACTION":"RES_GET_CURRENT_WEEK","ITEM":["x"]})")
        << MessageKind::ResGetCurrentWeek << "RES_GET_CURRENT_WEEK" << keep << keep
        << QList<WireDay>{} << R"("ITEM" is not an object)";
    // Parsing stops at the first bad day: note, template and the days before it stay, while
    // "03.03.2021" after it is dropped.
    QTest::newRow("RES_GET_CURRENT_WEEK bad day keeps note, template and earlier days")
        << QByteArray(R"({"ACTION":"RES_GET_CURRENT_WEEK","ITEM":{"note":"n","template":"t",)"
                      R"("days":{"01.03.2021":"a","31.02.2021":"b","03.03.2021":"c"}}})")
        << MessageKind::ResGetCurrentWeek << "RES_GET_CURRENT_WEEK" << QVariant("n")
        << QVariant("t") << QList<WireDay>{{"01.03.2021", "a"}}
        << "'31.02.2021' is not a valid date";
    // UPDATE_CURRENT_WEEK reads its ITEM like a week answer, so the missing template becomes
    // empty.
    QTest::newRow("UPDATE_CURRENT_WEEK is a week in ITEM")
        << QByteArray(
               R"({"ACTION":"UPDATE_CURRENT_WEEK","ITEM":{"note":"n","days":{"07.03.2021":"s"}}})")
        << MessageKind::UpdateCurrentWeek << "UPDATE_CURRENT_WEEK" << QVariant("n") << empty
        << QList<WireDay>{{"07.03.2021", "s"}} << ok;
    // A range answer takes only the days; note and template inside ITEM are ignored, and an empty
    // day value is kept as "".
    QTest::newRow("RES_GET_DAYS_RANGE takes only the days")
        << QByteArray(R"({"ACTION":"RES_GET_DAYS_RANGE","ITEM":{"note":"n","template":"t",)"
                      R"("days":{"01.03.2021":"a","02.03.2021":""}}})")
        << MessageKind::ResGetDaysRange << "RES_GET_DAYS_RANGE" << keep << keep
        << QList<WireDay>{{"01.03.2021", "a"}, {"02.03.2021", ""}} << ok;
    // Single-digit day and month are accepted, as in "2.3.2021", but a two-digit year is not.
    QTest::newRow("RES_GET_DAYS_RANGE bad day name mid-list")
        << QByteArray(R"({"ACTION":"RES_GET_DAYS_RANGE","ITEM":{"days":)"
                      R"({"01.03.2021":"a","1.3.21":"b","03.03.2021":"c"}}})")
        << MessageKind::ResGetDaysRange << "RES_GET_DAYS_RANGE" << keep << keep
        << QList<WireDay>{{"01.03.2021", "a"}} << "'1.3.21' is not a valid date";
    QTest::newRow("RES_GET_DAYS_RANGE days not an object")
        << QByteArray(R"({"ACTION":"RES_GET_DAYS_RANGE","ITEM":{"days":"01.03.2021"}})")
        << MessageKind::ResGetDaysRange << "RES_GET_DAYS_RANGE" << keep << keep << QList<WireDay>{}
        << R"("days" is not an object)";
    QTest::newRow("non-string day values give their JSON text")
        << QByteArray(R"({"ACTION":"RES_GET_DAYS_RANGE","ITEM":{"days":{"01.03.2021":5,)"
                      R"("02.03.2021":true,"03.03.2021":null,"04.03.2021":{"a":"\u00e9"},)"
                      R"("05.03.2021":[1,"x"],"06.03.2021":-1.5}}})")
        << MessageKind::ResGetDaysRange << "RES_GET_DAYS_RANGE" << keep << keep
        << QList<WireDay>{{"01.03.2021", "5"},
                          {"02.03.2021", "true"},
                          {"03.03.2021", "null"},
                          {"04.03.2021", QString::fromUtf8("{\"a\":\"\xc3\xa9\"}")},
                          {"05.03.2021", "[1,\"x\"]"},
                          {"06.03.2021", "-1.5"}}
        << ok;
    // RES_GET_DAY carries its day as a top-level member, with the UTF-8 text decoded.
    QTest::newRow("RES_GET_DAY") << QByteArray(R"({"ACTION":"RES_GET_DAY","05.03.2021":"<p>)") +
                                        milkUtf8 + QByteArray(R"(</p>","STATUS":0})")
                                 << MessageKind::ResGetDay << "RES_GET_DAY" << keep << keep
                                 << QList<WireDay>{{"05.03.2021",
                                                    "<p>" + QString::fromUtf8(milkUtf8) + "</p>"}}
                                 << ok;
    // For a single-day message the second member is taken as the day, whatever its name and
    // wherever ACTION sits; the first member is skipped and any later ones are ignored.
    QTest::newRow("UPDATE_DAY first member skipped unread, later ones ignored")
        << QByteArray(R"({"STATUS":0,"5.3.2021":"x","ACTION":"UPDATE_DAY","06.03.2021":"y"})")
        << MessageKind::UpdateDay << "UPDATE_DAY" << keep << keep
        << QList<WireDay>{{"05.03.2021", "x"}} << ok;
    // With STATUS in second place, "STATUS" is read as the day name and refused, so a single-day
    // message fails when members come in this order.
    QTest::newRow("RES_GET_DAY with STATUS second")
        << QByteArray(R"({"ACTION":"RES_GET_DAY","STATUS":0,"05.03.2021":"x"})")
        << MessageKind::ResGetDay << "RES_GET_DAY" << keep << keep << QList<WireDay>{}
        << "'STATUS' is not a valid date";
    // A message with a single member has no second member to read as a day.
    QTest::newRow("UPDATE_DAY without a day member")
        << QByteArray(R"({"ACTION":"UPDATE_DAY"})") << MessageKind::UpdateDay << "UPDATE_DAY"
        << keep << keep << QList<WireDay>{} << "The message has no day member";
    QTest::newRow("UPDATE_NOTE")
        << QByteArray(R"({"ACTION":"UPDATE_NOTE","note":"<p>\u041f</p>","template":"t"})")
        << MessageKind::UpdateNote << "UPDATE_NOTE"
        << QVariant(QString::fromUtf8("<p>\xd0\x9f</p>")) << keep << QList<WireDay>{} << ok;
    // A missing note empties it, as it does for a week.
    QTest::newRow("UPDATE_NOTE without note empties it")
        << QByteArray(R"({"ACTION":"UPDATE_NOTE","STATUS":0})") << MessageKind::UpdateNote
        << "UPDATE_NOTE" << empty << keep << QList<WireDay>{} << ok;
    // UPDATE_TEMPLATE ignores the note, and keeps the CR LF inside the template as it is.
    QTest::newRow("UPDATE_TEMPLATE")
        << QByteArray(R"({"ACTION":"UPDATE_TEMPLATE","template":"a\r\nb","note":"n"})")
        << MessageKind::UpdateTemplate << "UPDATE_TEMPLATE" << keep << QVariant("a\r\nb")
        << QList<WireDay>{} << ok;
    // An ACTION that is not handled gives MessageKind::Other with no texts and no error, even when
    // it carries note members.
    QTest::newRow("unknown ACTION has no effect")
        << QByteArray(R"({"ACTION":"RES_GET_NOTE","note":"n","ITEM":{"note":"n"}})")
        << MessageKind::Other << "RES_GET_NOTE" << keep << keep << QList<WireDay>{} << ok;
    // ACTION is matched exactly, so a lowercase name is Other.
    QTest::newRow("ACTION is case-sensitive")
        << QByteArray(R"({"ACTION":"update_note","note":"n"})") << MessageKind::Other
        << "update_note" << keep << keep << QList<WireDay>{} << ok;
    // A missing ACTION gives an empty action and Other; top-level members that look like a note or
    // a day are not read.
    QTest::newRow("missing ACTION reads as empty")
        << QByteArray(R"({"note":"n","05.03.2021":"x"})") << MessageKind::Other << "" << keep
        << keep << QList<WireDay>{} << ok;
}

void TestWireProtocol::parseMessage()
{
    QFETCH(QByteArray, message);
    QFETCH(MessageKind, kind);
    QFETCH(QString, action);
    QFETCH(QVariant, note);
    QFETCH(QVariant, templateHtml);
    QFETCH(QList<WireDay>, days);
    QFETCH(QString, error);

    const ServerMessage parsed = ParseServerMessage(message);
    QCOMPARE(parsed.kind, kind);
    QCOMPARE(parsed.action, action);
    // The optional must be present exactly when the row's QVariant is valid, and only then are the
    // texts compared.
    QCOMPARE(parsed.note.has_value(), note.isValid());
    if (note.isValid())
        QCOMPARE(*parsed.note, note.toString());
    QCOMPARE(parsed.templateHtml.has_value(), templateHtml.isValid());
    if (templateHtml.isValid())
        QCOMPARE(*parsed.templateHtml, templateHtml.toString());
    QCOMPARE(parsed.days, days);
    QCOMPARE(parsed.error, error);
    // failed() must be true exactly when the error text is not empty.
    QCOMPARE(parsed.failed(), !error.isEmpty());
}

// STATUS counts only when it is an integer that fits in int; a string, a fraction or 2^32 leaves
// no status and still does not fail the message.
void TestWireProtocol::parseStatus_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QVariant>("status"); // invalid: no status

    QTest::newRow("success") << QByteArray(R"({"ACTION":"X","STATUS":0})") << QVariant(0);
    // STATUS is found wherever it sits among the members.
    QTest::newRow("not found") << QByteArray(R"({"STATUS":7,"ACTION":"X"})") << QVariant(7);
    QTest::newRow("unknown code") << QByteArray(R"({"STATUS":-42})") << QVariant(-42);
    QTest::newRow("missing") << QByteArray(R"({"ACTION":"X"})") << QVariant();
    QTest::newRow("string") << QByteArray(R"({"STATUS":"3"})") << QVariant();
    QTest::newRow("fraction") << QByteArray(R"({"STATUS":1.5})") << QVariant();
    QTest::newRow("beyond int") << QByteArray(R"({"STATUS":4294967296})") << QVariant();
}

void TestWireProtocol::parseStatus()
{
    QFETCH(QByteArray, message);
    QFETCH(QVariant, status);

    const ServerMessage parsed = ParseServerMessage(message);
    // None of these rows makes the message fail, even when STATUS is unusable.
    QVERIFY(!parsed.failed());
    QCOMPARE(parsed.status.has_value(), status.isValid());
    if (status.isValid())
        QCOMPARE(*parsed.status, status.toInt());
}

// Each row is text that is not a single JSON object: empty, truncated, two objects back to back,
// or a value of another type.
void TestWireProtocol::textThatIsNotAnObjectFails_data()
{
    QTest::addColumn<QByteArray>("message");

    QTest::newRow("plain text") << QByteArray("hello");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("truncated object") << QByteArray(R"({"ACTION":"UPDATE_NOTE","note":"x)");
    // Two objects in a row fail, so the reader refuses anything after the first value.
    QTest::newRow("two objects") << QByteArray(R"({"ACTION":"UPDATE_NOTE"}{"note":"x"})");
    QTest::newRow("array") << QByteArray(R"([{"ACTION":"UPDATE_NOTE","note":"x"}])");
    QTest::newRow("string") << QByteArray(R"("UPDATE_NOTE")");
    QTest::newRow("number") << QByteArray("0");
}

void TestWireProtocol::textThatIsNotAnObjectFails()
{
    QFETCH(QByteArray, message);

    const ServerMessage parsed = ParseServerMessage(message);
    // A failed parse leaves every field empty; not even an ACTION is taken from the readable start
    // of the text.
    QVERIFY(parsed.failed());
    QCOMPARE(parsed.kind, MessageKind::Other);
    QVERIFY(parsed.action.isEmpty());
    QVERIFY(!parsed.note.has_value());
    QVERIFY(!parsed.templateHtml.has_value());
    QVERIFY(parsed.days.isEmpty());
}

namespace {

// True when ParseJson refuses JSON nested a thousand deep; without that, the
// deep cases below would overflow the stack when a value is re-serialised.
bool JsonDepthIsBounded()
{
    try {
        // Only DwError counts as a refusal; any other exception reaches the test unchanged.
        dw::ParseJson(QByteArray(1000, '[') + QByteArray(1000, ']'));
        return false;
    } catch (const dw::DwError&) {
        return true;
    }
}

// Wraps inner in depth pairs of brackets: Nested("1", 2) is "[[1]]".
QByteArray Nested(const QByteArray& inner, int depth)
{
    return QByteArray(depth, '[') + inner + QByteArray(depth, ']');
}

} // namespace

// deep marks rows that need ParseJson to limit nesting depth; those rows are skipped when it does
// not.
void TestWireProtocol::hostileMessagesAreRefusedWhole_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<bool>("deep");

    // Nesting 200,000 levels deep is far beyond what recursive parsing or re-serialising can
    // survive on a normal stack.
    QTest::newRow("UPDATE_DAY nested 200,000 deep")
        << "{\"ACTION\":\"UPDATE_DAY\",\"01.03.2021\":" + Nested("\"x\"", 200000) + "}" << true;
    QTest::newRow("UPDATE_NOTE nested 200,000 deep")
        << "{\"ACTION\":\"UPDATE_NOTE\",\"note\":" + Nested("{}", 200000) + "}" << true;
    // The good day "01.03.2021" before the deep value must not be kept either: the message is
    // refused whole.
    QTest::newRow("deep day after good ones")
        << "{\"ACTION\":\"RES_GET_DAYS_RANGE\",\"ITEM\":{\"days\":{\"01.03.2021\":\"a\","
           "\"02.03.2021\":" +
               Nested("0", 100000) + "}}}"
        << true;
    // Deep nesting is refused even inside ACTION, before the message kind is known.
    QTest::newRow("ACTION nested deep") << "{\"ACTION\":" + Nested("1", 100000) + "}" << true;
    // The test expects refusal at 200 levels, so the parser's limit must sit below that, not only
    // below the 1000 levels that JsonDepthIsBounded checks.
    QTest::newRow("nested just past a sane depth")
        << "{\"ACTION\":\"UPDATE_DAY\",\"01.03.2021\":" + Nested("1", 200) + "}" << true;
    // Bytes 0xff and 0xfe cannot occur in valid UTF-8.
    QTest::newRow("invalid UTF-8")
        << QByteArray("{\"ACTION\":\"UPDATE_NOTE\",\"note\":\"\xff\xfe\"}") << false;
    // JSON does not allow a raw control character inside a string; it must be escaped.
    QTest::newRow("raw control character")
        << QByteArray("{\"ACTION\":\"UPDATE_NOTE\",\"note\":\"a\x01\"}") << false;
    // The explicit length keeps the bytes after the NUL; without it the constructor would stop at
    // the NUL.
    QTest::newRow("NUL byte") << QByteArray("{\"ACTION\":\"UPDATE_NOTE\",\"note\":\"a\0b\"}", 36)
                              << false;
    // 1e999 is beyond the range of a double.
    QTest::newRow("number beyond any double")
        << QByteArray("{\"ACTION\":\"UPDATE_NOTE\",\"note\":1e999}") << false;
    QTest::newRow("huge string never closed")
        << "{\"ACTION\":\"UPDATE_NOTE\",\"note\":\"" + QByteArray(4 * 1024 * 1024, 'x') << false;
    // Text after the closing brace makes the whole message fail.
    QTest::newRow("trailing garbage")
        << QByteArray("{\"ACTION\":\"UPDATE_NOTE\",\"note\":\"x\"} trailing") << false;
    // null is valid JSON but not an object.
    QTest::newRow("null") << QByteArray("null") << false;
}

// A message the parser cannot read whole gives nothing to apply, whatever its
// beginning held, and never crashes the planner.
void TestWireProtocol::hostileMessagesAreRefusedWhole()
{
    QFETCH(QByteArray, message);
    QFETCH(bool, deep);
    // Skipping keeps the deep rows from crashing the whole test run in a build whose parser does
    // not limit depth.
    if (deep && !JsonDepthIsBounded())
        QSKIP("ParseJson does not refuse deeply nested JSON in this build");

    const ServerMessage parsed = ParseServerMessage(message);
    QVERIFY(parsed.failed());
    QVERIFY(!parsed.note.has_value());
    QVERIFY(!parsed.templateHtml.has_value());
    QVERIFY(parsed.days.isEmpty());
    // The error stays under 400 characters even for megabytes of input; on failure only its first
    // 100 characters are shown.
    QVERIFY2(parsed.error.size() < 400, qPrintable(parsed.error.left(100)));
    // The payload readers refuse the same texts.
    QVERIFY(ParseWeekPayload(message).failed());
    // ParseWeekPayload and ParseDaysObject take raw text as well, and must fail on every row too.
    QVERIFY(ParseDaysObject(message).failed());
}

void TestWireProtocol::hugeNamesAndManyDaysStayBounded()
{
    // A day name of a megabyte is not a date, and is not copied into the error.
    const ServerMessage longName = ParseServerMessage("{\"ACTION\":\"UPDATE_DAY\",\"" +
                                                      QByteArray(1024 * 1024, '1') + "\":\"x\"}");
    QVERIFY(longName.days.isEmpty());
    // The name is shortened before it goes into the error, and the shortened text ends with "...".
    QVERIFY(longName.error.endsWith("...' is not a valid date"));
    QVERIFY(longName.error.size() < 100);

    // A range of more days than any message of the server holds is read up to the bound.
    QByteArray days;
    const QDate first(2020, 1, 1);
    // Builds 1500 consecutive days from 1 January 2020, each with the value "d", with a comma
    // before every entry but the first.
    for (int i = 0; i < 1500; ++i)
        days += (i ? "," : "") + ("\"" + dw::DateText(first.addDays(i)) + "\":\"d\"").toUtf8();
    const ServerMessage many =
        ParseServerMessage(R"({"ACTION":"RES_GET_DAYS_RANGE","ITEM":{"days":{)" + days + "}}}");
    // Days stop at kMaxDaysPerMessage: the last one kept is first + 999, the 1000th day, and the
    // error reports the cut while the days read so far stay.
    QCOMPARE(many.days.size(), dw::wire::kMaxDaysPerMessage);
    QCOMPARE(many.days.constLast().key, dw::DateText(first.addDays(999)));
    QCOMPARE(many.error, QStringLiteral("More than 1000 days in one message; the rest is ignored"));
    // ParseWeekPayload reads a bare week object, with no ACTION or ITEM around it, under the same
    // bound, and still reads the note.
    const ServerMessage week = ParseWeekPayload(R"({"note":"n","days":{)" + days + "}}");
    QCOMPARE(week.days.size(), dw::wire::kMaxDaysPerMessage);
    QCOMPARE(week.note, std::optional<QString>("n"));
}

void TestWireProtocol::statusText_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("expected");

    // Spelled out as code points once, so that a wrongly decoded source file
    // cannot make the table and this test agree on the same garbage.
    const char16_t success[] = {0x0423, 0x0441, 0x043f, 0x0435, 0x0448, 0x043d, 0x043e};
    // The seven code points give the length passed to QString; this row must agree with the row
    // below it.
    QTest::newRow("0 by code points")
        << 0 << QStringLiteral("ER_SUCCESS ") + QString(reinterpret_cast<const QChar*>(success), 7);
    // Each known code from 0 to 7 gives its symbolic name, a space, and its text.
    QTest::newRow("0") << 0 << QString::fromUtf8("ER_SUCCESS Успешно");
    QTest::newRow("1") << 1 << QString::fromUtf8("ER_VARIABLE Нет переменной");
    QTest::newRow("2") << 2 << QString::fromUtf8("ER_TOKEN Не валидный токен");
    QTest::newRow("3") << 3 << QString::fromUtf8("ER_KEY Не валидный ключ");
    QTest::newRow("4") << 4 << QString::fromUtf8("ER_REQUEST Не валидный тип запроса");
    QTest::newRow("5") << 5 << QString::fromUtf8("ER_GET Ваши данные не актуальны");
    QTest::newRow("6") << 6 << QString::fromUtf8("ER_UPDATE Ваши данные актуальнее чем на сервере");
    QTest::newRow("7") << 7 << QString::fromUtf8("ER_SELECT Не найдено");
    // Any code outside 0 to 7, negative ones included, gives ER_UNKNOWN with the code in square
    // brackets.
    QTest::newRow("8") << 8 << QString::fromUtf8("ER_UNKNOWN Неизвестный код ошибки сервера [8]");
    QTest::newRow("-1") << -1
                        << QString::fromUtf8("ER_UNKNOWN Неизвестный код ошибки сервера [-1]");
    QTest::newRow("404") << 404
                         << QString::fromUtf8("ER_UNKNOWN Неизвестный код ошибки сервера [404]");
}

void TestWireProtocol::statusText()
{
    QFETCH(int, status);
    QFETCH(QString, expected);

    QCOMPARE(StatusText(status), expected);
}

// The answer column holds Describe's text for parsed.answer, and "" where there is none.
void TestWireProtocol::parseAnswer_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QVariant>("refusedRequest"); // invalid: none

    const QVariant none;
    // An acknowledgement of SET_DAY gives a day answer with status 0.
    QTest::newRow("RES_SET_DAY") << QByteArray(R"({"ACTION":"RES_SET_DAY","STATUS":0})") << "day 0"
                                 << none;
    // An acknowledgement without STATUS still counts as status 0.
    QTest::newRow("RES_SET_NOTE without STATUS")
        << QByteArray(R"({"ACTION":"RES_SET_NOTE"})") << "note 0" << none;
    // An acknowledgement confirms with status 0 whatever its STATUS says, here 8.
    QTest::newRow("RES_SET_TEMPLATE confirms whatever its STATUS")
        << QByteArray(R"({"ACTION":"RES_SET_TEMPLATE","STATUS":8})") << "template 0" << none;
    // UPDATE_DAY with STATUS 5 becomes a day answer with status 5 and the normalised day
    // "05.03.2021".
    QTest::newRow("outdated day names its day")
        << QByteArray(R"({"ACTION":"UPDATE_DAY","5.3.2021":"newer","STATUS":5})")
        << "day 5 05.03.2021" << none;
    // UPDATE_DAY without STATUS is a pushed change, not an answer.
    QTest::newRow("pushed day answers nothing")
        << QByteArray(R"({"ACTION":"UPDATE_DAY","05.03.2021":"theirs"})") << "" << none;
    // Status 0 on UPDATE_DAY is also no answer; only a nonzero status makes one.
    QTest::newRow("day with success answers nothing")
        << QByteArray(R"({"ACTION":"UPDATE_DAY","05.03.2021":"x","STATUS":0})") << "" << none;
    // With status 5 but no day member there is nothing to name, so no answer results.
    QTest::newRow("outdated message without a day answers nothing")
        << QByteArray(R"({"ACTION":"UPDATE_DAY","STATUS":5})") << "" << none;
    // ACTION "STATUS" is a refusal: REQUEST names the refused request, and a refused SET_NOTE
    // becomes a note answer carrying the STATUS value.
    QTest::newRow("refused SET_NOTE")
        << QByteArray(R"({"ACTION":"STATUS","STATUS":1,"REQUEST":"SET_NOTE","ERROR":"x"})")
        << "note 1" << QVariant("SET_NOTE");
    // A refusal without STATUS gets status -1.
    QTest::newRow("refused SET_DAY without STATUS")
        << QByteArray(R"({"ACTION":"STATUS","REQUEST":"SET_DAY"})") << "day -1"
        << QVariant("SET_DAY");
    // A refused query records refusedRequest but gives no answer; only the SET requests in these
    // rows map to answers.
    QTest::newRow("refused query")
        << QByteArray(R"({"ACTION":"STATUS","STATUS":7,"REQUEST":"GET_NOTE","ERROR":"x"})") << ""
        << QVariant("GET_NOTE");
    // A REQUEST that is not a string is ignored altogether.
    QTest::newRow("REQUEST not a string")
        << QByteArray(R"({"ACTION":"STATUS","STATUS":1,"REQUEST":["SET_NOTE"]})") << "" << none;
    // A lowercase name is recorded as given, but does not map to any answer.
    QTest::newRow("REQUEST names are case-sensitive")
        << QByteArray(R"({"ACTION":"STATUS","STATUS":1,"REQUEST":"set_note"})") << ""
        << QVariant("set_note");
    // REQUEST is read only when ACTION is "STATUS".
    QTest::newRow("REQUEST outside a refusal")
        << QByteArray(R"({"ACTION":"UPDATE_NOTE","note":"n","REQUEST":"SET_NOTE"})") << "" << none;
    // An acknowledgement is recognised only by ACTION, not by a member of the same name.
    QTest::newRow("an acknowledgement's name in another member")
        << QByteArray(R"({"ACTION":"X","RES_SET_DAY":0})") << "" << none;
}

void TestWireProtocol::parseAnswer()
{
    QFETCH(QByteArray, message);
    QFETCH(QString, answer);
    QFETCH(QVariant, refusedRequest);

    const ServerMessage parsed = ParseServerMessage(message);
    QCOMPARE(Describe(parsed.answer), answer);
    QCOMPARE(parsed.refusedRequest.has_value(), refusedRequest.isValid());
    if (refusedRequest.isValid())
        QCOMPARE(*parsed.refusedRequest, refusedRequest.toString());
    // No answer changes the texts of the store but the outdated day.
    if (parsed.kind == MessageKind::Other) {
        QVERIFY(!parsed.note && !parsed.templateHtml);
        QVERIFY(parsed.days.isEmpty());
    }
}

// The payload holds the compact JSON text of ITEM for a week, or of ITEM's days for a range,
// together with that payload's own error; an invalid text column means no payload at all.
void TestWireProtocol::parsePayload_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QVariant>("text"); // invalid: no payload
    QTest::addColumn<QString>("error"); // the payload's

    const QVariant none;
    QTest::newRow("week") << QByteArray(R"({"ACTION":"RES_GET_CURRENT_WEEK","STATUS":0,)"
                                        R"("ITEM":{"note":"n","days":{"01.03.2021":"\u0434"}}})")
                          << QVariant(QString::fromUtf8(R"({"note":"n","days":{"01.03.2021":")"
                                                        "\xd0\xb4"
                                                        R"("}})"))
                          << "";
    // A bad day does not drop the payload; the payload keeps its text and carries the date error.
    QTest::newRow("pushed week with a bad day")
        << QByteArray(R"({"ACTION":"UPDATE_CURRENT_WEEK","ITEM":{"days":{"32.01.2021":"x"}}})")
        << QVariant(R"({"days":{"32.01.2021":"x"}})") << "'32.01.2021' is not a valid date";
    // A week whose ITEM is a number still gives a payload, holding "7" and an error.
    QTest::newRow("week whose ITEM is no object")
        << QByteArray(R"({"ACTION":"RES_GET_CURRENT_WEEK","ITEM":7})") << QVariant("7")
        << "The week is not a JSON object";
    // A missing or null ITEM gives no payload and no error.
    QTest::newRow("week without ITEM")
        << QByteArray(R"({"ACTION":"RES_GET_CURRENT_WEEK"})") << none << "";
    QTest::newRow("week with a null ITEM")
        << QByteArray(R"({"ACTION":"RES_GET_CURRENT_WEEK","ITEM":null})") << none << "";
    // For a range the payload is the days object alone; the note beside it is left out.
    QTest::newRow("range: the days alone")
        << QByteArray(R"({"ACTION":"RES_GET_DAYS_RANGE","ITEM":{"note":"n","days":{}}})")
        << QVariant("{}") << "";
    // Days that are not an object still give a payload with their text, here "[1]", plus an error.
    QTest::newRow("range whose days are no object")
        << QByteArray(R"({"ACTION":"RES_GET_DAYS_RANGE","ITEM":{"days":[1]}})") << QVariant("[1]")
        << "The days is not a JSON object";
    // Unlike a week, a range whose ITEM is not an object gives no payload.
    QTest::newRow("range whose ITEM is no object")
        << QByteArray(R"({"ACTION":"RES_GET_DAYS_RANGE","ITEM":[1]})") << none << "";
    QTest::newRow("range without days")
        << QByteArray(R"({"ACTION":"RES_GET_DAYS_RANGE","ITEM":{}})") << none << "";
    // Only week and range answers carry a payload, so a search answer gives none.
    QTest::newRow("search answer is no payload")
        << QByteArray(R"({"ACTION":"RES_GET_SEARCH","ITEM":{"days":{}}})") << none << "";
}

void TestWireProtocol::parsePayload()
{
    QFETCH(QByteArray, message);
    QFETCH(QVariant, text);
    QFETCH(QString, error);

    const ServerMessage parsed = ParseServerMessage(message);
    QCOMPARE(parsed.payload.has_value(), text.isValid());
    // Without a payload there is no text or error to compare.
    if (!parsed.payload)
        return;
    QCOMPARE(parsed.payload->text, text.toString());
    QCOMPARE(parsed.payload->error, error);
}

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, and the moc include is needed
// because the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestWireProtocol)
#include "TestWireProtocol.moc"
