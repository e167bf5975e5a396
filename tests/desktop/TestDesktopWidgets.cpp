// The navigation bar, the editor window and its block editors as real
// widgets (offscreen), over a planner's real files and a recording sync port.
#include "DesktopTestSupport.h"
#include "SyncTestSupport.h"
#include "TempDataFolder.h"
#include "WidgetLookup.h"
#include "common/Clock.h"
#include "common/DayKey.h"
#include "desktop/BarButton.h"
#include "desktop/DesktopBlockEditor.h"
#include "desktop/DesktopEditorWindow.h"
#include "desktop/WeekBar.h"
#include "editors/CommandGuard.h"
#include "editors/EditingSurface.h"
#include "logging/ErrLog.h"
#include "wallpaper/Blender.h"
#include "wallpaper/ScreenGeometry.h"
#include "wallpaper/WeekHelpers.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTextCursor>
#include <QTimer>
#include <functional>
#include <sys/stat.h>

using namespace dw;
using namespace dw::test;

namespace {

// init pins the clock to noon on this day, so offset 0 is the week in the comment, whatever the
// real date.
const QDate kThursday(2026, 12, 17); // the week 14.12.2026 to 20.12.2026
// Block i from 1 to 7 shows kMonday.addDays(i - 1); block 0 is the note.
const QDate kMonday(2026, 12, 14);

// The inode of a file: an atomic rewrite gives it a new one.
quint64 FileIdentity(const QString& path)
{
    // Zero-initialised. If stat fails the function gives 0, so a missing file has identity 0.
    struct stat info
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? quint64(info.st_ino) : 0;
}

// Reads Data.json afresh from disk, so it checks the file and not the editor's in-memory store.
QString StoredInFile(Device& device, const QString& member)
{
    return PlanStore(device.file(QStringLiteral("Data.json"))).text(member);
}

// Looks the caption up among the surface's "PopupMenu" actions and returns nullptr when none has
// it.
QAction* MenuItem(EditingSurface& surface, const QString& caption)
{
    for (QAction* action : Child<QMenu>(surface, "PopupMenu")->actions()) {
        if (action->text() == caption)
            return action;
    }
    return nullptr;
}

// A planner's files and the bar over them, with the main window's side recorded.
struct Desk
{
    // By default Monday and Thursday have texts and every other day is empty. The note and
    // template are PlanDocument's defaults, "<p>заметка</p>" and "<p>шаблон дня</p>".
    explicit Desk(const QByteArray& data = PlanDocument(
                      {{QStringLiteral("14.12.2026"), QStringLiteral("<p>понедельник</p>")},
                       {QStringLiteral("17.12.2026"), QStringLiteral("<p>четверг</p>")}}))
        : device({}, data)
    {
        // Every hook records into calls, told or questions in place of acting on a main window.
        DesktopHooks hooks;
        hooks.tellQuietly = [this](const QString& message) { told << message; };
        hooks.showMainWindow = [this] { calls << QStringLiteral("show main window"); };
        hooks.closeMainWindow = [this] { calls << QStringLiteral("close main window"); };
        // The lambda reads calendar at call time, so a test may set calendar after construction
        // and before opening the editor.
        hooks.calendarDate = [this] { return calendar; };
        hooks.showStoredDay = [this](const QDate& d) {
            calls << QStringLiteral("day editor ") + DateText(d);
        };
        hooks.minimiseOtherWindows = [this](const QList<quintptr>& own) {
            calls << QStringLiteral("minimise others");
            ownWindows = own;
        };
        // Records the question as "title|message", runs whileAsking if set, then gives the test's
        // answer.
        hooks.confirm = [this](const SurfaceQuestion& q) {
            questions << q.title + '|' + q.message;
            if (whileAsking)
                whileAsking();
            return answer;
        };
        bar = std::make_unique<WeekBar>(device.store(), port, device.settings(), hooks);
    }

    // A button of the bar by its object name.
    BarButton* button(const QString& name) const { return Child<BarButton>(*bar, name); }

    // Expects no editor to be open: a click on pEditor while one is open ends it, and qFatal then
    // stops the run.
    DesktopEditorWindow& openEditor()
    {
        if (!bar->isVisible())
            bar->show();
        QTest::mouseClick(button("pEditor"), Qt::LeftButton);
        if (!bar->editor())
            qFatal("the edit button opened no editor window");
        return *bar->editor();
    }
    EditingSurface& surface(int block) { return SurfaceOf(bar->editor()->block(block)); }

    Device device;
    RecordingPort port;
    QStringList calls;
    QStringList questions;
    QStringList told;
    QList<quintptr> ownWindows;
    bool answer = true;
    // Runs while a block's question is open, as a dialog's event loop would.
    std::function<void()> whileAsking;
    QDate calendar = kThursday;
    // Declared last, so it is destroyed first, before the port, the device and the fields its
    // hooks write to.
    std::unique_ptr<WeekBar> bar;
};

} // namespace

class TestDesktopWidgets : public QObject
{
    Q_OBJECT

private:
    QStringList m_errors;

private slots:
    void init()
    {
        // The fixed date and the fixed 1920 x 1080 screen at scale 1 keep every date and pixel
        // expected below independent of the machine.
        Clock::pin(QDateTime(kThursday, {12, 0}));
        SetWeekOffset(0);
        SetScreenGeometrySource([] { return ScreenGeometry{{1920, 1080}, 1.0}; });
        m_errors.clear();
        SetCommandErrorReporter([this](QWidget*, const QString& m) { m_errors << m; });
    }
    void cleanup()
    {
        // Undoes each global that init set, so later tests start clean.
        SetCommandErrorReporter({});
        SetScreenGeometrySource({});
        SetWeekOffset(0);
        Clock::reset();
    }

