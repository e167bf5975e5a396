#pragma once

#include "editors/SurfaceQuestion.h"
#include "platform/GlobalHotkeys.h"
#include "sync/SyncClientHolder.h"
#include "sync/SyncState.h"

#include <QDate>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <memory>

namespace dw {

class RestartGate;
class StoreMigration;
class KeptVersions;
class PlanStore;
class PlanSearch;
class PlannerSettings;
class DayEditorPage;
class WallpaperRotation;
class WallpaperService;
struct SearchResult;

namespace platform {
class DesktopWallpaper;
class PowerEvents;
} // namespace platform

// What start-up reaches outside the planner. Empty members take the real
// behaviour; tests replace them.
struct PlannerServices
{
    // Shows the first-run dialog modally (FirstStartDialog).
    std::function<void(PlannerSettings&)> firstRunDialog;
    // Copies the user's current wallpaper into the library (BackUpWpp).
    std::function<void()> backUpWallpaper;
    // Creates the sync client; by default one that is never connected.
    std::function<std::unique_ptr<SyncPort>(PlanStore&, PlannerSettings&)> createSyncClient;
    // Answers the editors' questions; by default the planner's
    // confirmation dialog and the standard message box.
    ConfirmHook confirm;
    // Whether the desktop has a notification area.
    std::function<bool()> trayAvailable;
    // Whether the planner was asked to end while start-up ran (in the
    // first-run dialog): start-up then stops short.
    std::function<bool()> endRequested;
    // The global hotkeys of this session; CreateGlobalHotkeys when empty.
    std::function<std::unique_ptr<platform::GlobalHotkeys>()> createHotkeys;
    // The suspend and resume events; CreatePowerEvents when empty.
    std::function<std::unique_ptr<platform::PowerEvents>()> createPowerEvents;
    // The desktop's wallpaper backend; CreateDesktopWallpaper when empty.
    std::function<std::shared_ptr<platform::DesktopWallpaper>()> createDesktopWallpaper;
};

// The running planner without its window: the data files, the settings, the
// plan store, the search, the conversion of older stores, the sync client,
// the wallpaper service, suspend and resume, and the timers of the periodic
// work with their handlers. The main window runs start-up in
// the order below and shows what the session reports.
class PlannerSession : public QObject
{
    Q_OBJECT

public:
    explicit PlannerSession(PlannerServices services, QObject* parent = nullptr);
    ~PlannerSession() override;

    // ---- start-up, in this order -------------------------------------------
    // Creates the data folder, the picture library and the default files.
    // Throws DwError when the library cannot be created.
    void CheckFiles();
    // Reads the settings and the plan store; the search works on the store,
    // the wallpaper service draws it.
    void OpenData();
    // The day editor, whose pending typing the exit stores (the page exists
    // after OpenData).
    void AttachDayEditor(DayEditorPage& day);
    // On a first start: the first-run dialog, then the wallpaper backup.
    // False when the planner was asked to end meanwhile: start-up stops.
    bool RunFirstStart();
    // The autostart entry, the timers, the update check, the first half of
    // the store conversion, the sync client, the search's warm-up, the watch
    // on suspend and resume, and the global hotkeys when switched on.
    void StartWork();

    // The page goes before the session: the exit no longer reaches it.
    void ReleaseDayEditor();

    // Start-up's steps that a setting asks for: the autostart entry
    // (StartWithOS) and the update check (CheckUpdate).
    void AddToStartUp();
    void CheckUpdate();
    // Removes the autostart entry this planner wrote (another program's
    // entry stays).
    void RemoveFromStartUp();
    // Writes the autostart entry (`on`) or removes the planner's own; what
    // failed, logged, or empty.
    QString FollowAutostartSetting(bool on);

    bool firstRun() const { return FirstRun; }
    // Whether start-up lets the window be shown (not a hidden start).
    bool showOnStart() const { return m_showOnStart; }
    // What start-up has to tell the user (a data file that had to be set aside).
    const QString& startupNotice() const { return m_startupNotice; }
    PlannerSettings& settings() const { return *m_settings; }
    PlanStore& store() const { return *m_store; }
    // The user's texts kept at conflicts (History.json); made by OpenData.
    KeptVersions& keptVersions() const { return *m_kept; }
    // Where the pages find the sync client, which start-up plugs in after them.
    const SyncClientHolder& syncClients() const { return m_sync; }
    // The sync client; a disconnected one until start-up has made it.
    SyncPort& syncClient() const { return m_sync.client(); }
    // Null before OpenData.
    PlanSearch* search() const { return m_search.get(); }
    // The desktop's wallpaper and the week composed onto it; made by OpenData.
    WallpaperService& wallpaper() const { return *m_wallpaper; }
    bool exiting() const { return m_exiting; }

