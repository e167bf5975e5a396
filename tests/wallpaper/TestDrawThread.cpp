#include "FakeDesktopWallpaper.h"
#include "TempDataFolder.h"
#include "common/Clock.h"
#include "settings/PlannerSettings.h"
#include "store/PlanStore.h"
#include "wallpaper/ScreenGeometry.h"
#include "wallpaper/WallpaperService.h"

#include <QImage>
#include <QSemaphore>
#include <QtTest>
#include <atomic>

using namespace dw;
using dw::test::FakeDesktopWallpaper;
using dw::test::TempDataFolder;

Q_DECLARE_METATYPE(dw::CompositionStage)

namespace {

const QSize Screen(1366, 768);
// Monday's panel on that screen.
const QRect Monday(499, 100, 229, 244);

bool IsRed(QRgb p)
{
    return p == qRgb(255, 0, 0);
}

int CountRed(const QImage& image, const QRect& area)
{
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            n += IsRed(image.pixel(x, y)) ? 1 : 0;
    return n;
}

} // namespace

// The drawing thread as the wallpaper service drives it: a data folder with
// its plan store, the desktop showing a picture of the user's, a fixed screen
// and a fixed day (Wednesday 15 May 2024). The service is not started, so
// only the compositions a test asks for run.
class TestDrawThread : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void hiddenBlocksStartNothing();
    void compositionRunsOffTheGuiThread();
    void compositionsNeverOverlap();
    void failedCompositionLogsAndEnds();
    void threadDrawsTheSnapshotOfItsStart();
    void rotationComposesEvenWhenHidden();
    void blocksHiddenDuringACompositionStayHidden_data();
    void blocksHiddenDuringACompositionStayHidden();
    void waitingForTheEndOfAComposition();
    void oneDrawingThreadForTheWholeRun();
    void exitAbandonsAHeldComposition_data();
    void exitAbandonsAHeldComposition();
    void abandonedCompositionStopsAtItsNextStage();
    void abandoningWaitsForAPictureBeingSet();
    void unchangedWeekAppliesNothing();
    void withTheFileBackendOfThisSession();
    void inputIsTheDisplayedWeek();
    void drawStateFromTheSettings_data();
    void drawStateFromTheSettings();

private:
    QString log() const { return QString::fromUtf8(m_data->read(QStringLiteral("ErrLog.txt"))); }
    void setAlpha(int alpha)
    {
        DrawingSettings drawing = m_service->drawing();
        drawing.blockAlpha = alpha;
        m_service->setDrawing(drawing);
    }
    // Runs `then` on the GUI thread at the end of the next composition.
    void atNextEnd(std::function<void()> then)
    {
        auto connection = std::make_shared<QMetaObject::Connection>();
        *connection =
            connect(m_service.get(), &WallpaperService::compositionEnded, this, [connection, then] {
                disconnect(*connection);
                then();
            });
    }

    std::unique_ptr<TempDataFolder> m_data;
    std::unique_ptr<PlanStore> m_store;
    std::shared_ptr<FakeDesktopWallpaper> m_desktop;
    std::unique_ptr<WallpaperService> m_service;
    QString m_picture;
};

void TestDrawThread::init()
{
    m_data = std::make_unique<TempDataFolder>();
    const QString json = m_data->file(QStringLiteral("Data.json"));
    PlanStore::WriteDefaultDocument(json);
    m_store = std::make_unique<PlanStore>(json);

    m_picture = QDir(m_data->appData()).filePath(QStringLiteral("mine.bmp"));
    QImage picture(Screen, QImage::Format_RGB32);
    picture.fill(qRgb(10, 97, 200));
    QVERIFY(picture.save(m_picture));
    m_desktop = std::make_shared<FakeDesktopWallpaper>();
    m_desktop->show(m_picture);
    SetScreenGeometrySource([] { return ScreenGeometry{Screen, 1.0}; });
    Clock::pin(QDateTime(QDate(2024, 5, 15), QTime(12, 0)));
    SetWeekOffset(0);

    m_service = std::make_unique<WallpaperService>(m_desktop, m_data->folder());
    m_service->drawFrom(*m_store);
    m_service->setDrawing({true, 125, QStringLiteral("Tahoma"), 8});
}

void TestDrawThread::cleanup()
{
    m_service->setStageHook({});
    m_desktop->release();
    QTRY_VERIFY(m_service->idle());
    m_service.reset(); // no thread outlives its test
    SetScreenGeometrySource({});
    Clock::reset();
    SetWeekOffset(0);
    m_store.reset();
    m_data.reset();
}

