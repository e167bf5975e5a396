/*
 * Exercises the wallpaper library folder and the timed rotation over it, with the clock pinned to
 * Start, a fake desktop that records every picture it is handed, and hooks that count compositions
 * and report whether one is running. init builds a fresh data folder, a settings file written for
 * Start, a service over the fake desktop with blocks shown, and a running one-minute timer.
 * cleanup tears down the service, the settings and the data folder in that order, so each slot
 * starts from nothing. Rotation tests call tWppChangeTimer directly rather than waiting for the
 * timer. They then read the returned Step, the stored index and due moment, the desktop's record
 * and the log in the data folder.
 */
#include "FakeDesktopWallpaper.h"
#include "TempDataFolder.h"
#include "common/Clock.h"
#include "common/DwError.h"
#include "settings/PlannerSettings.h"
#include "wallpaper/WallpaperLibrary.h"
#include "wallpaper/WallpaperRotation.h"
#include "wallpaper/WallpaperService.h"

#include <QDir>
#include <QImage>
#include <QtTest>

using namespace dw;
using dw::test::FakeDesktopWallpaper;
using dw::test::TempDataFolder;

namespace {

// The moment every test pins the clock to; the settings file is written for it, and due moments
// and expected intervals are counted from it.
const QDateTime Start(QDate(2026, 1, 30), QTime(9, 0));

// Writes a small one-colour picture; the library lists by file name, so the content only matters
// where a test decodes it, as with the 80 by 60 replacement.
void WritePicture(const QString& path, QSize size = {40, 30}, const char* format = "BMP")
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QVERIFY(image.save(path, format));
}

} // namespace

// The wallpaper library of a private data folder and the rotation over it,
// with the clock pinned and a desktop that records what it was given.
class TestWallpaperLibrary : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void listTakesExactlyTheThreeExtensions();
    void listOfAMissingFolderIsEmpty();
    void addCopiesAndReplaces();
    void addErrorsCarryTheReason_data();
    void addErrorsCarryTheReason();
    void removeDeletesTheFile();
    void previewIsDecodedAtTheBoxSize_data();
    void previewIsDecodedAtTheBoxSize();

    void intervalsOfTheStoredValue_data();
    void intervalsOfTheStoredValue();
    void valueOutsideTheTableIsLoggedOnce();

    void sequentialOrderCyclesThroughTheList();
    void shortenedListRestartsAtZero_data();
    void shortenedListRestartsAtZero();
    void neverSwitchesTheTimerOff_data();
    void neverSwitchesTheTimerOff();
    void emptyLibraryKeepsTheDueMoment();
    void randomOrderFollowsTheCheckBox();
    void missedStepsAreNotMadeUp();
    void stepWaitsForARunningComposition();
    void hiddenBlocksGetTheNewPicturePlain();
    void applyWaitsForARunningComposition();
    void missingPictureIsChosenAndTheCompositionFallsBack();
    void failedWallpaperIsLoggedAndTheStepStands();
    void rotationWritesTheFileBackend();
    void intervalFromTheOptions_data();
    void intervalFromTheOptions();

private:
    // The library folder Wpp inside the test's data folder; it is not made here, so tests that
    // need it call mkpath or Add.
    QString library() const { return m_data->file(QStringLiteral("Wpp")); }
    // The error log of the data folder, read whole as UTF-8; tests look for a prefix and the
    // reason rather than exact lines.
    QString log() const { return QString::fromUtf8(m_data->read(QStringLiteral("ErrLog.txt"))); }
    // Three pictures in the library and a rotation over them, due now.
    void makeThreePictures();
    // Builds a rotation over the settings, the shared timer, the library folder and the service;
    // any hook the caller leaves empty is filled in here.
    std::unique_ptr<WallpaperRotation> rotation(WallpaperRotation::Hooks hooks = {});

    std::unique_ptr<TempDataFolder> m_data;
    std::unique_ptr<PlannerSettings> m_settings;
    // Shared with the service so tests can read what it was given and make setting fail.
    std::shared_ptr<FakeDesktopWallpaper> m_desktop;
    std::unique_ptr<WallpaperService> m_service;
    // The rotation's timer; it is started in init so tests can see a step or ApplyInterval switch
    // it off.
    QTimer m_timer;
    // Counts startComposition calls of the default hook: one per step with blocks shown, none from
    // ApplyPicture.
    int m_compositions = 0;
    bool m_composing = false; // a composition is under way
};

