/*
 * Checks the week helpers: the pixel grid of the eight blocks for a screen or editor area, the
 * dates blocks 0 to 7 stand for given the pinned day and the week offset, their labels and titles,
 * and the HTML each block reads from a plan. Block 0 is the note block and carries the shown day's
 * date; blocks 1 to 7 run Monday to Sunday of the week that holds today plus the offset. The
 * offset is global, set with SetWeekOffset, so cleanup puts it back to 0 along with the clock. The
 * overloads taking a DisplayedWeek must give the same answers as those reading the globals.
 */
#include "TempDataFolder.h"
#include "common/Clock.h"
#include "common/DayKey.h"
#include "common/DwError.h"
#include "store/PlanTexts.h"
#include "wallpaper/WeekHelpers.h"

#include <QtTest>

using namespace dw;

namespace {

// Parsed with the library's own ParseDayKey, so test data uses the same day.month.year form that
// GetBlockDate returns.
QDate Day(const char* key)
{
    return ParseDayKey(QString::fromLatin1(key));
}

void PinToday(const QDate& today)
{
    // Noon of the given day; only the date is read by these tests.
    Clock::pin(QDateTime(today, QTime(12, 0)));
}

// A plan whose members cannot be read, as a damaged document would behave.
class BrokenPlan final : public PlanTexts
{
public:
    // Throws for every member, so any read GetBlockHTML makes goes through its error path.
    QString text(const QString& member) const override
    {
        throw DwError(QStringLiteral("member ") + member + QStringLiteral(" is not a string"));
    }
};

} // namespace

class TestWeekHelpers : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void fullHdScreen();
    void blockGrid_data();
    void blockGrid();
    void screenSizes_data();
    void screenSizes();

    void todayWeekDay_data();
    void todayWeekDay();
    void blockDates_data();
    void blockDates();
    void blockDatesFollowTheWeek();
    void outOfRangeBlockHasNoDate();

    void dayLabels_data();
    void dayLabels();

    void titles_data();
    void titles();
    void titleOutOfRangeKeepsCallersText_data();
    void titleOutOfRangeKeepsCallersText();

    void blockHtml_data();
    void blockHtml();
    void unreadableBlockIsEmptyAndLogged();
};

void TestWeekHelpers::cleanup()
{
    // The week offset is global state kept between slots, so it is put back to 0 here along with
    // the clock.
    Clock::reset();
    SetWeekOffset(0);
}

void TestWeekHelpers::fullHdScreen()
{
    // 1920 by 1080 gives blocks 368 by 400, four columns 398 apart from x 240, and rows at y 100
    // and 530.
    const WeekRects rects = ScreenBlockRects(1920, 1080);
    const int xs[4] = {240, 638, 1036, 1434};
    for (int i = 0; i < BlockCount; ++i) {
        QCOMPARE(rects[i].width(), 368);
        QCOMPARE(rects[i].height(), 400);
        QCOMPARE(rects[i].X1, xs[i % 4]);
        QCOMPARE(rects[i].Y1, i < 4 ? 100 : 530);
    }
    // BlockRect lists X1, X2, Y1, Y2 in that order.
    QCOMPARE(rects[0], (BlockRect{240, 608, 100, 500}));
    QCOMPARE(rects[3], (BlockRect{1434, 1802, 100, 500}));
    QCOMPARE(rects[4], (BlockRect{240, 608, 530, 930}));
    QCOMPARE(rects[7], (BlockRect{1434, 1802, 530, 930}));
}

