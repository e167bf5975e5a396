// dwKiller: stops the running planner of this user and profile, then, by its
// one argument, puts the user's own picture back (no word or another one),
// does nothing more ("update") or ends this user's Updaters and starts the
// planner again ("restart", where the planner ends as in a takeover and the
// composed week stays on the desktop).
#include "platform/DataFolder.h"
#include "platform/DesktopWallpaper.h"
#include "platform/InstanceChannel.h"
#include "platform/ProcessTools.h"
#include "stopper/Stopper.h"

#include <QCoreApplication>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    using namespace dw;
    stopper::StopperSetup setup;
    setup.channelName = platform::InstanceChannel::ChannelName();
    setup.programFolder = QCoreApplication::applicationDirPath();
    setup.oldWallpaper = platform::DataFile(QStringLiteral("WppOld.bmp"));
    auto processes = platform::CreateProcessTools();
    stopper::Stopper stopper(
        *processes, [] { return platform::CreateDesktopWallpaper(); }, setup);
    stopper.Run(stopper::ParseStopMode(QCoreApplication::arguments().mid(1)));
    return 0;
}