void TestWallpaperLibrary::init()
{
    // Pinned before the settings file is written, so that file and every later Clock read agree on
    // Start.
    Clock::pin(Start);
    m_data = std::make_unique<TempDataFolder>();
    PlannerSettings::WriteNewFile(m_data->file(QStringLiteral("Config.ini")), Start);
    m_settings = std::make_unique<PlannerSettings>();
    m_desktop = std::make_shared<FakeDesktopWallpaper>();
    m_service = std::make_unique<WallpaperService>(m_desktop, m_data->folder());
    // Blocks shown means each due step also starts a composition;
    // hiddenBlocksGetTheNewPicturePlain switches it off.
    m_service->setBlocksShown(true);
    // One minute and running, so neverSwitchesTheTimerOff and intervalFromTheOptions can check
    // whether the rotation left it running.
    m_timer.setInterval(60000);
    m_timer.start();
    // The test object lives across slots, so counters set by one test are cleared here.
    m_compositions = 0;
    m_composing = false;
}

void TestWallpaperLibrary::cleanup()
{
    // The service goes before the data folder it was given, and the folder is removed last; the
    // clock is unpinned so the next slot starts from its own pin.
    m_service.reset();
    m_settings.reset();
    m_data.reset();
    Clock::reset();
}

void TestWallpaperLibrary::makeThreePictures()
{
    // Made here because QImage::save does not create missing folders.
    QVERIFY(QDir().mkpath(library()));
    // One picture per accepted extension; List sorts them by name, so indices 0, 1 and 2 are
    // a.jpg, b.bmp and c.jpeg.
    for (const char* name : {"a.jpg", "b.bmp", "c.jpeg"})
        WritePicture(QDir(library()).filePath(QLatin1String(name)));
    // Hourly, due exactly at Start, index 0: the first tWppChangeTimer call rotates and picks
    // index 1.
    m_settings->SetMany({{PlannerSettings::WppToChangeSetting, int(RotationInterval::Hourly)},
                         {PlannerSettings::WppDateToChangeSetting, Start},
                         {PlannerSettings::WppCurIndexSetting, 0}});
}

std::unique_ptr<WallpaperRotation> TestWallpaperLibrary::rotation(WallpaperRotation::Hooks hooks)
{
    // The default hooks count compositions and report one running while m_composing is set or the
    // service is busy, which is what the waiting tests toggle.
    if (!hooks.startComposition)
        hooks.startComposition = [this] { ++m_compositions; };
    if (!hooks.compositionRunning)
        hooks.compositionRunning = [this] { return m_composing || !m_service->idle(); };
    // The rotation sees files added or removed after it is built, as emptyLibraryKeepsTheDueMoment
    // shows, so a test may change the folder between steps.
    return std::make_unique<WallpaperRotation>(*m_settings, m_timer, WallpaperLibrary(library()),
                                               *m_service, std::move(hooks));
}

void TestWallpaperLibrary::listTakesExactlyTheThreeExtensions()
{
    QVERIFY(QDir().mkpath(library()));
    // Only lower-case .jpg, .jpeg and .bmp on a plain file count: upper or mixed case, .png, no
    // extension and a trailing .txt are left out, while a leading dot does not hide a file.
    const QStringList files{"b.jpeg",    "a.jpg",      "c.bmp", "D.JPG",
                            "e.png",     "f.Jpg",      "g.BMP", "TranscodedWallpaper",
                            "h.jpg.txt", ".hidden.jpg"};
    for (const QString& name : files)
        m_data->write(QStringLiteral("Wpp/") + name, "x");
    // A folder whose name ends in .jpg is not listed either.
    QVERIFY(QDir().mkpath(library() + QStringLiteral("/folder.jpg")));
    // The result is sorted by name, which puts .hidden.jpg first.
    QCOMPARE(WallpaperLibrary(library()).List(),
             QStringList({".hidden.jpg", "a.jpg", "b.jpeg", "c.bmp"}));
}

