/*
 * Builds every control of the planner's main window on the QWidget it is given, and keeps raw
 * pointers to them. Each widget is parented to that window or to one of its panels, so Qt's parent
 * ownership deletes them, not this view. The constructor lays out a fixed 830×550 window: a
 * 25-pixel header, a 330-pixel left column with the search box, the note preview and the calendar,
 * the page area to its right, and the tray icon with its menu. The pages are made elsewhere and
 * handed in afterwards. PlacePages must run before PlaceOptionsPage, which inserts into the layout
 * PlacePages creates, and DeletePageArea discards the page area together with every page in it.
 */
#include "shell/MainWindowView.h"

#include "editors/AboutPage.h"
#include "editors/Buttons.h"
#include "editors/ConfirmationDialog.h"
#include "editors/DayEditorPage.h"
#include "editors/Look.h"
#include "editors/NotePage.h"
#include "editors/Rule.h"
#include "editors/SettingsStrip.h"
#include "editors/TemplatePage.h"
#include "shell/SyncStatusLabel.h"

#include <QAbstractItemView>
#include <QCalendarWidget>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTextCharFormat>
#include <QTextEdit>
#include <QVBoxLayout>

namespace dw {
namespace {

// Pixel sizes of the fixed layout. The page area gets what remains of the window: 830 − 330 = 500
// wide and 550 − 25 = 525 high.
constexpr int kWidth = 830;
constexpr int kHeight = 550;
constexpr int kHeaderHeight = 25;
constexpr int kColumnWidth = 330;
constexpr int kCalendarPanelHeight = 268;

// A child widget does not paint its palette's Window colour unless autoFillBackground is set, so
// without it the colour would not show.
void Fill(QWidget* widget, const QColor& colour)
{
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    widget->setPalette(palette);
}

// Adds one pixmap for each listed square size at device ratio 1.0, so the icon holds a ready image
// for each of those sizes.
QIcon ProgramIcon()
{
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64, 128})
        icon.addPixmap(Picture(QStringLiteral("deskweek"), {size, size}, 1.0));
    return icon;
}

// The calendar's navigation bar and month menus in the accent colours; the
// day grid takes its colours from its palette (BuildCalendar).
QString CalendarStyleSheet()
{
    // %1 is the accent, %2 its light shade and %3 its dark shade, filled in by the arg call. White
    // text and the selection colours sit on these.
    return QStringLiteral(
               "QCalendarWidget QWidget#qt_calendar_navigationbar { background-color: %1; }"
               "QCalendarWidget QToolButton { color: white; background: transparent; border: "
               "none; font-size: 13px; font-weight: bold; padding: 2px 6px; }"
               "QCalendarWidget QToolButton:hover { background: %2; border-radius: 3px; }"
               "QCalendarWidget QToolButton::menu-indicator { image: none; }"
               "QCalendarWidget QSpinBox { color: white; background: %3;"
               " selection-background-color: white; selection-color: %1; }"
               "QCalendarWidget QAbstractItemView { outline: 0; border: none;"
               " background-color: %1; selection-background-color: white;"
               " selection-color: %1; }")
        .arg(kAccent.name(), kAccentLight.name(), kAccentDark.name());
}

} // namespace

MainWindowView::MainWindowView(QWidget& window)
{
    BuildWindow(window);
}

