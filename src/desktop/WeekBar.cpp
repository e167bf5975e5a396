#include "desktop/WeekBar.h"

#include "common/Clock.h"
#include "common/DwError.h"
#include "desktop/BarButton.h"
#include "desktop/DesktopEditorWindow.h"
#include "editors/CommandGuard.h"
#include "editors/Look.h"
#include "logging/ErrLog.h"
#include "platform/OtherWindows.h"
#include "sync/SyncPort.h"
#include "wallpaper/ScreenGeometry.h"
#include "wallpaper/WeekHelpers.h"

#include <QApplication>
#include <QKeyEvent>
#include <QRegion>
#include <QShowEvent>
#include <cmath>

namespace dw {
namespace {

const QString kEditCaption = QStringLiteral("Редактировать");
const QString kFinishCaption = QStringLiteral("Завершить");
const QString kOfflineNotice =
    QStringLiteral("Нет соединения с сервером синхронизации: показаны дни, сохранённые на этом "
                   "компьютере");

// The panels' left edges in the strip.
constexpr int kPanelLeft[] = {0, 104, 208, 312, 417};

// The platform's way, with its failures logged once per run.
void MinimiseWithPlatform(const QList<quintptr>& own)
{
    static bool told = false;
    auto windows = platform::CreateOtherWindows();
    QString error;
    if (windows->minimiseOthers(own, &error) < 0 && !told) {
        told = true;
        WriteErrLog(QStringLiteral("CollapseAllWindow: ") + error);
    }
}

} // namespace

WeekBar::WeekBar(PlanStore& store, SyncPort& sync, const PlannerSettings& settings,
                 DesktopHooks hooks, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::Tool | Qt::WindowStaysOnTopHint),
      m_store(store), m_sync(sync), m_settings(settings), m_hooks(std::move(hooks))
{
    setWindowTitle(QStringLiteral("DeskWeek Bar"));
    setObjectName(QStringLiteral("fmBar"));
    setFixedSize(kWidth, kHeight);
    setFocusPolicy(Qt::StrongFocus);
    if (!m_hooks.minimiseOtherWindows)
        m_hooks.minimiseOtherWindows = MinimiseWithPlatform;

    struct ButtonLayout
    {
        BarButton** button;
        const char* name;
        const char* picture;
        QString caption;
        void (WeekBar::*command)();
    };
    const ButtonLayout layouts[] = {
        {&m_previousWeek, "pPrevios", "barprev", QStringLiteral("Предыдущая неделя"),
         &WeekBar::pPreviousClick},
        {&m_currentWeek, "pCurrent", "bartoday", QStringLiteral("Текущая неделя"),
         &WeekBar::pCurrentClick},
        {&m_nextWeek, "pNext", "barnext", QStringLiteral("Следующая неделя"), &WeekBar::pNextClick},
        {&m_edit, "pEditor", "baredit", kEditCaption, &WeekBar::pEditorClick},
        {&m_close, "pHome", "barclose", QStringLiteral("Закрыть"), &WeekBar::pHomeClick},
    };
    int column = 0;
    for (const ButtonLayout& layout : layouts) {
        auto* button = new BarButton(QLatin1String(layout.picture), layout.caption, this);
        button->setObjectName(QLatin1String(layout.name));
        button->move(kPanelLeft[column++], 0);
        connect(button, &BarButton::moved, this, &WeekBar::UpdateMask);
        connect(button, &BarButton::clicked, this,
                [this, command = layout.command, name = QLatin1String(layout.name)] {
                    RunCommand(this, QStringLiteral("TfmBar.") + name, [&] { (this->*command)(); });
                });
        *layout.button = button;
    }
    m_nextWeek->setColours(kAccent, palette().color(QPalette::Base));
    UpdateMask();
}

WeekBar::~WeekBar()
{
    // The planner's way out stored the blocks already (FreeEditor).
    delete m_editor.data();
}

QPoint WeekBar::Placement(const QSize& screen)
{
    const double left = std::nearbyint((screen.width() - kWidth) / 2.0); // halves to even
    return {int(left), screen.height() - kHeight - kBottomGap};
}

std::pair<QDate, QDate> WeekBar::WeekRange(const QDate& today, int offset)
{
    const int d = WeekDayOf(today);
    return {today.addDays(offset - d + 1), today.addDays(7 - d + offset)};
}

DesktopEditorWindow* WeekBar::editor() const
{
    return m_editor;
}

void WeekBar::UpdateMask()
{
    // Only the panels, where each one is now (a pressed panel sits 1 pixel off).
    QRegion shown;
    for (BarButton* button : {m_previousWeek, m_currentWeek, m_nextWeek, m_edit, m_close}) {
        if (button)
            shown += button->geometry();
    }
    setMask(shown);
}

void WeekBar::FreeEditor()
{
    if (DesktopEditorWindow* editor = m_editor) {
        m_editor = nullptr;
        // What was typed in the last second is stored and sent first; a
        // block that cannot be stored is logged there.
        editor->StoreBlocks();
        // No day editor update: that belongs to closing the window.
        RetireEditor(editor);
    }
    m_edit->setCaption(kEditCaption);
}

void WeekBar::RetireEditor(DesktopEditorWindow* editor)
{
    disconnect(editor, nullptr, this, nullptr);
    editor->StopStoring();
    // A block's question may still be open in a nested loop: the window
    // goes from the screen now and from memory once that loop has ended.
    m_retiredEditors.retire(editor, editor->homeLoopLevel());
}

void WeekBar::CollapseAllWindow()
{
    QList<quintptr> own;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (const WId id = window->internalWinId())
            own.append(quintptr(id));
    }
    m_hooks.minimiseOtherWindows(own);
}

