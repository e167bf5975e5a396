/*
 * Builds the day editor page from top to bottom: a tool strip, the week header, a rule, the
 * editing surface, another rule and a command strip. Each picture button and date label runs its
 * command through RunCommand under a name of the form "TfrMain." plus the button's object name.
 * Showing a day goes through SetDate, which stores pending typing, asks the server, moves the
 * calendar and then loads the day into the TextBinding; from then on the binding carries edits to
 * the store. m_loadedHtml keeps the loaded text for the undo button, and m_lastCommand keeps the
 * last clipboard or undo command for the redo button.
 */
#include "editors/DayEditorPage.h"

#include "common/Clock.h"
#include "common/DayKey.h"
#include "editors/BackgroundMarker.h"
#include "editors/Buttons.h"
#include "editors/CommandGuard.h"
#include "editors/EditingSurface.h"
#include "editors/Look.h"
#include "editors/NotePage.h"
#include "editors/OfflineNotice.h"
#include "editors/PageHost.h"
#include "editors/Rule.h"
#include "editors/TextBinding.h"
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

// Makes a strip of fixed height. With a null colour it paints no background, so the page's grey
// shows through.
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
        // Presses on the highlight, including its 17-pixel margins beside the date label, pass
        // through to whatever lies under it, so this picture never acts as a button.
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
    // Auto-fill with the Window colour makes the page paint its own grey instead of its parent's
    // background.
    setAutoFillBackground(true);
    QPalette face = palette();
    face.setColor(QPalette::Window, QColor(240, 240, 240));
    setPalette(face);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    QWidget* toolStrip = Strip(this, 49, &kAccent);
    toolStrip->setObjectName(QStringLiteral("Panel1"));
    BuildToolStrip(toolStrip);
    column->addWidget(toolStrip);

    QWidget* weekHeader = Strip(this, 65, nullptr);
    weekHeader->setObjectName(QStringLiteral("pDays"));
    BuildWeekHeader(weekHeader);
    column->addWidget(weekHeader);

    QWidget* headerRule = MakeRule(this, kAccent);
    headerRule->setFixedHeight(1);
    column->addWidget(headerRule);

    // The DayEditor host kind gives the editor the day menu, its menu lift and the day's clear
    // question.
    m_editor = new EditingSurface(SurfaceHost::DayEditor, this);
    m_editor->setObjectName(QStringLiteral("WebBrowser"));
    m_editor->setFrameShape(QFrame::NoFrame);
    // Stretch factor 1 gives the editor all the height that the fixed-height strips and rules
    // leave over.
    column->addWidget(m_editor, 1);

    QWidget* commandRule = MakeRule(this, kAccent);
    commandRule->setFixedHeight(1);
    column->addWidget(commandRule);

    QWidget* commandStrip = Strip(this, 65, nullptr);
    commandStrip->setObjectName(QStringLiteral("pLowMenu"));
    BuildCommandStrip(commandStrip);
    column->addWidget(commandStrip);

    // A hidden page leaves a newer stored day for when it shows again.
    m_binding = std::make_unique<TextBinding>(
        *m_editor, m_store, [this]() -> SyncPort& { return m_sync.client(); },
        TextBinding::Rules{TextBinding::Storing::WhileTyping, /*holdUnderCaret=*/false,
                           /*holdWhileHidden=*/true});
    // Formatting is an edit of the day even when the text stays the same.
    connect(m_editor, &EditingSurface::formatCommandRun, m_binding.get(), &TextBinding::markEdited);
    // Records the clipboard command the editor last ran, so the redo button can repeat it. The
    // names compared here are the canonical spellings that EditingSurface::ExecCommand emits,
    // whatever case its caller used.
    connect(m_editor, &EditingSurface::clipboardCommandRun, this, [this](const QString& command) {
        if (command == QLatin1String("Copy"))
            m_lastCommand = CopyCommand;
        else if (command == QLatin1String("Cut"))
            m_lastCommand = CutCommand;
        else if (command == QLatin1String("Paste"))
            m_lastCommand = PasteCommand;
    });
}

DayEditorPage::~DayEditorPage() = default;