void TestWeekHelpers::blockGrid_data()
{
    // A is the height and B the width of the area, as screenSizes shows by passing SH - 250 and SW
    // - 360.
    QTest::addColumn<int>("A");
    QTest::addColumn<int>("B");
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");

    // A - 30 and B - 90 chosen to hit every fraction, halves both ways.
    QTest::newRow("exact") << 830 << 1490 << 350 << 400;
    // Block width is (B - 90) / 4 and height (A - 30) / 2, rounded half to even: B 1560 gives
    // 367.5, which becomes 368, and B 1564 gives 368.5, which also becomes 368.
    QTest::newRow("width .5 up to even") << 830 << 1560 << 368 << 400;    // 367.5
    QTest::newRow("width .5 down to even") << 830 << 1564 << 368 << 400;  // 368.5
    QTest::newRow("width .25 down") << 830 << 1559 << 367 << 400;         // 367.25
    QTest::newRow("width .75 up") << 830 << 1561 << 368 << 400;           // 367.75
    QTest::newRow("height .5 down to even") << 831 << 1490 << 350 << 400; // 400.5
    QTest::newRow("height .5 up to even") << 833 << 1490 << 350 << 402;   // 401.5
    QTest::newRow("editor window 1000x600") << 600 << 1000 << 228 << 285; // 227.5, 285
    // Areas smaller than the gaps give zero or negative sizes rather than an error: (88 - 90) / 4
    // is -0.5, rounded to 0, and (84 - 90) / 4 is -1.5, rounded to -2.
    QTest::newRow("area smaller than the gaps, -0.5") << 29 << 88 << 0 << 0;
    QTest::newRow("area smaller than the gaps, -1.5") << 27 << 84 << -2 << -2;
}

// Blocks of the first row sit side by side from (240, 100), the second row
// repeats the columns one gap below; every block is w x h.
void TestWeekHelpers::blockGrid()
{
    QFETCH(int, A);
    QFETCH(int, B);
    QFETCH(int, w);
    QFETCH(int, h);

    const WeekRects rects = CalcBlockRects(A, B);
    for (int i = 0; i < BlockCount; ++i) {
        const int column = i % 4;
        const int row = i / 4;
        // Column c starts at 240 + c(w + 30) and row r at 100 + r(h + 30), each block w by h.
        const BlockRect expected{240 + column * (w + 30), 240 + column * (w + 30) + w,
                                 100 + row * (h + 30), 100 + row * (h + 30) + h};
        QVERIFY2(rects[i] == expected, qPrintable(QStringLiteral("block %1").arg(i)));
    }
}

void TestWeekHelpers::screenSizes_data()
{
    QTest::addColumn<int>("SW");
    QTest::addColumn<int>("SH");
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");

    QTest::newRow("1920x1080") << 1920 << 1080 << 368 << 400;
    QTest::newRow("1366x768") << 1366 << 768 << 229 << 244;
    QTest::newRow("1280x1024") << 1280 << 1024 << 208 << 372; // 207.5 up to even
    QTest::newRow("1924x1081") << 1924 << 1081 << 368 << 400; // 368.5 and 400.5 down to even
    QTest::newRow("2560x1440") << 2560 << 1440 << 528 << 580; // 527.5 up to even
    QTest::newRow("1920x1083") << 1920 << 1083 << 368 << 402; // 401.5 up to even
}

void TestWeekHelpers::screenSizes()
{
    QFETCH(int, SW);
    QFETCH(int, SH);
    QFETCH(int, w);
    QFETCH(int, h);

    const WeekRects rects = ScreenBlockRects(SW, SH);
    // The screen rectangles are the grid of an area 250 pixels shorter and 360 narrower than the
    // screen.
    QCOMPARE(rects, CalcBlockRects(SH - 250, SW - 360));
    QCOMPARE(rects[0].width(), w);
    QCOMPARE(rects[0].height(), h);
    // The last block ends at 240 + 4w + 90 from the left (four widths and three 30-pixel gaps) and
    // at 100 + 2h + 30 from the top.
    QCOMPARE(rects[7].X2, 240 + 4 * w + 90);
    QCOMPARE(rects[7].Y2, 100 + 2 * h + 30);
}

