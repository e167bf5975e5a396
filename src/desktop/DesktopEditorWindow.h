#pragma once

#include "editors/SurfaceQuestion.h"
#include "wallpaper/ScreenGeometry.h"
#include "wallpaper/WeekHelpers.h"

#include <QRect>
#include <QWidget>
#include <array>

namespace dw {

class SyncPort;
class PlanStore;
class PlannerSettings;
class DesktopBlockEditor;
class OfflineNotice;

// The week edited on the desktop: a borderless window over the area where the
// composition draws the eight blocks, with a block editor laid exactly over
// each. It has no save command: each block stores and sends what the user
// typed within a second, and the others show what the store holds now. Only the blocks are drawn
// and take the mouse; the rest of the window lets the desktop through.
class DesktopEditorWindow : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kLeft = 240;
    static constexpr int kTop = 100;
    static constexpr int kRightMargin = 120;
    static constexpr int kBottomMargin = 150;

    // Creates the eight block editors for the displayed week `week` on
    // `screen` (its logical size; the blocks are the composition's divided by
    // the scale) and loads them. `confirm` answers the blocks' questions.
    DesktopEditorWindow(PlanStore& store, SyncPort& sync, const PlannerSettings& settings,
                        ConfirmHook confirm, const DisplayedWeek& week = DisplayedWeek::current(),
                        const ScreenGeometry& screen = PrimaryScreenGeometry(),
                        QWidget* parent = nullptr);
    ~DesktopEditorWindow() override;

    // The window's place on the screen, in logical pixels, before it grows
    // to hold the blocks whole.
    static QRect WindowRect(const ScreenGeometry& screen);

    // Whether the note and the seven days are loaded.
    bool loaded() const { return m_loaded; }

    // Stores and sends now what the blocks hold that the store does not
    // (before the window goes away), and lets idle blocks show a newer
    // stored text that waited. False when a block could not be saved.
    bool StoreBlocks();
    // The window is on its way out: its blocks store nothing more.
    void StopStoring();
    // Where a block that cannot be sent now is told.
    void setOfflineNotice(OfflineNotice* notice);

    // The block whose date is the calendar's day `date` shows what was
    // stored; the day editor takes that text. False when the day is not in
    // the displayed week.
    int BlockOfDate(const QDate& date) const;

    // The event-loop level the window is used at; a question a block asks
    // runs a loop nested above it.
    int homeLoopLevel() const { return m_homeLoopLevel; }

    DesktopBlockEditor* block(int i) const { return m_blocks[size_t(i)]; }

signals:
    // Esc: the window saved and the bar is to close with it.
    void escapePressed();
    // The window closes (Esc or a close request) and has stored its blocks:
    // the day editor may take the calendar's day from it, and the window's
    // owner deletes it. Not emitted when the owner frees the window.
    void closing();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateEditore(const PlannerSettings& settings, const DisplayedWeek& week,
                       const ScreenGeometry& screen);
    // Loads the note and the seven days once; later calls do nothing.
    void LoadData();
    void FormKeyDown();

    PlanStore& m_store;
    SyncPort& m_syncPort;
    ConfirmHook m_confirm;
    std::array<DesktopBlockEditor*, BlockCount> m_blocks{};
    bool m_loaded = false;
    int m_homeLoopLevel;
};

} // namespace dw