void MainWindowView::BuildWindow(QWidget& window)
{
    // The fixed size matches the literal geometries below. Changing kWidth or kHeight alone would
    // leave the header buttons and the columns misplaced.
    window.setFixedSize(kWidth, kHeight);
    // Set before BuildTray, which takes the tray icon from windowIcon().
    window.setWindowIcon(ProgramIcon());
    Fill(&window, kAccent);
    window.setFont(NamedFont(kBodyFont, 11));

    pHead = new QLabel(&window);
    pHead->setObjectName(QStringLiteral("pHead"));
    pHead->setGeometry(0, 0, kWidth, kHeaderHeight);
    pHead->setFont(NamedFont(kTitleFont, 12, QFont::Bold));
    QPalette head = pHead->palette();
    head.setColor(QPalette::WindowText, Qt::white);
    pHead->setPalette(head);
    pHead->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    // The header buttons are placed at literal x values. Close at 806 plus its 24-pixel width
    // reaches the 830-pixel edge, collapse sits at 784 just left of it, and the sync label spans
    // 380 to 776 before them.
    imgCollapse = new PictureButton(QStringLiteral("collapse"), {24, 25}, pHead);
    imgCollapse->setObjectName(QStringLiteral("imgCollapse"));
    imgCollapse->setHoverPicture(QStringLiteral("collapseW"));
    imgCollapse->move(784, 0);
    imgClose = new PictureButton(QStringLiteral("close"), {24, 25}, pHead);
    imgClose->setObjectName(QStringLiteral("imgClose"));
    imgClose->setHoverPicture(QStringLiteral("closeW"));
    imgClose->move(806, 0);
    lbSync = new SyncStatusLabel(pHead);
    lbSync->setGeometry(380, 0, 396, kHeaderHeight);
    // History spans 290 to 370 and Export 205 to 285, each 80 wide, with a 5-pixel gap between
    // them.
    btHistory = new PanelButton(QStringLiteral("История"), {80, kHeaderHeight}, pHead);
    btHistory->setObjectName(QStringLiteral("btHistory"));
    btHistory->setFont(NamedFont(kHeadingFont, 13));
    btHistory->move(290, 0);
    // Also in the tray menu; here for desktops that show no tray.
    btExport = new PanelButton(QStringLiteral("Экспорт"), {80, kHeaderHeight}, pHead);
    btExport->setObjectName(QStringLiteral("btExport"));
    btExport->setFont(NamedFont(kHeadingFont, 13));
    btExport->move(205, 0);

    BuildLeftColumn(window);

    pFrames = new QWidget(&window);
    pFrames->setObjectName(QStringLiteral("pFrames"));
    pFrames->setGeometry(kColumnWidth, kHeaderHeight, kWidth - kColumnWidth,
                         kHeight - kHeaderHeight);
    Fill(pFrames, kPageFace);
    // edFokus sits at x 2000, far beyond the page area's 500-pixel width, so it is never visible
    // while still existing as a widget in the window.
    edFokus = new QLineEdit(pFrames);
    edFokus->setObjectName(QStringLiteral("edFokus"));
    edFokus->setGeometry(2000, 0, 10, 10);

    BuildTray(window);
    fmConfirm = new ConfirmationDialog(&window);
}

