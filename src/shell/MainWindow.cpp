/*
 * Runs the planner's frameless main window on top of a PlannerSession, which holds the data, sync
 * and timers, and a MainWindowView, which holds the widgets. Construction goes through FormCreate:
 * files are checked and the store opened before the pages are built. The day editor is then
 * attached, session signals connected and today selected, and work starts only if the first-run
 * step was not cut short. Hotkey actions, tray commands and buttons all lead to the Show methods
 * and ShowPage. Closing only hides the window; the planner ends through EndOnTakeover or
 * ExitPlanner, each of which passes BeginEnding once.
 */
#include "shell/MainWindow.h"

#include "common/Clock.h"
#include "common/DayKey.h"
#include "desktop/DesktopEditing.h"
#include "editors/AboutPage.h"
#include "editors/Buttons.h"
#include "editors/CommandGuard.h"
#include "editors/ConfirmationDialog.h"
#include "editors/DayEditorPage.h"
#include "editors/NotePage.h"
#include "editors/SettingsStrip.h"
#include "editors/TemplatePage.h"
#include "logging/ErrLog.h"
#include "shell/HistoryDialog.h"
#include "shell/SyncStatusLabel.h"
#include "store/PlanExport.h"
#include "store/PlanStore.h"
#include "sync/PlanSearch.h"
#include "text/HtmlToText.h"
#include "wallpaper/WeekHelpers.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTextEdit>
#include <QUrl>
#include <QWindow>
#include <cstdlib>

