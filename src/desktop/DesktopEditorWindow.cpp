#include "desktop/DesktopEditorWindow.h"

#include "common/DayKey.h"
#include "common/DwError.h"
#include "desktop/DesktopBlockEditor.h"
#include "editors/CommandGuard.h"
#include "editors/EditingSurface.h"
#include "settings/PlannerSettings.h"
#include "store/PlanStore.h"
#include "wallpaper/Blender.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QRegion>
#include <QThread>
#include <algorithm>

namespace dw {
namespace {

// A block of the composed picture in logical pixels: the composition's
// rectangle divided by the screen's scale.
QRect LogicalBlock(const BlockRect& physical, qreal ratio)
{
    const int x1 = qRound(physical.X1 / ratio);
    const int y1 = qRound(physical.Y1 / ratio);
    return QRect(x1, y1, qRound(physical.X2 / ratio) - x1, qRound(physical.Y2 / ratio) - y1);
}

} // namespace

DesktopEditorWindow::DesktopEditorWindow(PlanStore& store, SyncPort& sync,
                                         const PlannerSettings& settings, ConfirmHook confirm,
                                         const DisplayedWeek& week, const ScreenGeometry& screen,
                                         QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::Tool), m_store(store),
      m_syncPort(sync), m_confirm(std::move(confirm)),
      m_homeLoopLevel(QThread::currentThread()->loopLevel())
{
    setWindowTitle(QStringLiteral("DeskWeek Editor"));
    setObjectName(QStringLiteral("fmEditor"));
    // Nearly opaque where a compositor draws opacity; ignored elsewhere.
    setWindowOpacity(250.0 / 255.0);
    const ScreenGeometry shown = screen.isValid() ? screen : ScreenGeometry{{1920, 1080}, 1.0};
    setGeometry(WindowRect(shown));
    CreateEditore(settings, week, shown);
    LoadData();
}

DesktopEditorWindow::~DesktopEditorWindow() = default;

QRect DesktopEditorWindow::WindowRect(const ScreenGeometry& screen)
{
    return QRect(kLeft, kTop, screen.size.width() - kLeft - kRightMargin,
                 screen.size.height() - kTop - kBottomMargin);
}

void DesktopEditorWindow::CreateEditore(const PlannerSettings& settings, const DisplayedWeek& week,
                                        const ScreenGeometry& screen)
{
    // The composition's own rectangles, so both agree to the pixel on any
    // screen and scale.
    const WeekGeometry composed = WeekGeometry::forScreen(screen.size, screen.devicePixelRatio);
    QRegion shown;
    // Rounding can make the four columns up to 2 pixels wider than the area
    // they were computed for; the window grows to hold them whole.
    QRect needed = WindowRect(screen);
    for (const BlockRect& r : composed.physical)
        needed |= LogicalBlock(r, screen.devicePixelRatio);
    setGeometry(needed);
    for (int i = 0; i < BlockCount; ++i) {
        auto* block = new DesktopBlockEditor(
            m_store, [this]() -> SyncPort& { return m_syncPort; }, this);
        const QRect place = LogicalBlock(composed.physical[size_t(i)], screen.devicePixelRatio)
                                .translated(-needed.topLeft());
        block->setGeometry(place);
        shown += place;

        QString title;
        GetBlockTitle(i, title);
        const QString date = GetBlockDate(i, week);
        block->setDate(ParseDayKey(date));
        block->setHeader(title, date, settings.Font(), settings.FontSize());
        if (i == 0)
            block->setTitleOnly();
        if (i == 6 || i == 7)
            block->setHeaderColour(QColor(QRgb(WeekendBandColour)));
        block->setConfirmHook(m_confirm);
        block->setTemplateSource([this] { return m_store.text(QStringLiteral("template")); });
        block->watchKeys(this);
        m_blocks[size_t(i)] = block;
    }
    // Only the blocks are drawn and take the mouse, with or without a compositor.
    setMask(shown);
}

void DesktopEditorWindow::LoadData()
{
    if (m_loaded)
        return;
    m_loaded = true;
    for (int i = 0; i < BlockCount; ++i) {
        DesktopBlockEditor* block = m_blocks[size_t(i)];
        block->load(i == 0 ? QStringLiteral("note") : DateText(block->date()));
    }
}

bool DesktopEditorWindow::StoreBlocks()
{
    // Called in the application's own loop too: the lowest level seen is the
    // one no question of a block runs in.
    m_homeLoopLevel = std::min(m_homeLoopLevel, QThread::currentThread()->loopLevel());
    bool saved = true;
    for (DesktopBlockEditor* block : m_blocks)
        saved = block->storePending() && saved;
    return saved;
}

void DesktopEditorWindow::StopStoring()
{
    for (DesktopBlockEditor* block : m_blocks)
        block->release();
}

void DesktopEditorWindow::setOfflineNotice(OfflineNotice* notice)
{
    for (DesktopBlockEditor* block : m_blocks)
        block->setOfflineNotice(notice);
}

int DesktopEditorWindow::BlockOfDate(const QDate& date) const
{
    for (int i = 1; i < BlockCount; ++i) {
        if (m_blocks[size_t(i)]->date() == date)
            return i;
    }
    return -1;
}

void DesktopEditorWindow::FormKeyDown()
{
    if (!StoreBlocks()) {
        // The window stays open with the text, and the user learns why.
        RunCommand(this, QStringLiteral("TfmEditor.FormKeyDown"), [] {
            throw DwError(QStringLiteral("Не удалось сохранить изменения в Data.json; "
                                         "окно редактора остаётся открытым"));
        });
        return;
    }
    emit escapePressed();
    close();
}

void DesktopEditorWindow::closeEvent(QCloseEvent* event)
{
    // Typing of the last second is stored even when the window manager closes it.
    StoreBlocks();
    emit closing();
    event->accept();
}

bool DesktopEditorWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        FormKeyDown();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace dw
