#pragma once

#include "platform/DesktopWallpaper.h"
#include "wallpaper/CompositionControl.h"
#include "wallpaper/CompositionInput.h"
#include "wallpaper/WallpaperAccess.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <memory>

class QScreen;

namespace dw {

class DrawingThread;
class PlanStore;
class PlannerSettings;

// The desktop wallpaper as the planner uses it, in one place: the desktop's
// backend, the drawing settings, the drawing thread with the state of its
// composition (idle or running), and what changes the week on the desktop.
//
// While active (start()) the displayed week is recomposed when something it
// shows changes: a text of the store that the displayed week shows, a
// drawing setting, the displayed week (the offset, the date at midnight),
// the screen, or the desktop's picture (the backend's notification, or a
// slow look at its setting where it has none). Changes coalesce: at most one
// composition starts per kCoalesceMs, and a change during a composition
// queues exactly one more. Nothing runs, wakes or writes while nothing
// changes. GUI thread only, except where said.
class WallpaperService : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kCoalesceMs{1000};
    // How often the setting of a desktop without change notification is read.
    static constexpr std::chrono::milliseconds kPicturePollMs{60000};
    // How long a way out of the program waits for a composition it abandoned.
    static constexpr std::chrono::milliseconds kExitWait{3000};

    // Calls to `desktop` are serialised: the GUI thread and the drawing
    // thread both use it.
    WallpaperService(std::shared_ptr<platform::DesktopWallpaper> desktop, QString dataFolder,
                     QObject* parent = nullptr);
    // Stops the drawing thread (10 s at most); one that does not stop is left
    // running, logged.
    ~WallpaperService() override;

    // ---- what is drawn --------------------------------------------------------
    // The store whose displayed week is drawn; it must outlive the service.
    void drawFrom(const PlanStore& store);
    const DrawingSettings& drawing() const { return m_drawing; }
    // A change recomposes; blocks turned off start nothing.
    void setDrawing(const DrawingSettings& drawing);
    void loadDrawing(const PlannerSettings& settings);
    bool blocksShown() const { return m_drawing.showBlocks; }
    void setBlocksShown(bool shown);

    // ---- triggers ------------------------------------------------------------
    // Follows the changes from now on and composes once (start-up, resume).
    void start();
    // Follows nothing and starts nothing (suspend, the way out).
    void stop();
    bool active() const { return m_active; }
    // A change the desktop should show: composes, coalesced, while active and
    // the blocks are shown.
    void requestComposition();

    // ---- compositions ----------------------------------------------------------
    // Starts a composition of the displayed week now when the blocks are
    // shown and none runs. False when nothing was started.
    bool compose();
    // The same for a wallpaper rotation step, which composes onto its new
    // picture even when the blocks are hidden; only a running one holds it.
    bool composeEvenIfHidden();
    bool idle() const { return !m_running; }
    // Compositions started since the service was made.
    int compositionsStarted() const { return m_started; }
    // Processes events until the running composition has ended, for at most
    // `bound`. True when none runs any more.
    bool waitForComposition(std::chrono::milliseconds bound = kExitWait);
    // What every way out of the program does first: the composition under
    // way is abandoned (no picture of it reaches the desktop from now on) and
    // waited for at most `bound`. True when none runs any more.
    bool abandonComposition(std::chrono::milliseconds bound = kExitWait);
    // Ends the drawing thread after abandoning what it does, waiting at most
    // `bound`. False when it still runs: the process must then end without
    // destroying what a composition uses (Qt's fonts and painters).
    bool stopThread(std::chrono::milliseconds bound);
    // Whether the drawing thread has been started.
    bool threadStarted() const { return m_thread != nullptr; }
    // Runs on the drawing thread at every stopping point of the compositions
    // queued from now on; empty for none. For tests that hold a composition.
    void setStageHook(CompositionControl::StageHook hook) { m_stageHook = std::move(hook); }

    // ---- the desktop's wallpaper -------------------------------------------------
    // Copies the desktop's own copy of its picture into the library
    // (WallpaperAccess::BackUpWpp).
    QString BackUpWpp() const;
    // The picture the desktop shows (WallpaperAccess::GetCurrentWallpaper).
    QString GetCurrentWallpaper() const;
    // Makes any picture the wallpaper, plain (the library's Apply, the
    // rotation); throws DwError when the desktop did not take it.
    void SetWallpaperPicture(const QString& path) const;
    // Gives the user their own wallpaper back (exit, hidden blocks): the
    // setting saved before the first composition while its picture exists,
    // else "WppOld.bmp". False when nothing was put back; a failure is logged
    // with "RestoreUserWallpaper: ".
    bool RestoreUserWallpaper() const;
    WallpaperAccess access() const;
    const QString& dataFolder() const { return m_dataFolder; }
    // Whether the backend tells of changes of its picture (else it is polled).
    bool pictureNotified() const { return m_pictureNotified; }
    // How often the setting of such a desktop is read; kPicturePollMs unless
    // a test wants it sooner.
    void setPicturePollInterval(std::chrono::milliseconds interval)
    {
        m_picturePoll.setInterval(interval);
    }

signals:
    void compositionStarted();
    void compositionEnded();

private:
    bool start(bool forShownBlocks);
    void startWanted();
    void compositionEnd(bool forShownBlocks);
    void storeMemberChanged(const QString& member);
    void watchScreen(QScreen* screen);
    void armMidnight();
    // Reads the desktop's picture on the drawing thread and recomposes when
    // it is not a composed one.
    void checkPicture();
    DrawingThread& thread();

    std::shared_ptr<platform::DesktopWallpaper> m_desktop;
    QString m_dataFolder;
    const PlanStore* m_store = nullptr; // outlives the service
    DrawingSettings m_drawing;
    CompositionControl::StageHook m_stageHook;
    DrawingThread* m_thread = nullptr;
    bool m_active = false;
    bool m_running = false;
    bool m_wanted = false; // a change came that no composition has shown yet
    bool m_checkingPicture = false;
    bool m_pictureNotified = false;
    int m_started = 0;
    QElapsedTimer m_lastStart;
    QTimer m_coalesce;
    QTimer m_midnight;
    QTimer m_picturePoll;
};

} // namespace dw
