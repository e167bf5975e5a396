#include "shell/OptionsSetup.h"

#include "editors/TfmConfirm.h"
#include "logging/ErrLog.h"
#include "logwindow/TfmGoLog.h"
#include "options/TfrOptions.h"
#include "platform/DataFolder.h"
#include "settings/TSettings.h"
#include "shell/TDWSocketPort.h"
#include "shell/TfmMain.h"
#include "wallpaper/TDrawTH.h"
#include "wallpaper/WallpaperAccess.h"
#include "wallpaper/WallpaperFiles.h"

#include <QCoreApplication>
#include <QDir>

namespace dw {

OptionsSetup::OptionsSetup(TfmMain& window, std::unique_ptr<platform::GlobalHotkeys> hotkeys)
    : m_window(window), m_hotkeys(std::move(hotkeys))
{
    if (!m_hotkeys)
        m_hotkeys = platform::CreateGlobalHotkeys(QCoreApplication::applicationFilePath());
    connect(m_hotkeys.get(), &platform::GlobalHotkeys::activated, this, &OptionsSetup::Run);

    const WallpaperLibrary library(
        QDir(platform::DataFolder()).filePath(QLatin1String(LibraryFolderName)));
    TfrOptions::Services services;
    services.confirm = [this](const QString& title, const QString& text) {
        return m_window.fmConfirm ? m_window.fmConfirm->Confirm(title, text) : false;
    };
    services.openLog = [this] {
        auto* port = dynamic_cast<TDWSocketPort*>(m_window.syncClient().client());
        if (!port)
            return;
        TfmGoLog dialog(m_window.settings(), port->logWindow(), &m_window);
        dialog.exec();
    };
    services.registerHotkeys = [this](const QList<platform::HotkeyBinding>&) {
        return takeHotkeys();
    };
    services.unregisterHotkeys = [this] { m_hotkeys->unregisterAll(); };
    services.intervalChanged = [this] { m_rotation->ApplyInterval(); };
    services.closed = [this] { m_window.mayByShowDay(); };
    services.restoreUserWallpaper = [] { RestoreUserWallpaper(); };
    m_frame = new TfrOptions(m_window.settings(), library, std::move(services));

    WallpaperRotation::Hooks hooks;
    hooks.list = [this] { return m_frame->libraryEntries(); };
    hooks.randomOrder = [this] { return m_frame->randomOrder(); };
    hooks.startComposition = [this] { StartCompositionEvenIfHidden(m_window.store()); };
    m_rotation = std::make_unique<WallpaperRotation>(m_window.settings(), m_window.tWppChange,
                                                     library, std::move(hooks));
    connect(&m_window.tWppChange, &QTimer::timeout, m_rotation.get(),
            [this] { m_rotation->tWppChangeTimer(); });

    TfrOptions* frame = m_frame;
    m_window.setOptionsFrame(frame, [frame] { frame->LoadSettings(); });
    if (m_window.settings().UseHotKey())
        m_frame->setHotKeyProblems(takeHotkeys());
}

OptionsSetup::~OptionsSetup()
{
    if (m_window.settings().UseHotKey())
        m_hotkeys->releaseAtExit();
}

QStringList OptionsSetup::takeHotkeys()
{
    const QStringList problems =
        m_hotkeys->registerAll(TfrOptions::StoredHotkeys(m_window.settings()));
    for (const QString& problem : problems)
        WriteErrLog(QStringLiteral("RegisterHotKeys (%1): %2").arg(m_hotkeys->name(), problem));
    return problems;
}

void OptionsSetup::Run(platform::HotkeyAction action)
{
    using platform::HotkeyAction;
    switch (action) {
    case HotkeyAction::ShowMain:
        m_window.ShowDeskWeek();
        break;
    case HotkeyAction::ShowNote:
        m_window.ShowNote();
        break;
    case HotkeyAction::ShowTemplate:
        m_window.ShowTemplate();
        break;
    case HotkeyAction::ToggleBlocks:
        m_window.ShowBlocks();
        break;
    case HotkeyAction::ShowEditor:
        m_window.ShowEditor();
        break;
    }
}

} // namespace dw