    // ---- periodic work -----------------------------------------------------
    QTimer tPostData;  // sync upkeep and the pages' first loads, every second
    QTimer tWppChange; // wallpaper rotation
    QTimer tRestart;   // periodic restart
    QTimer tFixHalt;   // the restart's safety net

    // The sync client's tick: the conversion's second half while connected,
    // a new connection attempt while not. Returns the members the conversion
    // replaced.
    QStringList PostDataTick();
    // The second half of the store conversion; the members it replaced.
    QStringList FinishStoreConversion();
    // Runs a search for `text` (the sync client completes days it lacks).
    const QList<SearchResult>& RunSearch(const QString& text);
    // Hides or shows the day blocks (the setting ShowBloks); hidden blocks
    // put the user's own picture back at once.
    void ToggleBlocks();

    // The common first steps of every way out: timers and recomposition
    // stopped for good, pending typing of the day stored, a running
    // composition abandoned and waited for.
    // False when one already ran.
    bool BeginEnding();
    // The exit command's last step: the user's own picture back, when saved.
    void RestoreSavedWallpaper();

    // ---- global hotkeys and wallpaper rotation ------------------------------
    // Null before StartWork.
    platform::GlobalHotkeys* hotkeys() const { return m_hotkeys.get(); }
    // Takes the five hotkeys stored in the settings; the combinations that
    // could not be taken are kept for hotkeyProblems() and returned. A
    // combination another program holds is tried again every
    // kHotkeyRetryMs for kHotkeyRetryForMs (an older planner ending in a
    // takeover frees its keys a moment later); what still fails then is
    // logged. hotkeyProblemsChanged tells each outcome.
    QStringList RegisterHotKeys();
    static constexpr int kHotkeyRetryMs = 250;
    static constexpr int kHotkeyRetryForMs = 10000;
    void UnregisterHotKeys();
    const QStringList& hotkeyProblems() const { return m_hotkeyProblems; }
    // The rotation that tWppChange drives (the options page makes it); null
    // for none.
    void setRotation(WallpaperRotation* rotation) { m_rotation = rotation; }

public slots:
    // The timers, and the wallpaper service following changes.
    void GoAllTimers();
    void StopAllTimers();
    void tRestartTimer();
    void tFixHaltTimer();
    void StartStoreConversion();
    // One rotation step when due.
    void tWppChangeTimer();

signals:
    // Puts the user's own picture back as the wallpaper.
    void restoreUserWallpaper(const QString& path);
    // The stored note changed through the sync client.
    void notePreviewChanged();
    // The sync connection's state (also once when the client is created).
    void syncStateChanged(SyncState state, const QDateTime& offlineSince);
    // An edit the sync server refused for its size: kept here.
    void editRefused(const QString& member);
    // Another device's text replaced the user's, which was kept as a version.
    void conflictKept(const QString& member, const QString& message);
    // A global hotkey was pressed.
    void hotkeyPressed(dw::platform::HotkeyAction action);
    // The combinations that could not be taken (empty: all were).
    void hotkeyProblemsChanged(const QStringList& problems);

private:
    void CreateSyncClient();
    void watchPowerEvents();
    // Logs a restart that could not be handed over, once per run.
    void RestartNotPossible(const QString& why);
    QStringList TryRegisterHotKeys();

    PlannerServices m_services;
    bool FirstRun = false;
    bool m_showOnStart = true;
    bool m_exiting = false;
    bool m_restartFailureLogged = false;
    RestartGate* m_restartGate = nullptr; // holds the restart while the planner is in use
    QString m_startupNotice;
    QString m_dataFolder;
    QString m_oldWallpaperBmp;
    DayEditorPage* m_day = nullptr;

    std::unique_ptr<PlannerSettings> m_settings;
    std::unique_ptr<PlanStore> m_store;
    std::unique_ptr<KeptVersions> m_kept; // the sync client keeps texts in it
    SyncClientHolder m_sync;
    std::unique_ptr<StoreMigration> m_migration;
    std::unique_ptr<PlanSearch> m_search;
    std::unique_ptr<WallpaperService> m_wallpaper; // draws m_store: goes before it
    std::unique_ptr<platform::PowerEvents> m_power;
    std::unique_ptr<platform::GlobalHotkeys> m_hotkeys;
    QStringList m_hotkeyProblems;
    QTimer m_hotkeyRetry;
    QDeadlineTimer m_hotkeyRetryEnd;
    WallpaperRotation* m_rotation = nullptr;
};

} // namespace dw
