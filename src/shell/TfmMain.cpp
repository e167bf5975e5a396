/*
 * Builds and runs the planner's frameless main window. It holds the header with the window buttons
 * and sync status, the left column with search, note preview and calendar, a column of editing
 * pages, and the tray icon. The constructor sets the timer intervals and connections, and then
 * FormCreate runs in a fixed order: data files and settings, store and search, widgets, pages and
 * the day-change detector, today's day, first-run steps, start-up options, timers, the start of
 * the migration and the sync client. After that, the once-a-second tPostData tick saves edits,
 * reconnects or finishes the migration, and reloads the visible pages. Every exit path goes
 * through BeginEnding, which runs only once and stores the shown day first.
 */
#include "shell/TfmMain.h"

#include "common/Clock.h"
#include "common/DayKey.h"
#include "common/DwError.h"
#include "desktop/DesktopEditing.h"
#include "editors/CommandGuard.h"
#include "editors/Controls.h"
#include "editors/DayChangeDetector.h"
#include "editors/EditingSurface.h"
#include "editors/TfmConfirm.h"
#include "editors/TfmFirstLunch.h"
#include "editors/TfrDevelopers.h"
#include "editors/TfrMain.h"
#include "editors/TfrNote.h"
#include "editors/TfrSettings.h"
#include "editors/TfrTemplate.h"
#include "logging/ErrLog.h"
#include "migration/StoreMigration.h"
#include "platform/Autostart.h"
#include "platform/DataFolder.h"
#include "platform/PowerEvents.h"
#include "platform/ProcessTools.h"
#include "settings/TSettings.h"
#include "shell/SyncStatusLabel.h"
#include "shell/TDWSocketPort.h"
#include "store/TDeskWeek.h"
#include "sync/TSearch.h"
#include "text/HtmlToText.h"
#include "wallpaper/DrawState.h"
#include "wallpaper/TDrawTH.h"
#include "wallpaper/WallpaperAccess.h"
#include "wallpaper/WeekHelpers.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCalendarWidget>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTextCharFormat>
#include <QTextEdit>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>
#include <cstdlib>

namespace dw {
namespace {

// Resolves a helper program's path in the running executable's own folder; the updater and
// dwKiller are found this way.
QString programFile(const QString& name)
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(name);
}

// autoFillBackground must be on, or the palette's Window colour would not be painted behind the
// widget.
void Fill(QWidget* widget, const QColor& colour)
{
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    widget->setPalette(palette);
}

// Adds one pixmap for each common icon size, so the window and tray icons have a picture drawn for
// each of these sizes.
QIcon ProgramIcon()
{
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64, 128})
        icon.addPixmap(Picture(QStringLiteral("deskweek"), {size, size}, 1.0));
    return icon;
}

} // namespace

// Delegates with empty Services; each empty hook falls back to the built-in choice made where that
// hook is used.
TfmMain::TfmMain(QWidget* parent) : TfmMain(Services{}, parent) {}

TfmMain::TfmMain(Services services, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), m_services(std::move(services))
{
    setObjectName(QStringLiteral("TfmMain"));
    setWindowTitle(QStringLiteral("deskWeek"));
    // Intervals are in milliseconds. GoAllTimers starts four of these timers; tFixHalt is started
    // only after a restart has been handed over.
    tPostData.setInterval(1000);
    tWppChange.setInterval(60000);
    tCheckData.setInterval(3000);
    tRestart.setInterval(7000000);
    tFixHalt.setInterval(5000);
    connect(&tPostData, &QTimer::timeout, this, &TfmMain::tPostDataTimer);
    connect(&tCheckData, &QTimer::timeout, this, &TfmMain::tCheckDataTimer);
    connect(&tRestart, &QTimer::timeout, this, &TfmMain::tRestartTimer);
    connect(&tFixHalt, &QTimer::timeout, this, &TfmMain::tFixHaltTimer);
    // FormCreate runs after the timer connections because GoAllTimers, called inside it, starts
    // those timers.
    FormCreate();
}

TfmMain::~TfmMain()
{
    // The pages refer to the store; they go first.
    m_detector.reset();
    // Deleting pFrames here destroys the pages now. Left to QWidget's destructor, they would
    // outlive the member FDeskWeek, which is destroyed before the base class.
    delete pFrames;
    pFrames = nullptr;
}