void TestDrawThread::hiddenBlocksStartNothing()
{
    m_service->setBlocksShown(false);
    QVERIFY(!m_service->compose());
    QVERIFY(m_service->idle());
    QCOMPARE(m_desktop->reads(), 0);

    m_service->setBlocksShown(true); // shown again: the next tick starts one
    QVERIFY(m_service->compose());
    QTRY_VERIFY(m_service->idle());
    QVERIFY(m_desktop->current().contains(QStringLiteral("deskWeek-Modifed")));
}

void TestDrawThread::compositionRunsOffTheGuiThread()
{
    int ends = 0;
    QThread* endThread = nullptr;
    bool idleAtEnd = false;
    atNextEnd([&] {
        ++ends;
        endThread = QThread::currentThread();
        idleAtEnd = m_service->idle();
    });
    QVERIFY(m_service->compose());
    QVERIFY(!m_service->idle());

    QTRY_COMPARE(ends, 1);
    QVERIFY(m_service->idle());
    QVERIFY(idleAtEnd); // idle again before the end is announced
    QCOMPARE(endThread, QThread::currentThread());
    QVERIFY(m_desktop->readerThread() != QThread::currentThread());
    QCOMPARE(m_desktop->current(), m_data->file(QStringLiteral("deskWeek-Modifed.bmp")));
    QCOMPARE(QImage(m_desktop->current()).size(), Screen);
    QVERIFY(log().isEmpty());
}

void TestDrawThread::compositionsNeverOverlap()
{
    m_desktop->hold();
    QVERIFY(m_service->compose());
    QTRY_COMPARE(m_desktop->inside(), 1); // the composition is under way

    for (int tick = 0; tick < 5; ++tick)
        QVERIFY(!m_service->compose());
    QVERIFY(!m_service->composeEvenIfHidden());
    QVERIFY(!m_service->idle());

    m_desktop->release();
    QTRY_VERIFY(m_service->idle());
    QCOMPARE(m_desktop->mostInside(), 1);
    QCOMPARE(m_desktop->reads(), 1);
    // The user's own setting was kept before the composed picture replaced it.
    QCOMPARE(m_desktop->settingReads(), 1);

    m_store->storeText(QStringLiteral("note"), QStringLiteral("next"));
    QVERIFY(m_service->compose());
    QTRY_VERIFY(m_service->idle());
    QCOMPARE(m_desktop->mostInside(), 1);
    QCOMPARE(m_desktop->reads(), 2);
}

void TestDrawThread::failedCompositionLogsAndEnds()
{
    m_desktop->failReading(QStringLiteral("no session bus"));
    int ends = 0;
    atNextEnd([&] { ++ends; });
    QVERIFY(m_service->compose());
    QTRY_VERIFY(m_service->idle());
    QCOMPARE(ends, 1);
    QVERIFY2(log().contains(QStringLiteral("| TDrawTH.Execute: ")) &&
                 log().contains(QStringLiteral("no session bus")),
             qPrintable(log()));
    QCOMPARE(m_desktop->current(), m_picture); // the desktop is left as it was

    // The next tick starts a fresh composition, which fails the same way.
    atNextEnd([&] { ++ends; });
    QVERIFY(m_service->compose());
    QTRY_VERIFY(m_service->idle());
    QCOMPARE(ends, 2);
    QCOMPARE(log().count(QStringLiteral("TDrawTH.Execute: ")), 2);

    m_desktop->failReading(QString());
    QVERIFY(m_service->compose());
    QTRY_VERIFY(m_service->idle());
    QVERIFY(m_desktop->current().contains(QStringLiteral("deskWeek-Modifed")));
}

void TestDrawThread::threadDrawsTheSnapshotOfItsStart()
{
    m_store->storeText(QStringLiteral("13.05.2024"),
                       QStringLiteral("<p style=\"background-color:#ff0000\">"
                                      "&nbsp;&nbsp;&nbsp;</p>"));
    m_desktop->hold();
    QVERIFY(m_service->compose());
    QTRY_COMPARE(m_desktop->inside(), 1);

    // Changes made while it draws wait for the next composition.
    m_store->storeText(QStringLiteral("13.05.2024"), QString());
    SetWeekOffset(7);
    setAlpha(255);
    SetScreenGeometrySource([] { return ScreenGeometry{QSize(1920, 1080), 1.0}; });
    m_desktop->release();
    QTRY_VERIFY(m_service->idle());

    const QImage shown(m_desktop->current());
    QCOMPARE(shown.size(), Screen);
    QVERIFY(CountRed(shown, Monday) > 100);
    QCOMPARE(QColor(shown.pixel(Monday.left() + 2, Monday.bottom())), QColor(130, 174, 227));
}

