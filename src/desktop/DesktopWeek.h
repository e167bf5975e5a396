#pragma once

#include "desktop/DesktopEditing.h"
#include "desktop/DesktopHooks.h"

#include <memory>

namespace dw {

class SyncPort;
class PlanStore;
class PlannerSettings;
class WeekBar;

// The navigation bar and the editor window as the main window uses them. It
// creates the bar, hidden, and owns it for its whole life.
class DesktopWeek final : public DesktopEditing
{
public:
    DesktopWeek(PlanStore& store, SyncPort& sync, const PlannerSettings& settings,
                DesktopHooks hooks);
    ~DesktopWeek() override;

    bool BarVisible() const override;
    void ShowBar() override;
    void CloseBar() override;
    bool EditorExists() const override;
    void FreeEditor() override;
    void OpenEditor() override;

    WeekBar& bar() const { return *m_bar; }

private:
    std::unique_ptr<WeekBar> m_bar;
};

} // namespace dw