void TfmMain::FormCreate()
{
    // CheckFiles throws DwError when the Wpp folder cannot be made, and nothing here catches it,
    // so it leaves the constructor.
    CheckFiles();
    FSettings = std::make_unique<TSettings>();
    LoadDrawState(*FSettings);
    // The pages show the store's texts, so the store exists before them.
    FDeskWeek = std::make_unique<TDeskWeek>();
    m_search = std::make_unique<TSearch>(*FDeskWeek);
    // A non-empty recovery notice from loading the store is kept in m_startupNotice.
    if (!FDeskWeek->recoveryNotice().isEmpty())
        m_startupNotice = FDeskWeek->recoveryNotice();
    BuildWindow();
    GetFrames();
    // The detector needs frMain, so it can be made only after GetFrames.
    m_detector = std::make_unique<DayChangeDetector>(*frMain, *FDeskWeek);

    // Selecting today loads it into the day editor.
    Calendar->setSelectedDate(Clock::today());
    // setSelectedDate signals only a change, and the calendar may already hold today, so the day
    // is also loaded by a direct call.
    CalendarChange();

    // FirstRun is set by CheckFiles only when Config.ini was newly written.
    if (FirstRun) {
        if (m_services.firstRunDialog) {
            m_services.firstRunDialog(*FSettings);
        } else {
            TfmFirstLunch dialog(*FSettings);
            dialog.exec();
        }
        // A newer instance took over while the dialog was open.
        if (m_services.endRequested && m_services.endRequested())
            return;
        // Reached only when no takeover was signalled. A failing wallpaper backup is logged, and
        // the start goes on.
        try {
            if (m_services.backUpWallpaper)
                m_services.backUpWallpaper();
            else
                BackUpWpp();
        } catch (const std::exception& e) {
            WriteErrLog(QStringLiteral("BackUpWpp: ") + errorText(e));
        }
    }
    // The autostart entry is added on every start while the setting is on; a failure is only
    // logged.
    if (FSettings->StartWithOS())
        AddToStartUp();
    // The first run always shows the window, whatever HideOnStart says. A hidden start shows the
    // tray icon at once so the planner stays reachable; without a tray, ShowAtStart minimises the
    // window instead.
    m_showOnStart = FirstRun || !FSettings->HideOnStart();
    if (!m_showOnStart && trayAvailable()) {
        TrayIcon->show();
        TrayIcon->showMessage(QStringLiteral("deskWeek"), QStringLiteral("Приложение работает!"),
                              QSystemTrayIcon::Information, 1000);
    }
    // The timers tick only once the event loop runs, so their first ticks come after FormCreate
    // has returned.
    GoAllTimers();
    CheckUpdate();
    m_headerCaption = QStringLiteral("    DeskWeek ") + QLatin1String(kVersion);
    pHead->setText(m_headerCaption);
    // The first half of the stored-format conversion runs now; the second half waits in
    // tPostDataTimer for a connected real client.
    mayBy_StartRebuildDB_ToHTML();
    CreateSyncClient();
    // The first search is quick when the days' plain texts are ready.
    m_search->WarmUp();
    watchPowerEvents();
}

void TfmMain::CheckFiles()
{
    m_dataFolder = platform::DataFolder();
    // The data folder holds the sync key and the user's texts: only the user
    // may look into it, from its creation on.
    for (const QString& problem : platform::MakeDataFolderPrivate())
        WriteErrLog(QStringLiteral("CheckFiles: ") + problem);
    // Problems in making the folder private are only logged, but a Wpp folder that cannot be made
    // stops the start with DwError.
    const QString library = QDir(m_dataFolder).filePath(QStringLiteral("Wpp"));
    if (!QDir().mkpath(library))
        throw DwError(QStringLiteral("Cannot create the folder %1").arg(library));
    const QString data = platform::DataFile(QStringLiteral("Data.json"));
    // Data.json and Config.ini are written with defaults only when they are absent; existing files
    // are left as they are.
    if (!QFileInfo::exists(data))
        TDeskWeek::WriteDefaultDocument(data);
    const QString config = platform::DataFile(QStringLiteral("Config.ini"));
    if (!QFileInfo::exists(config)) {
        // A profile made by the set-up script may come with its sync account key.
        TSettings::WriteNewFile(config, Clock::now(),
                                qEnvironmentVariable("DESKWEEK_NEW_PROFILE_KEY").trimmed());
        FirstRun = true;
    }
    // These wallpaper picture paths in the data folder are only computed here; no file is created.
    m_modifiedBmp = platform::DataFile(QStringLiteral("deskWeek-Modifed.bmp"));
    m_wallpaperBmp = platform::DataFile(QStringLiteral("deskWeek-Wallpaper.bmp"));
    m_oldWallpaperBmp = platform::DataFile(QStringLiteral("WppOld.bmp"));
}