    // ---- geometry ---------------------------------------------------------

    void blocksLieOverTheComposedPanels_data()
    {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<qreal>("scale");
        QTest::addColumn<QRect>("block0");
        QTest::addColumn<QRect>("block4");
        // Block places in pixels of the composed picture.
        QTest::newRow("1920x1080")
            << QSize(1920, 1080) << 1.0 << QRect(240, 100, 368, 400) << QRect(240, 530, 368, 400);
        // 2560 x 1440 pixels at scale 2: 1280 x 720 logical, blocks 208 x 220.
        QTest::newRow("2560x1440 at scale 2")
            << QSize(1280, 720) << 2.0 << QRect(480, 200, 416, 440) << QRect(480, 700, 416, 440);
        // Smaller blocks of 229 x 244; the second row starts at 100 + 244 + 30 = 374.
        QTest::newRow("1366x768") << QSize(1366, 768) << 1.0 << QRect(240, 100, 229, 244)
                                  << QRect(240, 374, 229, 244);
    }
    void blocksLieOverTheComposedPanels()
    {
        QFETCH(QSize, screen);
        QFETCH(qreal, scale);
        QFETCH(QRect, block0);
        QFETCH(QRect, block4);
        Desk desk;
        // Built directly with the row's screen geometry, so no real screen is involved.
        DesktopEditorWindow editor(desk.device.store(), desk.port, desk.device.settings(), {},
                                   DisplayedWeek::current(), ScreenGeometry{screen, scale});
        // The page margins, grown by what rounding adds to the last column.
        QCOMPARE(editor.pos(), QPoint(240, 100));
        // Width is the screen less 360 of margins (1920 - 360 = 1560), plus up to 2 from rounding.
        // Height is the screen less 250 (1080 - 250 = 830).
        QVERIFY(editor.width() - (screen.width() - 360) >= 0);
        QVERIFY(editor.width() - (screen.width() - 360) <= 2);
        QCOMPARE(editor.height(), screen.height() - 250);
        // The composed panels are computed separately by WeekGeometry for the same screen. Each
        // block must land on its panel.
        const WeekGeometry composed = WeekGeometry::forScreen(screen, scale);
        QRegion blocks;
        for (int i = 0; i < BlockCount; ++i) {
            // The block's place on the screen, in pixels of the picture.
            const QRect logical = editor.block(i)->geometry().translated(editor.pos());
            // Logical to picture pixels at scale 2: a block at 240, 100 of 208 x 220 becomes 480,
            // 200 of 416 x 440.
            const QRect pixels(qRound(logical.x() * scale), qRound(logical.y() * scale),
                               qRound(logical.width() * scale), qRound(logical.height() * scale));
            const BlockRect& r = composed.physical[size_t(i)];
            QCOMPARE(pixels, QRect(r.X1, r.Y1, r.width(), r.height()));
            blocks += editor.block(i)->geometry();
            // Whole inside the window: nothing of the panel beneath shows.
            QVERIFY(editor.rect().contains(editor.block(i)->geometry()));
        }
        auto onScreen = [&](int i) {
            const QRect g = editor.block(i)->geometry().translated(editor.pos());
            return QRect(qRound(g.x() * scale), qRound(g.y() * scale), qRound(g.width() * scale),
                         qRound(g.height() * scale));
        };
        QCOMPARE(onScreen(0), block0);
        QCOMPARE(onScreen(4), block4);
        // Only the blocks are part of the window; the gaps let the desktop through.
        QCOMPARE(editor.mask(), blocks);
        // At 1920 x 1080 block 0 ends at x 367 and block 1 starts at 398. Block 1 shifted left by
        // 15 (383..750), cut by a 30 x 10 strip from 368, leaves 383..397: a piece of the gap
        // between the first two columns.
        const QRect gap =
            editor.block(1)
                ->geometry()
                .adjusted(-15, 0, -15, 0)
                .intersected(QRect(editor.block(0)->geometry().right() + 1, 0, 30, 10));
        QVERIFY(!gap.isEmpty());
        QVERIFY(!editor.mask().intersects(gap));
    }

    // The screen the program runs on, at its own scale (also run with
    // QT_SCALE_FACTOR=2 on a 2560 x 1440 screen): the blocks, as the window
    // system places them in device pixels, are the composed panels.
    void blocksOnTheRealScreenAtItsScale()
    {
        // Clearing the source makes the editor read the primary screen itself.
        SetScreenGeometrySource({});
        const ScreenGeometry screen = PrimaryScreenGeometry();
        QVERIFY(screen.isValid());
        Desk desk;
        DesktopEditorWindow& editor = desk.openEditor();
        QCOMPARE(editor.devicePixelRatioF(), screen.devicePixelRatio);
        const qreal scale = editor.devicePixelRatioF();
        const WeekGeometry composed = WeekGeometry::forScreen(screen.size, scale);
        for (int i = 0; i < BlockCount; ++i) {
            // mapToGlobal gives the place the window system actually gave the block.
            const QRect g(editor.block(i)->mapToGlobal(QPoint(0, 0)), editor.block(i)->size());
            const BlockRect& r = composed.physical[size_t(i)];
            QCOMPARE(QRect(qRound(g.x() * scale), qRound(g.y() * scale), qRound(g.width() * scale),
                           qRound(g.height() * scale)),
                     QRect(r.X1, r.Y1, r.width(), r.height()));
        }
        QCOMPARE(desk.bar->pos(), WeekBar::Placement(screen.size));
    }

