#pragma once

#include "editors/SurfaceQuestion.h"

#include <QDate>
#include <QList>
#include <functional>

namespace dw {

class OfflineNotice;

// What the navigation bar and the editor window reach of the main window.
// Empty members do nothing (a bar without a main window, in tests).
struct DesktopHooks
{
    // Tells the user something that needs no answer, without a box (the
    // tray's message while the main window is away).
    std::function<void(const QString& message)> tellQuietly;
    // The bar's close command brings the main window back; Esc sends it to the tray.
    std::function<void()> showMainWindow;
    std::function<void()> closeMainWindow;
    // The day selected in the main window's calendar, and the day editor
    // taking the stored text of that day (after the editor window closed).
    std::function<QDate()> calendarDate;
    std::function<void(const QDate&)> showStoredDay;
    // Minimises the other programs' windows, leaving the listed native
    // windows of the planner alone; by default the platform's way.
    std::function<void(const QList<quintptr>& ownWindows)> minimiseOtherWindows;
    // Answers the block editors' questions; by default the message box.
    ConfirmHook confirm;
    // Tells once that the blocks' edits wait for the sync server; none: they
    // wait quietly.
    OfflineNotice* offlineNotice = nullptr;
};

} // namespace dw
