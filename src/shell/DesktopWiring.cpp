#include "shell/DesktopWiring.h"

#include "desktop/DesktopWeek.h"
#include "editors/DayEditorPage.h"
#include "shell/MainWindow.h"
#include "shell/MainWindowView.h"
#include "shell/PlannerSession.h"

namespace dw {

std::unique_ptr<DesktopWeek> CreateDesktopWeek(MainWindow& main)
{
    DesktopHooks hooks;
    // No redraw hooks: the wallpaper service follows the displayed week itself.
    hooks.tellQuietly = [&main](const QString& message) { main.TellQuietly(message); };
    // As the tray's "Отобразить приложение".
    hooks.showMainWindow = [&main] { main.ShowFromTray(); };
    // Closing the main window sends it to the tray.
    hooks.closeMainWindow = [&main] { main.close(); };
    hooks.calendarDate = [&main] { return main.calendarDate(); };
    hooks.showStoredDay = [&main](const QDate& date) { main.view().dayPage()->SetDate(date); };
    // The block editors ask their questions as the day editor does.
    hooks.confirm = main.view().dayPage()->confirmHook();
    // One word for the blocks and the pages when edits cannot be sent now.
    hooks.offlineNotice = &main.offlineNotice();
    auto desktop = std::make_unique<DesktopWeek>(main.store(), main.syncClient(), main.settings(),
                                                 std::move(hooks));
    main.setDesktopEditing(desktop.get());
    return desktop;
}

} // namespace dw