    void blockEditorsAtTheWindowsOwnPlaces()
    {
        Desk desk;
        DesktopEditorWindow& editor = desk.openEditor();
        // 1560 x 830 inside the margins; the fourth column ends at 1802.
        QCOMPARE(editor.geometry(), QRect(240, 100, 1562, 830));
        QCOMPARE(editor.block(0)->geometry(), QRect(0, 0, 368, 400));
        QCOMPARE(editor.block(3)->geometry(), QRect(1194, 0, 368, 400));
        QCOMPARE(editor.block(4)->geometry(), QRect(0, 430, 368, 400));
        QCOMPARE(editor.windowTitle(), QStringLiteral("DeskWeek Editor"));
    }

    void headersCarryTitlesDatesAndColours()
    {
        Desk desk;
        // Set before opening, because the headers take the font when the window is built.
        desk.device.settings().SetFont(QStringLiteral("DejaVu Sans"));
        desk.device.settings().SetFontSize(11);
        DesktopEditorWindow& editor = desk.openEditor();
        const QStringList titles{"ЗАМЕТКИ", "ПОНЕДЕЛЬНИК", "ВТОРНИК", "СРЕДА",
                                 "ЧЕТВЕРГ", "ПЯТНИЦА",     "СУББОТА", "ВОСКРЕСЕНЬЕ"};
        for (int i = 0; i < BlockCount; ++i) {
            DesktopBlockEditor& block = *editor.block(i);
            auto* title = Child<QLabel>(block, "lbTitle");
            auto* date = Child<QLabel>(block, "lbDate");
            QCOMPARE(title->text(), titles[i]);
            QCOMPARE(title->font().family(), QStringLiteral("DejaVu Sans"));
            QCOMPARE(title->font().pointSize(), 11);
            QVERIFY(title->font().bold());
            QCOMPARE(Child<QWidget>(block, "pHeader")->height(), 35);
            // Blocks 6 and 7, Saturday and Sunday, get the orange band; the note and the weekdays
            // get the green one.
            const QColor band = i >= 6 ? QColor(255, 204, 153) : QColor(25, 174, 132);
            QCOMPARE(block.headerColour(), band);
            // The note block has no date, and its title is centred.
            if (i == 0) {
                QVERIFY(date->isHidden());
                QVERIFY(title->alignment() & Qt::AlignHCenter);
            } else {
                QCOMPARE(date->text(), DateText(kMonday.addDays(i - 1)));
                QCOMPARE(block.date(), kMonday.addDays(i - 1));
                QVERIFY(date->isVisible());
            }
        }
    }

    void barSitsCentredAboveTheBottom()
    {
        // The bar is 516 wide: x = (1920 - 516) / 2 = 702, and y is 140 above the bottom, 1080 -
        // 140 = 940.
        QCOMPARE(WeekBar::Placement({1920, 1080}), QPoint(702, 940));
        // (1366 - 516) / 2 = 425; (1365 - 516) / 2 = 424.5 goes to the even 424.
        QCOMPARE(WeekBar::Placement({1366, 768}), QPoint(425, 628));
        QCOMPARE(WeekBar::Placement({1365, 768}), QPoint(424, 628));
        Desk desk;
        desk.bar->show();
        QCOMPARE(desk.bar->pos(), QPoint(702, 940));
        QCOMPARE(desk.bar->size(), QSize(516, 90));
        // Showing the bar minimises the other windows once.
        QCOMPARE(desk.calls, QStringList{"minimise others"});
        QCOMPARE(desk.bar->windowTitle(), QStringLiteral("DeskWeek Bar"));
        QVERIFY(desk.bar->windowFlags() & Qt::WindowStaysOnTopHint);
        // Five 88 x 88 panels; nothing else of the window is there.
        QRegion panels;
        // Panels are 104 apart, except the fifth at 417.
        const int lefts[] = {0, 104, 208, 312, 417};
        int n = 0;
        for (BarButton* b : {desk.button("pPrevios"), desk.button("pCurrent"), desk.button("pNext"),
                             desk.button("pEditor"), desk.button("pHome")}) {
            QCOMPARE(b->geometry(), QRect(lefts[n++], 0, 88, 88));
            panels += b->geometry();
        }
        QCOMPARE(desk.bar->mask(), panels);
        QCOMPARE(desk.button("pNext")->panelColour(), QColor(25, 174, 132));
        QCOMPARE(desk.button("pPrevios")->caption(), QStringLiteral("Предыдущая неделя"));
        QCOMPARE(desk.button("pHome")->caption(), QStringLiteral("Закрыть"));
    }

    void pressMovesThePanelAndReleaseMovesItBack()
    {
        Desk desk;
        desk.bar->show();
        BarButton* next = desk.button("pNext");
        // A point on the caption, inside the 88 x 88 panel.
        QTest::mousePress(next, Qt::LeftButton, {}, QPoint(44, 70)); // on the caption
        // Pressed, the panel shifts by one pixel down and right, and the mask follows it. Nothing
        // is asked of the port until release.
        QCOMPARE(next->pos(), QPoint(209, 1));
        QVERIFY(desk.bar->mask().contains(QRect(209, 1, 88, 88)));
        QVERIFY(desk.port.requests.isEmpty());
        QTest::mouseRelease(next, Qt::LeftButton, {}, QPoint(44, 70));
        // Release puts the panel back and runs pNext: the offset grows by seven.
        QCOMPARE(next->pos(), QPoint(208, 0));
        QCOMPARE(WeekOffset(), 7);
    }

