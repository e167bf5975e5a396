// deskWeek: the planner's program entry. It ends a running instance, waits at
// logon when started by the autostart entry, and runs the main window until
// the exit command.
#include "common/DwError.h"
#include "logging/ErrLog.h"
#include "platform/InstanceChannel.h"
#include "platform/TerminationSignals.h"
#include "shell/TDWSocketPort.h"
#include "shell/TfmMain.h"
#include "wallpaper/WallpaperAccess.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>
#include <cstring>

int main(int argc, char* argv[])
{
    // Only the first argument counts, spelt exactly.
    const bool startedAtLogon = argc > 1 && std::strcmp(argv[1], "/reg") == 0;

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("deskWeek"));
    QApplication::setApplicationVersion(QStringLiteral(DESKWEEK_VERSION));
    // The planner lives on in the notification area when its window closes.
    QApplication::setQuitOnLastWindowClosed(false);

    using namespace dw;
    const QString channelName = platform::InstanceChannel::ChannelName();
    platform::InstanceChannel::AskRunningInstanceToQuit(channelName);
    if (startedAtLogon)
        QThread::sleep(10);

    std::unique_ptr<TfmMain> mainWindow;
    try {
        TfmMain::Services services;
        services.createSyncClient = [](TDeskWeek& store, TSettings& settings) {
            return std::unique_ptr<SyncPort>(std::make_unique<TDWSocketPort>(store, settings));
        };
        mainWindow = std::make_unique<TfmMain>(std::move(services));
    } catch (const std::exception& e) {
        WriteErrLog(QStringLiteral("TfmMain.FormCreate: ") + errorText(e));
        QMessageBox::critical(nullptr, QStringLiteral("deskWeek"), errorText(e));
        return 1;
    }
    if (!mainWindow->startupNotice().isEmpty())
        QMessageBox::warning(nullptr, QStringLiteral("deskWeek"), mainWindow->startupNotice());
    mainWindow->ShowAtStart();

    // SIGTERM (and the terminal's signals) end the planner through the exit command.
    auto termination = platform::CreateTerminationSignals();
    QString signalError;
    if (!termination->install(&signalError))
        WriteErrLog(QStringLiteral("Termination signals: ") + signalError);
    QObject::connect(termination.get(), &platform::TerminationSignals::terminationRequested,
                     mainWindow.get(), &TfmMain::CloceMenuClick);
    QObject::connect(&app, &QGuiApplication::commitDataRequest, mainWindow.get(),
                     &TfmMain::CloceMenuClick);
    // Exit and hidden blocks put the user's own picture ("WppOld.bmp") back.
    QObject::connect(mainWindow.get(), &TfmMain::restoreUserWallpaper, mainWindow.get(),
                     [] { RestoreUserWallpaper(); });

    // Listen last: a newer instance can end this one only once it is fully up.
    platform::InstanceChannel channel;
    QString channelError;
    if (!channel.listen(channelName, &channelError))
        WriteErrLog(QStringLiteral("Instance channel: ") + channelError);
    // A newer instance takes over: end without the exit command.
    // exit, not quit: quit first asks the windows to close, and the main
    // window refuses (it goes to the tray instead).
    QObject::connect(&channel, &platform::InstanceChannel::quitRequested, &app,
                     [] { QCoreApplication::exit(0); });

    return app.exec();
}
