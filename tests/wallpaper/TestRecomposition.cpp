#include "FakeDesktopWallpaper.h"
#include "HeldComposition.h"
#include "TempDataFolder.h"
#include "common/AtomicFile.h"
#include "common/Clock.h"
#include "store/PlanStore.h"
#include "wallpaper/ScreenGeometry.h"
#include "wallpaper/WallpaperFiles.h"
#include "wallpaper/WallpaperService.h"
#include "wallpaper/WeekHelpers.h"

#include <QDir>
#include <QDirIterator>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QtTest>

using namespace dw;
using dw::test::FakeDesktopWallpaper;
using dw::test::TempDataFolder;

namespace {

const QSize Screen(1366, 768);
// Wednesday noon.
const QDateTime Noon(QDate(2024, 5, 15), QTime(12, 0));

// Longer than the coalescing interval: time enough for a composition that
// should not come to come.
constexpr int QuietMs = int(WallpaperService::kCoalesceMs.count()) + 800;

// Every file under `folder` with its last modification.
QMap<QString, QDateTime> FilesOf(const QString& folder)
{
    QMap<QString, QDateTime> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        files.insert(info.filePath(), info.lastModified());
    }
    return files;
}

int ThreadsOfThisProcess()
{
    return int(QDir(QStringLiteral("/proc/self/task"))
                   .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                   .size());
}

} // namespace

// What makes the wallpaper service recompose the displayed week, and what
// does not: a started service on a data folder with its store, a desktop
// showing the user's picture, a fixed screen and a fixed day.
class TestRecomposition : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void eachChangeComposesOnce_data();
    void eachChangeComposesOnce();
    void changesTheDesktopDoesNotShowComposeNothing_data();
    void changesTheDesktopDoesNotShowComposeNothing();
    void aBurstOfChangesComposesAtMostTwice();
    void aChangeDuringACompositionQueuesOneMore();
    void idleComposesStartsAndWritesNothing();
    void pictureChangedThroughTheFileBackend();
    void pictureOfADesktopWithoutNoticeIsLookedAt();
    void midnightComposesTheNewDay();
    void resumeComposesOnce();

private:
    // A started service drawing m_store on `desktop`, its first composition over.
    void startService(std::shared_ptr<platform::DesktopWallpaper> desktop);
    int composed() const { return m_service->compositionsStarted() - m_baseline; }

    std::unique_ptr<TempDataFolder> m_data;
    std::unique_ptr<PlanStore> m_store;
    std::shared_ptr<FakeDesktopWallpaper> m_desktop;
    std::unique_ptr<WallpaperService> m_service;
    QString m_picture;
    int m_baseline = 0;
};

void TestRecomposition::init()
{
    m_data = std::make_unique<TempDataFolder>();
    const QString json = m_data->file(QStringLiteral("Data.json"));
    PlanStore::WriteDefaultDocument(json);
    m_store = std::make_unique<PlanStore>(json);
    m_picture = QDir(m_data->appData()).filePath(QStringLiteral("mine.bmp"));
    QImage picture(Screen, QImage::Format_RGB32);
    picture.fill(qRgb(10, 97, 200));
    QVERIFY(picture.save(m_picture));
    SetScreenGeometrySource([] { return ScreenGeometry{Screen, 1.0}; });
    Clock::pin(Noon);
    SetWeekOffset(0);
    m_desktop = std::make_shared<FakeDesktopWallpaper>();
    m_desktop->show(m_picture);
}

void TestRecomposition::cleanup()
{
    m_service.reset();
    SetScreenGeometrySource({});
    Clock::reset();
    SetWeekOffset(0);
    m_store.reset();
    m_data.reset();
}

void TestRecomposition::startService(std::shared_ptr<platform::DesktopWallpaper> desktop)
{
    m_service = std::make_unique<WallpaperService>(std::move(desktop), m_data->folder());
    m_service->drawFrom(*m_store);
    m_service->setBlocksShown(true);
    QCOMPARE(m_service->compositionsStarted(), 0); // nothing before start()
    m_service->start();
    QCOMPARE(m_service->compositionsStarted(), 1); // at once, not after a tick
    QVERIFY(m_service->waitForComposition(std::chrono::seconds(60)));
    // The start-up composition's own traces (the desktop's notice of its
    // picture) have settled.
    QTest::qWait(1200);
    m_baseline = m_service->compositionsStarted();
}