void TestWallpaperLibrary::listOfAMissingFolderIsEmpty()
{
    // The folder is never made in this test: List gives an empty list instead of an error.
    QVERIFY(WallpaperLibrary(library()).List().isEmpty());
}

void TestWallpaperLibrary::addCopiesAndReplaces()
{
    QTemporaryDir elsewhere;
    const QString source = elsewhere.filePath(QStringLiteral("sea.jpg"));
    WritePicture(source, {40, 30}, "JPG");
    const WallpaperLibrary wpp(library());
    wpp.Add(source); // the folder is made on the way
    QCOMPARE(wpp.List(), QStringList{"sea.jpg"});
    // The copy is byte for byte the source, not a re-encoded picture.
    QFile original(source);
    QVERIFY(original.open(QIODevice::ReadOnly));
    QCOMPARE(m_data->read(QStringLiteral("Wpp/sea.jpg")), original.readAll());
    original.close();

    // A second source under the same name replaces the copy, which the new 80 by 60 size shows.
    WritePicture(source, {80, 60}, "JPG");
    wpp.Add(source);
    QCOMPARE(QImage(wpp.path(QStringLiteral("sea.jpg"))).size(), QSize(80, 60));
    wpp.Add(wpp.path(QStringLiteral("sea.jpg"))); // its own picture: nothing to do
    QCOMPARE(QImage(wpp.path(QStringLiteral("sea.jpg"))).size(), QSize(80, 60));
}

void TestWallpaperLibrary::addErrorsCarryTheReason_data()
{
    QTest::addColumn<QString>("problem");
    QTest::addColumn<QString>("firstLine");
    // Each row names a way to make Add fail and the fixed first line its error must carry.
    QTest::newRow("folder cannot be made") << "folder"
                                           << "Невозможно создать папку для хранения обоев:";
    QTest::newRow("source missing") << "source"
                                    << "Невозможно скопировать файл обоев:";
    QTest::newRow("copy cannot be written") << "target"
                                            << "Невозможно скопировать файл обоев:";
}

void TestWallpaperLibrary::addErrorsCarryTheReason()
{
    QFETCH(QString, problem);
    QFETCH(QString, firstLine);
    QTemporaryDir elsewhere;
    QString source = elsewhere.filePath(QStringLiteral("sea.bmp"));
    WritePicture(source);
    // A file at the library path stops the folder from being made, a source path that does not
    // exist fails the copy, and a folder at the copy's path cannot be overwritten.
    if (problem == "folder")
        m_data->write(QStringLiteral("Wpp"), "a file where the folder belongs");
    else if (problem == "source")
        source = elsewhere.filePath(QStringLiteral("gone.bmp"));
    else // a folder in the copy's place cannot be replaced, even by root
        QVERIFY(QDir().mkpath(library() + QStringLiteral("/sea.bmp")));
    try {
        WallpaperLibrary(library()).Add(source);
        QFAIL("no error");
    } catch (const DwError& e) {
        // The error text is the fixed line, a line break and the system's reason, so exactly two
        // lines.
        const QStringList lines = errorText(e).split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[0], firstLine);
        QVERIFY2(lines[1].size() > 3, qPrintable(lines[1])); // the system's reason
    }
}

void TestWallpaperLibrary::removeDeletesTheFile()
{
    makeThreePictures();
    const WallpaperLibrary wpp(library());
    wpp.Remove(QStringLiteral("b.bmp"));
    QCOMPARE(wpp.List(), QStringList({"a.jpg", "c.jpeg"}));
    // Removing a name that is no longer there throws rather than passing silently.
    QVERIFY_THROWS_EXCEPTION(DwError, wpp.Remove(QStringLiteral("b.bmp")));
}

