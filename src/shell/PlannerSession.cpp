#include "shell/PlannerSession.h"

#include "common/Clock.h"
#include "common/DwError.h"
#include "editors/DayEditorPage.h"
#include "editors/FirstStartDialog.h"
#include "logging/ErrLog.h"
#include "migration/StoreMigration.h"
#include "options/OptionsPage.h"
#include "platform/Autostart.h"
#include "platform/DataFolder.h"
#include "platform/DesktopWallpaper.h"
#include "platform/PowerEvents.h"
#include "platform/ProcessTools.h"
#include "settings/PlannerSettings.h"
#include "shell/RestartGate.h"
#include "store/KeptVersions.h"
#include "store/PlanStore.h"
#include "sync/PlanSearch.h"
#include "wallpaper/WallpaperRotation.h"
#include "wallpaper/WallpaperService.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace dw {
namespace {

QString programFile(const QString& name)
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(name);
}

} // namespace

PlannerSession::PlannerSession(PlannerServices services, QObject* parent)
    : QObject(parent), m_services(std::move(services))
{
    tPostData.setInterval(1000);
    tWppChange.setInterval(60000);
    tRestart.setInterval(7000000);
    tFixHalt.setInterval(5000);
    connect(&tRestart, &QTimer::timeout, this, &PlannerSession::tRestartTimer);
    connect(&tFixHalt, &QTimer::timeout, this, &PlannerSession::tFixHaltTimer);
    connect(&tWppChange, &QTimer::timeout, this, &PlannerSession::tWppChangeTimer);
    m_restartGate = new RestartGate(this);
    m_hotkeyRetry.setSingleShot(true);
    m_hotkeyRetry.setInterval(kHotkeyRetryMs);
    connect(&m_hotkeyRetry, &QTimer::timeout, this, &PlannerSession::TryRegisterHotKeys);
}

PlannerSession::~PlannerSession() = default;

void PlannerSession::CheckFiles()
{
    m_dataFolder = platform::DataFolder();
    // The data folder holds the sync key and the user's texts: only the user
    // may look into it, from its creation on.
    for (const QString& problem : platform::MakeDataFolderPrivate())
        WriteErrLog(QStringLiteral("CheckFiles: ") + problem);
    const QString library = QDir(m_dataFolder).filePath(QStringLiteral("Wpp"));
    if (!QDir().mkpath(library))
        throw DwError(QStringLiteral("Cannot create the folder %1").arg(library));
    const QString data = platform::DataFile(QStringLiteral("Data.json"));
    if (!QFileInfo::exists(data))
        PlanStore::WriteDefaultDocument(data);
    const QString config = platform::DataFile(QStringLiteral("Config.ini"));
    if (!QFileInfo::exists(config)) {
        // A profile made by the set-up script may come with its sync account
        // key and the address (and authorities) of the server that knows it.
        PlannerSettings::WriteNewFile(config, Clock::now(),
                                      qEnvironmentVariable("DESKWEEK_NEW_PROFILE_KEY").trimmed());
        const QString server = qEnvironmentVariable("DESKWEEK_NEW_PROFILE_SYNC_SERVER").trimmed();
        const QString authorities =
            qEnvironmentVariable("DESKWEEK_NEW_PROFILE_SYNC_CA_FILE").trimmed();
        if (!server.isEmpty() || !authorities.isEmpty())
            PlannerSettings(config).SetMany({{PlannerSettings::SyncServerSetting, server},
                                             {PlannerSettings::SyncCaFileSetting, authorities}});
        FirstRun = true;
    }
    m_oldWallpaperBmp = platform::DataFile(QStringLiteral("WppOld.bmp"));
}

void PlannerSession::OpenData()
{
    m_settings = std::make_unique<PlannerSettings>();
    m_store = std::make_unique<PlanStore>();
    m_kept = std::make_unique<KeptVersions>(
        QFileInfo(m_store->fileName()).dir().filePath(QStringLiteral("History.json")));
    if (const QString problem = m_kept->load(); !problem.isEmpty())
        WriteErrLog(QStringLiteral("History: ") + problem);
    m_search = std::make_unique<PlanSearch>(*m_store);
    std::shared_ptr<platform::DesktopWallpaper> desktop = m_services.createDesktopWallpaper
                                                              ? m_services.createDesktopWallpaper()
                                                              : platform::CreateDesktopWallpaper();
    m_wallpaper = std::make_unique<WallpaperService>(std::move(desktop), platform::DataFolder());
    m_wallpaper->loadDrawing(*m_settings);
    m_wallpaper->drawFrom(*m_store);
    if (!m_store->recoveryNotice().isEmpty())
        m_startupNotice = m_store->recoveryNotice();
}

void PlannerSession::AttachDayEditor(DayEditorPage& day)
{
    m_day = &day;
}

void PlannerSession::ReleaseDayEditor()
{
    m_day = nullptr;
}