void DayEditorPage::setOfflineNotice(OfflineNotice* notice)
{
    m_binding->setOfflineNotice(notice);
}

void DayEditorPage::setConfirmHook(ConfirmHook hook)
{
    m_editor->setConfirmHook(std::move(hook));
}

const ConfirmHook& DayEditorPage::confirmHook() const
{
    return m_editor->confirmHook();
}

void DayEditorPage::setBarEnabled(bool enabled)
{
    m_bar->setEnabled(enabled);
}

void DayEditorPage::bind(PictureButton* button, const char* name, void (DayEditorPage::*command)())
{
    // For example, the copy button runs as "TfrMain.btCopy". The member pointer is called on this
    // page inside RunCommand.
    const QString commandName = QStringLiteral("TfrMain.") + QLatin1String(name);
    connect(button, &PictureButton::clicked, this, [this, commandName, command] {
        RunCommand(this, commandName, [&] { (this->*command)(); });
    });
}

void DayEditorPage::BuildToolStrip(QWidget* strip)
{
    struct Item
    {
        PictureButton** button; // where the button is kept, when it is
        const char* name;
        const char* picture;
        QString hint;
        void (DayEditorPage::*command)();
        bool separatorBefore;
    };
    // Only the bar button keeps a pointer (m_bar), for setBarEnabled. The other buttons are
    // reached only through their click signal.
    const Item items[] = {
        {nullptr, "btSettings", "settings", QStringLiteral("Настройки"),
         &DayEditorPage::btSettingsClick, false},
        {nullptr, "btCopy", "copy", QStringLiteral("Копировать"), &DayEditorPage::btCopyClick,
         true},
        {nullptr, "btCut", "cut", QStringLiteral("Вырезать"), &DayEditorPage::btCutClick, false},
        {nullptr, "btPast", "paste", QStringLiteral("Вставить"), &DayEditorPage::btPastClick,
         false},
        {nullptr, "btUndo", "undo", QStringLiteral("Отменить ввод"), &DayEditorPage::btUndoClick,
         true},
        {nullptr, "btRedo", "redo", QStringLiteral("Повторить"), &DayEditorPage::btRedoClick,
         false},
        {nullptr, "btNow", "today", QStringLiteral("Актуальная дата"), &DayEditorPage::btNowClick,
         true},
        {&m_bar, "btBar", "bar", QStringLiteral("DeskWeek Bar"), &DayEditorPage::btBarClick, true},
    };
    // Buttons are 32 pixels wide and advance by 44; a separator adds a 1-pixel line and 14 more.
    // So settings sits at 14, the first separator at 58 and copy at 72.
    int left = 14;
    int separator = 1;
    for (const Item& item : items) {
        if (item.separatorBefore) {
            QWidget* line = MakeRule(strip, kSeparator);
            // Separators are numbered from 1 in order, from pSepor1 before copy to pSepor4 before
            // the bar button.
            line->setObjectName(QStringLiteral("pSepor%1").arg(separator++));
            line->setGeometry(left, 10, 1, 29);
            left += 14;
        }
        auto* button = new PictureButton(QLatin1String(item.picture), {32, 32}, strip);
        button->setObjectName(QLatin1String(item.name));
        button->setToolTip(item.hint);
        button->move(left, 8);
        bind(button, item.name, item.command);
        if (item.button)
            *item.button = button;
        left += 44;
    }
}