void TfmMain::BuildWindow()
{
    // Every child below is placed by absolute coordinates: the header is 25 high, the left column
    // 330 wide and the pages 500 wide at x 330, so 330 + 500 = 830 and 25 + 525 = 550.
    setFixedSize(830, 550);
    setWindowIcon(ProgramIcon());
    Fill(this, kAccent);
    setFont(NamedFont(QStringLiteral("Tahoma"), 11));

    pHead = new QLabel(this);
    pHead->setObjectName(QStringLiteral("pHead"));
    pHead->setGeometry(0, 0, 830, 25);
    pHead->setFont(NamedFont(QStringLiteral("Comic Sans MS"), 12, QFont::Bold));
    QPalette head = pHead->palette();
    head.setColor(QPalette::WindowText, Qt::white);
    pHead->setPalette(head);
    pHead->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Presses on the header go to eventFilter, which makes it act as the title bar of the
    // frameless window.
    pHead->installEventFilter(this);

    imgCollapse = new PictureButton(QStringLiteral("collapse"), {24, 25}, pHead);
    imgCollapse->setObjectName(QStringLiteral("imgCollapse"));
    imgCollapse->setHoverPicture(QStringLiteral("collapseW"));
    // The two 24-wide buttons sit at x 784 and x 806; 806 + 24 = 830 reaches the right edge, and
    // the two overlap by 2 pixels.
    imgCollapse->move(784, 0);
    connect(imgCollapse, &PictureButton::clicked, this, &TfmMain::imgCollapseClick);
    imgClose = new PictureButton(QStringLiteral("close"), {24, 25}, pHead);
    imgClose->setObjectName(QStringLiteral("imgClose"));
    imgClose->setHoverPicture(QStringLiteral("closeW"));
    imgClose->move(806, 0);
    connect(imgClose, &PictureButton::clicked, this, &TfmMain::imgCloseClick);
    lbSync = new SyncStatusLabel(pHead);
    // The status label spans x 380 to 776 and ends just left of the collapse button at 784.
    lbSync->setGeometry(380, 0, 396, 25);

    BuildLeftColumn();

    pFrames = new QWidget(this);
    pFrames->setObjectName(QStringLiteral("pFrames"));
    pFrames->setGeometry(330, 25, 500, 525);
    Fill(pFrames, QColor(240, 240, 240));
    // Holds the keyboard focus that the note preview must not keep.
    edFokus = new QLineEdit(pFrames);
    edFokus->setObjectName(QStringLiteral("edFokus"));
    edFokus->setGeometry(2000, 0, 10, 10);

    BuildTray();
    fmConfirm = new TfmConfirm(this);
    // A confirm hook from Services is used as given. Otherwise, confirm dialogs go to fmConfirm
    // and every other kind of question goes to a message box; the lambda captures this window.
    if (!m_services.confirm) {
        m_services.confirm = [this](const SurfaceQuestion& question) {
            if (question.kind == SurfaceQuestion::Kind::ConfirmDialog)
                return fmConfirm->Confirm(question.title, question.message);
            return AskWithMessageBox(this, question);
        };
    }
}

void TfmMain::BuildLeftColumn()
{
    pLeft = new QWidget(this);
    pLeft->setObjectName(QStringLiteral("pLeft"));
    pLeft->setGeometry(0, 25, 330, 525);
    const QColor rule(29, 201, 153);

    Search = new QLineEdit(pLeft);
    Search->setObjectName(QStringLiteral("Search"));
    Search->setPlaceholderText(QStringLiteral("Поиск"));
    Search->setClearButtonEnabled(true);
    Search->setGeometry(18, 5, 289, 24);
    // Enter in the box or its search button runs the search.
    auto runSearch = [this] {
        emit searchRequested(Search->text());
        SearchInvokeSearch();
    };
    connect(Search, &QLineEdit::returnPressed, this, runSearch);
    btSearch =
        Search->addAction(QIcon(Picture(QStringLiteral("search"), {24, 24}, devicePixelRatio())),
                          QLineEdit::TrailingPosition);
    btSearch->setObjectName(QStringLiteral("btSearch"));
    btSearch->setToolTip(QStringLiteral("Найти"));
    connect(btSearch, &QAction::triggered, this, runSearch);

    const QFont heading = NamedFont(QStringLiteral("Segoe UI Semibold"), 15, QFont::DemiBold);
    lbTitle = new QLabel(QStringLiteral("Заметки"), pLeft);
    lbTitle->setObjectName(QStringLiteral("lbTitle"));
    lbTitle->setFont(heading);
    lbTitle->setGeometry(18, 36, 200, 20);
    btCloseSearch = new PictureButton(QStringLiteral("close"), {24, 25}, pLeft);
    btCloseSearch->setObjectName(QStringLiteral("btCloseSearch"));
    btCloseSearch->setHoverPicture(QStringLiteral("closeW"));
    btCloseSearch->move(283, 32);
    btCloseSearch->hide();
    connect(btCloseSearch, &PictureButton::clicked, this, &TfmMain::btCloseSearchClick);

    QWidget* Panel2 = MakeRule(pLeft, rule);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    Panel2->setGeometry(20, 60, 290, 1);

    mNote = new QTextEdit(pLeft);
    mNote->setObjectName(QStringLiteral("mNote"));
    // mNote and lbSearch share one rectangle, and searching swaps which of the two is shown.
    mNote->setGeometry(18, 74, 290, 165);
    mNote->setReadOnly(true);
    // A preview only: no caret, no focus, no selection.
    mNote->setTextInteractionFlags(Qt::NoTextInteraction);
    mNote->setFocusPolicy(Qt::NoFocus);
    mNote->setFrameShape(QFrame::NoFrame);
    mNote->setFont(NamedFont(QStringLiteral("Tahoma"), 11));
    // Presses on the preview's viewport reach eventFilter, which sends the focus to edFokus
    // instead.
    mNote->viewport()->installEventFilter(this);
    mNote->viewport()->setCursor(Qt::ArrowCursor);

    lbSearch = new QListWidget(pLeft);
    lbSearch->setObjectName(QStringLiteral("lbSearch"));
    lbSearch->setGeometry(18, 74, 290, 165);
    lbSearch->setFrameShape(QFrame::NoFrame);
    lbSearch->hide();
    connect(lbSearch, &QListWidget::itemClicked, this, &TfmMain::lbSearchClick);
    // The working control of the stored-format conversion.
    SearchRE = new QTextEdit(pLeft);
    SearchRE->setObjectName(QStringLiteral("SearchRE"));
    SearchRE->hide();

    QWidget* Panel1 = MakeRule(pLeft, rule);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    // 525 - 268 - 1 = 256, so the rule sits one pixel above the calendar panel, which fills the
    // bottom 268 pixels of the 525-high column.
    Panel1->setGeometry(20, 525 - 268 - 1, 290, 1);

    pCalendar = new QWidget(pLeft);
    pCalendar->setObjectName(QStringLiteral("pCalendar"));
    pCalendar->setGeometry(0, 525 - 268, 330, 268);
    Label2 = new QLabel(QStringLiteral("Календарь"), pCalendar);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setFont(heading);
    Label2->setGeometry(17, 7, 200, 20);

    Calendar = new QCalendarWidget(pCalendar);
    Calendar->setObjectName(QStringLiteral("Calendar"));
    // 268 - 10 - 232 = 26, so the calendar starts just below its heading and leaves 10 pixels
    // under it.
    Calendar->setGeometry(7, 268 - 10 - 232, 316, 232);
    Calendar->setLocale(QLocale(QLocale::Russian, QLocale::Russia));
    Calendar->setFirstDayOfWeek(Qt::Monday);
    Calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    Calendar->setHorizontalHeaderFormat(QCalendarWidget::ShortDayNames);
    Calendar->setGridVisible(false);
    Calendar->setFont(NamedFont(QStringLiteral("Segoe UI"), 16));
    QTextCharFormat header;
    header.setForeground(Qt::white);
    header.setBackground(kAccent);
    header.setFont(NamedFont(QStringLiteral("Segoe UI"), 13));
    Calendar->setHeaderTextFormat(header);
    QTextCharFormat days;
    days.setForeground(Qt::white);
    // Qt::Monday is 1 and Qt::Sunday is 7, so every weekday, weekends included, gets the same
    // white format.
    for (int d = Qt::Monday; d <= Qt::Sunday; ++d)
        Calendar->setWeekdayTextFormat(Qt::DayOfWeek(d), days);
    Calendar->setStyleSheet(QStringLiteral(
        "QCalendarWidget QWidget#qt_calendar_navigationbar { background-color: rgb(25,174,132); }"
        "QCalendarWidget QToolButton { color: white; background: transparent; border: none;"
        " font-size: 13px; font-weight: bold; padding: 2px 6px; }"
        "QCalendarWidget QToolButton:hover { background: rgb(29,201,153); border-radius: 3px; }"
        "QCalendarWidget QToolButton::menu-indicator { image: none; }"
        "QCalendarWidget QSpinBox { color: white; background: rgb(16,116,88);"
        " selection-background-color: white; selection-color: rgb(25,174,132); }"
        "QCalendarWidget QAbstractItemView { outline: 0; border: none;"
        " background-color: rgb(25,174,132); selection-background-color: white;"
        " selection-color: rgb(25,174,132); }"));
    // The day grid: white dates on the window colour; days of the
    // neighbouring months nearly vanish into the background.
    if (auto* grid = Calendar->findChild<QAbstractItemView*>()) {
        // The day grid is found by type among the calendar's children; if none is found, it keeps
        // its default colours.
        QPalette colours = grid->palette();
        colours.setColor(QPalette::Base, kAccent);
        colours.setColor(QPalette::Text, Qt::white);
        colours.setColor(QPalette::Disabled, QPalette::Text, QColor(25, 170, 132));
        colours.setColor(QPalette::Highlight, Qt::white);
        colours.setColor(QPalette::HighlightedText, kAccent);
        grid->setPalette(colours);
    }
    // The signal is connected last, so the calendar set-up above loads no day.
    connect(Calendar, &QCalendarWidget::selectionChanged, this, &TfmMain::CalendarChange);
}

