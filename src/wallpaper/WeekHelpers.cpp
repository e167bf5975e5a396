/*
 * Works out where the eight week blocks sit, which date each block stands for, and what title and
 * stored text each block shows. One atomic week offset is shared between threads: SetWeekOffset
 * writes it and announces each real change, and DisplayedWeek::current reads it together with
 * today's date. The two-argument forms of GetBlockDate and GetBlockHTML use that one snapshot, so
 * every block of a drawing sees the same week. CalcBlockRects lays out a two-row grid from an area
 * size, using integer rounding.
 */
#include "wallpaper/WeekHelpers.h"

#include "common/Clock.h"
#include "common/DayKey.h"
#include "common/DwError.h"
#include "logging/ErrLog.h"
#include "store/PlanTexts.h"

#include <atomic>

namespace dw {
namespace {

// Relaxed ordering is enough because the offset is a single value that depends on no other memory.
// A reader sees either the old value or the new one, and the new one shows up in the next
// composition.
std::atomic<int> weekOffsetDays{0};

constexpr int GridLeft = 240;
constexpr int GridTop = 100;
constexpr int Gap = 30;

// n / d rounded to the nearest integer, halves to the even neighbour, for
// d > 0; exact for every int, unlike a detour through floating point.
int RoundHalfEvenDiv(int n, int d)
{
    int q = n / d;
    int r = n % d;
    // Example: n = -7, d = 4 truncates to q = -1, r = -3. It is then moved to q = -2, r = 1, so
    // -1.75 rounds to -2.
    if (r < 0) { // C++ truncates towards zero; step down to the floor
        --q;
        r += d;
    }
    // A remainder of exactly half goes to the even quotient. So 10/4 stays at 2, while 14/4 moves
    // from 3 to 4.
    if (2 * r > d || (2 * r == d && q % 2 != 0))
        ++q;
    return q;
}

bool IsBlock(int i)
{
    return i >= 0 && i < BlockCount;
}

} // namespace

// Example for a 1920x1080 screen, where A = 830 and B = 1560. The width w = round(1470/4) = 368,
// with the half going to even, and the height h = 400. Block 0 is then {240, 608, 100, 500}, block
// 1 has X 638 to 1006, and block 4 has X 240 to 608 and Y 530 to 930.
WeekRects CalcBlockRects(int A, int B)
{
    const int w = RoundHalfEvenDiv(B - 90, 4);
    const int h = RoundHalfEvenDiv(A - 30, 2);

    WeekRects rects;
    rects[0] = {GridLeft, GridLeft + w, GridTop, GridTop + h};
    for (int i = 1; i < BlockCount; ++i) {
        BlockRect& r = rects[i];
        // Block 4 starts the second row, so it goes back under block 0's columns and does not
        // continue to the right of block 3.
        if (i == 4) {
            r.X1 = rects[0].X1;
            r.X2 = rects[0].X2;
        } else {
            // Each block starts one gap after its left neighbour's right edge and is w wide. Both
            // edges are counted from the neighbour's X2 so that rounding does not build up.
            r.X1 = rects[i - 1].X2 + Gap;
            r.X2 = rects[i - 1].X2 + w + Gap;
        }
        if (i < 4) {
            r.Y1 = rects[0].Y1;
            r.Y2 = rects[0].Y2;
        } else {
            r.Y1 = rects[0].Y2 + Gap;
            r.Y2 = rects[0].Y2 + h + Gap;
        }
    }
    return rects;
}

WeekRects ScreenBlockRects(int SW, int SH)
{
    return CalcBlockRects(SH - 100 - 150, SW - 240 - 120);
}

int WeekDayOf(const QDate& date)
{
    return date.dayOfWeek(); // Qt numbers Monday 1 to Sunday 7
}

int TodayWeekDay()
{
    return WeekDayOf(Clock::today());
}

int WeekOffset()
{
    return weekOffsetDays.load(std::memory_order_relaxed);
}

void SetWeekOffset(int days)
{
    // exchange returns the old value, so setting the same offset again emits nothing. The signal
    // fires on the thread that called this function.
    if (weekOffsetDays.exchange(days, std::memory_order_relaxed) != days)
        emit WeekOffsetChanges().changed(days);
}

WeekOffsetSignal& WeekOffsetChanges()
{
    static WeekOffsetSignal changes;
    return changes;
}

DisplayedWeek DisplayedWeek::current()
{
    return {Clock::today(), WeekOffset()};
}

QString GetBlockDate(int i)
{
    return GetBlockDate(i, DisplayedWeek::current());
}

QString GetBlockDate(int i, const DisplayedWeek& week)
{
    if (!IsBlock(i))
        return {};
    if (i == 0)
        return DateText(week.today.addDays(week.offset));
    // Moves from today to weekday i of the same Monday-based week, then adds the offset. Example:
    // on a Wednesday (3), block 1 gives -2 days (Monday) and block 7 gives +4 days (Sunday).
    return DateText(week.today.addDays(i - WeekDayOf(week.today) + week.offset));
}

QString GetDayLabel(int i, const QDate& D)
{
    if (!IsBlock(i))
        return {};
    const QDate day = i == 0 ? D : D.addDays(i - WeekDayOf(D));
    // Only the first five characters of the day key are kept.
    return DateText(day).left(5);
}

bool GetBlockTitle(int i, QString& title)
{
    static const std::array<QString, BlockCount> titles = {
        QStringLiteral("ЗАМЕТКИ"), QStringLiteral("ПОНЕДЕЛЬНИК"), QStringLiteral("ВТОРНИК"),
        QStringLiteral("СРЕДА"),   QStringLiteral("ЧЕТВЕРГ"),     QStringLiteral("ПЯТНИЦА"),
        QStringLiteral("СУББОТА"), QStringLiteral("ВОСКРЕСЕНЬЕ"),
    };
    if (!IsBlock(i))
        return false;
    title = titles[i];
    return true;
}

QString GetBlockHTML(const PlanTexts& plan, int i)
{
    return GetBlockHTML(plan, i, DisplayedWeek::current());
}

QString GetBlockHTML(const PlanTexts& plan, int i, const DisplayedWeek& week)
{
    if (!IsBlock(i))
        return {};
    const QString member = i == 0 ? QStringLiteral("note") : GetBlockDate(i, week);
    if (member.isEmpty()) // an invalid date has no day key
        return {};
    try {
        return plan.text(member);
    } catch (const std::exception& e) {
        // A block that cannot be read stays empty; the other blocks still show.
        WriteErrLog(QStringLiteral("GetBlockHTML: ") + member + QStringLiteral(": ") +
                    errorText(e));
        return {};
    }
}

} // namespace dw