void TestWallpaperLibrary::previewIsDecodedAtTheBoxSize_data()
{
    QTest::addColumn<QString>("format");
    QTest::newRow("jpeg") << "JPG";
    QTest::newRow("bmp") << "BMP";
}

void TestWallpaperLibrary::previewIsDecodedAtTheBoxSize()
{
    QFETCH(QString, format);
    QTemporaryDir dir;
    // The extension follows the format, so the file is decoded as it was saved.
    const QString path = dir.filePath(QStringLiteral("big.") + format.toLower());
    QImage image(1200, 800, QImage::Format_RGB32);
    image.fill(Qt::white);
    // Left half red: the stretched preview keeps it on its left half.
    for (int y = 0; y < 800; ++y)
        for (int x = 0; x < 600; ++x)
            image.setPixel(x, y, qRgb(255, 0, 0));
    QVERIFY(image.save(path, format.toLatin1().constData()));
    // 1200 by 800 comes back as 238 by 129: the box size, stretched without keeping the 3 to 2
    // ratio.
    const QImage preview = WallpaperLibrary::Preview(path);
    QCOMPARE(preview.size(), QSize(238, 129));
    // Sampled at mid height: x 10 lies in the red left half, and x 228 in the white right half,
    // where green is high.
    QVERIFY(qRed(preview.pixel(10, 60)) > 200 && qGreen(preview.pixel(10, 60)) < 60);
    QVERIFY(qGreen(preview.pixel(228, 60)) > 200);

    // A .jpg name over text content decodes to nothing, and Preview returns a null image instead
    // of throwing.
    m_data->write(QStringLiteral("not-a-picture.jpg"), "plain text");
    QVERIFY(WallpaperLibrary::Preview(m_data->file(QStringLiteral("not-a-picture.jpg"))).isNull());
}

void TestWallpaperLibrary::intervalsOfTheStoredValue_data()
{
    QTest::addColumn<int>("stored");
    QTest::addColumn<int>("interval");
    QTest::addColumn<QDateTime>("next");
    // Stored values 0 to 4 map one to one onto Hourly to Never; NextRotation from Start adds an
    // hour, a day, seven days, thirty days, or for Never 10000 days.
    QTest::newRow("hourly") << 0 << 0 << QDateTime(QDate(2026, 1, 30), QTime(10, 0));
    QTest::newRow("daily") << 1 << 1 << QDateTime(QDate(2026, 1, 31), QTime(9, 0));
    QTest::newRow("weekly over a month end") << 2 << 2 << QDateTime(QDate(2026, 2, 6), QTime(9, 0));
    QTest::newRow("monthly is 30 days") << 3 << 3 << QDateTime(QDate(2026, 3, 1), QTime(9, 0));
    QTest::newRow("never") << 4 << 4 << QDateTime(QDate(2053, 6, 17), QTime(9, 0));
    // Values outside 0 to 4 read as Never.
    QTest::newRow("-1") << -1 << 4 << QDateTime(QDate(2053, 6, 17), QTime(9, 0));
    QTest::newRow("5") << 5 << 4 << QDateTime(QDate(2053, 6, 17), QTime(9, 0));
}

void TestWallpaperLibrary::intervalsOfTheStoredValue()
{
    QFETCH(int, stored);
    QFETCH(int, interval);
    QFETCH(QDateTime, next);
    QCOMPARE(int(RotationIntervalOf(stored)), interval);
    QCOMPARE(NextRotation(Start, RotationIntervalOf(stored)), next);
    // Each interval has a non-empty caption at its own index.
    QCOMPARE(RotationIntervalCaptions().at(interval).isEmpty(), false);
}

void TestWallpaperLibrary::valueOutsideTheTableIsLoggedOnce()
{
    // The data folder of this test has a log of its own, so whether this
    // process logged before is not known: at most one line, never one per read.
    for (int i = 0; i < 5; ++i)
        QCOMPARE(RotationIntervalOf(17), RotationInterval::Never);
    // The log line names the setting by its key.
    QVERIFY(log().count(QStringLiteral("WppToChange:")) <= 1);
    // Captions follow the order of the intervals, Hourly first and Never last.
    QCOMPARE(RotationIntervalCaptions(),
             QStringList({"Ежечасно", "Ежедневно", "Еженедельно", "Ежемесячно", "Никогда"}));
}