void TfmMain::BuildTray()
{
    TrayIcon = new QSystemTrayIcon(windowIcon(), this);
    TrayIcon->setObjectName(QStringLiteral("TrayIcon"));
    TrayIcon->setToolTip(QStringLiteral("deskWeek"));
    TrayPopup = new QMenu(this);
    TrayPopup->setObjectName(QStringLiteral("TrayPopup"));
    N1 = TrayPopup->addAction(QStringLiteral("Отобразить приложение"), this, &TfmMain::N1Click);
    N1->setObjectName(QStringLiteral("N1"));
    N2 = TrayPopup->addAction(QStringLiteral("Перейти на сайт проекта"), this, &TfmMain::N2Click);
    N2->setObjectName(QStringLiteral("N2"));
    CloceMenu = TrayPopup->addAction(QStringLiteral("Выход"), this, &TfmMain::CloceMenuClick);
    CloceMenu->setObjectName(QStringLiteral("CloceMenu"));
    TrayIcon->setContextMenu(TrayPopup);
    // Only a double click brings the window back; the context menu holds the other actions.
    connect(TrayIcon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::DoubleClick)
                    N1Click();
            });
}

void TfmMain::GetFrames()
{
    // The pages are stacked in one column without margins, and ShowPage decides which page is
    // visible, with or without the settings strip.
    auto* column = new QVBoxLayout(pFrames);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The pages hold the store, the sync port and this window by reference, so all three must
    // outlive them.
    frMain = new TfrMain(*FDeskWeek, m_sync, *this, pFrames);
    frNote = new TfrNote(*FDeskWeek, m_sync, *this, pFrames);
    frTemplate = new TfrTemplate(*FDeskWeek, m_sync, *this, pFrames);
    frSettings = new TfrSettings(*this, *frTemplate, pFrames);
    frDevelopers = new TfrDevelopers(*this, pFrames);
    frMain->setNoteFrame(frNote);
    // The settings strip sits on top of the page it opened.
    column->addWidget(frSettings);
    // Each page gets stretch 1; in layout order the settings strip is at 0, and the day, note,
    // template and about pages are at 1 to 4.
    for (QWidget* page : {static_cast<QWidget*>(frMain), static_cast<QWidget*>(frNote),
                          static_cast<QWidget*>(frTemplate), static_cast<QWidget*>(frDevelopers)})
        column->addWidget(page, 1);
    for (QWidget* hidden : {static_cast<QWidget*>(frNote), static_cast<QWidget*>(frSettings),
                            static_cast<QWidget*>(frTemplate), static_cast<QWidget*>(frDevelopers)})
        hidden->hide();
    // Every editing surface asks its questions through the confirm hook chosen in BuildWindow.
    for (EditingSurface* surface : {frMain->WebBrowser, frNote->WebBrowser, frTemplate->WebBrowser})
        surface->setConfirmHook(m_services.confirm);
    // The bar opens once the desktop editing is plugged in.
    frMain->btBar->setEnabled(false);
}