    // ---- the week ----------------------------------------------------------

    void weekButtonsMoveTheWeekAndAskForIt_data()
    {
        QTest::addColumn<QStringList>("clicks");
        QTest::addColumn<int>("offset");
        QTest::addColumn<QStringList>("requests");
        // Each click asks for the new week's Monday to Sunday, two weeks back ending at 30.11 to
        // 06.12.2026.
        QTest::newRow("previous twice") << QStringList{"pPrevios", "pPrevios"} << -14
                                        << QStringList{"GET_DAYS_RANGE 07.12.2026 13.12.2026",
                                                       "GET_DAYS_RANGE 30.11.2026 06.12.2026"};
        // The second week crosses the year: 28.12.2026 to 03.01.2027.
        QTest::newRow("next across the year")
            << QStringList{"pNext", "pNext"} << 14
            << QStringList{"GET_DAYS_RANGE 21.12.2026 27.12.2026",
                           "GET_DAYS_RANGE 28.12.2026 03.01.2027"};
        // Returning to the current week with pCurrent asks for nothing, so only the first click's
        // range is recorded.
        QTest::newRow("back and current") << QStringList{"pPrevios", "pCurrent"} << 0
                                          << QStringList{"GET_DAYS_RANGE 07.12.2026 13.12.2026"};
        QTest::newRow("current at offset 0") << QStringList{"pCurrent"} << 0 << QStringList{};
    }
    void weekButtonsMoveTheWeekAndAskForIt()
    {
        QFETCH(QStringList, clicks);
        QFETCH(int, offset);
        QFETCH(QStringList, requests);
        Desk desk;
        desk.bar->show();
        for (const QString& name : clicks)
            QTest::mouseClick(desk.button(name), Qt::LeftButton);
        QCOMPARE(WeekOffset(), offset);
        QCOMPARE(desk.port.requests, requests);
        QVERIFY(m_errors.isEmpty());
    }

