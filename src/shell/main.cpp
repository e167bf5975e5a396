// deskWeek: the planner's program entry. It ends a running instance, waits at
// logon when started by the autostart entry, and runs the main window until
// the exit command. With an action word ("--show-note" and the others of
// HotkeyActionWord) it hands the action to the running planner and ends, or,
// when none runs, starts the planner and then acts. "--help", "--version" and
// words it does not know are answered without touching a running planner.
#include "common/DwError.h"
#include "desktop/DesktopWeek.h"
#include "logging/ErrLog.h"
#include "platform/InstanceChannel.h"
#include "platform/ProcessTools.h"
#include "platform/TerminationSignals.h"
#include "shell/CommandLine.h"
#include "shell/DesktopWiring.h"
#include "shell/EndRequest.h"
#include "shell/MainWindow.h"
#include "shell/OptionsSetup.h"
#include "shell/SyncClientFactory.h"
#include "wallpaper/WallpaperService.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace {

QStringList RawArguments(int argc, char* argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

// The exit status of a command line answered without starting anything: the
// help, the version, or a refused word. None for a start.
std::optional<int> AnswerWithoutStarting(const dw::CommandLine& line)
{
    using Kind = dw::CommandLine::Kind;
    switch (line.kind) {
    case Kind::Help:
        std::fputs(dw::CommandLine::HelpText().toLocal8Bit().constData(), stdout);
        return 0;
    case Kind::Version:
        std::fputs(dw::CommandLine::VersionText().toLocal8Bit().constData(), stdout);
        return 0;
    case Kind::Unknown:
        std::fputs(line.errorText().toLocal8Bit().constData(), stderr);
        return dw::CommandLine::kUsageError;
    default:
        return std::nullopt;
    }
}

// The instance asked to quit stores its last typing and folds the store's
// journal as it ends: this one opens the store only after it has gone, or
// after 15 s, with a log line.
void WaitForPreviousInstance(qint64 pid)
{
    constexpr int kWaitMs = 15000;
    if (!dw::platform::CreateProcessTools()->waitForEnd(pid, kWaitMs))
        dw::WriteErrLog(QStringLiteral("Start: the running planner (process %1) did not end "
                                       "within %2 ms; starting beside it")
                            .arg(pid)
                            .arg(kWaitMs));
}

} // namespace

