// deskWeek: the planner's program entry. It ends a running instance, waits at
// logon when started by the autostart entry, and runs the main window until
// the exit command.
#include "common/DwError.h"
#include "desktop/DesktopWeek.h"
#include "logging/ErrLog.h"
#include "platform/InstanceChannel.h"
#include "platform/TerminationSignals.h"
#include "shell/DesktopWiring.h"
#include "shell/EndRequest.h"
#include "shell/TDWSocketPort.h"
#include "shell/TfmMain.h"
#include "wallpaper/TDrawTH.h"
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

    // Listen before start-up: a newer instance (or a signal) can end this one
    // in every state, the first-run dialog included.
    EndRequest ending;
    std::unique_ptr<TfmMain> mainWindow;
    auto endAs = [&mainWindow](EndRequest::Kind kind) {
        if (kind == EndRequest::Kind::Takeover)
            mainWindow->EndOnTakeover();
        else
            mainWindow->CloceMenuClick();
    };
    QObject::connect(&ending, &EndRequest::requested, &app,
                     [&mainWindow, endAs](EndRequest::Kind kind) {
                         if (mainWindow)
                             endAs(kind);
                         else // start-up runs a dialog: leave its loop; start-up then stops short
                             QCoreApplication::exit(0);
                     });
    platform::InstanceChannel channel;
    QString channelError;
    if (!channel.listen(channelName, &channelError))
        WriteErrLog(QStringLiteral("Instance channel: ") + channelError);
    QObject::connect(&channel, &platform::InstanceChannel::quitRequested, &ending,
                     [&ending] { ending.request(EndRequest::Kind::Takeover); });
    // SIGTERM (and the terminal's signals) end the planner through the exit command.
    auto termination = platform::CreateTerminationSignals();
    QString signalError;
    if (!termination->install(&signalError))
        WriteErrLog(QStringLiteral("Termination signals: ") + signalError);
    QObject::connect(termination.get(), &platform::TerminationSignals::terminationRequested,
                     &ending, [&ending] { ending.request(EndRequest::Kind::ExitCommand); });

    try {
        TfmMain::Services services;
        services.createSyncClient = [](TDeskWeek& store, TSettings& settings) {
            return std::unique_ptr<SyncPort>(std::make_unique<TDWSocketPort>(store, settings));
        };
        services.endRequested = [&ending] { return ending.pending(); };
        mainWindow = std::make_unique<TfmMain>(std::move(services));
    } catch (const std::exception& e) {
        WriteErrLog(QStringLiteral("TfmMain.FormCreate: ") + errorText(e));
        QMessageBox::critical(nullptr, QStringLiteral("deskWeek"), errorText(e));
        return 1;
    }
    // Exit and hidden blocks put the user's own picture ("WppOld.bmp") back.
    QObject::connect(mainWindow.get(), &TfmMain::restoreUserWallpaper, mainWindow.get(),
                     [] { RestoreUserWallpaper(); });
    // The navigation bar and the editor window over the desktop.
    const std::unique_ptr<DesktopWeek> desktop = CreateDesktopWeek(*mainWindow);
    if (ending.pending()) {
        // Asked to end while start-up ran: end the same way, without the main loop.
        endAs(ending.kind());
        return 0;
    }

    if (!mainWindow->startupNotice().isEmpty()) {
        QMessageBox::warning(nullptr, QStringLiteral("deskWeek"), mainWindow->startupNotice());
        if (ending.pending())
            return 0; // ended inside the message box's loop
    }
    mainWindow->ShowAtStart();
    QObject::connect(&app, &QGuiApplication::commitDataRequest, mainWindow.get(),
                     &TfmMain::CloceMenuClick);

    const int code = app.exec();
    // Whatever ended the loop, the drawing thread's composer outlives no
    // composition: it is a process-wide object destroyed after main.
    WaitForCompositionToEnd();
    return code;
}
