#pragma once

#include "editors/OfflineNotice.h"
#include "editors/PageHost.h"
#include "shell/MainWindowView.h"
#include "shell/PlannerSession.h"

#include <QDate>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

namespace dw {

class DesktopEditing;
class PlanStore;
class PlannerSettings;

// The planner's main window. It runs start-up: the session (PlannerSession)
// creates the files, the settings and the plan store, the view
// (MainWindowView) the controls, the window the pages, then the session
// starts the periodic work. The window's commands show what the session
// does; the exit command and the takeover end both. Closing the window never
// ends the program: it goes to the notification area (or, where the desktop
// has none, to the taskbar).
class MainWindow : public QWidget, public PageHost
{
    Q_OBJECT

public:
    // What start-up reaches outside the window (see PlannerServices).
    using Services = PlannerServices;

    // Runs the start-up sequence (FormCreate). Throws DwError when a step
    // without which the planner cannot run fails; the caller shows the message.
    explicit MainWindow(QWidget* parent = nullptr);
    explicit MainWindow(Services services, QWidget* parent = nullptr);
    ~MainWindow() override;

    static constexpr const char* kVersion = DESKWEEK_VERSION;

    // Whether start-up lets the window be shown (not a hidden start).
    bool showOnStart() const { return m_session->showOnStart(); }
    // Shows the window as start-up decided. A hidden start on a desktop
    // without a notification area starts minimised, so the planner stays
    // reachable.
    void ShowAtStart();
    bool firstRun() const { return m_session->firstRun(); }
    PlannerSettings& settings() const { return m_session->settings(); }
    PlanStore& store() const { return m_session->store(); }
    // The sync client; a disconnected one until start-up has made it.
    SyncPort& syncClient() const { return m_session->syncClient(); }
    const QString& headerCaption() const { return m_headerCaption; }
    // What start-up has to tell the user (a data file that had to be set aside).
    const QString& startupNotice() const { return m_session->startupNotice(); }
    // The planner without its window: files, store, sync client, timers.
    PlannerSession& session() const { return *m_session; }
    // The controls and the pages.
    const MainWindowView& view() const { return *m_view; }
    // The date most recently selected in the calendar.
    const QDate& lastCalendarDate() const { return LastCalendarDate; }

    // The options page (a later part of the planner) and the loader the
    // settings strip runs when the page is chosen.
    void setOptionsFrame(QWidget* frame, std::function<void()> loadSettings);
    // The navigation bar and the editor window over the desktop.
    void setDesktopEditing(DesktopEditing* desktop);

    // PageHost
    QDate calendarDate() const override;
    void setCalendarDate(const QDate& date) override;
    void SetHeadCalendar(const QDate& Date) override;
    void ShowPage(Page page) override;
    void OpenSettings() override;
    void RefreshNotePreview() override;
    void ShowBar() override;
    // A message that needs no answer, in the tray while the window is away
    // (the header's sync state says the rest).
    void TellQuietly(const QString& message);
    // Tells once, through TellQuietly, that edits wait for the sync server.
    OfflineNotice& offlineNotice() { return m_offline; }

public slots:
    void GoAllTimers();
    // Suspend: the periodic work pauses until GoAllTimers on resume.
    void StopAllTimers();
    // The exit command: stop the timers, store a pending edit of the day, let
    // a running composition end, put the user's own wallpaper back and end
    // the application.
    void ExitPlanner();
    // A newer instance takes over: like the exit command (timers stopped,
    // pending typing stored, a running composition waited for) but the
    // desktop keeps the week, which the newcomer draws next.
    void EndOnTakeover();

    // The hotkeys' commands.
    void ShowDeskWeek();
    void ShowNote();
    void ShowTemplate();
    // "История": the versions of the shown day, or of the note or the
    // template while its page is shown (HistoryDialog).
    void ShowHistory();
    // The member the history command is about now.
    QString historyMember() const;
    // Hides or shows the day blocks on the desktop (the setting ShowBloks).
    void ShowBlocks();
    void ShowEditor();
    // The command of a hotkey or of a command-line action word.
    void RunAction(dw::platform::HotkeyAction action);

    // The tray menu and the header.
    void ShowFromTray();
    void OpenProjectSite();
    // "Экспорт": asks for a file name ("deskWeek-<date>.html" in the home
    // folder offered) and writes the plan there as a page and as JSON.
    void ExportPlan();
    // Writes the export for the name chosen (PlanExport); a failure reaches
    // the user as a message and the error log. True when both were written.
    bool ExportPlanTo(const QString& chosen);
    void imgCloseClick();
    void imgCollapseClick();

    // The sync upkeep tick: the session's part, then the pages' first loads.
    void tPostDataTimer();

    // The calendar's selection changed: show that day.
    void CalendarChange();
    // Makes the day editor the visible page.
    void ShowDayPage();
    // The search in the left column.
    void SearchInvokeSearch();
    void lbSearchClick();
    void btCloseSearchClick();

    // The two halves of converting a store of an older release (at start-up,
    // and at each tick while the sync client is connected).
    void StartStoreConversion();
    void FinishStoreConversion();

signals:
    // Puts the user's own picture back as the wallpaper (exit command, and
    // hiding the blocks); the wallpaper code does it.
    void restoreUserWallpaper(const QString& path);
    // The user typed into the search box (the search engine answers).
    void searchRequested(const QString& text);

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void tRestartTimer();
    void tFixHaltTimer();

private:
    void FormCreate();
    void CheckFiles();
    // Builds the view and connects its controls to the window's commands.
    void BuildWindow();
    void GetFrames();
    void AddToStartUp();
    void CheckUpdate();
    // The session's reports reach the header, the tray and the note preview.
    void ConnectSession();
    // Shows the texts the store conversion replaced (the note, the shown day).
    void ShowReplacedTexts(const QStringList& replaced);
    void BringToFront();
    // An edit the sync server refused for its size: kept here, told once.
    void ShowRefusedEdit(const QString& member);
    void HideToTray();
    bool trayAvailable() const;
    // The common first steps of every way out; false when one already ran.
    bool BeginEnding();

    Services m_services;
    bool m_placed = false;
    QString m_headerCaption;
    // The date most recently selected in the calendar.
    QDate LastCalendarDate;

    std::unique_ptr<PlannerSession> m_session;
    std::unique_ptr<MainWindowView> m_view;
    DesktopEditing* m_desktop = nullptr;
    OfflineNotice m_offline;
};

} // namespace dw