    void offlineTheWeekStillMovesAndTheUserIsToldOnce()
    {
        // Created first so the error log below is written into it.
        TempDataFolder data; // the error log's folder
        Desk desk;
        desk.openEditor();
        // Disconnected after the editor opens, so the first week change also ends the editor
        // window.
        desk.port.connected = false;
        QSignalSpy weekMoved(&dw::WeekOffsetChanges(), &dw::WeekOffsetSignal::changed);
        for (int click = 0; click < 3; ++click)
            QTest::mouseClick(desk.button("pPrevios"), Qt::LeftButton);
        QCOMPARE(WeekOffset(), -21);
        QVERIFY(!desk.bar->editor());
        // No box per click: one quiet word and one log line.
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join('\n')));
        // Three failed clicks tell the user once, quietly, and log one line.
        QCOMPARE(desk.told.size(), 1);
        QVERIFY2(desk.told.first().contains(QStringLiteral("Нет соединения")),
                 qPrintable(desk.told.first()));
        QCOMPARE(data.read("ErrLog.txt").count("TfmBar.GetDaysRange: "), 1);
        // Each week shows from the stored days at once: the wallpaper follows
        // every move of the week.
        QCOMPARE(weekMoved.size(), 3);
        // Back online: the week is asked for; a later outage is told again.
        desk.port.connected = true;
        // Back online, pNext moves from -21 to -14 and asks for 30.11 to 06.12.2026. That success
        // lets the next outage be told again.
        QTest::mouseClick(desk.button("pNext"), Qt::LeftButton);
        QCOMPARE(desk.port.requests, QStringList{"GET_DAYS_RANGE 30.11.2026 06.12.2026"});
        desk.port.connected = false;
        QTest::mouseClick(desk.button("pNext"), Qt::LeftButton);
        QCOMPARE(desk.told.size(), 2);
        QVERIFY(m_errors.isEmpty());
    }

    void weekRangeOnEveryWeekday_data()
    {
        QTest::addColumn<QDate>("today");
        for (int d = 0; d < 7; ++d)
            QTest::newRow(qPrintable(DateText(kMonday.addDays(d)))) << kMonday.addDays(d);
    }
    void weekRangeOnEveryWeekday()
    {
        QFETCH(QDate, today);
        // Whichever weekday is today, offset 0 gives that week's Monday to Sunday, and -14 gives
        // the same span two weeks earlier.
        QCOMPARE(WeekBar::WeekRange(today, 0), std::make_pair(kMonday, kMonday.addDays(6)));
        QCOMPARE(WeekBar::WeekRange(today, -14),
                 std::make_pair(kMonday.addDays(-14), kMonday.addDays(-8)));
    }

    void currentWeekAtOffsetZeroLeavesTheEditorOpen()
    {
        Desk desk;
        desk.openEditor();
        QTest::mouseClick(desk.button("pCurrent"), Qt::LeftButton);
        QVERIFY(desk.bar->editor());
        QCOMPARE(desk.button("pEditor")->caption(), QStringLiteral("Завершить"));
    }

    void changingTheWeekFreesTheEditorAfterStoringIt()
    {
        Desk desk;
        desk.openEditor();
        QPointer<DesktopEditorWindow> editor = desk.bar->editor();
        // Block 1 is Monday, so the "x" lands in 14.12.2026.
        TypeAtEnd(desk.surface(1), QStringLiteral("x"));
        QTest::mouseClick(desk.button("pPrevios"), Qt::LeftButton);
        // Stored as the tick would, but freed, not closed: no day editor update.
        QCOMPARE(StoredInFile(desk.device, "14.12.2026"), QStringLiteral("<p>понедельникx</p>"));
        QCOMPARE(desk.port.sets(), QStringList{"SET_DAY 14.12.2026|<p>понедельникx</p>"});
        QVERIFY(!desk.bar->editor());
        QTRY_VERIFY(editor.isNull());
        QCOMPARE(desk.button("pEditor")->caption(), QStringLiteral("Редактировать"));
        // A week change frees the window rather than closing it, so the day editor hook is not
        // called.
        QVERIFY(!desk.calls.contains(QStringLiteral("day editor 17.12.2026")));
        // The next opening shows the new week.
        DesktopEditorWindow& next = desk.openEditor();
        // Freed at offset -7, the next editor shows Monday 07.12.2026 in block 1.
        QCOMPARE(next.block(1)->date(), kMonday.addDays(-7));
    }

    // Every way the bar takes the editor window away stores and sends what
    // was typed since the window's last tick; closing it also updates the
    // day editor.
    void everyWayTheBarEndsTheEditorStoresTheTyping_data()
    {
        // A bar button name, or one of "Esc on the bar", "FreeEditor" or "close".
        QTest::addColumn<QString>("way");
        QTest::addColumn<bool>("dayEditorUpdated");
        QTest::newRow("Завершить") << "pEditor" << false;
        QTest::newRow("next week") << "pNext" << false;
        QTest::newRow("Закрыть") << "pHome" << false;
        QTest::newRow("Esc on the bar") << "Esc on the bar" << false;
        QTest::newRow("freed for the main window") << "FreeEditor" << false;
        // Only a close by the window manager runs the day editor update.
        QTest::newRow("closed by the window manager") << "close" << true;
    }
    void everyWayTheBarEndsTheEditorStoresTheTyping()
    {
        QFETCH(QString, way);
        QFETCH(bool, dayEditorUpdated);
        Desk desk;
        desk.openEditor();
        QPointer<DesktopEditorWindow> editor = desk.bar->editor();
        TypeAtEnd(desk.surface(4), QStringLiteral(" и ещё"));
        if (way == QLatin1String("Esc on the bar"))
            QTest::keyClick(desk.bar.get(), Qt::Key_Escape);
        else if (way == QLatin1String("FreeEditor"))
            desk.bar->FreeEditor();
        else if (way == QLatin1String("close"))
            editor->close();
        else
            QTest::mouseClick(desk.button(way), Qt::LeftButton);
        QVERIFY(!desk.bar->editor());
        QTRY_VERIFY(editor.isNull());
        QCOMPARE(StoredInFile(desk.device, "17.12.2026"), QStringLiteral("<p>четверг и ещё</p>"));
        QCOMPARE(desk.port.sets(), QStringList{"SET_DAY 17.12.2026|<p>четверг и ещё</p>"});
        QCOMPARE(desk.calls.contains(QStringLiteral("day editor 17.12.2026")), dayEditorUpdated);
        QCOMPARE(desk.button("pEditor")->caption(), QStringLiteral("Редактировать"));
    }

    // A block's question runs a nested event loop (the dialog's), and a
    // hotkey or a bar click handled in it takes the window away. The window
    // leaves the screen at once and memory only after the question's command
    // has ended: the suite runs under ASan, which catches a window deleted
    // under its running command.
    void freedWhileABlockAsksIsDeletedAfterTheQuestion_data()
    {
        QTest::addColumn<QString>("way");
        QTest::newRow("freed for the main window") << "FreeEditor";
        QTest::newRow("previous week") << "pPrevios";
        QTest::newRow("Завершить") << "pEditor";
    }
    void freedWhileABlockAsksIsDeletedAfterTheQuestion()
    {
        QFETCH(QString, way);
        Desk desk;
        QPointer<DesktopEditorWindow> editor = &desk.openEditor();
        bool hiddenButAlive = false;
        // Stands in for a dialog: a nested loop takes the window away from inside the question,
        // quits after 400 ms, then notes whether the window is hidden yet still alive.
        desk.whileAsking = [&] {
            QEventLoop dialog;
            QTimer::singleShot(0, &dialog, [&] {
                if (way == QLatin1String("FreeEditor"))
                    desk.bar->FreeEditor();
                else
                    QTest::mouseClick(desk.button(way), Qt::LeftButton);
            });
            QTimer::singleShot(400, &dialog, &QEventLoop::quit);
            dialog.exec();
            hiddenButAlive = !editor.isNull() && !editor->isVisible();
        };
        // "Очистить" asks the confirm hook first, which runs whileAsking.
        MenuItem(desk.surface(4), QStringLiteral("Очистить"))->trigger();
        QVERIFY(hiddenButAlive);
        QVERIFY(!desk.bar->editor());
        QTRY_VERIFY(editor.isNull());
        // The answer came after the window had gone: the day keeps its text.
        QCOMPARE(StoredInFile(desk.device, "17.12.2026"), QStringLiteral("<p>четверг</p>"));
        QVERIFY(desk.port.sets().isEmpty());
    }

    // ---- the edit button and closing -------------------------------------

    void editCaptionRoundTrip()
    {
        Desk desk;
        desk.bar->show();
        QCOMPARE(desk.button("pEditor")->caption(), QStringLiteral("Редактировать"));
        // Cleared after showing, so only what opening the editor calls is compared.
        desk.calls.clear();
        DesktopEditorWindow& editor = desk.openEditor();
        QVERIFY(editor.isVisible());
        QCOMPARE(desk.button("pEditor")->caption(), QStringLiteral("Завершить"));
        QCOMPARE(desk.calls, QStringList{"minimise others"});
        // The bar's own window is among the windows left unminimised.
        QVERIFY(desk.ownWindows.contains(quintptr(desk.bar->winId())));
        QTest::mouseClick(desk.button("pEditor"), Qt::LeftButton);
        QVERIFY(!desk.bar->editor());
        QCOMPARE(desk.button("pEditor")->caption(), QStringLiteral("Редактировать"));
    }

    void escOnTheBarClosesAllToTheTray()
    {
        Desk desk;
        desk.bar->show();
        QTest::mouseClick(desk.button("pPrevios"), Qt::LeftButton);
        // The week is moved first, so the check below shows Esc also returns it to 0.
        desk.openEditor();
        QTest::keyClick(desk.bar.get(), Qt::Key_Escape);
        QVERIFY(!desk.bar->isVisible());
        QVERIFY(!desk.bar->editor());
        QCOMPARE(WeekOffset(), 0);
        QVERIFY(desk.calls.contains(QStringLiteral("close main window")));
        QVERIFY(!desk.calls.contains(QStringLiteral("show main window")));
        // Opened again: the edit button offers to edit, and one click does.
        desk.bar->show();
        QCOMPARE(desk.button("pEditor")->caption(), QStringLiteral("Редактировать"));
        QTest::mouseClick(desk.button("pEditor"), Qt::LeftButton);
        QVERIFY(desk.bar->editor());
    }

    void closeButtonReturnsToTheMainWindow()
    {
        Desk desk;
        desk.bar->show();
        QTest::mouseClick(desk.button("pNext"), Qt::LeftButton);
        QTest::mouseClick(desk.button("pHome"), Qt::LeftButton);
        QVERIFY(!desk.bar->isVisible());
        QCOMPARE(WeekOffset(), 0);
        QVERIFY(desk.calls.contains(QStringLiteral("show main window")));
    }

    void escInTheEditorSavesClosesAndUpdatesTheDayEditor_data()
    {
        QTest::addColumn<QDate>("calendar");
        QTest::addColumn<bool>("dayEditorUpdated");
        QTest::newRow("calendar's day in the week") << kThursday << true;
        QTest::newRow("calendar's day in another week") << kThursday.addDays(7) << false;
    }
    void escInTheEditorSavesClosesAndUpdatesTheDayEditor()
    {
        QFETCH(QDate, calendar);
        QFETCH(bool, dayEditorUpdated);
        Desk desk;
        // Set before opening, so the editor sees this calendar date when it closes.
        desk.calendar = calendar;
        desk.openEditor();
        QPointer<DesktopEditorWindow> editor = desk.bar->editor();
        TypeAtEnd(desk.surface(4), QStringLiteral(" и ещё"));
        QTest::keyClick(&desk.surface(4), Qt::Key_Escape);
        // Saved before closing, though the tick had not come yet.
        QCOMPARE(StoredInFile(desk.device, "17.12.2026"), QStringLiteral("<p>четверг и ещё</p>"));
        QCOMPARE(desk.port.sets(), QStringList{"SET_DAY 17.12.2026|<p>четверг и ещё</p>"});
        QTRY_VERIFY(editor.isNull());
        QVERIFY(!desk.bar->isVisible());
        QCOMPARE(WeekOffset(), 0);
        QCOMPARE(desk.button("pEditor")->caption(), QStringLiteral("Редактировать"));
        QCOMPARE(desk.calls.contains(QStringLiteral("day editor 17.12.2026")), dayEditorUpdated);
        // Updated exactly once, and only when the calendar's day is in the edited week.
        QCOMPARE(desk.calls.filter(QStringLiteral("day editor")).size(), dayEditorUpdated ? 1 : 0);
    }

    // ---- what the tick stores and sends ----------------------------------

    void openingWithNothingTypedWritesAndSendsNothing()
    {
        // Texts in other markup, plain text and upper-case tags, that opening must leave as they
        // are in the file.
        Desk desk(PlanDocument(
            {{QStringLiteral("15.12.2026"), QStringLiteral("просто текст")}, // other markup
             {QStringLiteral("16.12.2026"), QStringLiteral("<P><B>жирный</B></P>")}}));
        const QString data = desk.device.file(QStringLiteral("Data.json"));
        const QByteArray before = desk.device.read(QStringLiteral("Data.json"));
        // Bytes and inode are taken before opening. An unchanged inode shows no atomic rewrite
        // happened, even one writing the same bytes.
        const quint64 identity = FileIdentity(data);
        DesktopEditorWindow& editor = desk.openEditor();
        QVERIFY(editor.loaded());
        QCOMPARE(desk.surface(2).toPlainText(), QStringLiteral("просто текст"));
        for (int tick = 0; tick < 3; ++tick)
            QVERIFY(editor.StoreBlocks());
        // Long enough for the blocks' own store timers to fire had they anything to store.
        QTest::qWait(1200); // the blocks' own timers would have stored by now
        QVERIFY2(desk.port.requests.isEmpty(), qPrintable(desk.port.requests.join('\n')));
        QCOMPARE(FileIdentity(data), identity);
        QCOMPARE(desk.device.read(QStringLiteral("Data.json")), before);
    }

    void typingIntoOneBlockStoresAndSendsItAlone_data()
    {
        QTest::addColumn<int>("block");
        QTest::addColumn<QString>("member");
        QTest::addColumn<QString>("request");
        // The note is block 0 and is stored under "note"; its request is SET_NOTE.
        QTest::newRow("note") << 0 << "note"
                              << "SET_NOTE|<p>заметкаX</p>";
        QTest::newRow("Thursday") << 4 << "17.12.2026"
                                  << "SET_DAY 17.12.2026|<p>четвергX</p>";
        // An empty day stores just the typed text wrapped in a paragraph.
        QTest::newRow("empty Sunday") << 7 << "20.12.2026"
                                      << "SET_DAY 20.12.2026|<p>X</p>";
    }
    void typingIntoOneBlockStoresAndSendsItAlone()
    {
        QFETCH(int, block);
        QFETCH(QString, member);
        QFETCH(QString, request);
        Desk desk;
        DesktopEditorWindow& editor = desk.openEditor();
        TypeAtEnd(desk.surface(block), QStringLiteral("X"));
        QVERIFY(editor.StoreBlocks());
        QCOMPARE(desk.port.sets(), QStringList{request});
        // The text after '|' is what must be in the file, for example "<p>четвергX</p>".
        const QString stored = request.section('|', 1);
        QCOMPARE(StoredInFile(desk.device, member), stored);
        // The other blocks are as they were in the file.
        QCOMPARE(StoredInFile(desk.device, "14.12.2026"), QStringLiteral("<p>понедельник</p>"));
        // Nothing new: nothing more.
        const quint64 identity = FileIdentity(desk.device.file("Data.json"));
        // A second tick with nothing new sends nothing more and keeps the file's inode.
        QVERIFY(editor.StoreBlocks());
        QCOMPARE(desk.port.sets().size(), 1);
        QCOMPARE(FileIdentity(desk.device.file("Data.json")), identity);
    }

    void aBlockStoresWithinASecondByItself()
    {
        Desk desk;
        desk.openEditor();
        TypeAtEnd(desk.surface(2), QStringLiteral("вт"));
        // No tick is called: the block's own timer stores empty Tuesday's "вт" within kWaitMs.
        QTRY_COMPARE_WITH_TIMEOUT(desk.port.sets(), QStringList{"SET_DAY 15.12.2026|<p>вт</p>"},
                                  kWaitMs);
    }

    void idleBlocksFollowTheStoreTheCaretBlockKeepsItsText()
    {
        Desk desk;
        DesktopEditorWindow& editor = desk.openEditor();
        // Focus reaches a block only in the active window, and the checks wait for it to arrive.
        editor.activateWindow();
        desk.surface(1).setFocus();
        QTRY_COMPARE(editor.focusWidget(), &desk.surface(1));
        // The server's updates, as the sync client writes them into the store.
        desk.device.store().setText("17.12.2026", "<p>с телефона</p>");
        desk.device.store().setText("14.12.2026", "<p>тоже с телефона</p>");
        desk.device.store().setText("note", "<p>новая заметка</p>");
        // Idle blocks take the store's new texts. The block with the caret keeps its own, and
        // nothing is sent back.
        QVERIFY(editor.StoreBlocks());
        QCOMPARE(desk.surface(4).bodyHtml(), QStringLiteral("<p>с телефона</p>"));
        QCOMPARE(desk.surface(0).bodyHtml(), QStringLiteral("<p>новая заметка</p>"));
        // Under the caret: kept, and nothing of it is sent back.
        QCOMPARE(desk.surface(1).bodyHtml(), QStringLiteral("<p>понедельник</p>"));
        QVERIFY(desk.port.requests.isEmpty());
        // Once the caret has moved on, the block follows too.
        desk.surface(5).setFocus();
        QTRY_COMPARE(editor.focusWidget(), &desk.surface(5));
        // With the caret in block 5, Monday's block now takes the stored text too.
        QVERIFY(editor.StoreBlocks());
        QCOMPARE(desk.surface(1).bodyHtml(), QStringLiteral("<p>тоже с телефона</p>"));
        QVERIFY(desk.port.requests.isEmpty());
    }

    void typingWinsOverANewerStoredText()
    {
        Desk desk;
        DesktopEditorWindow& editor = desk.openEditor();
        TypeAtEnd(desk.surface(4), QStringLiteral("!"));
        desk.device.store().setText("17.12.2026", "<p>с телефона</p>");
        // Typed before the store changed, the block's text wins and overwrites the newer stored
        // one.
        QVERIFY(editor.StoreBlocks());
        QCOMPARE(desk.surface(4).bodyHtml(), QStringLiteral("<p>четверг!</p>"));
        QCOMPARE(StoredInFile(desk.device, "17.12.2026"), QStringLiteral("<p>четверг!</p>"));
    }

    void markerLeavesTheBlockAndTheFile()
    {
        const QString marked = QStringLiteral(
            "<p><span style=\"BACKGROUND-COLOR: #f0f0f0\">вставлено</span> и всё</p>");
        Desk desk(PlanDocument({{QStringLiteral("16.12.2026"), marked}}));
        DesktopEditorWindow& editor = desk.openEditor();
        // The background marker is gone as soon as the block is loaded.
        QVERIFY(!desk.surface(3).bodyHtml().contains("f0f0f0", Qt::CaseInsensitive));
        QVERIFY(editor.StoreBlocks());
        const QString stored = StoredInFile(desk.device, "16.12.2026");
        QVERIFY2(!stored.contains("f0f0f0", Qt::CaseInsensitive), qPrintable(stored));
        QVERIFY2(stored.contains(QStringLiteral("вставлено")) &&
                     stored.contains(QStringLiteral("и всё")),
                 qPrintable(stored));
        // What is sent is exactly what the file holds.
        QCOMPARE(desk.port.sets(), QStringList{"SET_DAY 16.12.2026|" + stored});
        // A marked text from the server goes the same way.
        desk.device.store().setText("note", marked);
        // Written straight to the file, as a server update would be, so the next check sees the
        // marker on disk first.
        desk.device.store().SaveJSON();
        QVERIFY(StoredInFile(desk.device, "note").contains("f0f0f0"));
        QVERIFY(editor.StoreBlocks());
        QVERIFY(!StoredInFile(desk.device, "note").contains("f0f0f0", Qt::CaseInsensitive));
        QVERIFY(!desk.surface(0).bodyHtml().contains("f0f0f0", Qt::CaseInsensitive));
        // One more SET_ request follows the day's for the cleaned note.
        QCOMPARE(desk.port.sets().size(), 2);
    }

    void offlineEditsAreAllStoredWithoutABox()
    {
        Desk desk;
        DesktopEditorWindow& editor = desk.openEditor();
        // The port now throws on every request, yet each tick still writes the file and no box
        // appears.
        desk.port.connected = false;
        TypeAtEnd(desk.surface(0), QStringLiteral("1"));
        TypeAtEnd(desk.surface(7), QStringLiteral("7"));
        for (int tick = 0; tick < 3; ++tick)
            QVERIFY(editor.StoreBlocks());
        QCOMPARE(StoredInFile(desk.device, "note"), QStringLiteral("<p>заметка1</p>"));
        QCOMPARE(StoredInFile(desk.device, "20.12.2026"), QStringLiteral("<p>7</p>"));
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join('\n')));
    }

    void insertTemplateAndClearTheBlock()
    {
        Desk desk;
        DesktopEditorWindow& editor = desk.openEditor();
        // Into the empty Friday: no question, nothing sent at once.
        MenuItem(desk.surface(5), QStringLiteral("Вставить шаблон"))->trigger();
        QVERIFY(desk.questions.isEmpty());
        QVERIFY(desk.port.requests.isEmpty());
        // The template waits as a pending edit until the next tick stores and sends it.
        QVERIFY(editor.block(5)->hasPendingEdit());
        QVERIFY(editor.StoreBlocks());
        QCOMPARE(desk.port.sets(), QStringList{"SET_DAY 18.12.2026|<p>шаблон дня</p>"});
        QVERIFY(!editor.block(5)->hasPendingEdit());
        // Clearing the note asks first with the day's words.
        desk.answer = false;
        MenuItem(desk.surface(0), QStringLiteral("Очистить"))->trigger();
        QCOMPARE(desk.questions,
                 QStringList{"Удалить данные за день?|Все данные за день будут стерты!"});
        QCOMPARE(desk.surface(0).bodyHtml(), QStringLiteral("<p>заметка</p>"));
        desk.answer = true;
        MenuItem(desk.surface(0), QStringLiteral("Очистить"))->trigger();
        QVERIFY(editor.StoreBlocks());
        // Cleared and stored as an empty text: "SET_NOTE|" with nothing after the bar.
        QCOMPARE(desk.port.sets().last(), QStringLiteral("SET_NOTE|"));
        QCOMPARE(StoredInFile(desk.device, "note"), QString());
    }

    void blockMenuOpensLiftedNearTheBottom()
    {
        Desk desk;
        desk.openEditor();
        EditingSurface& surface = desk.surface(4);
        const QRect screen = surface.screen()->geometry();
        const int bottom = screen.y() + screen.height();
        // A point 350 above the screen's bottom is lifted by 310; one pixel higher it stays. At a
        // bottom of 1080, y 730 becomes 420 and y 729 stays 729.
        QCOMPARE(surface.menuPosition({300, bottom - 350}).y(), bottom - 350 - 310);
        QCOMPARE(surface.menuPosition({300, bottom - 351}).y(), bottom - 351);
        QVERIFY(surface.findChild<QMenu*>(QStringLiteral("PopupMenu")));
    }

    void aFileThatCannotBeWrittenKeepsTheTextAndTheWindow()
    {
        Desk desk;
        DesktopEditorWindow& editor = desk.openEditor();
        QPointer<DesktopEditorWindow> watched = &editor;
        TypeAtEnd(desk.surface(2), QStringLiteral("важно"));
        // A folder in the place of Data.json: the atomic writer cannot replace
        // it (whoever runs the test, root included).
        const QString data = desk.device.file("Data.json");
        QVERIFY(QFile::remove(data));
        QVERIFY(QDir().mkdir(data));
        // The result is kept and checked after rmdir, so the folder is removed even when a check
        // fails and returns early.
        const bool failed = !editor.StoreBlocks();
        QTest::keyClick(&desk.surface(2), Qt::Key_Escape);
        QVERIFY(QDir().rmdir(data));
        QVERIFY(failed);
        // A failed store keeps the window open through Esc, so the typed text is not lost.
        QVERIFY(!watched.isNull());
        QVERIFY(watched->isVisible());
        // The failed tick and the Esc together reach the reporter only once, and nothing is sent
        // for an unwritten file.
        QCOMPARE(m_errors.size(), 1);
        QVERIFY(desk.port.sets().isEmpty());
        // Writable again: the next tick stores it.
        QVERIFY(editor.StoreBlocks());
        QCOMPARE(StoredInFile(desk.device, "15.12.2026"), QStringLiteral("<p>важно</p>"));
        QCOMPARE(desk.port.sets(), QStringList{"SET_DAY 15.12.2026|<p>важно</p>"});
    }
};

QTEST_MAIN(TestDesktopWidgets)
#include "TestDesktopWidgets.moc"