void TfmMain::setOptionsFrame(QWidget* frame, std::function<void()> loadSettings)
{
    frOptions = frame;
    if (frOptions) {
        frOptions->setParent(pFrames);
        // Index 3 places the options page between the template page and the about page.
        static_cast<QVBoxLayout*>(pFrames->layout())->insertWidget(3, frOptions, 1);
        frOptions->hide();
    }
    frSettings->setOptionsLoader(frOptions ? std::move(loadSettings) : std::function<void()>());
}

// Passing null disables the bar button again; the pointer is stored but never deleted here.
void TfmMain::setDesktopEditing(DesktopEditing* desktop)
{
    m_desktop = desktop;
    frMain->btBar->setEnabled(m_desktop != nullptr);
}

void TfmMain::AddToStartUp()
{
    QString error;
    auto autostart = platform::CreateAutostart();
    if (!autostart->add(QCoreApplication::applicationFilePath(), &error))
        WriteErrLog(QStringLiteral("AddToStartUp: ") + error);
}

void TfmMain::CheckUpdate()
{
    // Nothing runs while the setting is off. The updater is started detached with the update
    // address, the product name and the version, and this process does not wait for it.
    if (!FSettings->CheckUpdate())
        return;
    const QStringList args{QStringLiteral(DESKWEEK_UPDATE_URL "/apps"), QStringLiteral("DeskWeek"),
                           QLatin1String(kVersion)};
    QString error;
    if (!platform::CreateProcessTools()->startDetached(programFile(QStringLiteral("Updater")), args,
                                                       &error))
        WriteErrLog(QStringLiteral("CheckUpdate: ") + error);
}

// Without a createSyncClient hook, the planner runs on a DisconnectedSyncPort. Only a
// TDWSocketPort client gets the wiring for the note preview, the status label and refused edits;
// any other client leaves lbSync untouched here.
void TfmMain::CreateSyncClient()
{
    try {
        if (m_services.createSyncClient)
            m_sync.setClient(m_services.createSyncClient(*FDeskWeek, *FSettings));
        else
            m_sync.setClient(std::make_unique<DisconnectedSyncPort>());
        if (auto* port = dynamic_cast<TDWSocketPort*>(m_sync.client())) {
            TDWSocket* socket = &port->socket();
            connect(socket, &TDWSocket::notePreviewChanged, this, &TfmMain::RefreshNotePreview);
            // The lambda holds a raw pointer to the socket, which lives inside the port that
            // m_sync holds.
            auto showState = [this, socket] {
                lbSync->showState(socket->syncState(), socket->offlineSince(), Clock::now());
            };
            connect(socket, &TDWSocket::syncStateChanged, this, showState);
            connect(socket, &TDWSocket::editRefused, this,
                    [this](const QString& member) { ShowRefusedEdit(member); });
            // It is called once directly, so the label shows the state before the first change
            // signal arrives.
            showState();
        }
        // The current week is requested only when the client is already connected; otherwise a
        // later tPostData tick asks for a reconnect.
        if (m_sync.Connected())
            m_sync.GetCurrentWeek();
    } catch (const std::exception& e) {
        // A failure here is only logged, and the start goes on.
        WriteErrLog(QStringLiteral("Err Create Soccet: ") + errorText(e));
    }
}

void TfmMain::ShowRefusedEdit(const QString& member)
{
    // The balloon appears only while the tray icon is visible, and it stays for 10 s.
    lbSync->showRefusedEdit(member);
    // Told once, also when the planner sits in the notification area.
    if (TrayIcon->isVisible())
        TrayIcon->showMessage(QStringLiteral("deskWeek"), lbSync->text(), QSystemTrayIcon::Warning,
                              10000);
}

void TfmMain::mayBy_StartRebuildDB_ToHTML()
{
    try {
        // The migration keeps the store by reference and stays in m_migration for the second half.
        m_migration = std::make_unique<StoreMigration>(*FDeskWeek);
        m_migration->mayBy_StartRebuildDB_ToHTML();
    } catch (const std::exception& e) {
        WriteErrLog(QStringLiteral("mayBy_StartRebuildDB_ToHTML: ") + errorText(e));
    }
}