int main(int argc, char* argv[])
{
    // Answered before the application object exists: no display is needed
    // for the help, and nothing is started or ended for it.
    dw::CommandLine line = dw::CommandLine::Parse(RawArguments(argc, argv));
    if (!line.mayBeQtOption())
        if (const std::optional<int> code = AnswerWithoutStarting(line))
            return *code;

    QApplication app(argc, argv);
    // Qt took its own options away; what is left counts.
    if (line.mayBeQtOption()) {
        line = dw::CommandLine::Parse(QCoreApplication::arguments());
        if (const std::optional<int> code = AnswerWithoutStarting(line))
            return *code;
    }
    const bool startedAtLogon = line.kind == dw::CommandLine::Kind::StartAtLogon;
    const std::optional<dw::platform::HotkeyAction> action = line.action;
    QApplication::setApplicationName(QStringLiteral("deskWeek"));
    QApplication::setApplicationVersion(QStringLiteral(DESKWEEK_VERSION));
    // The planner lives on in the notification area when its window closes.
    QApplication::setQuitOnLastWindowClosed(false);

    using namespace dw;
    const QString channelName = platform::InstanceChannel::ChannelName();
    // The running planner takes the action and keeps running.
    if (action && platform::InstanceChannel::SendAction(channelName, *action))
        return 0;
    qint64 previous = 0;
    if (platform::InstanceChannel::AskRunningInstanceToQuit(channelName, &previous) && previous > 0)
        WaitForPreviousInstance(previous);
    if (startedAtLogon)
        QThread::sleep(10);

    // Listen before start-up: a newer instance (or a signal) can end this one
    // in every state, the first-run dialog included.
    EndRequest ending;
    // Made before the main window: the sync client the window owns writes
    // into the log window this keeps.
    SyncClientFactory syncClients;
    std::unique_ptr<MainWindow> mainWindow;
    std::unique_ptr<OptionsSetup> options; // goes before the window it works in
    auto endAs = [&mainWindow](EndRequest::Kind kind) {
        if (kind == EndRequest::Kind::Takeover)
            mainWindow->EndOnTakeover();
        else
            mainWindow->ExitPlanner();
    };
    QObject::connect(&ending, &EndRequest::requested, &app,
                     [&mainWindow, endAs](EndRequest::Kind kind) {
                         if (mainWindow)
                             endAs(kind);
                         else // start-up runs a dialog: leave its loop; start-up then stops short
                             QCoreApplication::exit(0);
                     });
    // SIGTERM (and the terminal's signals) end the planner through the exit command.
    // Caught before the channel listens: whoever finds the channel may signal at once.
    auto termination = platform::CreateTerminationSignals();
    QString signalError;
    if (!termination->install(&signalError))
        WriteErrLog(QStringLiteral("Termination signals: ") + signalError);
    QObject::connect(termination.get(), &platform::TerminationSignals::terminationRequested,
                     &ending, [&ending] { ending.request(EndRequest::Kind::ExitCommand); });
    platform::InstanceChannel channel;
    QString channelError;
    if (!channel.listen(channelName, &channelError))
        WriteErrLog(QStringLiteral("Instance channel: ") + channelError);
    QObject::connect(&channel, &platform::InstanceChannel::quitRequested, &ending,
                     [&ending] { ending.request(EndRequest::Kind::Takeover); });
    // dwKiller asks for the exit command: the last typing is stored and the
    // user's own picture goes back.
    QObject::connect(&channel, &platform::InstanceChannel::exitRequested, &ending,
                     [&ending] { ending.request(EndRequest::Kind::ExitCommand); });

    try {
        MainWindow::Services services;
        services.createSyncClient = [&syncClients](PlanStore& store, PlannerSettings& settings) {
            return syncClients.create(store, settings);
        };
        services.endRequested = [&ending] { return ending.pending(); };
        mainWindow = std::make_unique<MainWindow>(std::move(services));
        options = std::make_unique<OptionsSetup>(
            *mainWindow, [&syncClients] { return syncClients.logWindow(); });
    } catch (const std::exception& e) {
        WriteErrLog(QStringLiteral("TfmMain.FormCreate: ") + errorText(e));
        QMessageBox::critical(nullptr, QStringLiteral("deskWeek"), errorText(e));
        return 1;
    }
    // Exit and hidden blocks put the user's own picture ("WppOld.bmp") back.
    WallpaperService& wallpaper = mainWindow->session().wallpaper();
    QObject::connect(mainWindow.get(), &MainWindow::restoreUserWallpaper, mainWindow.get(),
                     [&wallpaper] { wallpaper.RestoreUserWallpaper(); });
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
    QObject::connect(&channel, &platform::InstanceChannel::actionRequested, mainWindow.get(),
                     &MainWindow::RunAction);
    if (action)
        mainWindow->RunAction(*action);
    QObject::connect(&app, &QGuiApplication::commitDataRequest, mainWindow.get(),
                     &MainWindow::ExitPlanner);

    const int code = app.exec();
    // Whatever ended the loop, the drawing thread goes before what it draws
    // with. One still composing (abandoned on the way out) would use Qt's
    // fonts while they are destroyed: the process ends without tearing down.
    if (!wallpaper.stopThread(std::chrono::seconds(1))) {
        WriteErrLog(QStringLiteral("main: the drawing thread did not stop; the program ends "
                                   "without waiting for it"));
        std::_Exit(code);
    }
    return code;
}
