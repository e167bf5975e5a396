// The bar and the editor window wired into the real main window (offscreen).
#include "MainWindowFixture.h"
#include "desktop/BarButton.h"
#include "desktop/DesktopWeek.h"
#include "desktop/TfmBar.h"
#include "desktop/TfmBlockEditor.h"
#include "desktop/TfmEditor.h"
#include "editors/Buttons.h"
#include "editors/EditingSurface.h"
#include "editors/TfrMain.h"
#include "shell/DesktopWiring.h"
#include "shell/MainWindowView.h"
#include "shell/PlannerSession.h"
#include "store/TDeskWeek.h"
#include "wallpaper/WeekHelpers.h"

#include <QCalendarWidget>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTextCursor>

using namespace dw;
using dw::test::MainWindowFixture;

namespace {

const QDate kThursday(2025, 1, 2); // in the week 30.12.2024 to 05.01.2025

QByteArray Plan()
{
    return "{\"ver\":\"HTML\",\"note\":\"\",\"template\":\"\",\"02.01.2025\":\"<p>day</p>\","
           "\"09.01.2025\":\"<p>next week</p>\"}\r\n";
}

void TypeAtEnd(EditingSurface& surface, const QString& text)
{
    QTextCursor cursor = surface.textCursor();
    cursor.movePosition(QTextCursor::End);
    surface.setTextCursor(cursor);
    QTest::keyClicks(&surface, text);
}

} // namespace

class TestDesktopInMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { SetWeekOffset(0); }

    void barFromTheDayEditorAndEscToTheTray()
    {
        MainWindowFixture f(kThursday, Plan());
        const auto desktop = CreateDesktopWeek(*f.main);
        QVERIFY(f.main->view().dayPage()->btBar->isEnabled());
        f.main->ShowBar();
        QVERIFY(desktop->BarVisible());
        QVERIFY(!f.main->isVisible());
        QCOMPARE(f.main->session().tCheckData.interval(), 1000);
        QTest::mouseClick(desktop->bar().pPrevios, Qt::LeftButton);
        QCOMPARE(WeekOffset(), -7);

        QTest::keyClick(&desktop->bar(), Qt::Key_Escape);
        QVERIFY(!desktop->BarVisible());
        QVERIFY(!f.main->isVisible());
        QVERIFY(f.main->view().trayIcon()->isVisible());
        QCOMPARE(f.main->session().tCheckData.interval(), 3000);
        QCOMPARE(WeekOffset(), 0);
    }

    void closeButtonBringsTheMainWindowBack()
    {
        MainWindowFixture f(kThursday, Plan());
        const auto desktop = CreateDesktopWeek(*f.main);
        f.main->ShowBar();
        QTest::mouseClick(desktop->bar().pHome, Qt::LeftButton);
        QVERIFY(f.main->isVisible());
        QVERIFY(!desktop->BarVisible());
        QCOMPARE(f.main->session().tCheckData.interval(), 3000);
    }

    void showEditorTwiceOpensThenCloses()
    {
        MainWindowFixture f(kThursday, Plan());
        const auto desktop = CreateDesktopWeek(*f.main);
        f.main->ShowEditor();
        QVERIFY(desktop->EditorExists());
        QCOMPARE(desktop->bar().pEditor->caption(), QStringLiteral("Завершить"));
        QCOMPARE(f.main->session().tCheckData.interval(), 1000);
        f.main->ShowEditor();
        QVERIFY(!desktop->EditorExists());
        QVERIFY(!desktop->BarVisible());
        QCOMPARE(f.main->session().tCheckData.interval(), 3000);
        QCOMPARE(desktop->bar().pEditor->caption(), QStringLiteral("Редактировать"));
    }

    void escInTheEditorUpdatesTheDayEditor_data()
    {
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
        QTRY_COMPARE(f.main->view().dayPage()->WebBrowser->bodyHtml(),
                     calendar == kThursday ? QStringLiteral("<p>day</p>")
                                           : QStringLiteral("<p>next week</p>"));
        f.main->ShowEditor();
        QPointer<TfmEditor> editor = desktop->bar().editor();
        EditingSurface& thursday = *editor->block(4)->WebBrowser;
        TypeAtEnd(thursday, QStringLiteral(" and more"));
        QTest::keyClick(&thursday, Qt::Key_Escape);
        QTRY_VERIFY(editor.isNull());
        QCOMPARE(f.main->view().dayPage()->WebBrowser->bodyHtml(), dayEditor);
        QCOMPARE(f.main->store().text("02.01.2025"), QStringLiteral("<p>day and more</p>"));
        // The day editor's tick finds nothing new to store or send again.
        f.sync->requests.clear();
        f.main->tPostDataTimer();
        QVERIFY2(f.sync->requests.filter("SET_DAY").isEmpty(),
                 qPrintable(f.sync->requests.join('\n')));
    }

    void restoreFromTheTrayFreesTheEditor()
    {
        MainWindowFixture f(kThursday, Plan());
        const auto desktop = CreateDesktopWeek(*f.main);
        f.main->ShowEditor();
        QVERIFY(desktop->EditorExists());
        f.main->N1Click();
        QVERIFY(!desktop->EditorExists());
        QVERIFY(f.main->isVisible());
    }
};

QTEST_MAIN(TestDesktopInMainWindow)
#include "TestDesktopInMainWindow.moc"
