/*
 * Turns dwKiller's first argument into a stop mode, trimming it and comparing it case-sensitively
 * against two words.
 */
#include "stopper/StopMode.h"

namespace dw::stopper {

StopMode ParseStopMode(const QStringList& arguments)
{
    // With no arguments, value(0) is empty, so the result is RestoreWallpaper.
    const QString word = arguments.value(0).trimmed();
    if (word == QStringLiteral("update"))
        return StopMode::Update;
    if (word == QStringLiteral("restart"))
        return StopMode::Restart;
    return StopMode::RestoreWallpaper;
}

} // namespace dw::stopper
