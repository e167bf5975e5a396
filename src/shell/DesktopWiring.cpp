#include "shell/DesktopWiring.h"

#include "desktop/DesktopWeek.h"
#include "editors/EditingSurface.h"
#include "editors/TfrMain.h"
#include "shell/MainWindowView.h"
#include "shell/PlannerSession.h"
#include "shell/TfmMain.h"

namespace dw {

std::unique_ptr<DesktopWeek> CreateDesktopWeek(TfmMain& main)
{
    DesktopHooks hooks;
    hooks.redrawOften = [&main](bool often) { main.session().RedrawOften(often); };
    hooks.redrawNow = [&main] { main.tCheckDataTimer(); };
    hooks.tellQuietly = [&main](const QString& message) { main.TellQuietly(message); };
    // As the tray's "Отобразить приложение".
    hooks.showMainWindow = [&main] { main.N1Click(); };
    // Closing the main window sends it to the tray.
    hooks.closeMainWindow = [&main] { main.close(); };
    hooks.calendarDate = [&main] { return main.calendarDate(); };
    hooks.showStoredDay = [&main](const QDate& date) { main.view().dayPage()->SetDate(date); };
    // The block editors ask their questions as the day editor does.
    hooks.confirm = main.view().dayPage()->WebBrowser->confirmHook();
    auto desktop = std::make_unique<DesktopWeek>(main.store(), main.syncClient(), main.settings(),
                                                 std::move(hooks));
    main.setDesktopEditing(desktop.get());
    return desktop;
}

} // namespace dw
