#pragma once

#include <QString>
#include <QStringList>

namespace dw::platform {

// The folder that holds every file of the planner. On Windows it is
// %AppData%\DeskWeek; elsewhere $AppData/DeskWeek when AppData is set (tests
// and portable setups set it), otherwise $XDG_DATA_HOME/DeskWeek.
QString DataFolder();

// A file of the data folder.
QString DataFile(const QString& name);

// Keeps the data folder private to the user, as it holds the sync key and
// every text: creates it (mode 0700) when it is missing, and takes group and
// other access away from the folder and from the planner's data files in it
// (Config.ini, Data.json, SyncPending.json, ErrLog.txt, kept unreadable copies
// of Data.json) left by older releases. Returns what could not be done, one
// line each, for the caller's log; empty when all went well.
QStringList MakeDataFolderPrivate();

} // namespace dw::platform
