#pragma once

#include "desktop/DesktopEditing.h"
#include "desktop/DesktopHooks.h"

#include <memory>

namespace dw {

class SyncPort;
class TDeskWeek;
class TSettings;
class TfmBar;

// The navigation bar and the editor window as the main window uses them. It
// creates the bar, hidden, and owns it for its whole life.
class DesktopWeek final : public DesktopEditing
{
public:
    DesktopWeek(TDeskWeek& store, SyncPort& sync, const TSettings& settings, DesktopHooks hooks);
    ~DesktopWeek() override;

    bool BarVisible() const override;
    void ShowBar() override;
    void CloseBar() override;
    bool EditorExists() const override;
    void FreeEditor() override;
    void OpenEditor() override;

    TfmBar& bar() const { return *m_bar; }

private:
    std::unique_ptr<TfmBar> m_bar;
};

} // namespace dw