bool PlannerSession::RunFirstStart()
{
    if (!FirstRun)
        return true;
    if (m_services.firstRunDialog) {
        m_services.firstRunDialog(*m_settings);
    } else {
        FirstStartDialog dialog(*m_settings);
        dialog.exec();
    }
    // A newer instance took over while the dialog was open.
    if (m_services.endRequested && m_services.endRequested())
        return false;
    // The dialog asked whether to show the blocks.
    m_wallpaper->loadDrawing(*m_settings);
    try {
        if (m_services.backUpWallpaper)
            m_services.backUpWallpaper();
        else
            m_wallpaper->BackUpWpp();
    } catch (const std::exception& e) {
        WriteErrLog(QStringLiteral("BackUpWpp: ") + errorText(e));
    }
    return true;
}

void PlannerSession::StartWork()
{
    FollowAutostartSetting(m_settings->StartWithOS());
    m_showOnStart = FirstRun || !m_settings->HideOnStart();
    GoAllTimers();
    CheckUpdate();
    StartStoreConversion();
    CreateSyncClient();
    // The first search is quick when the days' plain texts are ready.
    m_search->WarmUp();
    watchPowerEvents();
    m_hotkeys = m_services.createHotkeys
                    ? m_services.createHotkeys()
                    : platform::CreateGlobalHotkeys(QCoreApplication::applicationFilePath());
    connect(m_hotkeys.get(), &platform::GlobalHotkeys::activated, this,
            &PlannerSession::hotkeyPressed);
    if (m_settings->UseHotKey())
        RegisterHotKeys();
}

QStringList PlannerSession::RegisterHotKeys()
{
    if (!m_hotkeys)
        return {};
    m_hotkeyRetryEnd.setRemainingTime(kHotkeyRetryForMs);
    return TryRegisterHotKeys();
}

QStringList PlannerSession::TryRegisterHotKeys()
{
    if (!m_hotkeys || m_exiting)
        return {};
    m_hotkeyProblems = m_hotkeys->registerAll(OptionsPage::StoredHotkeys(*m_settings));
    if (m_hotkeys->heldElsewhere() && !m_hotkeyRetryEnd.hasExpired()) {
        m_hotkeyRetry.start();
    } else {
        m_hotkeyRetry.stop();
        for (const QString& problem : std::as_const(m_hotkeyProblems))
            WriteErrLog(QStringLiteral("RegisterHotKeys (%1): %2").arg(m_hotkeys->name(), problem));
    }
    emit hotkeyProblemsChanged(m_hotkeyProblems);
    return m_hotkeyProblems;
}

void PlannerSession::UnregisterHotKeys()
{
    m_hotkeyRetry.stop();
    if (m_hotkeys)
        m_hotkeys->unregisterAll();
    m_hotkeyProblems.clear();
}

void PlannerSession::tWppChangeTimer()
{
    if (m_rotation)
        m_rotation->tWppChangeTimer();
}

void PlannerSession::AddToStartUp()
{
    FollowAutostartSetting(true);
}

void PlannerSession::RemoveFromStartUp()
{
    FollowAutostartSetting(false);
}

QString PlannerSession::FollowAutostartSetting(bool on)
{
    QString error;
    auto autostart = platform::CreateAutostart();
    const QString program = QCoreApplication::applicationFilePath();
    if (on ? autostart->add(program, &error) : autostart->remove(program, &error))
        return {};
    WriteErrLog((on ? QStringLiteral("AddToStartUp: ") : QStringLiteral("RemoveFromStartUp: ")) +
                error);
    return error;
}

void PlannerSession::CheckUpdate()
{
    if (!m_settings->CheckUpdate())
        return;
    const QStringList args{QStringLiteral(DESKWEEK_UPDATE_URL "/apps"), QStringLiteral("DeskWeek"),
                           QStringLiteral(DESKWEEK_VERSION)};
    QString error;
    if (!platform::CreateProcessTools()->startDetached(programFile(QStringLiteral("Updater")), args,
                                                       &error))
        WriteErrLog(QStringLiteral("CheckUpdate: ") + error);
}

void PlannerSession::CreateSyncClient()
{
    try {
        if (m_services.createSyncClient)
            m_sync.setClient(m_services.createSyncClient(*m_store, *m_settings));
        else
            m_sync.setClient(std::make_unique<DisconnectedSyncPort>());
        SyncPort& client = m_sync.client();
        client.setKeptVersions(m_kept.get());
        connect(&client, &SyncPort::conflictKept, this, &PlannerSession::conflictKept);
        connect(&client, &SyncPort::notePreviewChanged, this, &PlannerSession::notePreviewChanged);
        auto showState = [this, &client] {
            emit syncStateChanged(client.syncState(), client.offlineSince());
        };
        connect(&client, &SyncPort::syncStateChanged, this, showState);
        connect(&client, &SyncPort::editRefused, this,
                [this](const QString& member) { emit editRefused(member); });
        showState();
        if (client.Connected())
            client.GetCurrentWeek();
    } catch (const std::exception& e) {
        WriteErrLog(QStringLiteral("Err Create Soccet: ") + errorText(e));
    }
}