void TestRecomposition::eachChangeComposesOnce_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("the note") << "note";
    QTest::newRow("a day of the displayed week") << "day";
    QTest::newRow("a day the server sent") << "server day";
    QTest::newRow("the opacity") << "opacity";
    QTest::newRow("the title font") << "font";
    QTest::newRow("the blocks shown again") << "blocks";
    QTest::newRow("the week moved") << "week";
    QTest::newRow("the screen's geometry") << "geometry";
    QTest::newRow("the screen's resolution") << "dpi";
}

void TestRecomposition::eachChangeComposesOnce()
{
    QFETCH(QString, change);
    startService(m_desktop);
    int picturesBefore = int(m_desktop->setPictures().size());

    if (change == "note") {
        m_store->storeText(QStringLiteral("note"), QStringLiteral("<p>заметка</p>"));
    } else if (change == "day") {
        m_store->storeText(QStringLiteral("16.05.2024"), QStringLiteral("четверг"));
    } else if (change == "server day") {
        m_store->setText(QStringLiteral("13.05.2024"), QStringLiteral("<p>с сервера</p>"),
                         ChangeOrigin::Server);
    } else if (change == "opacity" || change == "font") {
        DrawingSettings drawing = m_service->drawing();
        if (change == "opacity")
            drawing.blockAlpha = 255;
        else
            drawing.titleFont = QStringLiteral("DejaVu Serif");
        m_service->setDrawing(drawing);
    } else if (change == "blocks") {
        m_service->setBlocksShown(false);
        QVERIFY(m_service->RestoreUserWallpaper());
        ++picturesBefore; // the user's own picture went back
        m_service->setBlocksShown(true);
    } else if (change == "week") {
        SetWeekOffset(7);
    } else {
        QScreen* screen = QGuiApplication::primaryScreen();
        QVERIFY(screen);
        if (change == "geometry") {
            SetScreenGeometrySource([] { return ScreenGeometry{QSize(1920, 1080), 1.0}; });
            emit screen->geometryChanged(screen->geometry());
        } else {
            SetScreenGeometrySource([] { return ScreenGeometry{Screen, 1.25}; });
            emit screen->logicalDotsPerInchChanged(screen->logicalDotsPerInch());
        }
    }

    QTRY_COMPARE(composed(), 1);
    QTest::qWait(QuietMs);
    QCOMPARE(composed(), 1);
    QVERIFY(m_service->idle());
    // It drew what changed.
    QCOMPARE(m_desktop->setPictures().size(), picturesBefore + 1);
    QVERIFY(IsComposedPicture(m_desktop->current()));
}

void TestRecomposition::changesTheDesktopDoesNotShowComposeNothing_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("change");
    QTest::newRow("a day of another week") << "shown"
                                           << "other day";
    QTest::newRow("the template") << "shown"
                                  << "template";
    QTest::newRow("the same week again") << "shown"
                                         << "same week";
    QTest::newRow("hidden blocks: the note") << "hidden"
                                             << "note";
    QTest::newRow("hidden blocks: the week") << "hidden"
                                             << "week";
    QTest::newRow("hidden blocks: the screen") << "hidden"
                                               << "screen";
    QTest::newRow("hidden blocks: the opacity") << "hidden"
                                                << "opacity";
    QTest::newRow("stopped: the note") << "stopped"
                                       << "note";
    QTest::newRow("stopped: the week") << "stopped"
                                       << "week";
}