void MainWindowView::BuildLeftColumn(QWidget& window)
{
    const int height = kHeight - kHeaderHeight;
    pLeft = new QWidget(&window);
    pLeft->setObjectName(QStringLiteral("pLeft"));
    pLeft->setGeometry(0, kHeaderHeight, kColumnWidth, height);

    Search = new QLineEdit(pLeft);
    Search->setObjectName(QStringLiteral("Search"));
    Search->setPlaceholderText(QStringLiteral("Поиск"));
    Search->setClearButtonEnabled(true);
    Search->setGeometry(18, 5, 289, 24);
    // The search icon is an action on the line edit's trailing edge, drawn at the window's device
    // pixel ratio. btSearch is that action, not a separate button widget.
    btSearch = Search->addAction(
        QIcon(Picture(QStringLiteral("search"), {24, 24}, window.devicePixelRatio())),
        QLineEdit::TrailingPosition);
    btSearch->setObjectName(QStringLiteral("btSearch"));
    btSearch->setToolTip(QStringLiteral("Найти"));

    const QFont heading = NamedFont(kHeadingFont, 15, QFont::DemiBold);
    lbTitle = new QLabel(QStringLiteral("Заметки"), pLeft);
    lbTitle->setObjectName(QStringLiteral("lbTitle"));
    lbTitle->setFont(heading);
    lbTitle->setGeometry(18, 36, 200, 20);
    // Hidden at start; it shares the heading's row at the column's right edge.
    btCloseSearch = new PictureButton(QStringLiteral("close"), {24, 25}, pLeft);
    btCloseSearch->setObjectName(QStringLiteral("btCloseSearch"));
    btCloseSearch->setHoverPicture(QStringLiteral("closeW"));
    btCloseSearch->move(283, 32);
    btCloseSearch->hide();

    QWidget* Panel2 = MakeRule(pLeft, kAccentLight);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    Panel2->setGeometry(20, 60, 290, 1);

    mNote = new QTextEdit(pLeft);
    mNote->setObjectName(QStringLiteral("mNote"));
    mNote->setGeometry(18, 74, 290, 165);
    mNote->setReadOnly(true);
    // A preview only: no caret, no focus, no selection.
    mNote->setTextInteractionFlags(Qt::NoTextInteraction);
    mNote->setFocusPolicy(Qt::NoFocus);
    mNote->setFrameShape(QFrame::NoFrame);
    mNote->setFont(NamedFont(kBodyFont, 11));
    mNote->viewport()->setCursor(Qt::ArrowCursor);

    // The result list occupies exactly the note preview's rectangle, so showing it covers the
    // preview. It starts hidden, leaving the preview in view.
    lbSearch = new QListWidget(pLeft);
    lbSearch->setObjectName(QStringLiteral("lbSearch"));
    lbSearch->setGeometry(18, 74, 290, 165);
    lbSearch->setFrameShape(QFrame::NoFrame);
    lbSearch->hide();
    // SearchRE gets no geometry and is hidden; this view never shows it.
    SearchRE = new QTextEdit(pLeft);
    SearchRE->setObjectName(QStringLiteral("SearchRE"));
    SearchRE->hide();

    QWidget* Panel1 = MakeRule(pLeft, kAccentLight);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    // The rule sits one pixel above the calendar panel. With a column height of 525, the panel
    // starts at 525 − 268 = 257 and the rule at 256.
    Panel1->setGeometry(20, height - kCalendarPanelHeight - 1, 290, 1);

    pCalendar = new QWidget(pLeft);
    pCalendar->setObjectName(QStringLiteral("pCalendar"));
    pCalendar->setGeometry(0, height - kCalendarPanelHeight, kColumnWidth, kCalendarPanelHeight);
    Label2 = new QLabel(QStringLiteral("Календарь"), pCalendar);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setFont(heading);
    Label2->setGeometry(17, 7, 200, 20);
    BuildCalendar();
}

void MainWindowView::BuildCalendar()
{
    Calendar = new QCalendarWidget(pCalendar);
    Calendar->setObjectName(QStringLiteral("Calendar"));
    // y = 268 − 10 − 232 = 26 ends the calendar 10 pixels above the panel's bottom, below the
    // "Календарь" heading.
    Calendar->setGeometry(7, kCalendarPanelHeight - 10 - 232, 316, 232);
    // Russian month and day names, with the week starting on Monday.
    Calendar->setLocale(QLocale(QLocale::Russian, QLocale::Russia));
    Calendar->setFirstDayOfWeek(Qt::Monday);
    Calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    Calendar->setHorizontalHeaderFormat(QCalendarWidget::ShortDayNames);
    Calendar->setGridVisible(false);
    Calendar->setFont(NamedFont(kCalendarFont, 16));
    QTextCharFormat header;
    header.setForeground(Qt::white);
    header.setBackground(kAccent);
    header.setFont(NamedFont(kCalendarFont, 13));
    Calendar->setHeaderTextFormat(header);
    QTextCharFormat days;
    days.setForeground(Qt::white);
    // Qt::Monday is 1 and Qt::Sunday is 7, so all seven days get white text. This also overrides
    // the widget's own colouring of weekend days.
    for (int d = Qt::Monday; d <= Qt::Sunday; ++d)
        Calendar->setWeekdayTextFormat(Qt::DayOfWeek(d), days);
    Calendar->setStyleSheet(CalendarStyleSheet());
    // The day grid: white dates on the window colour; days of the
    // neighbouring months nearly vanish into the background.
    if (auto* grid = Calendar->findChild<QAbstractItemView*>()) {
        QPalette colours = grid->palette();
        colours.setColor(QPalette::Base, kAccent);
        colours.setColor(QPalette::Text, Qt::white);
        colours.setColor(QPalette::Disabled, QPalette::Text, kAccentFaint);
        colours.setColor(QPalette::Highlight, Qt::white);
        colours.setColor(QPalette::HighlightedText, kAccent);
        grid->setPalette(colours);
    }
}