void DayEditorPage::BuildWeekHeader(QWidget* header)
{
    // The highlight lies under the labels, so it is made first.
    m_dayHighlight =
        new StillPicture(QStringLiteral("daylumin"), {kDateWidth + 2 * kLuminLead, 52}, header);
    m_dayHighlight->setObjectName(QStringLiteral("dayLumin"));
    m_dayHighlight->move(kFirstDateLeft - kLuminLead, 6);

    static const char* const kNames[] = {"pn", "vt", "sr", "ct", "pt", "sb", "vs"};
    static const char* const kCaptions[] = {"ПН", "ВТ", "СР", "ЧТ", "ПТ", "СБ", "ВС"};
    const QFont dateFont = NamedFont(QStringLiteral("Segoe UI Semibold"), 13, QFont::DemiBold);
    const QFont nameFont = NamedFont(QStringLiteral("Segoe UI Semibold"), 16, QFont::DemiBold);
    for (int i = 1; i <= 7; ++i) {
        // Columns sit 58 pixels apart, starting at 26: Wednesday (i = 3) is at 142, and Sunday at
        // 374 ends at 414, left of the arrows at 440.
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
            // Both labels of a column carry the same Tag, the weekday from 1 to 7 that eventFilter
            // reads to know which day was pressed.
            label->setProperty("Tag", i);
            label->setCursor(Qt::PointingHandCursor);
            label->installEventFilter(this);
        }
        // Index 0 of both arrays stays null; weekdays use indices 1 to 7.
        m_dateLabels[i] = date;
        m_dayNames[i] = name;
    }

    auto* previousDay = new PictureButton(QStringLiteral("arrowleft"), {24, 24}, header);
    previousDay->setObjectName(QStringLiteral("btForward"));
    previousDay->setToolTip(QStringLiteral("Предыдущий день"));
    previousDay->move(440, 20);
    auto* nextDay = new PictureButton(QStringLiteral("arrowright"), {24, 24}, header);
    nextDay->setObjectName(QStringLiteral("btNext"));
    nextDay->setToolTip(QStringLiteral("Следующий день"));
    nextDay->move(468, 20);
    // The arrows act when the button goes down, not on a click.
    connect(previousDay, &PictureButton::pressed, this, [this] {
        RunCommand(this, QStringLiteral("TfrMain.btForward"), [this] { btForwardMouseDown(); });
    });
    connect(nextDay, &PictureButton::pressed, this, [this] {
        RunCommand(this, QStringLiteral("TfrMain.btNext"), [this] { btNextMouseDown(); });
    });
}

void DayEditorPage::BuildCommandStrip(QWidget* strip)
{
    struct Item
    {
        const char* name;
        const char* picture;
        QString caption;
        void (DayEditorPage::*command)();
    };
    const Item items[] = {
        {"btClear", "clear", QStringLiteral("Очистить"), &DayEditorPage::btClearClick},
        {"btTemplate", "template", QStringLiteral("Шаблон"), &DayEditorPage::btTemplateClick},
        {"btNote", "note", QStringLiteral("Заметки"), &DayEditorPage::FrameClick},
    };
    const QFont captionFont = NamedFont(QStringLiteral("Segoe UI Semibold"), 12, QFont::DemiBold);
    int left = 40;
    for (const Item& item : items) {
        auto* button = new PictureButton(QLatin1String(item.picture), {34, 34}, strip);
        button->setObjectName(QLatin1String(item.name));
        button->setFont(captionFont);
        button->setCaption(item.caption, kCommandCaption);
        button->setToolTip(item.caption);
        // Each command button is 110 by 54 with its caption under the picture, placed every 155
        // pixels from 40: clear at 40, template at 195, note at 350.
        button->setGeometry(left, 6, 110, 54);
        bind(button, item.name, item.command);
        left += 155;
    }
}

