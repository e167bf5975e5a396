#pragma once

#include "settings/PlannerSettings.h"
#include "wallpaper/WallpaperLibrary.h"

#include <QObject>
#include <QStringList>
#include <QTimer>
#include <functional>

namespace dw {

class WallpaperService;

// The wallpaper rotation: at each tick of the main window's rotation timer
// (tWppChange, one minute) it makes the next picture of the library the
// wallpaper once the due moment (WppDateToChange) has come, in the list's
// order or at random, and composes the week onto it while the blocks are
// shown (hidden blocks leave the new picture plain). Its only state is in the
// settings; the picture and the composition go through `wallpaper`. It also makes the picture the
// user applies from the library the wallpaper, with the same hold-back while a composition runs.
// GUI thread only; the time comes from Clock.
class WallpaperRotation : public QObject
{
    Q_OBJECT

public:
    struct Hooks
    {
        // The library's entries as the options page lists them.
        std::function<QStringList()> list;
        // Whether the next picture is chosen at random (the options page's
        // check box, which counts from the moment it is changed).
        std::function<bool()> randomOrder;
        // A number from 0 to n - 1; QRandomGenerator when empty.
        std::function<int(int n)> randomIndex;
        // Makes a picture the wallpaper; the service's SetWallpaperPicture
        // when empty.
        std::function<void(const QString& path)> setWallpaper;
        // Whether a composition is under way; the service's when empty.
        std::function<bool()> compositionRunning;
        // Starts a composition onto the new picture; called only while the
        // blocks are shown. The service's compose() when empty.
        std::function<void()> startComposition;
    };

    enum class Step
    {
        TimerOff,     // the interval is "Никогда": the timer was switched off
        NotDue,       // the due moment has not come
        EmptyLibrary, // nothing to choose; tried again at the next tick
        Waiting,      // a composition is under way; the step follows its end
        Rotated,      // a picture was chosen and the due moment moved on
    };

    // While a composition runs, the step is retried this often.
    static constexpr int WaitRetryMs = 200;

    WallpaperRotation(PlannerSettings& settings, QTimer& timer, const WallpaperLibrary& library,
                      WallpaperService& wallpaper, Hooks hooks = {}, QObject* parent = nullptr);

    // One tick of the rotation timer.
    Step tWppChangeTimer();

    // What OK in the options stores for the interval chosen there (`index`
    // into RotationIntervalCaptions()): the interval restarts at `now`.
    static void AddIntervalChanges(int index, const QDateTime& now,
                                   PlannerSettings::Changes& changes);
    // Switches the timer on or off for the stored interval (after OK).
    void ApplyInterval();

    bool waiting() const { return m_retry.isActive(); }

    // "Применить": makes `path` the wallpaper, plain, as soon as no
    // composition runs (one under way would put a picture composed on the old
    // background over it). The next redraw lays the blocks over it when they
    // are shown. A later call replaces one still waiting. A failure is logged.
    void ApplyPicture(const QString& path);
    bool applyWaiting() const { return m_applyRetry.isActive(); }

private:
    int chooseIndex(int n) const;
    bool compositionRunning() const;
    // Through the hook or the service; throws DwError.
    void setWallpaper(const QString& path) const;
    void applyPendingPicture();

    PlannerSettings& m_settings;
    QTimer& m_timer;
    WallpaperLibrary m_library;
    WallpaperService& m_wallpaper;
    Hooks m_hooks;
    QTimer m_retry;
    QTimer m_applyRetry;
    QString m_pendingApply;
};

} // namespace dw