void TestWeekHelpers::todayWeekDay_data()
{
    QTest::addColumn<QDate>("today");
    QTest::addColumn<int>("weekDay");

    // Weekdays run from 1 for Monday to 7 for Sunday.
    QTest::newRow("Monday") << Day("29.12.2025") << 1;
    QTest::newRow("Wednesday") << Day("31.12.2025") << 3;
    QTest::newRow("Thursday") << Day("01.01.2026") << 4;
    QTest::newRow("Saturday") << Day("03.01.2026") << 6;
    QTest::newRow("Sunday") << Day("04.01.2026") << 7;
}

void TestWeekHelpers::todayWeekDay()
{
    QFETCH(QDate, today);
    QFETCH(int, weekDay);
    PinToday(today);
    QCOMPARE(TodayWeekDay(), weekDay);
    QCOMPARE(WeekDayOf(today), weekDay);
}

void TestWeekHelpers::blockDates_data()
{
    QTest::addColumn<QDate>("today");
    QTest::addColumn<int>("offset");
    QTest::addColumn<QStringList>("dates"); // blocks 0 to 7

    // Block 0 is the day shown, today plus the offset; blocks 1 to 7 are Monday to Sunday of its
    // week.
    QTest::newRow("Wednesday, this week")
        << Day("18.06.2025") << 0
        << QStringList{"18.06.2025", "16.06.2025", "17.06.2025", "18.06.2025",
                       "19.06.2025", "20.06.2025", "21.06.2025", "22.06.2025"};
    QTest::newRow("Wednesday, previous week")
        << Day("18.06.2025") << -7
        << QStringList{"11.06.2025", "09.06.2025", "10.06.2025", "11.06.2025",
                       "12.06.2025", "13.06.2025", "14.06.2025", "15.06.2025"};
    QTest::newRow("Wednesday, two weeks back")
        << Day("18.06.2025") << -14
        << QStringList{"04.06.2025", "02.06.2025", "03.06.2025", "04.06.2025",
                       "05.06.2025", "06.06.2025", "07.06.2025", "08.06.2025"};
    QTest::newRow("Wednesday, next week")
        << Day("18.06.2025") << 7
        << QStringList{"25.06.2025", "23.06.2025", "24.06.2025", "25.06.2025",
                       "26.06.2025", "27.06.2025", "28.06.2025", "29.06.2025"};
    QTest::newRow("Monday is block 1")
        << Day("16.06.2025") << 0
        << QStringList{"16.06.2025", "16.06.2025", "17.06.2025", "18.06.2025",
                       "19.06.2025", "20.06.2025", "21.06.2025", "22.06.2025"};
    // A Sunday ends its week, so the week shown starts on the Monday six days before.
    QTest::newRow("Sunday is block 7, not the start of a week")
        << Day("22.06.2025") << 0
        << QStringList{"22.06.2025", "16.06.2025", "17.06.2025", "18.06.2025",
                       "19.06.2025", "20.06.2025", "21.06.2025", "22.06.2025"};
    // The week crosses the year end without a break, with the offset either way.
    QTest::newRow("week across the new year")
        << Day("31.12.2025") << 0
        << QStringList{"31.12.2025", "29.12.2025", "30.12.2025", "31.12.2025",
                       "01.01.2026", "02.01.2026", "03.01.2026", "04.01.2026"};
    QTest::newRow("back into the old year")
        << Day("07.01.2026") << -7
        << QStringList{"31.12.2025", "29.12.2025", "30.12.2025", "31.12.2025",
                       "01.01.2026", "02.01.2026", "03.01.2026", "04.01.2026"};
    QTest::newRow("leap day") << Day("28.02.2024") << 0
                              << QStringList{"28.02.2024", "26.02.2024", "27.02.2024",
                                             "28.02.2024", "29.02.2024", "01.03.2024",
                                             "02.03.2024", "03.03.2024"};
}