void TestWallpaperLibrary::sequentialOrderCyclesThroughTheList()
{
    makeThreePictures();
    auto rotate = rotation();
    QList<int> chosen;
    QDateTime now = Start;
    for (int step = 0; step < 7; ++step) {
        // One second before the due moment the step does nothing; at the moment it rotates, and
        // the due moment moves one hour on from now.
        Clock::pin(now.addSecs(-1));
        QCOMPARE(rotate->tWppChangeTimer(), WallpaperRotation::Step::NotDue);
        Clock::pin(now);
        QCOMPARE(rotate->tWppChangeTimer(), WallpaperRotation::Step::Rotated);
        chosen.append(m_settings->WppCurIndex());
        QCOMPARE(m_settings->WppDateToChange(), now.addSecs(3600));
        now = now.addSecs(3600);
    }
    // The stored index started at 0, so the first step shows the second picture.
    QCOMPARE(chosen, QList<int>({1, 2, 0, 1, 2, 0, 1}));
    // The desktop saw every step in order, and with blocks shown each step started one
    // composition.
    const QStringList set = m_desktop->setPictures();
    QCOMPARE(set.size(), 7);
    QCOMPARE(QFileInfo(set[0]).fileName(), QStringLiteral("b.bmp"));
    QCOMPARE(QFileInfo(set[1]).fileName(), QStringLiteral("c.jpeg"));
    QCOMPARE(QFileInfo(set[2]).fileName(), QStringLiteral("a.jpg"));
    QCOMPARE(m_compositions, 7);
    // Stored as it goes: a restart continues where the rotation stands.
    QCOMPARE(PlannerSettings().WppCurIndex(), 1);
}

void TestWallpaperLibrary::shortenedListRestartsAtZero_data()
{
    QTest::addColumn<int>("storedIndex");
    QTest::addColumn<int>("chosen");
    // The step adds one to the stored index and starts over at 0 when the result is outside the
    // list: 2 gives 3, 7 gives 8 and -3 gives -2, all outside three pictures, while 1 gives 2.
    QTest::newRow("last entry") << 2 << 0;
    QTest::newRow("beyond the end") << 7 << 0;
    QTest::newRow("negative") << -3 << 0;
    QTest::newRow("inside") << 1 << 2;
}

void TestWallpaperLibrary::shortenedListRestartsAtZero()
{
    QFETCH(int, storedIndex);
    QFETCH(int, chosen);
    makeThreePictures();
    m_settings->SetWppCurIndex(storedIndex);
    QCOMPARE(rotation()->tWppChangeTimer(), WallpaperRotation::Step::Rotated);
    QCOMPARE(m_settings->WppCurIndex(), chosen);
}

void TestWallpaperLibrary::neverSwitchesTheTimerOff_data()
{
    QTest::addColumn<int>("stored");
    QTest::newRow("never") << 4;
    // Outside the table: a due moment in the past must not make every tick rotate.
    QTest::newRow("9") << 9;
    QTest::newRow("-1") << -1;
}

void TestWallpaperLibrary::neverSwitchesTheTimerOff()
{
    QFETCH(int, stored);
    makeThreePictures();
    // Due thirty days ago, so a rotation that only compared moments would fire on every tick.
    m_settings->SetMany({{PlannerSettings::WppToChangeSetting, stored},
                         {PlannerSettings::WppDateToChangeSetting, Start.addDays(-30)}});
    auto rotate = rotation();
    // Each tick answers TimerOff and stops the timer; nothing is set and the index stays 0.
    for (int tick = 0; tick < 3; ++tick)
        QCOMPARE(rotate->tWppChangeTimer(), WallpaperRotation::Step::TimerOff);
    QVERIFY(!m_timer.isActive());
    QVERIFY(m_desktop->setPictures().isEmpty());
    QCOMPARE(m_settings->WppCurIndex(), 0);
    // ApplyInterval with the same setting leaves the timer off.
    rotate->ApplyInterval();
    QVERIFY(!m_timer.isActive());
}