void TestDrawThread::rotationComposesEvenWhenHidden()
{
    m_service->setBlocksShown(false);
    QVERIFY(m_service->composeEvenIfHidden());
    QVERIFY(!m_service->idle());
    QTRY_VERIFY(m_service->idle());
    QVERIFY(m_desktop->current().contains(QStringLiteral("deskWeek-Modifed")));
}

// The user hides the blocks (and the user's picture goes back) while a
// composition is under way: its picture must not stay on the desktop.
void TestDrawThread::blocksHiddenDuringACompositionStayHidden_data()
{
    QTest::addColumn<bool>("shownAgain");
    QTest::newRow("hidden") << false;
    QTest::newRow("hidden and shown again") << true;
}

void TestDrawThread::blocksHiddenDuringACompositionStayHidden()
{
    QFETCH(bool, shownAgain);
    m_desktop->hold();
    QVERIFY(m_service->compose());
    QTRY_COMPARE(m_desktop->inside(), 1);

    m_service->setBlocksShown(false); // what hiding the blocks does
    m_service->RestoreUserWallpaper();
    if (shownAgain)
        m_service->setBlocksShown(true);
    m_desktop->release();
    QTRY_VERIFY(m_service->idle());

    if (shownAgain)
        QCOMPARE(m_desktop->current(), m_data->file(QStringLiteral("deskWeek-Modifed.bmp")));
    else // the user's own picture, which is still there, not its copy
        QCOMPARE(m_desktop->current(), m_picture);
    QVERIFY2(log().isEmpty(), qPrintable(log()));
}

void TestDrawThread::waitingForTheEndOfAComposition()
{
    m_service->waitForComposition(); // nothing runs: returns at once
    int ends = 0;
    m_desktop->hold();
    atNextEnd([&] { ++ends; });
    QVERIFY(m_service->compose());
    QTRY_COMPARE(m_desktop->inside(), 1);
    QTimer::singleShot(200, [this] { m_desktop->release(); });
    m_service->waitForComposition();
    QVERIFY(m_service->idle());
    QCOMPARE(ends, 1); // the end notification has run too
}

// One thread for the whole run: every composition runs on it, and it stays
// between them, asleep in its event loop.
void TestDrawThread::oneDrawingThreadForTheWholeRun()
{
    QThread* drawing = nullptr;
    for (int tick = 0; tick < 3; ++tick) {
        m_store->storeText(QStringLiteral("note"), QStringLiteral("заметка %1").arg(tick));
        QVERIFY(m_service->compose());
        QTRY_VERIFY(m_service->idle());
        if (!drawing)
            drawing = m_desktop->readerThread();
        QCOMPARE(m_desktop->readerThread(), drawing);
        QVERIFY(m_service->threadStarted());
        QVERIFY(drawing->isRunning());
    }
    QVERIFY(drawing != QThread::currentThread());
    QCOMPARE(m_desktop->setPictures().size(), 3);
}

// A way out of the program while a composition is held (as a text of
// megabytes once held it): the wait ends at its bound, the user's own
// picture goes back, and the composition, once it goes on, sets nothing.
void TestDrawThread::exitAbandonsAHeldComposition_data()
{
    QTest::addColumn<CompositionStage>("heldAt");
    QTest::newRow("before anything is read") << CompositionStage::Start;
    QTest::newRow("before the background") << CompositionStage::Background;
    QTest::newRow("laying out the texts") << CompositionStage::Text;
    QTest::newRow("before writing the picture") << CompositionStage::Writing;
}

void TestDrawThread::exitAbandonsAHeldComposition()
{
    QFETCH(CompositionStage, heldAt);
    QVERIFY(m_service->compose()); // the week is on the desktop
    QTRY_VERIFY(m_service->idle());
    const QStringList applied = m_desktop->setPictures();
    QCOMPARE(applied.size(), 1);

    QSemaphore reached;
    QSemaphore goOn;
    std::atomic<bool> held{false};
    m_service->setStageHook([&](CompositionStage stage) {
        if (stage == heldAt && !held.exchange(true)) {
            reached.release();
            goOn.acquire();
        }
    });
    m_store->storeText(QStringLiteral("note"), QStringLiteral("<p>изменено</p>"));
    QVERIFY(m_service->compose());
    QVERIFY(reached.tryAcquire(1, 30000));

    // The wait returns at its bound while the composition is still held.
    QVERIFY(!m_service->abandonComposition(std::chrono::milliseconds(50)));
    QVERIFY(!m_service->idle());
    QVERIFY(m_service->RestoreUserWallpaper());
    QCOMPARE(m_desktop->current(), m_picture);

    goOn.release();
    QTRY_VERIFY(m_service->idle());
    QCOMPARE(m_desktop->current(), m_picture);
    QCOMPARE(m_desktop->setPictures(), applied + QStringList{m_picture});
    QVERIFY(!QFileInfo::exists(m_data->file(QStringLiteral("deskWeek-Modifed-2.bmp"))));
    QVERIFY2(log().isEmpty(), qPrintable(log()));

    // Compositions after it are whole again.
    m_service->setStageHook({});
    QVERIFY(m_service->compose());
    QTRY_VERIFY(m_service->idle());
    QVERIFY(m_desktop->current().contains(QStringLiteral("deskWeek-Modifed")));
}

