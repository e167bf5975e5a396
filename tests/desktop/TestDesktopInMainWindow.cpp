// The bar and the editor window wired into the real main window (offscreen).
#include "MainWindowFixture.h"
#include "WidgetLookup.h"
#include "common/DayKey.h"
#include "desktop/BarButton.h"
#include "desktop/DesktopBlockEditor.h"
#include "desktop/DesktopEditorWindow.h"
#include "desktop/DesktopWeek.h"
#include "desktop/WeekBar.h"
#include "editors/Buttons.h"
#include "editors/DayEditorPage.h"
#include "editors/EditingSurface.h"
#include "platform/GlobalHotkeys.h"
#include "shell/DesktopWiring.h"
#include "shell/MainWindowView.h"
#include "shell/PlannerSession.h"
#include "store/PlanStore.h"
#include "wallpaper/WallpaperService.h"
#include "wallpaper/WeekHelpers.h"

#include <QCalendarWidget>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTextCursor>
#include <functional>
#include <map>

using namespace dw;
using dw::test::MainWindowFixture;

namespace {

// The fixture's today, so week offset 0 is the week in the trailing comment; the editor window's
// blocks start with the note in block 0 and Monday in block 1, which puts this Thursday in block
// 4.
const QDate kThursday(2025, 1, 2); // in the week 30.12.2024 to 05.01.2025

// Two day texts seven days apart: 02.01.2025 in the shown week and 09.01.2025 in the next, so a
// calendar date a week on shows a text the editor window never touches; the note and template are
// empty.
QByteArray Plan()
{
    return "{\"ver\":\"HTML\",\"note\":\"\",\"template\":\"\",\"02.01.2025\":\"<p>day</p>\","
           "\"09.01.2025\":\"<p>next week</p>\"}\r\n";
}

// Finds a bar button by its object name, such as "pPrevios", "pNext", "pCurrent", "pEditor" or
// "pHome".
BarButton* BarButtonNamed(const WeekBar& bar, const char* name)
{
    return dw::test::Child<BarButton>(bar, name);
}

// Moves the caret to the end first so the words append to the block's text: "<p>day</p>" plus "
// and more" becomes "<p>day and more</p>". keyClicks then sends one key event per character.
void TypeAtEnd(EditingSurface& surface, const QString& text)
{
    QTextCursor cursor = surface.textCursor();
    cursor.movePosition(QTextCursor::End);
    surface.setTextCursor(cursor);
    QTest::keyClicks(&surface, text);
}

// The day page and the editor's blocks each hold their editing surface as a child named
// "WebBrowser".
EditingSurface& SurfaceOf(QWidget* holder)
{
    return *dw::test::Child<EditingSurface>(*holder, "WebBrowser");
}

} // namespace

// Each test builds its own MainWindowFixture on kThursday and Plan(), then wires the desktop week
// to that main window.
class TestDesktopInMainWindow : public QObject
{
    Q_OBJECT

private slots:
    // The week offset is global state, so a test that moves the week would otherwise start the
    // next test on another week.
    void cleanup() { SetWeekOffset(0); }