bool DayEditorPage::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress) {
        const auto* press = static_cast<QMouseEvent*>(event);
        // An object without a Tag property gives 0 and falls through to the base filter. So do
        // tags outside 1 to 7 and presses of other buttons.
        const int tag = watched->property("Tag").toInt();
        if (press->button() == Qt::LeftButton && tag >= 1 && tag <= 7) {
            RunCommand(this, QStringLiteral("TfrMain.vsClick"), [this, tag] { vsClick(tag); });
            // Returning true consumes the press, so the label does nothing further with it.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void DayEditorPage::SetDate(const QDate& date)
{
    // Typing not stored yet belongs to the day shown so far (reloading the
    // same day must not drop it either).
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
    // Loading comes last. A nested SetDate caused by the calendar change loads the same date
    // first, and this load then repeats it.
    LoadDay(date);
}

void DayEditorPage::LoadDay(const QDate& date)
{
    // m_shownDate becomes valid here, which is what GoOnceLoadCurrentDay checks. The snapshot in
    // m_loadedHtml is what the undo button restores, whatever is typed afterwards.
    m_shownDate = date;
    m_loadedHtml = m_store.text(DateText(date));
    m_binding->load(DateText(date));
}

void DayEditorPage::GoOnceLoadCurrentDay()
{
    // Every call after the first returns here, whether or not the first call loaded anything.
    if (m_firstLoadDone)
        return;
    m_firstLoadDone = true;
    // The editor is ready at once, so start-up's calendar change has loaded
    // the day already, and the user may be typing in it.
    if (!m_shownDate.isValid())
        LoadDay(m_host.calendarDate());
}

void DayEditorPage::ShowWeekOf(const QDate& date)
{
    const int shown = WeekDayOf(date);
    // The highlight moves to the shown weekday's label x minus 17, keeping its y. For example,
    // Wednesday's label at 142 puts it at 125.
    m_dayHighlight->move(m_dateLabels[size_t(shown)]->x() - kLuminLead, m_dayHighlight->y());
    for (int i = 1; i <= 7; ++i) {
        m_dateLabels[size_t(i)]->setText(GetDayLabel(i, date));
        for (QLabel* label : {m_dateLabels[size_t(i)], m_dayNames[size_t(i)]}) {
            QPalette palette = label->palette();
            // The shown weekday is white over the highlight; every other column is black.
            palette.setColor(QPalette::WindowText, i == shown ? Qt::white : Qt::black);
            label->setPalette(palette);
        }
    }
}

void DayEditorPage::SaveShownDayIfEdited()
{
    m_binding->storePending();
}

bool DayEditorPage::HasUnsavedEdit() const
{
    return m_binding->hasPendingEdit();
}

void DayEditorPage::btCopyClick()
{
    m_editor->Copy();
}

void DayEditorPage::btCutClick()
{
    m_editor->Cut();
}

void DayEditorPage::btPastClick()
{
    m_editor->Paste();
}

void DayEditorPage::btUndoClick()
{
    // Undo replaces the whole editor text with the snapshot taken at load, not a single step.
    // Recording UndoCommand makes the redo button run this again.
    m_editor->setBodyHtml(m_loadedHtml);
    m_lastCommand = UndoCommand;
}

void DayEditorPage::btRedoClick()
{
    // Redo repeats the last recorded command on the current state. After a copy, for example, it
    // copies whatever is selected now; NoCommand does nothing.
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
    // Steps one day back from the calendar's date, not from m_shownDate; the next button steps one
    // day forward the same way.
    SetDate(m_host.calendarDate().addDays(-1));
}

void DayEditorPage::btNextMouseDown()
{
    SetDate(m_host.calendarDate().addDays(1));
}

void DayEditorPage::vsClick(int tag)
{
    // The tag picks a day of the calendar's current week. With Wednesday (3) shown, tag 1 moves
    // the calendar two days back to that week's Monday. The day then loads through the calendar's
    // change, which calls SetDate.
    const QDate shown = m_host.calendarDate();
    const int weekday = WeekDayOf(shown);
    m_host.setCalendarDate(shown.addDays(tag - weekday));
}

void DayEditorPage::btClearClick()
{
    // A declined confirmation leaves both the editor and the server untouched.
    if (!m_editor->ClearText())
        return;
    // The empty day reaches the store through the binding; the server now.
    m_sync.client().SetDay(m_host.calendarDate(), QString());
}

void DayEditorPage::btTemplateClick()
{
    if (!m_editor->ConfirmTemplateInsert())
        return;
    // The stored template goes in first: local work never waits on the server.
    const QString stored = m_store.text(QStringLiteral("template"));
    // The editor is set with no further question: ConfirmTemplateInsert has already asked, or the
    // editor was blank.
    m_editor->setBodyHtml(stored);
    try {
        m_sync.client().GetTemplate(); // a newer template only updates the store later
    } catch (const std::exception&) {
    }
    // The server is sent the stored template as it stood before the request above.
    m_sync.client().SetTemplate(stored);
}

void DayEditorPage::FrameClick()
{
    // The note page is shown before it is filled. With no note frame set, only the page switch and
    // the server request happen.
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