void TfmMain::mayBy_EndRebuildDB_ToHTML()
{
    // The second half needs the real client: it sends every converted text.
    auto* port = dynamic_cast<TDWSocketPort*>(m_sync.client());
    // Nothing happens before the first half has made m_migration, or while the client is not the
    // real socket port.
    if (!m_migration || !port)
        return;
    // While this returns false, nothing is refreshed, and the next connected tick calls it again.
    if (!m_migration->mayBy_EndRebuildDB_ToHTML(port->socket()))
        return;
    const QStringList& replaced = m_migration->replaced();
    // Only replaced texts that are on screen are reloaded: the note preview, and the day editor
    // when its date, written by DateText, is in the list.
    if (replaced.contains(QStringLiteral("note")))
        RefreshNotePreview();
    if (replaced.contains(DateText(calendarDate())))
        frMain->SetDate(calendarDate());
}

void TfmMain::SearchInvokeSearch()
{
    if (!m_search)
        return;
    // Without the real client, the search gets a null socket.
    auto* port = dynamic_cast<TDWSocketPort*>(m_sync.client());
    RunCommand(this, QStringLiteral("SearchInvokeSearch"), [&] {
        const QList<SearchResult>& results =
            m_search->SearchInvokeSearch(port ? &port->socket() : nullptr, Search->text());
        lbSearch->clear();
        for (const SearchResult& result : results)
            lbSearch->addItem(result.line);
        lbSearch->show();
        mNote->hide();
        btCloseSearch->show();
        lbTitle->setText(m_search->caption());
    });
}

void TfmMain::lbSearchClick()
{
    QListWidgetItem* item = lbSearch->currentItem();
    if (!item)
        return;
    RunCommand(this, QStringLiteral("lbSearchClick"), [&] {
        // The date is read back from the clicked line's text. When that date is already selected,
        // setSelectedDate would not signal, so CalendarChange is called directly.
        const QDate date = TSearch::DateOfLine(item->text());
        if (date == calendarDate())
            CalendarChange();
        else
            setCalendarDate(date); // the calendar's change shows the day
    });
}

void TfmMain::btCloseSearchClick()
{
    // Ends the search state, then swaps the results back for the note preview, restores the
    // caption and empties the box.
    if (m_search)
        m_search->EndSearch();
    btCloseSearch->hide();
    lbTitle->setText(TSearch::kNotesCaption);
    mNote->show();
    lbSearch->hide();
    Search->clear();
}

void TfmMain::watchPowerEvents()
{
    m_power = platform::CreatePowerEvents();
    // Where power events are unavailable, the timers keep running through a suspend; the reason is
    // logged.
    if (!m_power->isAvailable()) {
        WriteErrLog(QStringLiteral("Suspend and resume are not watched: ") +
                    m_power->unavailableReason());
        return;
    }
    // A suspend stops the four work timers, and a resume starts them again unless ending has
    // begun.
    connect(m_power.get(), &platform::PowerEvents::suspending, this, &TfmMain::StopAllTimers);
    connect(m_power.get(), &platform::PowerEvents::resumed, this, &TfmMain::GoAllTimers);
}

void TfmMain::ShowAtStart()
{
    // A hidden start with a tray leaves the window hidden; without a tray, the window is minimised
    // so the taskbar still shows it.
    if (m_showOnStart)
        show();
    else if (!trayAvailable())
        showMinimized();
}

bool TfmMain::trayAvailable() const
{
    return m_services.trayAvailable ? m_services.trayAvailable()
                                    : QSystemTrayIcon::isSystemTrayAvailable();
}

void TfmMain::GoAllTimers()
{
    // Once ending has begun, nothing starts the timers again, a resume included.
    if (m_exiting)
        return;
    tPostData.start();
    tWppChange.start();
    tCheckData.start();
    tRestart.start();
}

// tFixHalt is left running, so a suspend does not cancel a pending restart check.
void TfmMain::StopAllTimers()
{
    tPostData.stop();
    tCheckData.stop();
    tWppChange.stop();
    tRestart.stop();
}

// Returns false from the second call on, so the tray exit and a takeover end the planner only
// once. The shown day is saved and the composition is waited for before any exit.
bool TfmMain::BeginEnding()
{
    if (m_exiting)
        return false;
    m_exiting = true;
    StopAllTimers();
    tFixHalt.stop();
    // What was typed since the last tick is stored too.
    frMain->SaveShownDayIfEdited();
    WaitForCompositionToEnd();
    return true;
}

void TfmMain::EndOnTakeover()
{
    if (!BeginEnding())
        return;
    TrayIcon->hide();
    // Unlike the tray exit, no wallpaper restore is requested here.
    QCoreApplication::exit(0);
}

void TfmMain::CloceMenuClick()
{
    if (!BeginEnding())
        return;
    try {
        // The user's old wallpaper is restored only when its backup file exists.
        if (QFileInfo::exists(m_oldWallpaperBmp))
            emit restoreUserWallpaper(m_oldWallpaperBmp);
        TrayIcon->hide();
        // exit, not quit: quit would first ask every window whether it may close.
        QCoreApplication::exit(0);
    } catch (const std::exception& e) {
        WriteErrLog(QStringLiteral("CloceMenuClick: ") + errorText(e));
        // If the exit path throws, the process ends at once with code 1, without further
        // destructors or exit handlers.
        std::_Exit(1);
    }
}