    void barFromTheDayEditorAndEscToTheTray()
    {
        MainWindowFixture f(kThursday, Plan());
        // The returned desktop week is kept for the whole test, because the bar and the editor
        // window are reached through it.
        const auto desktop = CreateDesktopWeek(*f.main);
        QVERIFY(dw::test::Child<PictureButton>(*f.main->view().dayPage(), "btBar")->isEnabled());
        f.main->ShowBar();
        QVERIFY(desktop->BarVisible());
        // Showing the bar hides the main window.
        QVERIFY(!f.main->isVisible());
        // The fixture holds the timers; the wallpaper follows changes as it
        // does in a running planner.
        WallpaperService& wallpaper = f.main->session().wallpaper();
        // The wallpaper is started and its first composition awaited, and the pause lets it
        // settle, so the count taken next is a baseline that only the week changes below add to.
        wallpaper.start();
        QVERIFY(wallpaper.waitForComposition());
        QTest::qWait(1200);
        const int composed = wallpaper.compositionsStarted();
        QTest::mouseClick(BarButtonNamed(desktop->bar(), "pPrevios"), Qt::LeftButton);
        // One click on pPrevios moves the offset by seven days back.
        QCOMPARE(WeekOffset(), -7);
        // The desktop follows the bar's week at once.
        QTRY_COMPARE(wallpaper.compositionsStarted(), composed + 1);
        QVERIFY(wallpaper.waitForComposition());

        // Esc hides the bar, keeps the main window hidden, shows the tray icon and puts the offset
        // back to 0. That return is a second week change, hence composed + 2.
        QTest::keyClick(&desktop->bar(), Qt::Key_Escape);
        QVERIFY(!desktop->BarVisible());
        QVERIFY(!f.main->isVisible());
        QVERIFY(f.main->view().trayIcon()->isVisible());
        QCOMPARE(WeekOffset(), 0);
        QTRY_COMPARE(wallpaper.compositionsStarted(), composed + 2);
    }

    void closeButtonBringsTheMainWindowBack()
    {
        MainWindowFixture f(kThursday, Plan());
        const auto desktop = CreateDesktopWeek(*f.main);
        f.main->ShowBar();
        // pHome ("Закрыть") hides the bar and shows the main window again.
        QTest::mouseClick(BarButtonNamed(desktop->bar(), "pHome"), Qt::LeftButton);
        QVERIFY(f.main->isVisible());
        QVERIFY(!desktop->BarVisible());
    }

    void showEditorTwiceOpensThenCloses()
    {
        MainWindowFixture f(kThursday, Plan());
        const auto desktop = CreateDesktopWeek(*f.main);
        // ShowEditor toggles: the first call opens the editor window and turns the edit button's
        // caption to "Завершить". The second call ends both the editor window and the bar.
        f.main->ShowEditor();
        QVERIFY(desktop->EditorExists());
        QCOMPARE(BarButtonNamed(desktop->bar(), "pEditor")->caption(), QStringLiteral("Завершить"));
        f.main->ShowEditor();
        QVERIFY(!desktop->EditorExists());
        QVERIFY(!desktop->BarVisible());
        QCOMPARE(BarButtonNamed(desktop->bar(), "pEditor")->caption(),
                 QStringLiteral("Редактировать"));
    }

    void escInTheEditorUpdatesTheDayEditor_data()
    {
        // The calendar's date decides what the day editor shows after Esc. On the edited Thursday
        // it shows the typed text; a week later it keeps "<p>next week</p>".
        QTest::addColumn<QDate>("calendar");
        QTest::addColumn<QString>("dayEditor");
        QTest::newRow("calendar's day in the week") << kThursday << "<p>day and more</p>";
        QTest::newRow("calendar's day in the next week")
            << kThursday.addDays(7) << "<p>next week</p>";
    }
    void escInTheEditorUpdatesTheDayEditor()
    {
        QFETCH(QDate, calendar);
        QFETCH(QString, dayEditor);
        MainWindowFixture f(kThursday, Plan());
        const auto desktop = CreateDesktopWeek(*f.main);
        f.main->view().calendar()->setSelectedDate(calendar);
        // The day page loads the selected date asynchronously, so the check waits until the page
        // shows that date's stored text.
        QTRY_COMPARE(SurfaceOf(f.main->view().dayPage()).bodyHtml(),
                     calendar == kThursday ? QStringLiteral("<p>day</p>")
                                           : QStringLiteral("<p>next week</p>"));
        f.main->ShowEditor();
        QPointer<DesktopEditorWindow> editor = desktop->bar().editor();
        EditingSurface& thursday = SurfaceOf(editor->block(4));
        TypeAtEnd(thursday, QStringLiteral(" and more"));
        // Esc in a block stores the block and then closes the window. The window is deleted later,
        // which is why the QPointer is polled.
        QTest::keyClick(&thursday, Qt::Key_Escape);
        QTRY_VERIFY(editor.isNull());
        QCOMPARE(SurfaceOf(f.main->view().dayPage()).bodyHtml(), dayEditor);
        // In both rows the store holds the typed text, whichever day the day editor shows.
        QCOMPARE(f.main->store().text("02.01.2025"), QStringLiteral("<p>day and more</p>"));
        // The day editor finds nothing new to store or send again.
        f.sync->requests.clear();
        f.main->view().dayPage()->SaveShownDayIfEdited();
        f.main->tPostDataTimer();
        QVERIFY2(f.sync->requests.filter("SET_DAY").isEmpty(),
                 qPrintable(f.sync->requests.join('\n')));
    }

