#pragma once

namespace dw {

// The navigation bar and the editor window over the desktop, as the main
// window's commands use them (the day editor's bar button, ShowDeskWeek,
// ShowEditor, restore from the tray). The bar's owner implements it and hands
// it to MainWindow::setDesktopEditing; until then those commands leave the
// desktop alone.
class DesktopEditing
{
public:
    virtual ~DesktopEditing() = default;

    virtual bool BarVisible() const = 0;
    // Shows the bar (it minimises the other programs' windows).
    virtual void ShowBar() = 0;
    virtual void CloseBar() = 0;
    virtual bool EditorExists() const = 0;
    // Stores and sends what the blocks hold that the store does not yet,
    // then frees the window without its close handling; the bar's edit
    // button reads "Редактировать" again.
    virtual void FreeEditor() = 0;
    // The bar's edit command: opens the editor window over the blocks.
    virtual void OpenEditor() = 0;
};

} // namespace dw