void PlannerSession::watchPowerEvents()
{
    m_power = m_services.createPowerEvents ? m_services.createPowerEvents()
                                           : platform::CreatePowerEvents();
    if (!m_power->isAvailable()) {
        WriteErrLog(QStringLiteral("Suspend and resume are not watched: ") +
                    m_power->unavailableReason());
        return;
    }
    connect(m_power.get(), &platform::PowerEvents::suspending, this,
            &PlannerSession::StopAllTimers);
    connect(m_power.get(), &platform::PowerEvents::resumed, this, &PlannerSession::GoAllTimers);
    // The server is tried again at once, not after the wait that ran before the sleep.
    connect(m_power.get(), &platform::PowerEvents::resumed, this,
            [this] { m_sync.client().reconnectNow(); });
}

void PlannerSession::StartStoreConversion()
{
    try {
        m_migration = std::make_unique<StoreMigration>(*m_store);
        m_migration->StartStoreConversion();
    } catch (const std::exception& e) {
        WriteErrLog(QStringLiteral("mayBy_StartRebuildDB_ToHTML: ") + errorText(e));
    }
}

QStringList PlannerSession::FinishStoreConversion()
{
    // The second half sends every converted text through the client.
    if (!m_migration)
        return {};
    if (!m_migration->FinishStoreConversion(m_sync.client()))
        return {};
    return m_migration->replaced();
}

QStringList PlannerSession::PostDataTick()
{
    if (m_sync.client().Connected())
        return FinishStoreConversion();
    m_sync.client().ReConnect();
    return {};
}

const QList<SearchResult>& PlannerSession::RunSearch(const QString& text)
{
    return m_search->SearchInvokeSearch(&m_sync.client(), text);
}

void PlannerSession::ToggleBlocks()
{
    const bool shown = !m_wallpaper->blocksShown();
    m_settings->SetShowBloks(shown);
    // Shown blocks are composed at once; hidden ones need the user's own
    // picture back at once.
    m_wallpaper->setBlocksShown(shown);
    if (!shown)
        RestoreSavedWallpaper();
}

void PlannerSession::RestoreSavedWallpaper()
{
    // The saved setting goes back even where no copy "WppOld.bmp" was made.
    emit restoreUserWallpaper(m_oldWallpaperBmp);
}

void PlannerSession::GoAllTimers()
{
    if (m_exiting)
        return;
    tPostData.start();
    tWppChange.start();
    tRestart.start();
    // Also after a resume: the day, the screen or the picture may have
    // changed while the machine slept.
    if (m_wallpaper)
        m_wallpaper->start();
}

void PlannerSession::StopAllTimers()
{
    tPostData.stop();
    tWppChange.stop();
    tRestart.stop();
    if (m_wallpaper)
        m_wallpaper->stop();
}

bool PlannerSession::BeginEnding()
{
    if (m_exiting)
        return false;
    m_exiting = true;
    // The keys go first: a newer planner taking over grabs them while this
    // one still stores the day and waits for its composition.
    m_hotkeyRetry.stop();
    if (m_hotkeys && m_settings->UseHotKey())
        m_hotkeys->releaseAtExit();
    StopAllTimers();
    tFixHalt.stop();
    // What was typed in the last second is stored too.
    if (m_day)
        m_day->SaveShownDayIfEdited();
    // A composition under way is not waited for long: its picture would be
    // replaced at once, and a text of megabytes must not hold the exit.
    if (m_wallpaper && !m_wallpaper->abandonComposition())
        WriteErrLog(QStringLiteral("BeginEnding: the composition under way did not stop within "
                                   "%1 ms; it was abandoned")
                        .arg(WallpaperService::kExitWait.count()));
    // Data.json is left whole; a journal that cannot be folded now is folded
    // at the next start.
    try {
        m_store->FoldJournal();
    } catch (const std::exception& e) {
        WriteErrLog(QStringLiteral("BeginEnding: ") + errorText(e));
    }
    return true;
}

void PlannerSession::tRestartTimer()
{
    // Never while the user works with the planner: the restart waits for the
    // next quiet moment, looked for every minute.
    if (!m_restartGate->isQuiet(Clock::now())) {
        tRestart.setInterval(RestartGate::kRecheckMs);
        return;
    }
    tRestart.setInterval(7000000);
    // The restart is handed to dwKiller, which ends this instance through
    // its exit path and starts a new one. Without it nobody would start the
    // planner again, so the restart is not attempted.
    auto processes = platform::CreateProcessTools();
    processes->requestClose(QStringLiteral("Updater"));
    QString error;
    if (!processes->startDetached(programFile(QStringLiteral("dwKiller")),
                                  {QStringLiteral("restart")}, &error)) {
        RestartNotPossible(error);
        return;
    }
    tFixHalt.start();
}

void PlannerSession::tFixHaltTimer()
{
    // dwKiller did not end this instance. Ending here would leave the user
    // without a planner and lose the last typing: this one runs on instead.
    tFixHalt.stop();
    WriteErrLog(QStringLiteral("tFixHaltTimer: the restart did not end this instance within "
                               "5 s; it goes on running"));
}

void PlannerSession::RestartNotPossible(const QString& why)
{
    if (m_restartFailureLogged)
        return;
    m_restartFailureLogged = true;
    WriteErrLog(QStringLiteral("tRestartTimer: the periodic restart is not attempted: ") + why);
}

} // namespace dw