void TestWeekHelpers::blockDates()
{
    QFETCH(QDate, today);
    QFETCH(int, offset);
    QFETCH(QStringList, dates);

    PinToday(today);
    // The offset is kept globally and read back; DisplayedWeek::current takes today from the clock
    // and the offset from that global.
    SetWeekOffset(offset);
    QCOMPARE(WeekOffset(), offset);
    const DisplayedWeek week = DisplayedWeek::current();
    QCOMPARE(week.today, today);
    QCOMPARE(week.offset, offset);
    for (int i = 0; i < BlockCount; ++i) {
        // Each block's date must match between the overload reading the globals and the one given
        // the week.
        QCOMPARE(GetBlockDate(i), dates[i]);
        QCOMPARE(GetBlockDate(i, week), dates[i]);
    }
}

// For every day of a fortnight around the new year and several offsets, block
// i is weekday i of the week that holds today + offset.
void TestWeekHelpers::blockDatesFollowTheWeek()
{
    for (QDate today = Day("22.12.2025"); today <= Day("11.01.2026"); today = today.addDays(1)) {
        // Every offset is a whole number of weeks; 364 is exactly 52 weeks ahead.
        for (const int offset : {0, -7, 7, -14, 364}) {
            const DisplayedWeek week{today, offset};
            const QDate shown = today.addDays(offset);
            QCOMPARE(ParseDayKey(GetBlockDate(0, week)), shown);
            for (int i = 1; i < BlockCount; ++i) {
                const QDate date = ParseDayKey(GetBlockDate(i, week));
                // Block i falls on weekday i and within six days of the shown day, so it lies in
                // the shown day's week.
                QCOMPARE(date.dayOfWeek(), i);
                QVERIFY2(qAbs(date.daysTo(shown)) < 7,
                         qPrintable(today.toString() + QStringLiteral(" block %1").arg(i)));
            }
        }
    }
}

void TestWeekHelpers::outOfRangeBlockHasNoDate()
{
    PinToday(Day("18.06.2025"));
    // Blocks outside 0 to 7 give empty dates and empty labels.
    QCOMPARE(GetBlockDate(-1), QString());
    QCOMPARE(GetBlockDate(8), QString());
    QCOMPARE(GetDayLabel(-1, Day("18.06.2025")), QString());
    QCOMPARE(GetDayLabel(8, Day("18.06.2025")), QString());
}

void TestWeekHelpers::dayLabels_data()
{
    QTest::addColumn<QDate>("D");
    // One row per day of a Monday-to-Sunday week.
    for (QDate d = Day("29.12.2025"); d <= Day("04.01.2026"); d = d.addDays(1))
        QTest::newRow(qPrintable(DateText(d))) << d;
}

// Whatever day of the week D is, the labels name the same Monday to Sunday.
void TestWeekHelpers::dayLabels()
{
    QFETCH(QDate, D);
    const QStringList labels{"29.12", "30.12", "31.12", "01.01", "02.01", "03.01", "04.01"};
    // Block 0's label is the day and month of D, the first five characters of its key.
    QCOMPARE(GetDayLabel(0, D), DateText(D).left(5));
    for (int i = 1; i < BlockCount; ++i)
        QCOMPARE(GetDayLabel(i, D), labels[i - 1]);
}

void TestWeekHelpers::titles_data()
{
    QTest::addColumn<int>("block");
    QTest::addColumn<QString>("title");
    QTest::newRow("note") << 0 << QStringLiteral("ЗАМЕТКИ");
    QTest::newRow("Monday") << 1 << QStringLiteral("ПОНЕДЕЛЬНИК");
    QTest::newRow("Tuesday") << 2 << QStringLiteral("ВТОРНИК");
    QTest::newRow("Wednesday") << 3 << QStringLiteral("СРЕДА");
    QTest::newRow("Thursday") << 4 << QStringLiteral("ЧЕТВЕРГ");
    QTest::newRow("Friday") << 5 << QStringLiteral("ПЯТНИЦА");
    QTest::newRow("Saturday") << 6 << QStringLiteral("СУББОТА");
    QTest::newRow("Sunday") << 7 << QStringLiteral("ВОСКРЕСЕНЬЕ");
}

