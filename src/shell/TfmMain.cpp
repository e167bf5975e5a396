#include "shell/TfmMain.h"

#include "common/Clock.h"
#include "common/DwError.h"
#include "logging/ErrLog.h"
#include "platform/Autostart.h"
#include "platform/DataFolder.h"
#include "platform/PowerEvents.h"
#include "platform/ProcessTools.h"
#include "settings/TSettings.h"
#include "store/TDeskWeek.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <cstdlib>

namespace dw {
namespace {

QString programFile(const QString& name)
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(name);
}

} // namespace

TfmMain::TfmMain(QWidget* parent) : QWidget(parent)
{
    setWindowTitle(QStringLiteral("deskWeek"));
    tPostData.setInterval(1000);
    tWppChange.setInterval(60000);
    tCheckData.setInterval(3000);
    tRestart.setInterval(7000000);
    tFixHalt.setInterval(5000);
    connect(&tRestart, &QTimer::timeout, this, &TfmMain::tRestartTimer);
    connect(&tFixHalt, &QTimer::timeout, this, &TfmMain::tFixHaltTimer);
    FormCreate();
}

TfmMain::~TfmMain() = default;

void TfmMain::FormCreate()
{
    CheckFiles();
    FSettings = std::make_unique<TSettings>();
    FDeskWeek = std::make_unique<TDeskWeek>();
    if (!FDeskWeek->recoveryNotice().isEmpty())
        m_startupNotice = FDeskWeek->recoveryNotice();
    if (FSettings->StartWithOS())
        AddToStartUp();
    m_showOnStart = FirstRun || !FSettings->HideOnStart();
    GoAllTimers();
    CheckUpdate();
    m_headerCaption = QStringLiteral("    DeskWeek ") + QLatin1String(kVersion);
    watchPowerEvents();
}

void TfmMain::CheckFiles()
{
    m_dataFolder = platform::DataFolder();
    const QString library = QDir(m_dataFolder).filePath(QStringLiteral("Wpp"));
    if (!QDir().mkpath(library))
        throw DwError(QStringLiteral("Cannot create the folder %1").arg(library));
    const QString data = platform::DataFile(QStringLiteral("Data.json"));
    if (!QFileInfo::exists(data))
        TDeskWeek::WriteDefaultDocument(data);
    const QString config = platform::DataFile(QStringLiteral("Config.ini"));
    if (!QFileInfo::exists(config)) {
        TSettings::WriteNewFile(config, Clock::now());
        FirstRun = true;
    }
    m_modifiedBmp = platform::DataFile(QStringLiteral("deskWeek-Modifed.bmp"));
    m_wallpaperBmp = platform::DataFile(QStringLiteral("deskWeek-Wallpaper.bmp"));
    m_oldWallpaperBmp = platform::DataFile(QStringLiteral("WppOld.bmp"));
}

void TfmMain::AddToStartUp()
{
    QString error;
    auto autostart = platform::CreateAutostart();
    if (!autostart->add(QCoreApplication::applicationFilePath(), &error))
        WriteErrLog(QStringLiteral("AddToStartUp: ") + error);
}

void TfmMain::CheckUpdate()
{
    if (!FSettings->CheckUpdate())
        return;
    const QStringList args{QStringLiteral(DESKWEEK_UPDATE_URL "/apps"), QStringLiteral("DeskWeek"),
                           QLatin1String(kVersion)};
    QString error;
    if (!platform::CreateProcessTools()->startDetached(programFile(QStringLiteral("Updater")), args,
                                                       &error))
        WriteErrLog(QStringLiteral("CheckUpdate: ") + error);
}

void TfmMain::watchPowerEvents()
{
    m_power = platform::CreatePowerEvents();
    if (!m_power->isAvailable()) {
        WriteErrLog(QStringLiteral("Suspend and resume are not watched: ") +
                    m_power->unavailableReason());
        return;
    }
    connect(m_power.get(), &platform::PowerEvents::suspending, this, &TfmMain::StopAllTimers);
    connect(m_power.get(), &platform::PowerEvents::resumed, this, &TfmMain::GoAllTimers);
}

void TfmMain::GoAllTimers()
{
    if (m_exiting)
        return;
    tPostData.start();
    tWppChange.start();
    tCheckData.start();
    tRestart.start();
}

void TfmMain::StopAllTimers()
{
    tPostData.stop();
    tCheckData.stop();
    tWppChange.stop();
    tRestart.stop();
}

void TfmMain::CloceMenuClick()
{
    if (m_exiting)
        return;
    m_exiting = true;
    StopAllTimers();
    while (!DrawIdle)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    try {
        if (QFileInfo::exists(m_oldWallpaperBmp))
            emit restoreUserWallpaper(m_oldWallpaperBmp);
        QCoreApplication::quit();
    } catch (const std::exception& e) {
        WriteErrLog(QStringLiteral("CloceMenuClick: ") + errorText(e));
        std::_Exit(1);
    }
}

void TfmMain::tRestartTimer()
{
    auto processes = platform::CreateProcessTools();
    processes->requestClose(QStringLiteral("Updater"));
    QString error;
    if (!processes->startDetached(programFile(QStringLiteral("dwKiller")),
                                  {QStringLiteral("restart")}, &error))
        WriteErrLog(QStringLiteral("tRestartTimer: ") + error);
    tFixHalt.start();
}

void TfmMain::tFixHaltTimer()
{
    // The restart did not end this instance: end it without clean-up.
    std::_Exit(0);
}

} // namespace dw
