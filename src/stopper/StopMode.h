#pragma once

#include <QString>
#include <QStringList>

namespace dw::stopper {

// What dwKiller does once the planner has stopped.
enum class StopMode
{
    RestoreWallpaper, // no word or an unknown one: the user's own picture goes back
    Update,           // "update": nothing more, a new release is about to be installed
    Restart,          // "restart": end this user's Updaters and start the planner again
};

// The mode named by the first argument after the program, trimmed and
// compared exactly: " Restart" is no mode word.
StopMode ParseStopMode(const QStringList& arguments);

} // namespace dw::stopper