void TestWallpaperLibrary::emptyLibraryKeepsTheDueMoment()
{
    makeThreePictures();
    for (const QString& name : WallpaperLibrary(library()).List())
        QVERIFY(QFile::remove(QDir(library()).filePath(name)));
    auto rotate = rotation();
    // Three days past due with nothing in the folder.
    Clock::pin(Start.addDays(3));
    QCOMPARE(rotate->tWppChangeTimer(), WallpaperRotation::Step::EmptyLibrary);
    // The due moment stays at Start, so the step is still due once a picture appears.
    QCOMPARE(m_settings->WppDateToChange(), Start);
    // Stored index 0 plus one is outside a list of one, so the step picks index 0, the new
    // picture.
    WritePicture(QDir(library()).filePath(QStringLiteral("new.jpg")));
    QCOMPARE(rotate->tWppChangeTimer(), WallpaperRotation::Step::Rotated);
    QCOMPARE(QFileInfo(m_desktop->current()).fileName(), QStringLiteral("new.jpg"));
}

void TestWallpaperLibrary::randomOrderFollowsTheCheckBox()
{
    makeThreePictures();
    bool random = true;
    QList<int> asked;
    WallpaperRotation::Hooks hooks;
    // The hooks are read at each step: the check box through randomOrder, the pick through
    // randomIndex, which receives the list size.
    hooks.randomOrder = [&random] { return random; };
    hooks.randomIndex = [&asked](int n) {
        asked.append(n);
        return 0; // the same picture may come twice in a row
    };
    auto rotate = rotation(hooks);
    // Random picks go straight into the stored index, 0 both times, and the size asked for is 3
    // each time.
    QCOMPARE(rotate->tWppChangeTimer(), WallpaperRotation::Step::Rotated);
    QCOMPARE(m_settings->WppCurIndex(), 0);
    Clock::pin(Start.addSecs(3600));
    QCOMPARE(rotate->tWppChangeTimer(), WallpaperRotation::Step::Rotated);
    QCOMPARE(m_settings->WppCurIndex(), 0);
    QCOMPARE(asked, QList<int>({3, 3}));
    random = false; // counts from the moment the box changes
    Clock::pin(Start.addSecs(7200));
    QCOMPARE(rotate->tWppChangeTimer(), WallpaperRotation::Step::Rotated);
    // Sequential order continues from the stored 0 to 1, and randomIndex is not asked again.
    QCOMPARE(m_settings->WppCurIndex(), 1);
    QCOMPARE(asked.size(), 2);

    // The real generator stays inside the list.
    hooks.randomIndex = {};
    // With randomIndex emptied the rotation uses its own generator; each pinned day is past the
    // hourly due moment, so every call rotates.
    random = true;
    auto real = rotation(hooks);
    for (int i = 0; i < 20; ++i) {
        Clock::pin(Start.addDays(i + 1));
        QCOMPARE(real->tWppChangeTimer(), WallpaperRotation::Step::Rotated);
        QVERIFY(m_settings->WppCurIndex() >= 0 && m_settings->WppCurIndex() < 3);
    }
}

void TestWallpaperLibrary::missedStepsAreNotMadeUp()
{
    makeThreePictures();
    m_settings->SetMany({{PlannerSettings::WppToChangeSetting, int(RotationInterval::Daily)},
                         {PlannerSettings::WppDateToChangeSetting, Start.addMonths(-2)}});
    auto rotate = rotation();
    QCOMPARE(rotate->tWppChangeTimer(), WallpaperRotation::Step::Rotated);
    QCOMPARE(rotate->tWppChangeTimer(), WallpaperRotation::Step::NotDue);
    // The next due moment counts from now, not from the old moment, so the second call is not due.
    QCOMPARE(m_settings->WppDateToChange(), Start.addDays(1));
    QCOMPARE(m_desktop->setPictures().size(), 1);
}

