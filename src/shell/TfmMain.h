#pragma once

#include "editors/PageHost.h"
#include "editors/SurfaceQuestion.h"
#include "sync/SyncPort.h"

#include <QDate>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

class QAction;
class QCalendarWidget;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QSystemTrayIcon;
class QTextEdit;

namespace dw {

class StoreMigration;
class SyncStatusLabel;
class TSearch;
class TDWSocket;

class DayChangeDetector;
class DesktopEditing;
class RestartGate;
class PictureButton;
class TDeskWeek;
class TSettings;
class TfmConfirm;
class TfrDevelopers;
class TfrMain;
class TfrNote;
class TfrSettings;
class TfrTemplate;

namespace platform {
class PowerEvents;
} // namespace platform

// The planner's main window and the owner of its life cycle: start-up creates
// the files, the settings, the pages and the plan store in order, the window's
// timers run the periodic work, and the exit command stops them and ends the
// program. Closing the window never ends the program: it goes to the
// notification area (or, where the desktop has none, to the taskbar).
class TfmMain : public QWidget, public PageHost
{
    Q_OBJECT

public:
    // What start-up reaches outside the window. Empty members take the real
    // behaviour; tests replace them.
    struct Services
    {
        // Shows the first-run dialog modally (TfmFirstLunch).
        std::function<void(TSettings&)> firstRunDialog;
        // Copies the user's current wallpaper into the library (BackUpWpp).
        std::function<void()> backUpWallpaper;
        // Creates the sync client; by default one that is never connected.
        std::function<std::unique_ptr<SyncPort>(TDeskWeek&, TSettings&)> createSyncClient;
        // Answers the editors' questions; by default the planner's
        // confirmation dialog and the standard message box.
        ConfirmHook confirm;
        // Whether the desktop has a notification area.
        std::function<bool()> trayAvailable;
        // Whether the planner was asked to end while start-up ran (in the
        // first-run dialog): start-up then stops short.
        std::function<bool()> endRequested;
    };

    // Runs the start-up sequence (FormCreate). Throws DwError when a step
    // without which the planner cannot run fails; the caller shows the message.
    explicit TfmMain(QWidget* parent = nullptr);
    explicit TfmMain(Services services, QWidget* parent = nullptr);
    ~TfmMain() override;

    static constexpr const char* kVersion = DESKWEEK_VERSION;

    // Whether start-up lets the window be shown (not a hidden start).
    bool showOnStart() const { return m_showOnStart; }
    // Shows the window as start-up decided. A hidden start on a desktop
    // without a notification area starts minimised, so the planner stays
    // reachable.
    void ShowAtStart();
    bool firstRun() const { return FirstRun; }
    TSettings& settings() const { return *FSettings; }
    TDeskWeek& store() const { return *FDeskWeek; }
    // The sync client as the pages use it (it may be replaced at any time).
    SyncClientSlot& syncClient() { return m_sync; }
    const QString& headerCaption() const { return m_headerCaption; }
    // What start-up has to tell the user (a data file that had to be set aside).
    const QString& startupNotice() const { return m_startupNotice; }

    // The options page (a later part of the planner) and the loader the
    // settings strip runs when the page is chosen.
    void setOptionsFrame(QWidget* frame, std::function<void()> loadSettings);
    // The navigation bar and the editor window over the desktop.
    void setDesktopEditing(DesktopEditing* desktop);

    QTimer tPostData;
    QTimer tWppChange;
    QTimer tCheckData;
    QTimer tRestart;
    QTimer tFixHalt;

    // PageHost
    QDate calendarDate() const override;
    void setCalendarDate(const QDate& date) override;
    void SetHeadCalendar(const QDate& Date) override;
    void ShowPage(Page page) override;
    void OpenSettings() override;
    void RefreshNotePreview() override;
    void ShowBar() override;

    // The controls, by their names in the layout.
    QLabel* pHead = nullptr;
    PictureButton* imgCollapse = nullptr;
    PictureButton* imgClose = nullptr;
    SyncStatusLabel* lbSync = nullptr; // the sync connection's state, in the header
    QWidget* pLeft = nullptr;
    QLineEdit* Search = nullptr;
    QAction* btSearch = nullptr; // the search button inside the box
    QLabel* lbTitle = nullptr;
    PictureButton* btCloseSearch = nullptr;
    QTextEdit* mNote = nullptr;
    QListWidget* lbSearch = nullptr;
    QWidget* pCalendar = nullptr;
    QLabel* Label2 = nullptr;
    QCalendarWidget* Calendar = nullptr;
    QWidget* pFrames = nullptr;
    QLineEdit* edFokus = nullptr;
    QTextEdit* SearchRE = nullptr;
    QSystemTrayIcon* TrayIcon = nullptr;
    QMenu* TrayPopup = nullptr;
    QAction* N1 = nullptr;
    QAction* N2 = nullptr;
    QAction* CloceMenu = nullptr;