namespace dw {

// With empty Services, each hook left unset falls back to the window's own behaviour, as in
// trayAvailable and BuildWindow.
MainWindow::MainWindow(QWidget* parent) : MainWindow(Services{}, parent) {}

// The frameless flag leaves the window without a system title bar; the header label is used to
// drag it instead, through eventFilter.
MainWindow::MainWindow(Services services, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), m_services(std::move(services)),
      m_session(std::make_unique<PlannerSession>(m_services))
{
    setObjectName(QStringLiteral("TfmMain"));
    setWindowTitle(QStringLiteral("deskWeek"));
    FormCreate();
}

MainWindow::~MainWindow()
{
    // The pages refer to the store; they go first.
    m_session->ReleaseDayEditor();
    // m_view is checked because it does not exist until BuildWindow has run.
    if (m_view)
        m_view->DeletePageArea();
}

void MainWindow::FormCreate()
{
    CheckFiles();
    // The pages show the store's texts, so the store exists before them.
    m_session->OpenData();
    BuildWindow();
    GetFrames();
    // The day editor can be attached only after GetFrames has created it.
    m_session->AttachDayEditor(*m_view->dayPage());
    ConnectSession();

    // Selecting today loads it into the day editor.
    m_view->calendar()->setSelectedDate(Clock::today());
    // Called directly as well, so the day editor is loaded even if setting the date raised no
    // selection change.
    CalendarChange();

    // On an early end StartWork never runs and the header gets no caption; start-up stops here.
    if (!m_session->RunFirstStart())
        return; // asked to end while the first-run dialog was open
    m_session->StartWork();
    // When the window is not shown on start, the tray icon and a one-second message tell the user
    // the planner runs.
    if (!showOnStart() && trayAvailable()) {
        m_view->trayIcon()->show();
        m_view->trayIcon()->showMessage(QStringLiteral("deskWeek"),
                                        QStringLiteral("Приложение работает!"),
                                        QSystemTrayIcon::Information, 1000);
    }
    m_headerCaption = QStringLiteral("    DeskWeek ") + QLatin1String(kVersion);
    m_view->header()->setText(m_headerCaption);
}

void MainWindow::CheckFiles()
{
    m_session->CheckFiles();
}

void MainWindow::BuildWindow()
{
    m_view = std::make_unique<MainWindowView>(*this);
    const MainWindowView& v = *m_view;
    // The header is the title bar; a press on the note preview gives the
    // focus away (eventFilter).
    v.header()->installEventFilter(this);
    v.notePreview()->viewport()->installEventFilter(this);
    connect(v.collapseButton(), &PictureButton::clicked, this, &MainWindow::imgCollapseClick);
    connect(v.closeButton(), &PictureButton::clicked, this, &MainWindow::imgCloseClick);
    connect(v.historyButton(), &PanelButton::clicked, this, &MainWindow::ShowHistory);
    connect(v.exportButton(), &PanelButton::clicked, this, &MainWindow::ExportPlan);

    // Enter in the box or its search button runs the search.
    auto runSearch = [this] {
        emit searchRequested(m_view->searchBox()->text());
        SearchInvokeSearch();
    };
    connect(v.searchBox(), &QLineEdit::returnPressed, this, runSearch);
    connect(v.searchButton(), &QAction::triggered, this, runSearch);
    connect(v.closeSearchButton(), &PictureButton::clicked, this, &MainWindow::btCloseSearchClick);
    connect(v.searchResults(), &QListWidget::itemClicked, this, &MainWindow::lbSearchClick);
    connect(v.calendar(), &QCalendarWidget::selectionChanged, this, &MainWindow::CalendarChange);

    connect(v.showWindowAction(), &QAction::triggered, this, &MainWindow::ShowFromTray);
    connect(v.siteAction(), &QAction::triggered, this, &MainWindow::OpenProjectSite);
    connect(v.exportAction(), &QAction::triggered, this, &MainWindow::ExportPlan);
    connect(v.exitAction(), &QAction::triggered, this, &MainWindow::ExitPlanner);
    connect(v.trayIcon(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                // StatusNotifier hosts send a single click as Trigger ("activate").
                if (reason == QSystemTrayIcon::DoubleClick || reason == QSystemTrayIcon::Trigger)
                    ShowFromTray();
            });

    // A confirm hook supplied by the services is kept. Otherwise confirm-dialog questions go to
    // the in-window dialog and every other kind to a message box. It is set here, before GetFrames
    // hands it to the pages.
    if (!m_services.confirm) {
        m_services.confirm = [this](const SurfaceQuestion& question) {
            if (question.kind == SurfaceQuestion::Kind::ConfirmDialog)
                return m_view->confirmDialog()->Confirm(question.title, question.message);
            return AskWithMessageBox(this, question);
        };
    }
}

void MainWindow::GetFrames()
{
    // All pages share the store, the sync clients and this window, and they live in the view's
    // page area, which the destructor deletes first.
    QWidget* area = m_view->pageArea();
    const SyncClientHolder& sync = m_session->syncClients();
    auto* day = new DayEditorPage(store(), sync, *this, area);
    auto* note = new NotePage(store(), sync, *this, area);
    auto* tmpl = new TemplatePage(store(), sync, *this, area);
    auto* strip = new SettingsStrip(*this, *tmpl, area);
    auto* about = new AboutPage(*this, area);
    day->setNoteFrame(note);
    m_view->PlacePages(day, note, strip, tmpl, about);
    day->setConfirmHook(m_services.confirm);
    note->setConfirmHook(m_services.confirm);
    tmpl->setConfirmHook(m_services.confirm);
    // One word for the three pages when their texts cannot be sent now.
    m_offline.setSay([this](const QString& message) { TellQuietly(message); });
    day->setOfflineNotice(&m_offline);
    note->setOfflineNotice(&m_offline);
    tmpl->setOfflineNotice(&m_offline);
    // The bar opens once the desktop editing is plugged in.
    day->setBarEnabled(false);
}

void MainWindow::ConnectSession()
{
    connect(m_session.get(), &PlannerSession::restoreUserWallpaper, this,
            &MainWindow::restoreUserWallpaper);
    connect(m_session.get(), &PlannerSession::notePreviewChanged, this,
            &MainWindow::RefreshNotePreview);
    connect(m_session.get(), &PlannerSession::syncStateChanged, this,
            [this](SyncState state, const QDateTime& since) {
                m_view->syncStatus()->showState(state, since, Clock::now());
            });
    connect(m_session.get(), &PlannerSession::editRefused, this, &MainWindow::ShowRefusedEdit);
    // A conflict kept the user's text as a version: a quiet word, no box.
    connect(m_session.get(), &PlannerSession::conflictKept, this,
            [this](const QString&, const QString& message) { TellQuietly(message); });
    // The session's post-data timer drives tPostDataTimer, which reloads the visible pages on each
    // tick.
    connect(&m_session->tPostData, &QTimer::timeout, this, &MainWindow::tPostDataTimer);
    connect(m_session.get(), &PlannerSession::hotkeyPressed, this, &MainWindow::RunAction);
}

void MainWindow::setOptionsFrame(QWidget* frame, std::function<void()> loadSettings)
{
    m_view->PlaceOptionsPage(frame);
    // A null frame removes the options page and also clears the loader, so the strip never calls a
    // loader for a page that is gone.
    m_view->settingsStrip()->setOptionsLoader(frame ? std::move(loadSettings)
                                                    : std::function<void()>());
}

void MainWindow::setDesktopEditing(DesktopEditing* desktop)
{
    m_desktop = desktop;
    // The day page's bar command is enabled only while desktop editing is plugged in; passing null
    // disables it again.
    m_view->dayPage()->setBarEnabled(m_desktop != nullptr);
}

void MainWindow::AddToStartUp()
{
    m_session->AddToStartUp();
}

void MainWindow::CheckUpdate()
{
    m_session->CheckUpdate();
}

void MainWindow::ShowRefusedEdit(const QString& member)
{
    m_view->syncStatus()->showRefusedEdit(member);
    // Told once, also when the planner sits in the notification area.
    QSystemTrayIcon* tray = m_view->trayIcon();
    // The tray icon is visible only while the window is hidden to it, so the balloon appears then,
    // and the status label covers the shown window.
    if (tray->isVisible())
        tray->showMessage(QStringLiteral("deskWeek"), m_view->syncStatus()->text(),
                          QSystemTrayIcon::Warning, 10000);
}

// The note page wins over the template page. When neither is shown, including on the options or
// about page, the history is that of the calendar's day.
QString MainWindow::historyMember() const
{
    if (m_view->notePage()->isVisible())
        return QStringLiteral("note");
    if (m_view->templatePage()->isVisible())
        return QStringLiteral("template");
    return DateText(calendarDate());
}

void MainWindow::ShowHistory()
{
    auto* dialog =
        new HistoryDialog(historyMember(), store(), m_session->keptVersions(), syncClient(), this);
    // open() shows the dialog without blocking; it deletes itself on close, so nothing here keeps
    // its pointer.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

void MainWindow::StartStoreConversion()
{
    m_session->StartStoreConversion();
}

void MainWindow::FinishStoreConversion()
{
    ShowReplacedTexts(m_session->FinishStoreConversion());
}

void MainWindow::ShowReplacedTexts(const QStringList& replaced)
{
    // Only the note preview and the shown day are reloaded; other replaced texts are not on screen
    // here.
    if (replaced.contains(QStringLiteral("note")))
        RefreshNotePreview();
    if (replaced.contains(DateText(calendarDate())))
        m_view->dayPage()->SetDate(calendarDate());
}

void MainWindow::SearchInvokeSearch()
{
    PlanSearch* search = m_session->search();
    // Without a search object the box does nothing.
    if (!search)
        return;
    // RunCommand reports the search's errors under this name; the result list replaces the note
    // preview until btCloseSearchClick.
    RunCommand(this, QStringLiteral("SearchInvokeSearch"), [&] {
        const QList<SearchResult>& results = m_session->RunSearch(m_view->searchBox()->text());
        QListWidget* list = m_view->searchResults();
        list->clear();
        for (const SearchResult& result : results)
            list->addItem(result.line);
        list->show();
        m_view->notePreview()->hide();
        m_view->closeSearchButton()->show();
        m_view->columnTitle()->setText(search->caption());
    });
}

void MainWindow::lbSearchClick()
{
    QListWidgetItem* item = m_view->searchResults()->currentItem();
    if (!item)
        return;
    RunCommand(this, QStringLiteral("lbSearchClick"), [&] {
        const QDate date = PlanSearch::DateOfLine(item->text());
        // Clicking the day already selected reloads it directly, since setting the same date again
        // raises no selection change.
        if (date == calendarDate())
            CalendarChange();
        else
            setCalendarDate(date); // the calendar's change shows the day
    });
}

void MainWindow::btCloseSearchClick()
{
    if (PlanSearch* search = m_session->search())
        search->EndSearch();
    m_view->closeSearchButton()->hide();
    m_view->columnTitle()->setText(PlanSearch::kNotesCaption);
    m_view->notePreview()->show();
    m_view->searchResults()->hide();
    m_view->searchBox()->clear();
}

void MainWindow::ShowAtStart()
{
    // Without a tray the window is at least minimised so the taskbar keeps a button; with a tray
    // it stays hidden.
    if (showOnStart())
        show();
    else if (!trayAvailable())
        showMinimized();
}

bool MainWindow::trayAvailable() const
{
    // The services' hook, when set, replaces the system query.
    return m_services.trayAvailable ? m_services.trayAvailable()
                                    : QSystemTrayIcon::isSystemTrayAvailable();
}

void MainWindow::GoAllTimers()
{
    m_session->GoAllTimers();
}

void MainWindow::StopAllTimers()
{
    m_session->StopAllTimers();
}

bool MainWindow::BeginEnding()
{
    // Returns false once ending has begun, so a takeover and an exit command arriving together end
    // the planner once.
    if (m_session->exiting())
        return false;
    // The blocks over the desktop store what was typed since their last tick.
    if (m_desktop && m_desktop->EditorExists())
        m_desktop->FreeEditor();
    return m_session->BeginEnding();
}

void MainWindow::EndOnTakeover()
{
    // A takeover does not restore the saved wallpaper; only ExitPlanner does.
    if (!BeginEnding())
        return;
    m_view->trayIcon()->hide();
    QCoreApplication::exit(0);
}

void MainWindow::ExitPlanner()
{
    if (!BeginEnding())
        return;
    try {
        m_session->RestoreSavedWallpaper();
        m_view->trayIcon()->hide();
        // exit, not quit: quit would first ask every window whether it may close.
        QCoreApplication::exit(0);
    } catch (const std::exception& e) {
        WriteErrLog(QStringLiteral("CloceMenuClick: ") + errorText(e));
        // If restoring the wallpaper fails, the process ends at once with status 1 and runs no
        // destructors or exit handlers.
        std::_Exit(1);
    }
}

void MainWindow::tRestartTimer()
{
    m_session->tRestartTimer();
}

void MainWindow::tFixHaltTimer()
{
    m_session->tFixHaltTimer();
}

void MainWindow::tPostDataTimer()
{
    try {
        // Replaced texts are shown first. The day page then always gets its once-per-tick load,
        // and the note and template pages get theirs only while visible.
        ShowReplacedTexts(m_session->PostDataTick());
        DayEditorPage* day = m_view->dayPage();
        NotePage* note = m_view->notePage();
        TemplatePage* tmpl = m_view->templatePage();
        day->GoOnceLoadCurrentDay();
        if (note->isVisible())
            note->GoOnceLoadNote();
        if (tmpl->isVisible())
            tmpl->GoOnceLoadNote();
    } catch (const std::exception& e) {
        // Every second: a box would bury the user; the log keeps it.
        WriteErrLog(QStringLiteral("tPostDataTimer: ") + errorText(e));
    }
}

// ---- the window ------------------------------------------------------------

void MainWindow::closeEvent(QCloseEvent* event)
{
    // While ending, the close goes through so that the exit can close the window.
    if (m_session->exiting()) {
        event->accept();
        return;
    }
    // Closing never ends the planner.
    event->ignore();
    // A close from the title button or from ShowEditor ends up here and hides the window to the
    // tray.
    HideToTray();
}

void MainWindow::HideToTray()
{
    if (trayAvailable()) {
        m_view->trayIcon()->show();
        hide();
    } else {
        // Without a notification area the taskbar keeps the planner reachable.
        showMinimized();
    }
}

void MainWindow::showEvent(QShowEvent* event)
{
    // Centred on the desktop when first shown.
    if (!m_placed) {
        // Only the first show centres the window; later shows keep the place the user moved it to.
        m_placed = true;
        if (const QScreen* desktop = screen())
            move(desktop->availableGeometry().center() - rect().center());
    }
    QWidget::showEvent(event);
    // The note preview is refreshed on every show, since the note may have changed while the
    // window was hidden.
    RefreshNotePreview();
}

void MainWindow::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // A hidden planner stays reachable from the notification area, whoever
    // hid it. A minimised window keeps its taskbar button instead.
    if (!event->spontaneous() && !m_session->exiting() && trayAvailable())
        m_view->trayIcon()->show();
}

void MainWindow::TellQuietly(const QString& message)
{
    QSystemTrayIcon* tray = m_view->trayIcon();
    // Quiet messages reach the user only through the tray balloon; while the window is shown and
    // the icon hidden they are dropped.
    if (tray->isVisible())
        tray->showMessage(QStringLiteral("deskWeek"), message, QSystemTrayIcon::Information, 5000);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress) {
        if (watched == m_view->header() &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            // The header is the title bar: the window moves with it.
            if (QWindow* window = windowHandle())
                window->startSystemMove();
            // Returning true consumes the press, so the header label itself never sees it.
            return true;
        }
        if (watched == m_view->notePreview()->viewport()) {
            // A click on the read-only note preview moves the focus to the keeper widget instead
            // of the preview.
            m_view->focusKeeper()->setFocus();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void MainWindow::imgCloseClick()
{
    close();
}

void MainWindow::imgCollapseClick()
{
    showMinimized();
}

void MainWindow::ShowFromTray()
{
    m_view->trayIcon()->hide();
    // showNormal first undoes a minimise, since show alone leaves a minimised window minimised.
    if (isMinimized())
        showNormal();
    show();
    raise();
    activateWindow();
    // Bringing the window back from the tray also frees the desktop editor, which stores its text;
    // BringToFront leaves the editor open.
    if (m_desktop && m_desktop->EditorExists())
        m_desktop->FreeEditor();
}

void MainWindow::OpenProjectSite()
{
    if (!QDesktopServices::openUrl(QUrl(QStringLiteral(DESKWEEK_SITE_URL))))
        WriteErrLog(QStringLiteral("N2Click: cannot open " DESKWEEK_SITE_URL));
}

void MainWindow::ExportPlan()
{
    // The offered name comes from today's date and sits in the home folder.
    const QString offered = QDir::home().filePath(PlanExport::DefaultFileName(Clock::now().date()));
    const QString chosen = QFileDialog::getSaveFileName(this, QStringLiteral("Экспорт"), offered,
                                                        QStringLiteral("Страница HTML (*.html)"));
    // A cancelled dialog returns an empty name, and nothing is written.
    if (!chosen.isEmpty())
        ExportPlanTo(chosen);
}

bool MainWindow::ExportPlanTo(const QString& chosen)
{
    return RunCommand(this, QStringLiteral("ExportPlan"), [this, &chosen] {
        const PlanExport::Files files = PlanExport::Write(store(), chosen, Clock::now());
        TellQuietly(QStringLiteral("Экспорт записан: %1 и %2").arg(files.html, files.json));
    });
}

void MainWindow::RefreshNotePreview()
{
    // The preview shows the note as plain text converted from its stored HTML.
    m_view->notePreview()->setPlainText(HtmlToText(store().text(QStringLiteral("note"))));
}

// ---- the calendar and the week header ----------------------------------------

QDate MainWindow::calendarDate() const
{
    return m_view->calendar()->selectedDate();
}

void MainWindow::setCalendarDate(const QDate& date)
{
    m_view->calendar()->setSelectedDate(date);
}

void MainWindow::CalendarChange()
{
    const QDate date = calendarDate();
    // An invalid selection restores the last valid date; that selection change calls back into
    // here with the valid date.
    if (!date.isValid()) {
        setCalendarDate(LastCalendarDate);
        return;
    }
    // Stored before the page change, so a later invalid selection has a date to return to.
    LastCalendarDate = date;
    RunCommand(this, QStringLiteral("CalendarChange"), [&] {
        ShowDayPage();
        m_view->dayPage()->SetDate(date);
    });
}

void MainWindow::SetHeadCalendar(const QDate& Date)
{
    m_view->dayPage()->ShowWeekOf(Date);
}

// ---- pages -------------------------------------------------------------------

void MainWindow::ShowPage(Page page)
{
    // The settings strip belongs to the template, options and about pages only.
    const bool strip = page == Page::Template || page == Page::Options || page == Page::About;
    const MainWindowView& v = *m_view;
    const std::pair<QWidget*, Page> pages[] = {{v.dayPage(), Page::Day},
                                               {v.notePage(), Page::Note},
                                               {v.templatePage(), Page::Template},
                                               {v.optionsPage(), Page::Options},
                                               {v.aboutPage(), Page::About}};
    // All other pages are hidden before the strip and the chosen page are shown; pages not placed,
    // such as a null options page, are skipped.
    for (auto [widget, which] : pages) {
        if (widget && which != page)
            widget->hide();
    }
    v.settingsStrip()->setVisible(strip);
    for (auto [widget, which] : pages) {
        if (widget && which == page)
            widget->show();
    }
}

void MainWindow::OpenSettings()
{
    m_view->settingsStrip()->btTemplClick();
}

void MainWindow::ShowDayPage()
{
    // Nothing is done when the day page is already shown.
    if (m_view->dayPage()->isVisible())
        return;
    ShowPage(Page::Day);
}

void MainWindow::BringToFront()
{
    m_view->trayIcon()->hide();
    if (isMinimized())
        showNormal();
    show();
    raise();
    activateWindow();
}

void MainWindow::ShowDeskWeek()
{
    // With the navigation bar open, the week offset is set back to 0 before the bar closes.
    if (m_desktop && m_desktop->BarVisible()) {
        SetWeekOffset(0);
        m_desktop->CloseBar();
    }
    if (m_desktop && m_desktop->EditorExists())
        m_desktop->FreeEditor();
    BringToFront();
    // Unlike ShowNote and ShowTemplate, this always ends on the day page.
    ShowPage(Page::Day);
}

void MainWindow::ShowNote()
{
    BringToFront();
    RunCommand(this, QStringLiteral("ShowNote"), [this] { m_view->dayPage()->FrameClick(); });
}

void MainWindow::ShowTemplate()
{
    BringToFront();
    RunCommand(this, QStringLiteral("ShowTemplate"),
               [this] { m_view->settingsStrip()->btTemplClick(); });
}

void MainWindow::ShowBlocks()
{
    RunCommand(this, QStringLiteral("ShowBlocks"), [this] { m_session->ToggleBlocks(); });
}

void MainWindow::RunAction(platform::HotkeyAction action)
{
    using platform::HotkeyAction;
    switch (action) {
    case HotkeyAction::ShowMain:
        ShowDeskWeek();
        break;
    case HotkeyAction::ShowNote:
        ShowNote();
        break;
    case HotkeyAction::ShowTemplate:
        ShowTemplate();
        break;
    case HotkeyAction::ToggleBlocks:
        ShowBlocks();
        break;
    case HotkeyAction::ShowEditor:
        ShowEditor();
        break;
    }
}

void MainWindow::ShowEditor()
{
    // Without desktop editing plugged in, the editor action does nothing.
    if (!m_desktop)
        return;
    // A second use toggles: an open editor is freed, its bar closed and the offset set back to 0.
    if (m_desktop->EditorExists()) {
        m_desktop->FreeEditor();
        m_desktop->CloseBar();
        SetWeekOffset(0);
        return;
    }
    // close() sends the window to the tray or the taskbar through closeEvent before the bar and
    // the editor open on the desktop.
    close();
    m_desktop->ShowBar();
    m_desktop->OpenEditor();
}

void MainWindow::ShowBar()
{
    if (!m_desktop)
        return;
    // The main window is hidden first, as in closeEvent, and then the bar shows.
    HideToTray();
    m_desktop->ShowBar();
}

} // namespace dw