void TestWallpaperLibrary::stepWaitsForARunningComposition()
{
    makeThreePictures();
    auto rotate = rotation();
    m_composing = true; // a composition is under way
    QCOMPARE(rotate->tWppChangeTimer(), WallpaperRotation::Step::Waiting);
    // waiting stays true while the step is held back; the index and the desktop do not change yet.
    QVERIFY(rotate->waiting());
    QCOMPARE(m_settings->WppCurIndex(), 0);
    QVERIFY(m_desktop->setPictures().isEmpty());
    // The rotation retries every WaitRetryMs; three periods with the composition still running set
    // nothing.
    QTest::qWait(3 * WallpaperRotation::WaitRetryMs);
    QVERIFY(m_desktop->setPictures().isEmpty()); // still under way
    m_composing = false;
    // QTRY_COMPARE runs the event loop until the retried step has set one picture and started one
    // composition.
    QTRY_COMPARE(m_desktop->setPictures().size(), 1);
    QCOMPARE(m_settings->WppCurIndex(), 1);
    QCOMPARE(m_compositions, 1);
    QVERIFY(!rotate->waiting());
}

// With the blocks hidden a due step sets its picture and composes nothing:
// the blocks stay hidden until the user shows them.
void TestWallpaperLibrary::hiddenBlocksGetTheNewPicturePlain()
{
    makeThreePictures();
    m_service->setBlocksShown(false);
    auto rotate = rotation();
    QCOMPARE(rotate->tWppChangeTimer(), WallpaperRotation::Step::Rotated);
    QCOMPARE(m_desktop->current(), QDir(library()).filePath(QStringLiteral("b.bmp")));
    QCOMPARE(m_compositions, 0);
    QCOMPARE(m_settings->WppCurIndex(), 1);

    m_service->setBlocksShown(true);
    Clock::pin(Start.addSecs(3600));
    QCOMPARE(rotate->tWppChangeTimer(), WallpaperRotation::Step::Rotated);
    QCOMPARE(m_compositions, 1);
}

// "Применить" while a composition runs: the picture is set once it has
// ended, so the composition cannot put the old background over it; a later
// Apply replaces one still waiting. Apply composes nothing itself.
void TestWallpaperLibrary::applyWaitsForARunningComposition()
{
    makeThreePictures();
    auto rotate = rotation();
    const QString a = QDir(library()).filePath(QStringLiteral("a.jpg"));
    const QString c = QDir(library()).filePath(QStringLiteral("c.jpeg"));
    // With nothing composing, the picture is set at once.
    rotate->ApplyPicture(a);
    QCOMPARE(m_desktop->setPictures(), QStringList{a});
    QVERIFY(!rotate->applyWaiting());

    m_composing = true; // a composition is under way
    // Under a composition both calls wait; the second replaces the first, so only c is set once
    // the composition ends.
    rotate->ApplyPicture(a);
    rotate->ApplyPicture(c);
    QVERIFY(rotate->applyWaiting());
    QTest::qWait(3 * WallpaperRotation::WaitRetryMs);
    QCOMPARE(m_desktop->setPictures(), QStringList{a}); // still under way
    m_composing = false;
    QTRY_COMPARE(m_desktop->setPictures(), (QStringList{a, c}));
    QVERIFY(!rotate->applyWaiting());
    // Apply never starts a composition.
    QCOMPARE(m_compositions, 0);

    // A failure is logged.
    m_desktop->failSetting(QStringLiteral("the desktop is gone"));
    rotate->ApplyPicture(a);
    QVERIFY2(log().contains(QStringLiteral("TfrOptions.btApplyClick: ")) &&
                 log().contains(QStringLiteral("the desktop is gone")),
             qPrintable(log()));
}

