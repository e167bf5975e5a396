/*
 * Tests PlanSearch over a Device's PlanStore. SearchDays matches text without regard to case
 * against each day's HTML turned into lower-cased plain text, gives each hit as "key: text", and
 * leaves out the note and template entries. Results follow store order and see store changes at
 * once, and DateOfLine turns a result line back into a date or throws DwError. The search state
 * (SearchInvokeSearch, EndSearch, active, caption) is checked with no client, with a
 * FakeSyncServer that records the request, and with a server that cannot be reached.
 */
#include "SyncTestSupport.h"
#include "common/DayKey.h"
#include "common/DwError.h"
#include "common/JsonText.h"
#include "sync/PlanSearch.h"
#include "sync/WireRequests.h"

#include <QTest>

using namespace dw;
using namespace dw::test;

// Lets QList<SearchResult> be held in a QVariant and in Qt Test data.
Q_DECLARE_METATYPE(QList<dw::SearchResult>)

namespace {

// Days in an order that is not the order of dates: results follow the store.
void FillStore(PlanStore& store)
{
    // The note and template entries contain words searched for below, so the expected results show
    // that only day keys are searched.
    store.setText("note", QStringLiteral("заметки в заметке"));
    store.setText("template", QStringLiteral("ЗАМЕТКИ: шаблон"));
    // Bold markup and two paragraphs: the result shows the tags gone and the paragraphs joined by
    // a line break.
    store.setText("07.03.2021",
                  QStringLiteral("<p><b>ЗАМЕТКИ</b> к встрече</p><p>Второй абзац</p>"));
    // "секрет" is only an attribute value and "span" only a tag name, so neither may match.
    store.setText("01.03.2021",
                  QStringLiteral("<span style=\"color:red\" title=\"секрет\">молоко</span>"));
    // The &quot; entities must be decoded before matching.
    store.setText("02.03.2021", QStringLiteral("Купить &quot;хлеб&quot; и молоко"));
    // 31 February is a key with no valid date: it still shows up in results, but its date is
    // invalid and DateOfLine throws.
    store.setText("31.02.2021", QStringLiteral("молоко в день, которого нет"));
}

} // namespace

class TestSearch : public QObject
{
    Q_OBJECT

private slots:
    void searchDays_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("lines");