// An abandoned composition that is not held stops at its next stopping
// point, so the wait ends without its bound.
void TestDrawThread::abandonedCompositionStopsAtItsNextStage()
{
    std::atomic<int> stages{0};
    QSemaphore reached;
    QSemaphore goOn;
    m_service->setStageHook([&](CompositionStage) {
        if (stages++ == 0) {
            reached.release();
            goOn.acquire();
        }
    });
    QVERIFY(m_service->compose());
    QVERIFY(reached.tryAcquire(1, 30000));
    QTimer::singleShot(0, [&] { goOn.release(); });
    QVERIFY(m_service->abandonComposition(std::chrono::seconds(60)));
    QCOMPARE(stages.load(), 1); // no stage after the first
    QVERIFY(m_desktop->setPictures().isEmpty());
}

// The picture a composition is setting when it is abandoned is set before
// abandon() returns, so that what the exit puts back afterwards stays; after
// it, nothing is set.
void TestDrawThread::abandoningWaitsForAPictureBeingSet()
{
    CompositionControl control;
    QSemaphore setting;
    QSemaphore finishSetting;
    std::atomic<bool> set{false};
    std::unique_ptr<QThread> composing(QThread::create([&] {
        control.applyUnlessAbandoned([&] {
            setting.release();
            finishSetting.acquire();
            set = true;
        });
    }));
    composing->start();
    QVERIFY(setting.tryAcquire(1, 30000));
    std::atomic<bool> abandoned{false};
    std::unique_ptr<QThread> ending(QThread::create([&] {
        control.abandon();
        abandoned = true;
    }));
    ending->start();
    QTest::qWait(100);
    QVERIFY(!abandoned); // held while the picture is being set
    finishSetting.release();
    QVERIFY(ending->wait(30000));
    QVERIFY(composing->wait(30000));
    QVERIFY(set);
    QVERIFY(control.abandoned());
    bool appliedAfter = false;
    QVERIFY(!control.applyUnlessAbandoned([&] { appliedAfter = true; }));
    QVERIFY(!appliedAfter);
}

void TestDrawThread::unchangedWeekAppliesNothing()
{
    QVERIFY(m_service->compose());
    QTRY_VERIFY(m_service->idle());
    const QStringList applied = m_desktop->setPictures();
    QCOMPARE(applied.size(), 1);

    QVERIFY(m_service->compose());
    QTRY_VERIFY(m_service->idle());
    QCOMPARE(m_desktop->setPictures(), applied);

    m_store->storeText(QStringLiteral("note"), QStringLiteral("<p>новая заметка</p>"));
    QVERIFY(m_service->compose());
    QTRY_VERIFY(m_service->idle());
    QCOMPARE(m_desktop->setPictures().size(), 2);
}

void TestDrawThread::withTheFileBackendOfThisSession()
{
    // The platform's backend of the session, here the one that records the
    // values in a file.
    qputenv("DESKWEEK_WALLPAPER", "file");
    m_service =
        std::make_unique<WallpaperService>(platform::CreateDesktopWallpaper(), m_data->folder());
    m_service->drawFrom(*m_store);
    m_service->setDrawing({true, 125, QStringLiteral("Tahoma"), 8});
    m_data->write(QStringLiteral("DesktopWallpaper.ini"),
                  "Wallpaper=" + m_picture.toUtf8() + "\r\n");
    auto values = [&] {
        return QString::fromUtf8(m_data->read(QStringLiteral("DesktopWallpaper.ini")))
            .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    };

    QVERIFY(m_service->compose());
    QTRY_VERIFY(m_service->idle());
    const QString composed = m_data->file(QStringLiteral("deskWeek-Modifed.bmp"));
    QCOMPARE(values(),
             (QStringList{QStringLiteral("Wallpaper=") + composed,
                          QStringLiteral("TileWallpaper=0"), QStringLiteral("WallpaperStyle=2")}));
    QCOMPARE(QImage(composed).size(), Screen);

    m_store->storeText(QStringLiteral("note"), QStringLiteral("<p>ещё</p>"));
    QVERIFY(m_service->compose());
    QTRY_VERIFY(m_service->idle());
    QCOMPARE(values().first(),
             QStringLiteral("Wallpaper=") + m_data->file(QStringLiteral("deskWeek-Modifed-2.bmp")));

    QVERIFY(m_service->RestoreUserWallpaper());
    // The user's own picture, which is still there, not its copy "WppOld.bmp".
    QCOMPARE(values().first(), QStringLiteral("Wallpaper=") + m_picture);
    QVERIFY2(log().isEmpty(), qPrintable(log()));
    qunsetenv("DESKWEEK_WALLPAPER");
}