void WeekBar::pPreviousClick()
{
    ShiftWeek(-7);
}

void WeekBar::pNextClick()
{
    ShiftWeek(7);
}

void WeekBar::ShiftWeek(int days)
{
    FreeEditor();
    SetWeekOffset(WeekOffset() + days);
    // The desktop shows the stored days of the new week now (the wallpaper
    // follows the week offset); the server's texts follow when it answers.
    const auto [first, last] = WeekRange(Clock::today(), WeekOffset());
    try {
        m_sync.GetDaysRange(first, last);
        m_toldOffline = false;
    } catch (const std::exception& e) {
        TellOffline(errorText(e));
    }
}

void WeekBar::TellOffline(const QString& error)
{
    // Once until the server answers again: the user browses the stored
    // weeks, and a box at every click would stand in the way.
    if (m_toldOffline)
        return;
    m_toldOffline = true;
    WriteErrLog(QStringLiteral("TfmBar.GetDaysRange: ") + error);
    if (m_hooks.tellQuietly)
        m_hooks.tellQuietly(kOfflineNotice);
}

void WeekBar::pCurrentClick()
{
    if (WeekOffset() == 0)
        return;
    FreeEditor();
    SetWeekOffset(0);
}

void WeekBar::pEditorClick()
{
    if (m_editor) {
        FreeEditor();
        return;
    }
    m_editor = new DesktopEditorWindow(m_store, m_sync, m_settings, m_hooks.confirm);
    m_editor->setOfflineNotice(m_hooks.offlineNotice);
    connect(m_editor, &DesktopEditorWindow::escapePressed, this, &WeekBar::EditorEscape);
    connect(m_editor, &DesktopEditorWindow::closing, this, &WeekBar::EditorClosing);
    CollapseAllWindow();
    m_editor->show();
    m_edit->setCaption(kFinishCaption);
    // The bar stays above the editor window.
    raise();
}

void WeekBar::EditorEscape()
{
    hide();
    SetWeekOffset(0);
}

void WeekBar::EditorClosing()
{
    DesktopEditorWindow* editor = m_editor;
    if (!editor)
        return;
    // The day editor shows the calendar's day as the editor window stored it.
    const QDate day = m_hooks.calendarDate ? m_hooks.calendarDate() : QDate();
    if (day.isValid() && editor->BlockOfDate(day) > 0 && m_hooks.showStoredDay)
        m_hooks.showStoredDay(day);
    m_editor = nullptr;
    RetireEditor(editor);
    m_edit->setCaption(kEditCaption);
}

void WeekBar::CloseWithEditor()
{
    FreeEditor();
    SetWeekOffset(0);
    hide();
}

void WeekBar::pHomeClick()
{
    CloseWithEditor();
    if (m_hooks.showMainWindow)
        m_hooks.showMainWindow();
}

void WeekBar::FormKeyDown()
{
    CloseWithEditor();
    if (m_hooks.closeMainWindow)
        m_hooks.closeMainWindow();
}

void WeekBar::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    const ScreenGeometry screen = PrimaryScreenGeometry();
    if (screen.isValid())
        move(Placement(screen.size));
    CollapseAllWindow();
}

void WeekBar::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        FormKeyDown();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace dw
