#include "wallpaper/WallpaperService.h"

#include "common/Clock.h"
#include "logging/ErrLog.h"
#include "platform/WallpaperBackup.h"
#include "settings/PlannerSettings.h"
#include "store/PlanStore.h"
#include "wallpaper/DrawingThread.h"
#include "wallpaper/WallpaperFiles.h"
#include "wallpaper/WeekHelpers.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>

namespace dw {
namespace {

// A little past midnight, so that the clock says the new day when it fires.
constexpr qint64 kPastMidnightMs = 1000;

} // namespace

WallpaperService::WallpaperService(std::shared_ptr<platform::DesktopWallpaper> desktop,
                                   QString dataFolder, QObject* parent)
    : QObject(parent), m_desktop(SerializeDesktopCalls(std::move(desktop))),
      m_dataFolder(std::move(dataFolder))
{
    m_coalesce.setSingleShot(true);
    connect(&m_coalesce, &QTimer::timeout, this, &WallpaperService::startWanted);
    m_midnight.setSingleShot(true);
    m_midnight.setTimerType(Qt::PreciseTimer);
    connect(&m_midnight, &QTimer::timeout, this, [this] {
        armMidnight();
        requestComposition();
    });
    m_picturePoll.setInterval(kPicturePollMs);
    connect(&m_picturePoll, &QTimer::timeout, this, &WallpaperService::checkPicture);

    connect(&WeekOffsetChanges(), &WeekOffsetSignal::changed, this,
            &WallpaperService::requestComposition);
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        for (QScreen* screen : QGuiApplication::screens())
            watchScreen(screen);
        connect(qGuiApp, &QGuiApplication::screenAdded, this, [this](QScreen* screen) {
            watchScreen(screen);
            requestComposition();
        });
        connect(qGuiApp, &QGuiApplication::screenRemoved, this,
                &WallpaperService::requestComposition);
        connect(qGuiApp, &QGuiApplication::primaryScreenChanged, this,
                &WallpaperService::requestComposition);
    }
    // Where the desktop tells of its changes nothing needs to look.
    m_pictureNotified = m_desktop->watchPicture([self = QPointer<WallpaperService>(this)] {
        if (self)
            self->checkPicture();
    });
}

WallpaperService::~WallpaperService()
{
    m_active = false;
    if (!stopThread(std::chrono::seconds(10)))
        WriteErrLog(QStringLiteral("TDrawTH: the drawing thread did not stop with the program"));
    // The backend may keep calling its listener (a watcher of its own); the
    // QPointer in it answers that this service is gone.
}

void WallpaperService::watchScreen(QScreen* screen)
{
    connect(screen, &QScreen::geometryChanged, this, &WallpaperService::requestComposition);
    connect(screen, &QScreen::logicalDotsPerInchChanged, this,
            &WallpaperService::requestComposition);
    connect(screen, &QScreen::physicalDotsPerInchChanged, this,
            &WallpaperService::requestComposition);
}

void WallpaperService::drawFrom(const PlanStore& store)
{
    if (m_store)
        disconnect(m_store, nullptr, this, nullptr);
    m_store = &store;
    connect(&store, &PlanStore::memberChanged, this, &WallpaperService::storeMemberChanged);
}

void WallpaperService::storeMemberChanged(const QString& member)
{
    // Only what the desktop shows: a day of another week changes nothing there.
    if (DisplayedMembers(DisplayedWeek::current()).contains(member))
        requestComposition();
}

void WallpaperService::setDrawing(const DrawingSettings& drawing)
{
    if (drawing == m_drawing)
        return;
    m_drawing = drawing;
    m_picturePoll.stop();
    if (m_active && m_drawing.showBlocks && !m_pictureNotified)
        m_picturePoll.start();
    requestComposition();
}

void WallpaperService::loadDrawing(const PlannerSettings& settings)
{
    setDrawing(DrawingSettings::from(settings));
}

void WallpaperService::setBlocksShown(bool shown)
{
    DrawingSettings drawing = m_drawing;
    drawing.showBlocks = shown;
    setDrawing(drawing);
}

void WallpaperService::start()
{
    m_active = true;
    armMidnight();
    if (m_drawing.showBlocks && !m_pictureNotified)
        m_picturePoll.start();
    requestComposition();
}

void WallpaperService::stop()
{
    m_active = false;
    m_wanted = false;
    m_coalesce.stop();
    m_midnight.stop();
    m_picturePoll.stop();
}

void WallpaperService::armMidnight()
{
    if (!m_active)
        return;
    const QDateTime now = Clock::now();
    const QDateTime next(now.date().addDays(1), QTime(0, 0));
    m_midnight.start(
        int(qBound<qint64>(0, now.msecsTo(next), 24 * 3600 * 1000LL) + kPastMidnightMs));
}

