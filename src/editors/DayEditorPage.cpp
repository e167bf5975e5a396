#include "editors/DayEditorPage.h"

#include "common/Clock.h"
#include "common/DayKey.h"
#include "editors/BackgroundMarker.h"
#include "editors/Buttons.h"
#include "editors/CommandGuard.h"
#include "editors/EditingSurface.h"
#include "editors/Look.h"
#include "editors/NotePage.h"
#include "editors/PageHost.h"
#include "editors/Rule.h"
#include "logging/ErrLog.h"
#include "store/PlanStore.h"
#include "sync/SyncClientHolder.h"
#include "wallpaper/WeekHelpers.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace dw {
namespace {

const QColor kSeparator(29, 197, 151);
const QColor kCommandCaption(60, 60, 60);
constexpr int kFirstDateLeft = 26;
constexpr int kDayColumn = 58;
constexpr int kDateWidth = 40;
// The highlight reaches this far left of the shown weekday's date label.
constexpr int kLuminLead = 17;

QWidget* Strip(QWidget* parent, int height, const QColor* colour)
{
    auto* strip = new QWidget(parent);
    strip->setFixedHeight(height);
    if (colour) {
        strip->setAutoFillBackground(true);
        QPalette palette = strip->palette();
        palette.setColor(QPalette::Window, *colour);
        strip->setPalette(palette);
    }
    return strip;
}

// A picture that only shows (the highlight behind the shown weekday).
class StillPicture : public PictureButton
{
public:
    StillPicture(const QString& picture, const QSize& size, QWidget* parent)
        : PictureButton(picture, size, parent)
    {
        setCursor(Qt::ArrowCursor);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
};

} // namespace

DayEditorPage::DayEditorPage(PlanStore& store, const SyncClientHolder& sync, PageHost& host,
                             QWidget* parent)
    : QWidget(parent), m_store(store), m_sync(sync), m_host(host)
{
    setObjectName(QStringLiteral("frMain"));
    setFont(NamedFont(QStringLiteral("Segoe UI Semibold"), 12, QFont::DemiBold));
    setAutoFillBackground(true);
    QPalette face = palette();
    face.setColor(QPalette::Window, QColor(240, 240, 240));
    setPalette(face);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    QWidget* Panel1 = Strip(this, 49, &kAccent);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    BuildToolStrip(Panel1);
    column->addWidget(Panel1);

    QWidget* pDays = Strip(this, 65, nullptr);
    pDays->setObjectName(QStringLiteral("pDays"));
    BuildWeekHeader(pDays);
    column->addWidget(pDays);

    QWidget* Panel2 = MakeRule(this, kAccent);
    Panel2->setFixedHeight(1);
    column->addWidget(Panel2);

    WebBrowser = new EditingSurface(SurfaceHost::DayEditor, this);
    WebBrowser->setObjectName(QStringLiteral("WebBrowser"));
    WebBrowser->setFrameShape(QFrame::NoFrame);
    column->addWidget(WebBrowser, 1);

    QWidget* Panel3 = MakeRule(this, kAccent);
    Panel3->setFixedHeight(1);
    column->addWidget(Panel3);

    QWidget* pLowMenu = Strip(this, 65, nullptr);
    pLowMenu->setObjectName(QStringLiteral("pLowMenu"));
    BuildCommandStrip(pLowMenu);
    column->addWidget(pLowMenu);

    // Formatting marks the day changed even when the text stays the same.
    connect(WebBrowser, &EditingSurface::formatCommandRun, this, [this] { DayChanged = true; });
    connect(WebBrowser, &EditingSurface::clipboardCommandRun, this, [this](const QString& command) {
        if (command == QLatin1String("Copy"))
            m_lastCommand = CopyCommand;
        else if (command == QLatin1String("Cut"))
            m_lastCommand = CutCommand;
        else if (command == QLatin1String("Paste"))
            m_lastCommand = PasteCommand;
    });
    m_store.setMainEditorSource([this] { return RemoveBackgroundMarker(WebBrowser->bodyHtml()); });
}

void DayEditorPage::bind(PictureButton* button, const char* name, void (DayEditorPage::*command)())
{
    const QString commandName = QStringLiteral("TfrMain.") + QLatin1String(name);
    connect(button, &PictureButton::clicked, this, [this, commandName, command] {
        RunCommand(this, commandName, [&] { (this->*command)(); });
    });
}

void DayEditorPage::BuildToolStrip(QWidget* strip)
{
    struct Item
    {
        PictureButton** button;
        const char* name;
        const char* picture;
        QString hint;
        void (DayEditorPage::*command)();
        bool separatorBefore;
    };
    const Item items[] = {
        {&btSettings, "btSettings", "settings", QStringLiteral("Настройки"),
         &DayEditorPage::btSettingsClick, false},
        {&btCopy, "btCopy", "copy", QStringLiteral("Копировать"), &DayEditorPage::btCopyClick,
         true},
        {&btCut, "btCut", "cut", QStringLiteral("Вырезать"), &DayEditorPage::btCutClick, false},
        {&btPast, "btPast", "paste", QStringLiteral("Вставить"), &DayEditorPage::btPastClick,
         false},
        {&btUndo, "btUndo", "undo", QStringLiteral("Отменить ввод"), &DayEditorPage::btUndoClick,
         true},
        {&btRedo, "btRedo", "redo", QStringLiteral("Повторить"), &DayEditorPage::btRedoClick,
         false},
        {&btNow, "btNow", "today", QStringLiteral("Актуальная дата"), &DayEditorPage::btNowClick,
         true},
        {&btBar, "btBar", "bar", QStringLiteral("DeskWeek Bar"), &DayEditorPage::btBarClick, true},
    };
    int left = 14;
    int separator = 1;
    for (const Item& item : items) {
        if (item.separatorBefore) {
            QWidget* line = MakeRule(strip, kSeparator);
            line->setObjectName(QStringLiteral("pSepor%1").arg(separator++));
            line->setGeometry(left, 10, 1, 29);
            left += 14;
        }
        auto* button = new PictureButton(QLatin1String(item.picture), {32, 32}, strip);
        button->setObjectName(QLatin1String(item.name));
        button->setToolTip(item.hint);
        button->move(left, 8);
        bind(button, item.name, item.command);
        *item.button = button;
        left += 44;
    }
}

void DayEditorPage::BuildWeekHeader(QWidget* header)
{
    // The highlight lies under the labels, so it is made first.
    dayLumin =
        new StillPicture(QStringLiteral("daylumin"), {kDateWidth + 2 * kLuminLead, 52}, header);
    dayLumin->setObjectName(QStringLiteral("dayLumin"));
    dayLumin->move(kFirstDateLeft - kLuminLead, 6);

    static const char* const kNames[] = {"pn", "vt", "sr", "ct", "pt", "sb", "vs"};
    static const char* const kCaptions[] = {"ПН", "ВТ", "СР", "ЧТ", "ПТ", "СБ", "ВС"};
    const QFont dateFont = NamedFont(QStringLiteral("Segoe UI Semibold"), 13, QFont::DemiBold);
    const QFont nameFont = NamedFont(QStringLiteral("Segoe UI Semibold"), 16, QFont::DemiBold);
    for (int i = 1; i <= 7; ++i) {
        const int left = kFirstDateLeft + (i - 1) * kDayColumn;
        auto* date = new QLabel(QStringLiteral("00.00"), header);
        date->setObjectName(QLatin1String(kNames[i - 1]) + QStringLiteral("Date"));
        date->setFont(dateFont);
        date->setAlignment(Qt::AlignCenter);
        date->setGeometry(left, 10, kDateWidth, 18);
        auto* name = new QLabel(QString::fromUtf8(kCaptions[i - 1]), header);
        name->setObjectName(QLatin1String(kNames[i - 1]));
        name->setFont(nameFont);
        name->setAlignment(Qt::AlignCenter);
        name->setGeometry(left, 30, kDateWidth, 22);
        for (QLabel* label : {date, name}) {
            label->setProperty("Tag", i);
            label->setCursor(Qt::PointingHandCursor);
            label->installEventFilter(this);
        }
        dateLabels[i] = date;
        dayNames[i] = name;
    }

    btForward = new PictureButton(QStringLiteral("arrowleft"), {24, 24}, header);
    btForward->setObjectName(QStringLiteral("btForward"));
    btForward->setToolTip(QStringLiteral("Предыдущий день"));
    btForward->move(440, 20);
    btNext = new PictureButton(QStringLiteral("arrowright"), {24, 24}, header);
    btNext->setObjectName(QStringLiteral("btNext"));
    btNext->setToolTip(QStringLiteral("Следующий день"));
    btNext->move(468, 20);
    // The arrows act when the button goes down, not on a click.
    connect(btForward, &PictureButton::pressed, this, [this] {
        RunCommand(this, QStringLiteral("TfrMain.btForward"), [this] { btForwardMouseDown(); });
    });
    connect(btNext, &PictureButton::pressed, this, [this] {
        RunCommand(this, QStringLiteral("TfrMain.btNext"), [this] { btNextMouseDown(); });
    });
}

void DayEditorPage::BuildCommandStrip(QWidget* strip)
{
    struct Item
    {
        PictureButton** button;
        const char* name;
        const char* picture;
        QString caption;
        void (DayEditorPage::*command)();
    };
    const Item items[] = {
        {&btClear, "btClear", "clear", QStringLiteral("Очистить"), &DayEditorPage::btClearClick},
        {&btTemplate, "btTemplate", "template", QStringLiteral("Шаблон"),
         &DayEditorPage::btTemplateClick},
        {&btNote, "btNote", "note", QStringLiteral("Заметки"), &DayEditorPage::FrameClick},
    };
    const QFont captionFont = NamedFont(QStringLiteral("Segoe UI Semibold"), 12, QFont::DemiBold);
    int left = 40;
    for (const Item& item : items) {
        auto* button = new PictureButton(QLatin1String(item.picture), {34, 34}, strip);
        button->setObjectName(QLatin1String(item.name));
        button->setFont(captionFont);
        button->setCaption(item.caption, kCommandCaption);
        button->setToolTip(item.caption);
        button->setGeometry(left, 6, 110, 54);
        bind(button, item.name, item.command);
        *item.button = button;
        left += 155;
    }
}

bool DayEditorPage::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress) {
        const auto* press = static_cast<QMouseEvent*>(event);
        const int tag = watched->property("Tag").toInt();
        if (press->button() == Qt::LeftButton && tag >= 1 && tag <= 7) {
            RunCommand(this, QStringLiteral("TfrMain.vsClick"), [this, tag] { vsClick(tag); });
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void DayEditorPage::SetDate(const QDate& date)
{
    // Typing since the last tick belongs to the day shown so far.
    if (date != m_shownDate)
        SaveShownDayIfEdited();
    // Only a request for the server's newer text; it may fail.
    try {
        m_sync.client().GetDay(date);
    } catch (const std::exception&) {
    }
    // When this changes the selection, the calendar's handler calls SetDate
    // again with the same date; the nested call finds the calendar unchanged.
    m_host.setCalendarDate(date);
    m_host.SetHeadCalendar(date);
    LoadDay(date);
}

void DayEditorPage::LoadDay(const QDate& date)
{
    const QString stored = m_store.text(DateText(date));
    WebBrowser->setBodyHtml(stored);
    m_shownDate = date;
    LoadedDayHTML = stored;
    // The editor's own form of the text, so that loading alone is no change.
    LastDayHTML = WebBrowser->bodyHtml();
    DayChanged = false;
}

void DayEditorPage::GoOnceLoadCurrentDay()
{
    if (FirstLoadDone)
        return;
    FirstLoadDone = true;
    // The editor is ready at once, so start-up's calendar change has loaded
    // the day already, and the user may be typing in it.
    if (!m_shownDate.isValid())
        LoadDay(m_host.calendarDate());
}

void DayEditorPage::SaveShownDayIfEdited()
{
    if (!m_shownDate.isValid() || !HasUnsavedEdit())
        return;
    try {
        StoreDay(m_shownDate);
    } catch (const std::exception& e) {
        WriteErrLog(QStringLiteral("TfrMain: the day %1 was not saved: %2")
                        .arg(DateText(m_shownDate), errorText(e)));
    }
}

bool DayEditorPage::HasUnsavedEdit() const
{
    return DayChanged || WebBrowser->bodyHtml() != LastDayHTML;
}

void DayEditorPage::StoreDay(const QDate& date)
{
    m_store.ToJSON_FromMainEditor(DateText(date));
    const QString html = RemoveBackgroundMarker(WebBrowser->bodyHtml());
    LastDayHTML = WebBrowser->bodyHtml();
    DayChanged = false;
    try {
        m_sync.client().SetDay(date, html);
    } catch (const std::exception&) {
        // Kept locally; the client sends it with its next connection.
    }
}

void DayEditorPage::btCopyClick()
{
    WebBrowser->Copy();
}

void DayEditorPage::btCutClick()
{
    WebBrowser->Cut();
}

void DayEditorPage::btPastClick()
{
    WebBrowser->Paste();
}

void DayEditorPage::btUndoClick()
{
    WebBrowser->setBodyHtml(LoadedDayHTML);
    m_lastCommand = UndoCommand;
}

void DayEditorPage::btRedoClick()
{
    switch (m_lastCommand) {
    case CopyCommand:
        btCopyClick();
        break;
    case CutCommand:
        btCutClick();
        break;
    case PasteCommand:
        btPastClick();
        break;
    case UndoCommand:
        btUndoClick();
        break;
    case NoCommand:
        break;
    }
}

void DayEditorPage::btNowClick()
{
    SetDate(Clock::today());
}

void DayEditorPage::btForwardMouseDown()
{
    SetDate(m_host.calendarDate().addDays(-1));
}

void DayEditorPage::btNextMouseDown()
{
    SetDate(m_host.calendarDate().addDays(1));
}

void DayEditorPage::vsClick(int tag)
{
    const QDate shown = m_host.calendarDate();
    const int weekday = WeekDayOf(shown);
    m_host.setCalendarDate(shown.addDays(tag - weekday));
}

void DayEditorPage::btClearClick()
{
    if (!WebBrowser->ClearText())
        return;
    // The empty day reaches the store at the next tick; the server now.
    m_sync.client().SetDay(m_host.calendarDate(), QString());
}

void DayEditorPage::btTemplateClick()
{
    if (!WebBrowser->ConfirmTemplateInsert())
        return;
    // The stored template goes in first: local work never waits on the server.
    const QString stored = m_store.text(QStringLiteral("template"));
    WebBrowser->setBodyHtml(stored);
    try {
        m_sync.client().GetTemplate(); // a newer template only updates the store later
    } catch (const std::exception&) {
    }
    m_sync.client().SetTemplate(stored);
}

void DayEditorPage::FrameClick()
{
    m_host.ShowPage(Page::Note);
    // The stored note goes in first, so the frame never shows a stale text.
    if (m_note)
        m_note->LoadStored();
    try {
        m_sync.client().GetNote(); // a newer note only updates the store later
    } catch (const std::exception&) {
    }
}

void DayEditorPage::btSettingsClick()
{
    m_host.OpenSettings();
}

void DayEditorPage::btBarClick()
{
    m_host.ShowBar();
}

} // namespace dw