void TestRecomposition::changesTheDesktopDoesNotShowComposeNothing()
{
    QFETCH(QString, state);
    QFETCH(QString, change);
    startService(m_desktop);
    if (state == "hidden")
        m_service->setBlocksShown(false);
    else if (state == "stopped")
        m_service->stop();

    if (change == "other day") {
        m_store->storeText(QStringLiteral("22.05.2024"), QStringLiteral("next week"));
    } else if (change == "template") {
        m_store->setText(QStringLiteral("template"), QStringLiteral("<p>шаблон</p>"));
    } else if (change == "same week") {
        SetWeekOffset(0);
    } else if (change == "note") {
        m_store->storeText(QStringLiteral("note"), QStringLiteral("<p>заметка</p>"));
    } else if (change == "week") {
        SetWeekOffset(-7);
    } else if (change == "screen") {
        QScreen* screen = QGuiApplication::primaryScreen();
        emit screen->geometryChanged(screen->geometry());
    } else if (change == "opacity") {
        DrawingSettings drawing = m_service->drawing();
        drawing.blockAlpha = 255;
        m_service->setDrawing(drawing);
    }
    QTest::qWait(QuietMs);
    QCOMPARE(composed(), 0);
}

// Typing: twenty changes of a shown text, one every 20 ms. The first starts
// a composition, the rest are shown by one more; the last change is in it.
void TestRecomposition::aBurstOfChangesComposesAtMostTwice()
{
    startService(m_desktop);
    QElapsedTimer sinceLastChange;
    qint64 lastStartAfterLastChange = -1;
    connect(m_service.get(), &WallpaperService::compositionStarted, this, [&] {
        if (sinceLastChange.isValid())
            lastStartAfterLastChange = sinceLastChange.elapsed();
    });
    QString text;
    for (int i = 0; i < 20; ++i) {
        text += QLatin1Char('a');
        m_store->setText(QStringLiteral("note"), text);
        QTest::qWait(20);
    }
    sinceLastChange.start();
    lastStartAfterLastChange = -1;
    QTest::qWait(QuietMs);
    QVERIFY2(composed() >= 1 && composed() <= 2, qPrintable(QString::number(composed())));
    // A composition began after the last change, so it shows.
    QVERIFY(lastStartAfterLastChange >= 0);
    QVERIFY(m_service->idle());
}

// Changes while a composition runs wait for it, and are shown by exactly one
// more.
void TestRecomposition::aChangeDuringACompositionQueuesOneMore()
{
    startService(m_desktop);
    {
        test::HeldComposition running(*m_service);
        for (int i = 0; i < 5; ++i)
            m_store->storeText(QStringLiteral("note"), QStringLiteral("note %1").arg(i));
        SetWeekOffset(7);
        QTest::qWait(QuietMs);
        QCOMPARE(composed(), 1); // only the one held
    }
    QTRY_COMPARE(composed(), 2);
    QTest::qWait(QuietMs);
    QCOMPARE(composed(), 2);
}

// Nothing changes: no composition, no thread, no file, no look at the desktop.
void TestRecomposition::idleComposesStartsAndWritesNothing()
{
    startService(m_desktop);
    const int threads = ThreadsOfThisProcess();
    const int reads = m_desktop->reads();
    const QMap<QString, QDateTime> files = FilesOf(m_data->appData());
    QTest::qWait(3000);
    QCOMPARE(composed(), 0);
    QCOMPARE(ThreadsOfThisProcess(), threads);
    QCOMPARE(m_desktop->reads(), reads);
    QCOMPARE(FilesOf(m_data->appData()), files);
}

// The file backend tells of a picture put in its ini file (the user's, say):
// one composition lays the week over it. Its own writes make no other.
void TestRecomposition::pictureChangedThroughTheFileBackend()
{
    const QString ini = m_data->file(QStringLiteral("DesktopWallpaper.ini"));
    m_data->write(QStringLiteral("DesktopWallpaper.ini"),
                  "Wallpaper=" + m_picture.toUtf8() + "\r\n");
    startService(platform::CreateDesktopWallpaper(QStringLiteral("file")));
    QVERIFY(m_service->pictureNotified());
    QVERIFY(IsComposedPicture(m_service->GetCurrentWallpaper()));

    const QString other = QDir(m_data->appData()).filePath(QStringLiteral("other.bmp"));
    QImage picture(Screen, QImage::Format_RGB32);
    picture.fill(qRgb(200, 30, 30));
    QVERIFY(picture.save(other));
    // As another program writes it: replaced whole.
    WriteFileAtomically(ini, QByteArray("Wallpaper=" + other.toUtf8() + "\r\n"),
                        FileAccess::OthersRead, Durability::Unsynced);
    QTRY_COMPARE(composed(), 1);
    QVERIFY(m_service->waitForComposition());
    QVERIFY(IsComposedPicture(m_service->GetCurrentWallpaper()));
    // The week now lies on the new picture.
    QCOMPARE(QImage(m_data->file(QStringLiteral("WppOld.bmp"))).pixel(5, 5), qRgb(200, 30, 30));
    QTest::qWait(QuietMs);
    QCOMPARE(composed(), 1);
}