void WallpaperService::requestComposition()
{
    if (!m_active || !m_drawing.showBlocks)
        return;
    m_wanted = true;
    if (m_running || m_coalesce.isActive())
        return; // the end of the one under way, or the timer, starts the next
    const qint64 since =
        m_lastStart.isValid() ? m_lastStart.elapsed() : qint64(kCoalesceMs.count());
    if (since >= kCoalesceMs.count())
        startWanted();
    else
        m_coalesce.start(int(kCoalesceMs.count() - since));
}

void WallpaperService::startWanted()
{
    if (!m_wanted || m_running)
        return;
    if (!compose())
        m_wanted = false; // hidden meanwhile, or nothing to draw from
}

bool WallpaperService::compose()
{
    if (!m_drawing.showBlocks)
        return false;
    return start(true);
}

bool WallpaperService::composeEvenIfHidden()
{
    return start(false);
}

bool WallpaperService::start(bool forShownBlocks)
{
    if (m_running || !m_store)
        return false;
    m_running = true;
    m_wanted = false;
    m_coalesce.stop();
    m_lastStart.start();
    ++m_started;
    thread().Queue(
        TakeCompositionInput(*m_store, m_drawing, m_dataFolder),
        [self = QPointer<WallpaperService>(this), forShownBlocks] {
            if (self)
                self->compositionEnd(forShownBlocks);
        },
        m_desktop, m_stageHook);
    emit compositionStarted();
    return true;
}

void WallpaperService::compositionEnd(bool forShownBlocks)
{
    m_running = false;
    // The blocks were hidden while this composition ran: the user's own
    // picture went back then, and the composed one has just replaced it.
    // Put it back again.
    if (forShownBlocks && !m_drawing.showBlocks)
        RestoreUserWallpaper();
    emit compositionEnded();
    if (m_wanted && m_active && m_drawing.showBlocks)
        requestComposition();
}

DrawingThread& WallpaperService::thread()
{
    if (!m_thread) {
        m_thread = new DrawingThread;
        m_thread->start();
    }
    return *m_thread;
}

void WallpaperService::checkPicture()
{
    if (!m_active || !m_drawing.showBlocks || m_checkingPicture)
        return;
    if (!m_thread) {
        // Nothing was composed yet: a composition is what is wanted anyway.
        requestComposition();
        return;
    }
    // The setting is read off the GUI thread: some desktops answer slowly.
    m_checkingPicture = true;
    auto foreign = std::make_shared<bool>(false);
    m_thread->Run(
        [desktop = m_desktop, foreign] {
            QString picture;
            QString error;
            // A setting that cannot be read is the composition's to report.
            *foreign = !desktop->currentPicture(&picture, &error) || !IsComposedPicture(picture);
        },
        [self = QPointer<WallpaperService>(this), foreign] {
            if (!self)
                return;
            self->m_checkingPicture = false;
            if (*foreign)
                self->requestComposition();
        });
}

bool WallpaperService::waitForComposition(std::chrono::milliseconds bound)
{
    if (!m_running)
        return true;
    // The end notification is queued to this thread, so events are processed
    // until it has run; the timer ends the wait at the bound.
    QTimer bounded;
    bounded.setSingleShot(true);
    bounded.start(bound);
    while (m_running && bounded.isActive())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return !m_running;
}

bool WallpaperService::abandonComposition(std::chrono::milliseconds bound)
{
    if (m_thread)
        m_thread->abandon();
    return waitForComposition(bound);
}

bool WallpaperService::stopThread(std::chrono::milliseconds bound)
{
    if (!m_thread)
        return true;
    m_thread->abandon();
    m_thread->quit();
    if (!m_thread->wait(QDeadlineTimer(bound)))
        return false;
    delete m_thread;
    m_thread = nullptr;
    m_running = false;
    return true;
}

WallpaperAccess WallpaperService::access() const
{
    return WallpaperAccess(m_desktop, m_dataFolder);
}

QString WallpaperService::BackUpWpp() const
{
    return access().BackUpWpp();
}

QString WallpaperService::GetCurrentWallpaper() const
{
    return access().GetCurrentWallpaper();
}

void WallpaperService::SetWallpaperPicture(const QString& path) const
{
    access().SetWallpaperPicture(path);
}

bool WallpaperService::RestoreUserWallpaper() const
{
    QString error;
    const platform::WallpaperRestore outcome =
        platform::RestoreUserWallpaper(*m_desktop, m_dataFolder, &error);
    if (!error.isEmpty())
        WriteErrLog(QStringLiteral("RestoreUserWallpaper: %1 (%2)").arg(error, m_desktop->name()));
    return outcome == platform::WallpaperRestore::Setting ||
           outcome == platform::WallpaperRestore::PictureCopy;
}

} // namespace dw