void MainWindowView::BuildTray(QWidget& window)
{
    // The icon is parented to the window, which deletes it; it is made here but not shown.
    TrayIcon = new QSystemTrayIcon(window.windowIcon(), &window);
    TrayIcon->setObjectName(QStringLiteral("TrayIcon"));
    TrayIcon->setToolTip(QStringLiteral("deskWeek"));
    TrayPopup = new QMenu(&window);
    TrayPopup->setObjectName(QStringLiteral("TrayPopup"));
    N1 = TrayPopup->addAction(QStringLiteral("Отобразить приложение"));
    N1->setObjectName(QStringLiteral("N1"));
    N2 = TrayPopup->addAction(QStringLiteral("Перейти на сайт проекта"));
    N2->setObjectName(QStringLiteral("N2"));
    NExport = TrayPopup->addAction(QStringLiteral("Экспорт"));
    NExport->setObjectName(QStringLiteral("NExport"));
    // The exit item's object name is CloceMenu while its pointer is exitMenuAction, so a lookup by
    // name must use CloceMenu.
    exitMenuAction = TrayPopup->addAction(QStringLiteral("Выход"));
    exitMenuAction->setObjectName(QStringLiteral("CloceMenu"));
    TrayIcon->setContextMenu(TrayPopup);
}

// Stores the pages made elsewhere. Adding them to pFrames' layout reparents them to pFrames, which
// then owns them.
void MainWindowView::PlacePages(DayEditorPage* day, NotePage* note, SettingsStrip* settingsStrip,
                                TemplatePage* tmpl, AboutPage* about)
{
    frMain = day;
    frNote = note;
    frSettings = settingsStrip;
    frTemplate = tmpl;
    frDevelopers = about;
    auto* column = new QVBoxLayout(pFrames);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The settings strip sits on top of the page it opened.
    column->addWidget(frSettings);
    // Stretch 1 on each page gives the visible page all the height left under the strip, which
    // keeps only its own size.
    for (QWidget* page : {static_cast<QWidget*>(frMain), static_cast<QWidget*>(frNote),
                          static_cast<QWidget*>(frTemplate), static_cast<QWidget*>(frDevelopers)})
        column->addWidget(page, 1);
    // Only the day editor stays visible at first.
    for (QWidget* hidden : {static_cast<QWidget*>(frNote), static_cast<QWidget*>(frSettings),
                            static_cast<QWidget*>(frTemplate), static_cast<QWidget*>(frDevelopers)})
        hidden->hide();
}

void MainWindowView::PlaceOptionsPage(QWidget* options)
{
    frOptions = options;
    // A null options page is recorded and nothing else happens.
    if (!frOptions)
        return;
    frOptions->setParent(pFrames);
    // In the page column under the strip, before the template page.
    static_cast<QVBoxLayout*>(pFrames->layout())->insertWidget(3, frOptions, 1);
    frOptions->hide();
}

void MainWindowView::DeletePageArea()
{
    // Deleting pFrames also deletes its children, edFokus and every page placed in it, so all
    // their pointers are cleared. Any later use must check them for null.
    delete pFrames;
    pFrames = nullptr;
    edFokus = nullptr;
    frMain = nullptr;
    frNote = nullptr;
    frSettings = nullptr;
    frTemplate = nullptr;
    frOptions = nullptr;
    frDevelopers = nullptr;
}

} // namespace dw