void TfmMain::DrawTerm()
{
    // The qualification calls the free function of the same name instead of this member.
    dw::DrawTerm();
}

void TfmMain::tCheckDataTimer()
{
    // Each tick starts a composition from the store: every 3000 ms, or every 1000 ms while the
    // desktop bar or editor is open.
    StartComposition(*FDeskWeek);
}

void TfmMain::tRestartTimer()
{
    // The restart is handed to dwKiller, which ends this instance through
    // its exit path and starts a new one. Without it nobody would start the
    // planner again, so the restart is not attempted.
    auto processes = platform::CreateProcessTools();
    // The updater is asked to close before dwKiller is started.
    processes->requestClose(QStringLiteral("Updater"));
    QString error;
    if (!processes->startDetached(programFile(QStringLiteral("dwKiller")),
                                  {QStringLiteral("restart")}, &error)) {
        RestartNotPossible(error);
        return;
    }
    // tFixHalt gives dwKiller 5 s to end this instance; its tick only logs.
    tFixHalt.start();
}

void TfmMain::tFixHaltTimer()
{
    // dwKiller did not end this instance. Ending here would leave the user
    // without a planner and lose the last typing: this one runs on instead.
    tFixHalt.stop();
    WriteErrLog(QStringLiteral("tFixHaltTimer: the restart did not end this instance within "
                               "5 s; it goes on running"));
}

void TfmMain::RestartNotPossible(const QString& why)
{
    // Only the first failure is logged; later failed attempts stay silent for the rest of the run.
    if (m_restartFailureLogged)
        return;
    m_restartFailureLogged = true;
    WriteErrLog(QStringLiteral("tRestartTimer: the periodic restart is not attempted: ") + why);
}

void TfmMain::tPostDataTimer()
{
    try {
        m_detector->RemoveMarker();
        // The day is stored before the migration may reload it, so the last
        // second of typing is never replaced.
        m_detector->DetectAndSave(calendarDate(), isVisible());
        // Each tick does one of two things: a connected port finishes the migration, and a
        // disconnected one is asked to reconnect.
        if (m_sync.Connected())
            mayBy_EndRebuildDB_ToHTML();
        else
            m_sync.ReConnect();
        // The day page reloads on every tick; the note and template pages reload only while they
        // are shown.
        frMain->GoOnceLoadCurrentDay();
        if (frNote->isVisible())
            frNote->GoOnceLoadNote();
        if (frTemplate->isVisible())
            frTemplate->GoOnceLoadNote();
    } catch (const std::exception& e) {
        // Every second: a box would bury the user; the log keeps it.
        WriteErrLog(QStringLiteral("tPostDataTimer: ") + errorText(e));
    }
}

// ---- the window ------------------------------------------------------------

void TfmMain::closeEvent(QCloseEvent* event)
{
    // During ending, the close is accepted so that the exit can take the window down.
    if (m_exiting) {
        event->accept();
        return;
    }
    // Closing never ends the planner.
    event->ignore();
    HideToTray();
}

void TfmMain::HideToTray()
{
    if (trayAvailable()) {
        TrayIcon->show();
        hide();
    } else {
        // Without a notification area the taskbar keeps the planner reachable.
        showMinimized();
    }
}

void TfmMain::showEvent(QShowEvent* event)
{
    // Centred on the desktop when first shown.
    if (!m_placed) {
        m_placed = true;
        // Centres the window on its own screen: for a 1920 by 1040 free area, the centres are
        // (959, 519) and (414, 274), so the window moves to (545, 245).
        if (const QScreen* desktop = screen())
            move(desktop->availableGeometry().center() - rect().center());
    }
    QWidget::showEvent(event);
    // The note preview is refreshed on every show, including a return from the tray.
    RefreshNotePreview();
}