    // Typing into a block and, within the second, taking the editor window
    // away by any of the planner's ways: the words reach Data.json and the
    // sync client.
    void everyWayOutStoresTheLastTyping_data()
    {
        QTest::addColumn<QString>("way");
        // pCurrent at offset 0 leaves the editor open, so that row first moves to the next week.
        // There the typing goes into 09.01.2025, and pCurrent then takes the window away.
        QTest::addColumn<int>("weekOffset"); // the week shown when typing
        // Each row names either an entry of the ways map below or the object name of a bar button.
        QTest::newRow("main window hotkey") << "ShowMain" << 0;
        QTest::newRow("editor hotkey") << "ShowEditor" << 0;
        QTest::newRow("previous week") << "pPrevios" << 0;
        QTest::newRow("next week") << "pNext" << 0;
        QTest::newRow("current week") << "pCurrent" << 7;
        QTest::newRow("Завершить") << "pEditor" << 0;
        QTest::newRow("Закрыть") << "pHome" << 0;
        QTest::newRow("Esc on the bar") << "Esc on the bar" << 0;
        QTest::newRow("restore from the tray") << "N1Click" << 0;
        QTest::newRow("exit") << "CloceMenuClick" << 0;
        QTest::newRow("takeover") << "EndOnTakeover" << 0;
    }
    void everyWayOutStoresTheLastTyping()
    {
        QFETCH(QString, way);
        QFETCH(int, weekOffset);
        MainWindowFixture f(kThursday, Plan());
        const auto desktop = CreateDesktopWeek(*f.main);
        WeekBar& bar = desktop->bar();
        // The day page's btBar button opens the bar, as a user would.
        QTest::mouseClick(dw::test::Child<PictureButton>(*f.main->view().dayPage(), "btBar"),
                          Qt::LeftButton);
        QVERIFY(desktop->BarVisible());
        // The week is moved before the editor opens, so the editor shows that week's Thursday in
        // block 4.
        if (weekOffset > 0)
            QTest::mouseClick(BarButtonNamed(bar, "pNext"), Qt::LeftButton);
        QTest::mouseClick(BarButtonNamed(bar, "pEditor"), Qt::LeftButton);
        QPointer<DesktopEditorWindow> editor = bar.editor();
        QVERIFY(editor);
        TypeAtEnd(SurfaceOf(editor->block(4)), QStringLiteral(" last words"));
        // Cleared after the typing, so the check below sees only what the way out itself sends.
        f.sync->requests.clear();

        // The ways that are not bar buttons: hotkeys, the tray, exit and takeover.
        const std::map<QString, std::function<void()>> ways{
            {"ShowMain", [&] { f.main->RunAction(platform::HotkeyAction::ShowMain); }},
            {"ShowEditor", [&] { f.main->RunAction(platform::HotkeyAction::ShowEditor); }},
            {"Esc on the bar", [&] { QTest::keyClick(&bar, Qt::Key_Escape); }},
            {"N1Click", [&] { f.main->ShowFromTray(); }},
            {"CloceMenuClick", [&] { f.main->ExitPlanner(); }},
            {"EndOnTakeover", [&] { f.main->EndOnTakeover(); }},
        };
        // Any name not in the map is clicked as a bar button.
        if (const auto it = ways.find(way); it != ways.end())
            it->second();
        else
            QTest::mouseClick(bar.findChild<BarButton*>(way), Qt::LeftButton);

        // 02.01.2025 for offset 0, or 09.01.2025 for offset 7.
        const QString key = DateText(kThursday.addDays(weekOffset));
        const QString typed = weekOffset > 0 ? QStringLiteral("<p>next week last words</p>")
                                             : QStringLiteral("<p>day last words</p>");
        // A fresh PlanStore on Data.json reads the file from disk, so the check proves the text
        // was written and not only held in memory.
        QCOMPARE(PlanStore(f.data.file("Data.json")).text(key), typed);
        // contains rather than equality, because a way out may send other requests as well.
        QVERIFY2(f.sync->requests.contains("SET_DAY " + key + '|' + typed),
                 qPrintable(f.sync->requests.join('\n')));
        QVERIFY(!desktop->EditorExists());
        QTRY_VERIFY(editor.isNull());
    }

