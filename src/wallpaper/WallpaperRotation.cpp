/*
 * Drives the wallpaper rotation. Each tick of the shared timer checks the stored interval and due
 * moment, then picks the next library entry in order or at random. It stores the index and the
 * next due moment, sets the picture, and recomposes when the blocks are shown. Two single-shot
 * timers retry after WaitRetryMs while a composition runs: one for the rotation step, one for a
 * picture the options page applies. Hooks can replace the list, the random choice, the composition
 * check, the wallpaper setting and the composition start.
 */
#include "wallpaper/WallpaperRotation.h"

#include "common/Clock.h"
#include "common/DwError.h"
#include "logging/ErrLog.h"
#include "wallpaper/WallpaperService.h"

#include <QRandomGenerator>
#include <utility>

namespace dw {

WallpaperRotation::WallpaperRotation(PlannerSettings& settings, QTimer& timer,
                                     const WallpaperLibrary& library, WallpaperService& wallpaper,
                                     Hooks hooks, QObject* parent)
    : QObject(parent), m_settings(settings), m_timer(timer), m_library(library),
      m_wallpaper(wallpaper), m_hooks(std::move(hooks))
{
    m_retry.setSingleShot(true);
    m_retry.setInterval(WaitRetryMs);
    // tWppChangeTimer is called through a lambda, which drops the Step result that the timer has
    // no use for.
    connect(&m_retry, &QTimer::timeout, this, [this] { tWppChangeTimer(); });
    m_applyRetry.setSingleShot(true);
    m_applyRetry.setInterval(WaitRetryMs);
    connect(&m_applyRetry, &QTimer::timeout, this, &WallpaperRotation::applyPendingPicture);
}

bool WallpaperRotation::compositionRunning() const
{
    return m_hooks.compositionRunning ? m_hooks.compositionRunning() : !m_wallpaper.idle();
}

void WallpaperRotation::setWallpaper(const QString& path) const
{
    if (m_hooks.setWallpaper)
        m_hooks.setWallpaper(path);
    else
        m_wallpaper.SetWallpaperPicture(path);
}

void WallpaperRotation::ApplyPicture(const QString& path)
{
    // A second call before the pending picture is applied replaces it, so only the latest picture
    // is set.
    m_pendingApply = path;
    applyPendingPicture();
}

void WallpaperRotation::applyPendingPicture()
{
    if (m_pendingApply.isEmpty())
        return;
    if (compositionRunning()) {
        m_applyRetry.start();
        return;
    }
    // The pending picture is cleared before it is set, so a failing set is logged and not retried.
    const QString path = std::exchange(m_pendingApply, QString());
    try {
        setWallpaper(path);
    } catch (const std::exception& e) {
        WriteErrLog(QStringLiteral("TfrOptions.btApplyClick: ") + errorText(e));
    }
}

int WallpaperRotation::chooseIndex(int n) const
{
    if (m_hooks.randomOrder && m_hooks.randomOrder()) {
        const int i = m_hooks.randomIndex ? m_hooks.randomIndex(n)
                                          : int(QRandomGenerator::global()->bounded(n));
        // qBound keeps a hook's out-of-range answer inside the list.
        return qBound(0, i, n - 1);
    }
    // Example: a stored index of 4 with a list of 5 gives 5, which wraps to 0.
    const int next = m_settings.WppCurIndex() + 1;
    // A stored index beyond a shortened list (or a negative one) starts again.
    return next >= n || next < 0 ? 0 : next;
}

WallpaperRotation::Step WallpaperRotation::tWppChangeTimer()
{
    const RotationInterval interval = RotationIntervalOf(m_settings.WppToChange());
    if (interval == RotationInterval::Never) {
        m_timer.stop();
        m_retry.stop();
        return Step::TimerOff;
    }
    const QDateTime now = Clock::now();
    // This is checked before the folder is listed, so a tick that is not due does no file work.
    if (now < m_settings.WppDateToChange())
        return Step::NotDue;
    const QStringList entries = m_hooks.list ? m_hooks.list() : m_library.List();
    if (entries.isEmpty())
        return Step::EmptyLibrary;
    // A composition under way would put a picture composed on the old
    // background over the new one: the step waits for its end.
    if (compositionRunning()) {
        // Starting m_retry again while it runs only pushes its timeout back.
        m_retry.start();
        return Step::Waiting;
    }
    const int index = chooseIndex(int(entries.size()));
    try {
        m_settings.SetMany(
            {{PlannerSettings::WppCurIndexSetting, index},
             {PlannerSettings::WppDateToChangeSetting, NextRotation(now, interval)}});
    } catch (const std::exception& e) {
        // Without the new due moment every tick would rotate again.
        WriteErrLog(QStringLiteral("tWppChangeTimer: ") + errorText(e));
        // The picture is not changed either, so the next due tick tries the whole step again.
        return Step::NotDue;
    }
    // The index is in range because chooseIndex returns 0..n-1 for a non-empty list.
    const QString path = m_library.path(entries.at(index));
    try {
        setWallpaper(path);
    } catch (const std::exception& e) {
        WriteErrLog(QStringLiteral("tWppChangeTimer: ") + errorText(e));
    }
    // Hidden blocks stay hidden: the new picture is shown plain, and showing
    // the blocks again composes onto it.
    if (m_wallpaper.blocksShown()) {
        if (m_hooks.startComposition)
            m_hooks.startComposition();
        else
            m_wallpaper.compose();
    }
    return Step::Rotated;
}

void WallpaperRotation::AddIntervalChanges(int index, const QDateTime& now,
                                           PlannerSettings::Changes& changes)
{
    const RotationInterval interval = RotationIntervalOf(index);
    // The due moment is counted from now, so changing the interval restarts the wait.
    changes.emplace_back(PlannerSettings::WppDateToChangeSetting, NextRotation(now, interval));
    changes.emplace_back(PlannerSettings::WppToChangeSetting, int(interval));
}

void WallpaperRotation::ApplyInterval()
{
    if (RotationIntervalOf(m_settings.WppToChange()) == RotationInterval::Never) {
        m_timer.stop();
        m_retry.stop();
    } else {
        m_timer.start();
    }
}

} // namespace dw
