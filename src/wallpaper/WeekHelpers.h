#pragma once

#include <QDate>
#include <QObject>
#include <QString>
#include <array>
#include <cstdint>

namespace dw {

class PlanTexts;

// Blocks are numbered 0 (the note) and 1 to 7 (Monday to Sunday); the first
// row holds 0 to 3, the second 4 to 7.
inline constexpr int BlockCount = 8;

// A block's place in pixels of the area it was computed for.
struct BlockRect
{
    std::int32_t X1 = 0; // left
    std::int32_t X2 = 0; // right
    std::int32_t Y1 = 0; // top
    std::int32_t Y2 = 0; // bottom

    std::int32_t width() const { return X2 - X1; }
    std::int32_t height() const { return Y2 - Y1; }
    bool operator==(const BlockRect&) const = default;
};

using WeekRects = std::array<BlockRect, BlockCount>;

// The eight block places for an area of height A and width B. The grid always
// starts at (240, 100); blocks are Round((B - 90) / 4) wide and
// Round((A - 30) / 2) high with gaps of 30, halves rounding to even.
WeekRects CalcBlockRects(int A, int B);

// The block places on a screen of SW x SH pixels: the area left inside the
// page margins (240 left, 120 right, 100 top, 150 bottom).
WeekRects ScreenBlockRects(int SW, int SH);

// Weekday 1 (Monday) to 7 (Sunday).
int WeekDayOf(const QDate& date);
int TodayWeekDay();

// Offset in days of the displayed week from the current one (0, -7, +7, ...).
// Set on the GUI thread, read by the drawing thread; a change made during a
// composition shows in the next one.
int WeekOffset();
void SetWeekOffset(int days);

// Announces each change of the offset, on the thread that made it (the GUI
// thread), so that the desktop follows the displayed week without asking.
class WeekOffsetSignal final : public QObject
{
    Q_OBJECT

signals:
    void changed(int days);
};
WeekOffsetSignal& WeekOffsetChanges();

// The week as shown: today's date and the offset, taken together once so that
// all eight blocks of one drawing agree even across midnight.
struct DisplayedWeek
{
    QDate today;
    int offset = 0;

    static DisplayedWeek current();
};

// Day key of block i: for the note today's date shifted by the offset, for
// 1..7 the date of that weekday in the displayed week. Empty outside 0..7.
QString GetBlockDate(int i);
QString GetBlockDate(int i, const DisplayedWeek& week);

// "dd.MM" of weekday i (1..7) in the week of D, or of D itself for i = 0.
// Empty outside 0..7.
QString GetDayLabel(int i, const QDate& D);

// Sets title to the upper-case title of block i and returns true; outside
// 0..7 title keeps the caller's text and the result is false.
bool GetBlockTitle(int i, QString& title);

// The stored HTML of block i: the "note" member for 0, the member named by the
// block's day key for 1..7. Empty when there is no such block or member.
QString GetBlockHTML(const PlanTexts& plan, int i);
QString GetBlockHTML(const PlanTexts& plan, int i, const DisplayedWeek& week);

} // namespace dw