// A desktop that tells of no change is asked now and then: the look alone
// writes nothing, and a foreign picture it finds is composed on once.
void TestRecomposition::pictureOfADesktopWithoutNoticeIsLookedAt()
{
    m_service = std::make_unique<WallpaperService>(m_desktop, m_data->folder());
    QVERIFY(!m_service->pictureNotified());
    m_service->setPicturePollInterval(std::chrono::milliseconds(300));
    m_service->drawFrom(*m_store);
    m_service->setBlocksShown(true);
    m_service->start();
    QVERIFY(m_service->waitForComposition(std::chrono::seconds(60)));
    m_baseline = m_service->compositionsStarted();
    const QMap<QString, QDateTime> files = FilesOf(m_data->appData());
    const int reads = m_desktop->reads();
    QTRY_VERIFY(m_desktop->reads() >= reads + 2);
    QCOMPARE(composed(), 0);
    QCOMPARE(FilesOf(m_data->appData()), files);

    m_desktop->show(m_picture); // the user's picture again, set elsewhere
    QTRY_COMPARE(composed(), 1);
    QVERIFY(m_service->waitForComposition());
    QVERIFY(IsComposedPicture(m_desktop->current()));
    QTest::qWait(QuietMs);
    QCOMPARE(composed(), 1);

    // Hidden blocks: nothing is looked at.
    m_service->setBlocksShown(false);
    QTest::qWait(200);
    const int hiddenReads = m_desktop->reads();
    QTest::qWait(1000);
    QCOMPARE(m_desktop->reads(), hiddenReads);
}

// The date rolls over: one composition shows the new day, without a poll.
void TestRecomposition::midnightComposesTheNewDay()
{
    // Sunday a second before midnight; the new week starts then.
    Clock::pin(QDateTime(QDate(2024, 5, 19), QTime(23, 59, 59)));
    m_service = std::make_unique<WallpaperService>(m_desktop, m_data->folder());
    m_service->drawFrom(*m_store);
    m_service->setBlocksShown(true);
    m_service->start();
    QVERIFY(m_service->waitForComposition(std::chrono::seconds(60)));
    m_baseline = m_service->compositionsStarted();
    Clock::pin(QDateTime(QDate(2024, 5, 20), QTime(0, 0, 1)));
    QTRY_COMPARE_WITH_TIMEOUT(composed(), 1, 10000);
    // The new week's Monday is today; a day of it now composes.
    QVERIFY(m_service->waitForComposition());
    QTest::qWait(QuietMs);
    QCOMPARE(composed(), 1);
    m_store->storeText(QStringLiteral("21.05.2024"), QStringLiteral("вторник"));
    QTRY_COMPARE(composed(), 2);
}

// After a suspend the day, the screen or the picture may have changed: the
// resume composes once.
void TestRecomposition::resumeComposesOnce()
{
    startService(m_desktop);
    m_service->stop();
    m_store->storeText(QStringLiteral("note"), QStringLiteral("<p>во сне</p>"));
    QTest::qWait(QuietMs);
    QCOMPARE(composed(), 0);
    m_service->start();
    QTRY_COMPARE(composed(), 1);
    QTest::qWait(QuietMs);
    QCOMPARE(composed(), 1);
}

QTEST_MAIN(TestRecomposition)
#include "TestRecomposition.moc"
