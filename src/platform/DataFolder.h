#pragma once

#include <QString>

namespace dw::platform {

// The folder that holds every file of the planner. On Windows it is
// %AppData%\DeskWeek; elsewhere $AppData/DeskWeek when AppData is set (tests
// and portable setups set it), otherwise $XDG_DATA_HOME/DeskWeek.
QString DataFolder();

// A file of the data folder.
QString DataFile(const QString& name);

} // namespace dw::platform
