/*
 * Runs dwKiller's stop sequence: Run first asks the planner over its instance channel to end and
 * waits for it, then, by mode, restores the user's wallpaper, does nothing more, or ends Updater
 * processes and launches deskWeek again. Process lookups, waits and launches go through the
 * injected ProcessTools, and the wallpaper backend is built through the factory only when a
 * restore runs. A failed step is logged and the next step still runs.
 */
#include "stopper/Stopper.h"

#include "logging/ErrLog.h"
#include "platform/DesktopWallpaper.h"
#include "platform/InstanceChannel.h"
#include "platform/ProcessTools.h"
#include "platform/WallpaperBackup.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QThread>

namespace dw::stopper {

namespace {

// Pause between probes in WaitForChannelToClose.
constexpr int kPollMs = 50;

void Log(const QString& what)
{
    WriteErrLog(QStringLiteral("dwKiller: ") + what);
}

// True when a server accepts a connection within 200 ms; the socket is aborted at once, so the
// probe leaves no connection open.
bool ChannelAnswers(const QString& name)
{
    QLocalSocket socket;
    socket.connectToServer(name);
    const bool answers = socket.waitForConnected(200);
    socket.abort();
    return answers;
}

} // namespace

Stopper::Stopper(platform::ProcessTools& processes, WallpaperFactory wallpaper, StopperSetup setup)
    : m_processes(processes), m_wallpaper(std::move(wallpaper)), m_setup(std::move(setup))
{
}

void Stopper::Run(StopMode mode)
{
    // Every mode stops the planner first, and the next step runs whether or not it ended.
    StopPlanner(mode);
    switch (mode) {
    case StopMode::RestoreWallpaper:
        RestoreOldWallpaper();
        break;
    case StopMode::Update:
        break;
    case StopMode::Restart:
        EndUpdaters();
        StartPlanner();
        break;
    }
}

bool Stopper::StopPlanner(StopMode mode)
{
    using platform::InstanceChannel;
    qint64 pid = 0;
    // Restart sends the quit request and every other mode sends the exit request. pid receives the
    // planner's process id when the channel reports one.
    const bool asked = mode == StopMode::Restart
                           ? InstanceChannel::AskRunningInstanceToQuit(m_setup.channelName, &pid)
                           : InstanceChannel::AskRunningInstanceToExit(m_setup.channelName, &pid);
    if (!asked)
        return false; // no planner of this profile runs: nothing to stop
    // With a pid, the process itself is awaited; without one, the channel is polled until nothing
    // answers.
    const bool ended = pid > 0 ? m_processes.waitForEnd(pid, m_setup.plannerEndTimeoutMs)
                               : WaitForChannelToClose(m_setup.plannerEndTimeoutMs);
    if (!ended)
        Log(QStringLiteral("the planner (process %1) did not end within %2 ms; going on")
                .arg(pid)
                .arg(m_setup.plannerEndTimeoutMs));
    return ended;
}

bool Stopper::WaitForChannelToClose(int timeoutMs) const
{
    QDeadlineTimer deadline(timeoutMs);
    // Each pass can take up to 200 ms to connect plus kPollMs, so the loop may end one pass after
    // the deadline.
    while (ChannelAnswers(m_setup.channelName)) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(kPollMs);
    }
    return true;
}

void Stopper::RestoreOldWallpaper()
{
    // The planner's exit command has normally given the desktop back already;
    // this puts the user's own setting back only where the composed week is
    // still shown (a planner that crashed or did not answer), falling back to
    // the copy WppOld.bmp when the user's picture is gone.
    std::unique_ptr<platform::DesktopWallpaper> wallpaper = m_wallpaper();
    if (!wallpaper) {
        Log(QStringLiteral("RestoreOldWallpaper: no desktop wallpaper backend"));
        return;
    }
    // RestoreUserWallpaper is given the folder of WppOld.bmp, not the file itself.
    const QString dataFolder = QFileInfo(m_setup.oldWallpaper).absolutePath();
    QString error;
    const platform::WallpaperRestore result =
        platform::RestoreUserWallpaper(*wallpaper, dataFolder, &error);
    // An error text is logged even when the result reports success.
    if (result == platform::WallpaperRestore::Failed ||
        result == platform::WallpaperRestore::NothingSaved || !error.isEmpty())
        Log(QStringLiteral("RestoreOldWallpaper: ") +
            (error.isEmpty() ? QStringLiteral("nothing saved to put back") : error));
}

void Stopper::EndUpdaters()
{
    const QString name = QStringLiteral("Updater");
    const QList<qint64> updaters = m_processes.findProcesses(name);
    if (updaters.isEmpty())
        return;
    m_processes.requestClose(name);
    // All Updaters share one deadline. With 3000 ms, if the first takes 2500 ms to end, the second
    // gets at most 500 ms; once the time is spent, each remaining one gets 0 ms and is forced at
    // once.
    QDeadlineTimer deadline(m_setup.updaterEndTimeoutMs);
    for (const qint64 pid : updaters) {
        if (m_processes.waitForEnd(pid, int(qMax<qint64>(0, deadline.remainingTime()))))
            continue;
        QString error;
        if (!m_processes.forceEnd(pid, &error))
            Log(QStringLiteral("EndUpdaters: ") + error);
    }
}

void Stopper::StartPlanner()
{
    QString error;
    const QString planner = QDir(m_setup.programFolder).filePath(QStringLiteral("deskWeek"));
    if (!m_processes.startDetached(planner, {}, &error))
        Log(QStringLiteral("StartPlanner: ") + error);
}

} // namespace dw::stopper
