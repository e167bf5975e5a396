#pragma once

#include "desktop/DeferredWindowDeletion.h"
#include "desktop/DesktopHooks.h"

#include <QDate>
#include <QPointer>
#include <QWidget>
#include <utility>

namespace dw {

class BarButton;
class SyncPort;
class PlanStore;
class PlannerSettings;
class DesktopEditorWindow;

// The navigation bar: an always-on-top strip of five buttons near the bottom
// of the screen that turns the desktop into the planner's view. It moves the
// displayed week (WeekOffset) back and forward and to the current week, opens
// and closes the editor window over the blocks, and closes itself to the main
// window (or with Esc, to the tray). Only the buttons are drawn and take the
// mouse; the rest of the window lets the desktop through.
class WeekBar : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kWidth = 516;
    static constexpr int kHeight = 90;
    static constexpr int kBottomGap = 50;

    WeekBar(PlanStore& store, SyncPort& sync, const PlannerSettings& settings, DesktopHooks hooks,
            QWidget* parent = nullptr);
    ~WeekBar() override;

    // The bar's top left corner on a screen of `screen` logical pixels:
    // centred (halves to the even neighbour), 50 pixels above the bottom.
    static QPoint Placement(const QSize& screen);
    // Monday and Sunday of the week `offset` days from the one of `today`.
    static std::pair<QDate, QDate> WeekRange(const QDate& today, int offset);

    // The editor window while it exists.
    DesktopEditorWindow* editor() const;
    // Stores and sends what the blocks hold that the store does not yet,
    // then frees the window without its close handling (the day editor is
    // not updated).
    void FreeEditor();
    // Asks the window manager to minimise the other programs' windows.
    void CollapseAllWindow();

    // The commands of the five buttons.
    void pPreviousClick();
    void pNextClick();
    void pCurrentClick();
    void pEditorClick();
    void pHomeClick();
    // Esc.
    void FormKeyDown();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void ShiftWeek(int days);
    void CloseWithEditor();
    void UpdateMask();
    void EditorClosing();
    void EditorEscape();
    // Takes the editor window from the screen; it is deleted once no
    // question of its blocks runs any more.
    void RetireEditor(DesktopEditorWindow* editor);
    // The server cannot be asked for the week: said once, without a box.
    void TellOffline(const QString& error);

    PlanStore& m_store;
    SyncPort& m_sync;
    const PlannerSettings& m_settings;
    DesktopHooks m_hooks;
    QPointer<DesktopEditorWindow> m_editor;
    DeferredWindowDeletion m_retiredEditors;
    bool m_toldOffline = false;
    // The five buttons, left to right.
    BarButton* m_previousWeek = nullptr;
    BarButton* m_currentWeek = nullptr;
    BarButton* m_nextWeek = nullptr;
    BarButton* m_edit = nullptr;
    BarButton* m_close = nullptr;
};

} // namespace dw