void TestWallpaperLibrary::missingPictureIsChosenAndTheCompositionFallsBack()
{
    makeThreePictures();
    // b.bmp, the picture the next step picks, is gone from the folder.
    QVERIFY(QFile::remove(QDir(library()).filePath(QStringLiteral("b.bmp"))));
    // The list as the options page showed it before the file went.
    WallpaperRotation::Hooks hooks;
    // The list hook replaces the folder listing, so the rotation still counts three names.
    hooks.list = [] { return QStringList({"a.jpg", "b.bmp", "c.jpeg"}); };
    const QString copy = m_data->file(QStringLiteral("Wpp/TranscodedWallpaper.jpg"));
    // The desktop's own copy, which the service falls back to.
    WritePicture(copy);
    m_desktop->setDesktopCopy(copy);
    QCOMPARE(rotation(hooks)->tWppChangeTimer(), WallpaperRotation::Step::Rotated);
    // The rotation hands the missing path to the desktop anyway.
    QCOMPARE(m_desktop->current(), QDir(library()).filePath(QStringLiteral("b.bmp")));
    // The composition reads the desktop's picture: the missing file makes it
    // fall back to the desktop's own copy.
    QCOMPARE(m_service->GetCurrentWallpaper(), copy);
}

void TestWallpaperLibrary::failedWallpaperIsLoggedAndTheStepStands()
{
    makeThreePictures();
    // Every setting of the desktop fails from here on.
    m_desktop->failSetting(QStringLiteral("the desktop is gone"));
    // The step still counts as Rotated: the index and due moment move on, the error is logged with
    // the step's prefix, and the composition is started.
    QCOMPARE(rotation()->tWppChangeTimer(), WallpaperRotation::Step::Rotated);
    QCOMPARE(m_settings->WppCurIndex(), 1);
    QCOMPARE(m_settings->WppDateToChange(), Start.addSecs(3600));
    QVERIFY2(log().contains(QStringLiteral("tWppChangeTimer: ")) &&
                 log().contains(QStringLiteral("the desktop is gone")),
             qPrintable(log()));
    QCOMPARE(m_compositions, 1);
}

void TestWallpaperLibrary::rotationWritesTheFileBackend()
{
    makeThreePictures();
    // The platform's file backend in place of the fake, over the same data folder.
    m_service = std::make_unique<WallpaperService>(
        platform::CreateDesktopWallpaper(QStringLiteral("file")), m_data->folder());
    m_service->setBlocksShown(true);
    QCOMPARE(rotation()->tWppChangeTimer(), WallpaperRotation::Step::Rotated);
    // Read back through the service, the backend holds the picture the step chose.
    QCOMPARE(QFileInfo(m_service->GetCurrentWallpaper()).fileName(), QStringLiteral("b.bmp"));
}

void TestWallpaperLibrary::intervalFromTheOptions_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("stored");
    QTest::addColumn<bool>("timerOn");
    // Rows give the options list index, the interval it stores and whether the timer runs
    // afterwards; -1, nothing chosen, is stored as Never.
    QTest::newRow("hourly") << 0 << 0 << true;
    QTest::newRow("monthly") << 3 << 3 << true;
    QTest::newRow("never") << 4 << 4 << false;
    QTest::newRow("nothing chosen") << -1 << 4 << false;
}

void TestWallpaperLibrary::intervalFromTheOptions()
{
    QFETCH(int, index);
    QFETCH(int, stored);
    QFETCH(bool, timerOn);
    auto rotate = rotation();
    // Stopped first, so an active timer afterwards can only come from ApplyInterval.
    m_timer.stop();
    PlannerSettings::Changes changes;
    const QDateTime now = Start.addDays(2);
    // AddIntervalChanges collects the interval and the next due moment, counted from now, into
    // changes without writing them; SetMany writes them before ApplyInterval reads them.
    WallpaperRotation::AddIntervalChanges(index, now, changes);
    m_settings->SetMany(changes);
    rotate->ApplyInterval();
    QCOMPARE(m_settings->WppToChange(), stored);
    QCOMPARE(m_settings->WppDateToChange(), NextRotation(now, RotationInterval(stored)));
    QCOMPARE(m_timer.isActive(), timerOn);
}

QTEST_MAIN(TestWallpaperLibrary)
#include "TestWallpaperLibrary.moc"