void TestDrawThread::inputIsTheDisplayedWeek()
{
    m_store->storeText(QStringLiteral("note"), QStringLiteral("заметка"));
    m_store->storeText(QStringLiteral("19.05.2024"), QStringLiteral("воскресенье"));
    m_store->storeText(QStringLiteral("20.05.2024"), QStringLiteral("next Monday"));
    SetWeekOffset(-7);
    const DrawingSettings drawing{true, 200, QStringLiteral("DejaVu Serif"), 11};
    SetScreenGeometrySource([] { return ScreenGeometry{QSize(2560, 1440), 1.5}; });

    CompositionInput input = TakeCompositionInput(*m_store, drawing, m_data->folder());
    QCOMPARE(input.dataFolder, m_data->folder());
    QCOMPARE(input.week.today, QDate(2024, 5, 15));
    QCOMPARE(input.week.offset, -7);
    QCOMPARE(input.blockAlpha, 200);
    QCOMPARE(input.titleStyle.fontName, QStringLiteral("DejaVu Serif"));
    QCOMPARE(input.titleStyle.pointSize, 11);
    QCOMPARE(input.screen.size, QSize(2560, 1440));
    QCOMPARE(input.screen.physicalSize(), QSize(3840, 2160));
    // The week before: Monday 6 to Sunday 12 May, and the note.
    QStringList members = input.texts.texts().keys();
    members.sort();
    QCOMPARE(members, (QStringList{QStringLiteral("06.05.2024"), QStringLiteral("07.05.2024"),
                                   QStringLiteral("08.05.2024"), QStringLiteral("09.05.2024"),
                                   QStringLiteral("10.05.2024"), QStringLiteral("11.05.2024"),
                                   QStringLiteral("12.05.2024"), QStringLiteral("note")}));
    QCOMPARE(input.blockTexts()[0], QStringLiteral("заметка"));

    SetWeekOffset(0);
    input = TakeCompositionInput(*m_store, drawing, m_data->folder());
    QCOMPARE(input.blockTexts()[7], QStringLiteral("воскресенье"));
    QVERIFY(!input.texts.texts().contains(QStringLiteral("20.05.2024")));
}

void TestDrawThread::drawStateFromTheSettings_data()
{
    QTest::addColumn<bool>("show");
    QTest::addColumn<int>("alpha");
    QTest::addColumn<QString>("font");
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("expectedFont");

    QTest::newRow("transparent blocks shown")
        << true << 125 << QStringLiteral("Arial") << 10 << QStringLiteral("Arial");
    QTest::newRow("opaque blocks hidden")
        << false << 255 << QStringLiteral("Verdana") << 8 << QStringLiteral("Verdana");
    QTest::newRow("no font set") << true << 125 << QString() << 8 << QStringLiteral("Tahoma");
}

void TestDrawThread::drawStateFromTheSettings()
{
    QFETCH(bool, show);
    QFETCH(int, alpha);
    QFETCH(QString, font);
    QFETCH(int, size);
    QFETCH(QString, expectedFont);

    const QString config = m_data->file(QStringLiteral("Config.ini"));
    PlannerSettings::WriteNewFile(config, Clock::now());
    PlannerSettings settings(config);
    settings.SetShowBloks(show);
    settings.SetALPHABLEND_VALUE(alpha);
    settings.SetFont(font);
    settings.SetFontSize(size);
    m_service->setDrawing({!show, -1, QStringLiteral("Tahoma"), 8});

    m_service->loadDrawing(settings);
    QCOMPARE(m_service->blocksShown(), show);
    QCOMPARE(m_service->drawing().blockAlpha, alpha);
    QCOMPARE(m_service->drawing().titleFont, expectedFont);
    QCOMPARE(m_service->drawing().titleFontSize, size);
}

QTEST_MAIN(TestDrawThread)
#include "TestDrawThread.moc"