bool TfmMain::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress) {
        if (watched == pHead && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            // The header is the title bar: the window moves with it.
            if (QWindow* window = windowHandle())
                window->startSystemMove();
            // The press is consumed, so the label itself does nothing with it.
            return true;
        }
        if (watched == mNote->viewport()) {
            // The focus moves to the off-screen edFokus and the press is dropped, so the read-only
            // preview never gets a caret.
            edFokus->setFocus();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TfmMain::imgCloseClick()
{
    // close() goes through closeEvent, which hides the window to the tray unless ending has begun.
    close();
}

void TfmMain::imgCollapseClick()
{
    showMinimized();
}

void TfmMain::N1Click()
{
    TrayIcon->hide();
    if (isMinimized())
        showNormal();
    show();
    raise();
    activateWindow();
    // Opening the window from the tray also releases the desktop editor, if one exists.
    if (m_desktop && m_desktop->EditorExists())
        m_desktop->FreeEditor();
}

void TfmMain::N2Click()
{
    if (!QDesktopServices::openUrl(QUrl(QStringLiteral(DESKWEEK_SITE_URL))))
        WriteErrLog(QStringLiteral("N2Click: cannot open " DESKWEEK_SITE_URL));
}

void TfmMain::RefreshNotePreview()
{
    // The preview shows the stored note's HTML as plain text.
    mNote->setPlainText(HtmlToText(FDeskWeek->text(QStringLiteral("note"))));
}

// ---- the calendar and the week header ----------------------------------------

QDate TfmMain::calendarDate() const
{
    return Calendar->selectedDate();
}

void TfmMain::setCalendarDate(const QDate& date)
{
    Calendar->setSelectedDate(date);
}

void TfmMain::CalendarChange()
{
    const QDate date = Calendar->selectedDate();
    if (!date.isValid()) {
        // An invalid selection is replaced by the last valid date, and no day is loaded in this
        // call.
        Calendar->setSelectedDate(LastCalendarDate);
        return;
    }
    LastCalendarDate = date;
    RunCommand(this, QStringLiteral("CalendarChange"), [&] {
        mayByShowDay();
        // The day page is brought up before SetDate loads the date into it.
        frMain->SetDate(date);
    });
}

void TfmMain::SetHeadCalendar(const QDate& Date)
{
    // w is used directly as an index into dateLabels, which is filled for indexes 1 to 7. The
    // highlight moves to 17 pixels left of that day's label.
    const int w = WeekDayOf(Date);
    QLabel* shown = frMain->dateLabels[w];
    frMain->dayLumin->move(shown->x() - 17, frMain->dayLumin->y());
    for (int i = 1; i <= 7; ++i)
        frMain->dateLabels[i]->setText(GetDayLabel(i, Date));
    // Only labels with a numeric Tag property from 1 to 7 are coloured: white for the selected
    // weekday and black for the others.
    for (QLabel* label : frMain->findChildren<QLabel*>()) {
        bool tagged = false;
        const int tag = label->property("Tag").toInt(&tagged);
        if (!tagged || tag < 1 || tag > 7)
            continue;
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, tag == w ? Qt::white : Qt::black);
        label->setPalette(palette);
    }
}

// ---- pages -------------------------------------------------------------------

void TfmMain::ShowPage(Page page)
{
    // The settings strip shows above the template, options and about pages, but not above the day
    // or note page.
    const bool strip = page == Page::Template || page == Page::Options || page == Page::About;
    const std::pair<QWidget*, Page> pages[] = {{frMain, Page::Day},
                                               {frNote, Page::Note},
                                               {frTemplate, Page::Template},
                                               {frOptions, Page::Options},
                                               {frDevelopers, Page::About}};
    // All other pages are hidden before the strip and the wanted page are shown, and a null
    // frOptions is skipped.
    for (auto [widget, which] : pages) {
        if (widget && which != page)
            widget->hide();
    }
    frSettings->setVisible(strip);
    for (auto [widget, which] : pages) {
        if (widget && which == page)
            widget->show();
    }
}

void TfmMain::OpenSettings()
{
    frSettings->btTemplClick();
}

void TfmMain::mayByShowDay()
{
    if (frMain->isVisible())
        return;
    ShowPage(Page::Day);
}

void TfmMain::BringToFront()
{
    TrayIcon->hide();
    if (isMinimized())
        showNormal();
    show();
    raise();
    activateWindow();
}

void TfmMain::ShowDeskWeek()
{
    // An open desktop bar is closed first, with the composition tick back at 3000 ms and the week
    // offset at 0.
    if (m_desktop && m_desktop->BarVisible()) {
        tCheckData.setInterval(3000);
        SetWeekOffset(0);
        m_desktop->CloseBar();
    }
    if (m_desktop && m_desktop->EditorExists())
        m_desktop->FreeEditor();
    BringToFront();
    ShowPage(Page::Day);
}

void TfmMain::ShowNote()
{
    BringToFront();
    RunCommand(this, QStringLiteral("ShowNote"), [this] { frMain->FrameClick(); });
}

void TfmMain::ShowTemplate()
{
    BringToFront();
    RunCommand(this, QStringLiteral("ShowTemplate"), [this] { frSettings->btTemplClick(); });
}

void TfmMain::ShowBlocks()
{
    RunCommand(this, QStringLiteral("ShowBlocks"), [this] {
        // The flag is flipped and stored in the settings at once.
        ShowBlocksFlag = !ShowBlocksFlag;
        FSettings->SetShowBloks(ShowBlocksFlag);
        // Shown blocks come with the next redraw; hidden ones need the
        // user's own picture back at once.
        if (!ShowBlocksFlag && QFileInfo::exists(m_oldWallpaperBmp))
            emit restoreUserWallpaper(m_oldWallpaperBmp);
    });
}

void TfmMain::ShowEditor()
{
    if (!m_desktop)
        return;
    // A second call turns editing off: the editor is freed, the bar is closed, the tick goes back
    // to 3000 ms and the week offset is reset.
    if (m_desktop->EditorExists()) {
        m_desktop->FreeEditor();
        m_desktop->CloseBar();
        tCheckData.setInterval(3000);
        SetWeekOffset(0);
        return;
    }
    // While editing on the desktop, the composition tick runs every 1000 ms, and the window first
    // closes to the tray.
    tCheckData.setInterval(1000);
    close();
    m_desktop->ShowBar();
    m_desktop->OpenEditor();
}

void TfmMain::ShowBar()
{
    if (!m_desktop)
        return;
    tCheckData.setInterval(1000);
    // hide() is used instead of close(), so the tray icon is not shown while the bar is up.
    hide();
    m_desktop->ShowBar();
}

} // namespace dw