        // The expected line is lower-cased in full, its paragraphs are separated by \n, and the
        // note entry holding the same word is absent.
        QTest::newRow("lower case finds upper case")
            << QStringLiteral("заметки")
            << QStringList{QStringLiteral("07.03.2021: заметки к встрече\nвторой абзац")};
        QTest::newRow("upper case finds lower case")
            << QStringLiteral("МОЛОКО")
            << QStringList{QStringLiteral("01.03.2021: молоко"),
                           QStringLiteral("02.03.2021: купить \"хлеб\" и молоко"),
                           QStringLiteral("31.02.2021: молоко в день, которого нет")};
        QTest::newRow("word only in an attribute") << QStringLiteral("секрет") << QStringList{};
        QTest::newRow("tag name") << QStringLiteral("span") << QStringList{};
        QTest::newRow("entity decoded")
            << QStringLiteral("\"хлеб\"")
            << QStringList{QStringLiteral("02.03.2021: купить \"хлеб\" и молоко")};
        // The search text spans the paragraph break only because the converted text has \n there.
        QTest::newRow("across paragraphs only with the line break")
            << QStringLiteral("встрече\nвторой")
            << QStringList{QStringLiteral("07.03.2021: заметки к встрече\nвторой абзац")};
        QTest::newRow("template only") << QStringLiteral("шаблон") << QStringList{};
        // An empty search text finds nothing, although every text contains it.
        QTest::newRow("empty") << QString() << QStringList{};
    }
    // Each row builds a fresh Device in its own temporary folder, so no row sees another's store.
    void searchDays()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, lines);
        Device device;
        FillStore(device.store());
        PlanSearch search(device.store());
        QStringList found;
        for (const SearchResult& result : search.SearchDays(text))
            found.append(result.line);
        QCOMPARE(found, lines);
    }

    void resultsCarryTheDayToOpen()
    {
        Device device;
        FillStore(device.store());
        PlanSearch search(device.store());
        const auto results = search.SearchDays(QStringLiteral("молоко"));
        // Store order gives 01.03 and 02.03, both with dates, and then 31.02, whose key has no
        // date.
        QCOMPARE(results.size(), 3);
        QCOMPARE(results[0].dayKey, QStringLiteral("01.03.2021"));
        QCOMPARE(results[0].date, QDate(2021, 3, 1));
        QCOMPARE(results[2].dayKey, QStringLiteral("31.02.2021"));
        QVERIFY(!results[2].date.isValid());

        QCOMPARE(PlanSearch::DateOfLine(QStringLiteral("07.03.2021: заметки")), QDate(2021, 3, 7));
        // DateOfLine accepts a result line only when its key is a real date.
        QVERIFY_THROWS_EXCEPTION(DwError, PlanSearch::DateOfLine(results[2].line));
        QVERIFY_THROWS_EXCEPTION(DwError, PlanSearch::DateOfLine(QStringLiteral("заметки")));
    }

    void dateOfLineTakesTheWholeKey_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QDate>("date"); // invalid: the line opens nothing

        QTest::newRow("ten characters")
            << QStringLiteral("07.03.2021: заметки") << QDate(2021, 3, 7);
        // One-digit day and month parse, so keys like "1.3.2021" still open their day.
        QTest::newRow("one-digit day and month")
            << QStringLiteral("1.3.2021: встреча") << QDate(2021, 3, 1);
        QTest::newRow("one-digit day") << QStringLiteral("7.03.2021: x") << QDate(2021, 3, 7);
        // The key ends at the first ": ", so "5.3.2021: в 10: 00" yields 5 March.
        QTest::newRow("colons in the text")
            << QStringLiteral("5.3.2021: в 10: 00 созвон") << QDate(2021, 3, 5);
        QTest::newRow("empty day text") << QStringLiteral("01.03.2021: ") << QDate(2021, 3, 1);
        // An invalid date in this column means DateOfLine must throw DwError, as the test method
        // checks.
        QTest::newRow("key that is no date") << QStringLiteral("31.02.2021: x") << QDate();
        QTest::newRow("no key") << QStringLiteral("заметки") << QDate();
        QTest::newRow("empty line") << QString() << QDate();
    }
    void dateOfLineTakesTheWholeKey()
    {
        QFETCH(QString, line);
        QFETCH(QDate, date);
        if (date.isValid()) {
            QCOMPARE(PlanSearch::DateOfLine(line), date);
        } else {
            QVERIFY_THROWS_EXCEPTION(DwError, PlanSearch::DateOfLine(line));
        }
    }

    void resultOfAShortKeyOpensItsDay()
    {
        Device device;
        // A short key appears unchanged in the result line, and DateOfLine still maps it to 1
        // March.
        device.store().setText("1.3.2021", QStringLiteral("<p>Встреча</p>"));
        PlanSearch search(device.store());
        const auto results = search.SearchDays(QStringLiteral("встреча"));
        QCOMPARE(results.size(), 1);
        QCOMPARE(results[0].line, QStringLiteral("1.3.2021: встреча"));
        QCOMPARE(PlanSearch::DateOfLine(results[0].line), QDate(2021, 3, 1));
    }

    void changedAndRemovedDaysAreSeenAtOnce()
    {
        Device device;
        FillStore(device.store());
        PlanSearch search(device.store());
        QCOMPARE(search.SearchDays(QStringLiteral("молоко")).size(), 3);
        // 01.03 drops out of the "молоко" results and the new 05.03 comes last, so the same
        // PlanSearch reads the store on every call rather than at construction.
        device.store().setText("01.03.2021", QStringLiteral("<p>кефир</p>"));
        device.store().setText("05.03.2021", QStringLiteral("<p>ещё молоко</p>"));
        QStringList keys;
        for (const auto& result : search.SearchDays(QStringLiteral("молоко")))
            keys.append(result.dayKey);
        QCOMPARE(keys, QStringList({"02.03.2021", "31.02.2021", "05.03.2021"}));
        QCOMPARE(search.SearchDays(QStringLiteral("кефир")).size(), 1);
    }

    void manyDaysAreConvertedAlike()
    {
        // Enough days that the conversion is shared out among threads.
        Device device;
        // 400 days from 1 January 2020, each with its number in bold, so result 123 is that date
        // plus 123 with the number unbolded.
        for (int i = 0; i < 400; ++i)
            device.store().setText(DateText(QDate(2020, 1, 1).addDays(i)),
                                   QStringLiteral("<p>день <b>%1</b></p>").arg(i));
        PlanSearch search(device.store());
        const auto all = search.SearchDays(QStringLiteral("день"));
        QCOMPARE(all.size(), 400);
        QCOMPARE(all[123].line,
                 DateText(QDate(2020, 1, 1).addDays(123)) + QStringLiteral(": день 123"));
        // "день 399" matches across the removed <b> tag, and only in the last day.
        QCOMPARE(search.SearchDays(QStringLiteral("день 399")).size(), 1);
    }

    void warmUpGivesTheSameResults()
    {
        Device device;
        FillStore(device.store());
        PlanSearch search(device.store());
        // WarmUp may still be running when the text changes; results must reflect the text at
        // search time.
        search.WarmUp();
        // Changed while the warm-up may still run: the new text counts.
        device.store().setText("01.03.2021", QStringLiteral("<p>кефир</p>"));
        QStringList keys;
        for (const auto& result : search.SearchDays(QStringLiteral("молоко")))
            keys.append(result.dayKey);
        QCOMPARE(keys, QStringList({"02.03.2021", "31.02.2021"}));
        QCOMPARE(search.SearchDays(QStringLiteral("кефир")).size(), 1);
        QCOMPARE(search.SearchDays(QStringLiteral("заметки")).constFirst().line,
                 QStringLiteral("07.03.2021: заметки к встрече\nвторой абзац"));
        search.WarmUp(); // again later: harmless
        QCOMPARE(search.SearchDays(QStringLiteral("кефир")).size(), 1);
    }

    void searchStateOfTheLeftColumn()
    {
        Device device;
        FillStore(device.store());
        PlanSearch search(device.store());
        QVERIFY(!search.active());
        QCOMPARE(search.caption(), QStringLiteral("Заметки"));

        // A null client and an empty text still enter the search state, with an empty list and the
        // results caption.
        search.SearchInvokeSearch(nullptr, QString());
        QVERIFY(search.active());
        QVERIFY(search.results().isEmpty());
        QCOMPARE(search.caption(), QStringLiteral("Результат поиска"));

        // A new search replaces the list.
        QCOMPARE(search.SearchInvokeSearch(nullptr, QStringLiteral("молоко")).size(), 3);
        QCOMPARE(search.SearchInvokeSearch(nullptr, QStringLiteral("заметки")).size(), 1);

        // EndSearch clears the results and restores the caption.
        search.EndSearch();
        QVERIFY(!search.active());
        QVERIFY(search.results().isEmpty());
        QCOMPARE(search.caption(), QStringLiteral("Заметки"));
    }

    void searchAsksTheServerOnce()
    {
        FakeSyncServer server;
        Device device(QStringLiteral("k"));
        FillStore(device.store());
        auto client = device.client(server.port());
        // Waiting for the client's first message keeps the search request at received()[1].
        QVERIFY(server.waitClient());
        QVERIFY(server.waitReceived(1)); // the week
        PlanSearch search(device.store());
        const QString text = QStringLiteral("\"хлеб\"");
        QCOMPARE(search.SearchInvokeSearch(client.get(), text).size(), 1);
        QVERIFY(server.waitReceived(2));
        QCOMPARE(server.received()[1],
                 wire::BuildQueryRequest(wire::action::GetSearch, QStringLiteral("k"), text));
        // The text goes as the JSON string member "search", quotes included, and is checked after
        // parsing.
        QCOMPARE(fromStd(ParseJson(server.received()[1])["search"].get<std::string>()), text);

        // An empty search sends no "search" member.
        search.SearchInvokeSearch(client.get(), QString());
        QVERIFY(server.waitReceived(3));
        QVERIFY(!ParseJson(server.received()[2]).contains("search"));
        // Exactly three messages: the empty search sent nothing else.
        QCOMPARE(server.received().size(), 3);
    }

    void searchGoesOnWithoutTheServer()
    {
        Device device;
        FillStore(device.store());
        auto client = device.client(UnusedPort());
        // Waits until the client has logged a socket creation toward a port with no listener
        // before the search runs.
        QTRY_VERIFY_WITH_TIMEOUT(!device.logged("Socket.Create: ").isEmpty(), kWaitMs);
        PlanSearch search(device.store());
        QCOMPARE(search.SearchInvokeSearch(client.get(), QStringLiteral("молоко")).size(), 3);
        QVERIFY(search.active());
        // Local results still come back; the skipped server request is the last line logged.
        QVERIFY(device.logged().constLast().startsWith("Search: the server was not asked: "));
    }
};

QTEST_MAIN(TestSearch)
#include "TestSearch.moc"