    // The day editor's bar button, the edit button, a click into a block and
    // Esc there: the bar and the editor window are gone and the main window
    // stays hidden, so the planner must stay reachable.
    void escInTheEditorFromTheBarLeavesThePlannerReachable_data()
    {
        QTest::addColumn<bool>("tray");
        QTest::newRow("with a notification area") << true;
        QTest::newRow("without one") << false;
    }
    void escInTheEditorFromTheBarLeavesThePlannerReachable()
    {
        QFETCH(bool, tray);
        MainWindowFixture f(kThursday, Plan());
        // The tray choice is set before the desktop week is wired.
        f.tray = tray;
        const auto desktop = CreateDesktopWeek(*f.main);
        QTest::mouseClick(dw::test::Child<PictureButton>(*f.main->view().dayPage(), "btBar"),
                          Qt::LeftButton);
        QTest::mouseClick(BarButtonNamed(desktop->bar(), "pEditor"), Qt::LeftButton);
        QPointer<DesktopEditorWindow> editor = desktop->bar().editor();
        // Block 2 is Tuesday; the click gives it the caret before Esc.
        EditingSurface& block = SurfaceOf(editor->block(2));
        QTest::mouseClick(block.viewport(), Qt::LeftButton);
        QTest::keyClick(&block, Qt::Key_Escape);
        QTRY_VERIFY(editor.isNull());
        QVERIFY(!desktop->BarVisible());
        // With a notification area the planner waits behind the tray icon. Without one, the main
        // window is shown minimised.
        if (tray) {
            QVERIFY(!f.main->isVisible());
            QVERIFY(f.main->view().trayIcon()->isVisible());
        } else {
            // The taskbar keeps it.
            QVERIFY(f.main->isVisible());
            QVERIFY(f.main->isMinimized());
        }
    }

    // Offline, the week buttons move the desktop's week without a box.
    void offlineWeekButtonsShowNoBox()
    {
        MainWindowFixture f(kThursday, Plan());
        const auto desktop = CreateDesktopWeek(*f.main);
        // From here every request to the fixture's port fails as a disconnected client's does.
        f.sync->connected = false;
        f.main->ShowBar();
        QTest::mouseClick(BarButtonNamed(desktop->bar(), "pPrevios"), Qt::LeftButton);
        QTest::mouseClick(BarButtonNamed(desktop->bar(), "pPrevios"), Qt::LeftButton);
        // Two clicks still move the week 14 days back, and no error reaches the user.
        QCOMPARE(WeekOffset(), -14);
        QVERIFY2(f.errors.isEmpty(), qPrintable(f.errors.join('\n')));
    }

    void restoreFromTheTrayFreesTheEditor()
    {
        MainWindowFixture f(kThursday, Plan());
        const auto desktop = CreateDesktopWeek(*f.main);
        f.main->ShowEditor();
        QVERIFY(desktop->EditorExists());
        // Restoring from the tray ends the editor window and shows the main window.
        f.main->ShowFromTray();
        QVERIFY(!desktop->EditorExists());
        QVERIFY(f.main->isVisible());
    }
};

QTEST_MAIN(TestDesktopInMainWindow)
#include "TestDesktopInMainWindow.moc"
