#pragma once

#include <memory>

namespace dw {

class DesktopWeek;
class MainWindow;

// Creates the navigation bar and the editor window's owner over the main
// window's store, sync client and settings, and hands it to the main window:
// the bar's commands show or hide the main window and reload its day editor. The result
// must go before the main window does.
std::unique_ptr<DesktopWeek> CreateDesktopWeek(MainWindow& main);

} // namespace dw