    // The pages of pFrames and the confirmation dialog.
    TfrMain* frMain = nullptr;
    TfrNote* frNote = nullptr;
    TfrSettings* frSettings = nullptr;
    TfrTemplate* frTemplate = nullptr;
    QWidget* frOptions = nullptr;
    TfrDevelopers* frDevelopers = nullptr;
    TfmConfirm* fmConfirm = nullptr;

    // The date most recently selected in the calendar.
    QDate LastCalendarDate;

public slots:
    void GoAllTimers();
    // Suspend: the periodic work pauses until GoAllTimers on resume.
    void StopAllTimers();
    // The exit command: stop the timers, store a pending edit of the day, let
    // a running composition end, put the user's own wallpaper back and end
    // the application.
    void CloceMenuClick();
    // A newer instance takes over: like the exit command (timers stopped,
    // pending typing stored, a running composition waited for) but the
    // desktop keeps the week, which the newcomer draws next.
    void EndOnTakeover();
    // The end of a composition (the drawing thread's notification).
    void DrawTerm();
    // The redraw tick: starts a composition when none runs and the blocks are shown.
    void tCheckDataTimer();

    // The hotkeys' commands.
    void ShowDeskWeek();
    void ShowNote();
    void ShowTemplate();
    // Hides or shows the day blocks on the desktop (the setting ShowBloks).
    void ShowBlocks();
    void ShowEditor();

    // The tray menu and the header.
    void N1Click();
    void N2Click();
    void imgCloseClick();
    void imgCollapseClick();

    // The change-detection tick.
    void tPostDataTimer();

    // The calendar's selection changed: show that day.
    void CalendarChange();
    // Makes the day editor the visible page.
    void mayByShowDay();
    // The search in the left column.
    void SearchInvokeSearch();
    void lbSearchClick();
    void btCloseSearchClick();

    // The two halves of converting a store of an older release (at start-up,
    // and at each tick while the sync client is connected).
    void mayBy_StartRebuildDB_ToHTML();
    void mayBy_EndRebuildDB_ToHTML();

signals:
    // Puts the user's own picture back as the wallpaper (exit command, and
    // hiding the blocks); the wallpaper code does it.
    void restoreUserWallpaper(const QString& path);
    // The user typed into the search box (the search engine answers).
    void searchRequested(const QString& text);

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void tRestartTimer();
    void tFixHaltTimer();

private:
    void FormCreate();
    void CheckFiles();
    void GetFrames();
    void BuildWindow();
    void BuildLeftColumn();
    void BuildTray();
    void AddToStartUp();
    void CheckUpdate();
    void CreateSyncClient();
    void watchPowerEvents();
    void BringToFront();
    // An edit the sync server refused for its size: kept here, told once.
    void ShowRefusedEdit(const QString& member);
    void HideToTray();
    bool trayAvailable() const;
    // The common first steps of every way out; false when one already ran.
    bool BeginEnding();
    // Logs a restart that could not be handed over, once per run.
    void RestartNotPossible(const QString& why);

    Services m_services;
    bool FirstRun = false;
    bool m_showOnStart = true;
    bool m_exiting = false;
    bool m_restartFailureLogged = false;
    bool m_placed = false;
    QString m_headerCaption;
    QString m_startupNotice;
    QString m_dataFolder;
    QString m_modifiedBmp;
    QString m_wallpaperBmp;
    QString m_oldWallpaperBmp;

    std::unique_ptr<TSettings> FSettings;
    std::unique_ptr<TDeskWeek> FDeskWeek;
    SyncClientSlot m_sync;
    std::unique_ptr<StoreMigration> m_migration;
    std::unique_ptr<TSearch> m_search;
    std::unique_ptr<DayChangeDetector> m_detector;
    RestartGate* m_restartGate = nullptr;
    std::unique_ptr<platform::PowerEvents> m_power;
    DesktopEditing* m_desktop = nullptr;
};

} // namespace dw