void TestWeekHelpers::titles()
{
    QFETCH(int, block);
    QFETCH(QString, title);
    QString text = QStringLiteral("before");
    // GetBlockTitle writes the title into text and returns true for blocks 0 to 7.
    QVERIFY(GetBlockTitle(block, text));
    QCOMPARE(text, title);
}

void TestWeekHelpers::titleOutOfRangeKeepsCallersText_data()
{
    QTest::addColumn<int>("block");
    QTest::newRow("-1") << -1;
    QTest::newRow("8") << 8;
    QTest::newRow("100") << 100;
}

void TestWeekHelpers::titleOutOfRangeKeepsCallersText()
{
    QFETCH(int, block);
    QString text = QStringLiteral("прежний текст");
    // Out of range it returns false and leaves the caller's text as it was.
    QVERIFY(!GetBlockTitle(block, text));
    QCOMPARE(text, QStringLiteral("прежний текст"));
}

void TestWeekHelpers::blockHtml_data()
{
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("block");
    QTest::addColumn<QString>("html");

    // Block 0 reads the note member whatever the offset; a day block reads the member named by its
    // date key, and a missing or empty member gives an empty string, with the template member not
    // used.
    QTest::newRow("note") << 0 << 0 << QStringLiteral("<p>заметка</p>");
    QTest::newRow("Monday") << 0 << 1 << QStringLiteral("<p>пн</p>");
    QTest::newRow("missing Tuesday") << 0 << 2 << QString();
    QTest::newRow("Wednesday") << 0 << 3 << QStringLiteral("<p>ср</p>");
    QTest::newRow("stored empty Friday") << 0 << 5 << QString();
    QTest::newRow("Sunday") << 0 << 7 << QStringLiteral("<p>вс</p>");
    QTest::newRow("note does not move with the week")
        << -7 << 0 << QStringLiteral("<p>заметка</p>");
    QTest::newRow("Monday of the previous week") << -7 << 1 << QStringLiteral("<p>прошлый пн</p>");
    // The previous week's Wednesday has no member, so it is empty.
    QTest::newRow("Wednesday of the previous week") << -7 << 3 << QString();
    QTest::newRow("block -1") << 0 << -1 << QString();
    QTest::newRow("block 8") << 0 << 8 << QString();
}

void TestWeekHelpers::blockHtml()
{
    QFETCH(int, offset);
    QFETCH(int, block);
    QFETCH(QString, html);

    const PlanSnapshot plan({
        {"ver", "HTMLv3"},
        {"note", "<p>заметка</p>"},
        {"template", "<p>шаблон</p>"},
        {"09.06.2025", "<p>прошлый пн</p>"},
        {"16.06.2025", "<p>пн</p>"},
        {"18.06.2025", "<p>ср</p>"},
        {"20.06.2025", ""},
        {"22.06.2025", "<p>вс</p>"},
    });
    PinToday(Day("18.06.2025"));
    SetWeekOffset(offset);
    // Both overloads read the same member.
    QCOMPARE(GetBlockHTML(plan, block), html);
    QCOMPARE(GetBlockHTML(plan, block, DisplayedWeek{Day("18.06.2025"), offset}), html);
}

void TestWeekHelpers::unreadableBlockIsEmptyAndLogged()
{
    // The temporary data folder holds its own ErrLog.txt, which is read below.
    test::TempDataFolder data;
    PinToday(Day("18.06.2025"));
    // The member read throws; GetBlockHTML returns an empty string and logs its own name, the day
    // key and the error message.
    QCOMPARE(GetBlockHTML(BrokenPlan(), 1), QString());
    const QString log = QString::fromUtf8(data.read(QStringLiteral("ErrLog.txt")));
    QVERIFY2(
        log.contains(QStringLiteral("GetBlockHTML: 16.06.2025: member 16.06.2025 is not a string")),
        qPrintable(log));
}

QTEST_MAIN(TestWeekHelpers)
#include "TestWeekHelpers.moc"
