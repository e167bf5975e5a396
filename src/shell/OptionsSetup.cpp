/*
 * Builds the options page and the wallpaper rotation and hands both to the main window. The
 * constructor fills the page's service hooks with lambdas that reach the session, the wallpaper
 * service and the window. It then makes the rotation, whose hooks read back the page's list and
 * order, and registers it with the session so that tWppChange drives it. The destructor takes that
 * registration back.
 */
#include "shell/OptionsSetup.h"

#include "editors/ConfirmationDialog.h"
#include "logwindow/LogPasswordDialog.h"
#include "logwindow/SyncLogWindow.h"
#include "options/OptionsPage.h"
#include "platform/DataFolder.h"
#include "settings/PlannerSettings.h"
#include "shell/MainWindow.h"
#include "shell/MainWindowView.h"
#include "shell/PlannerSession.h"
#include "sync/SyncSocket.h"
#include "wallpaper/WallpaperFiles.h"
#include "wallpaper/WallpaperService.h"

#include <QDir>

namespace dw {

OptionsSetup::OptionsSetup(MainWindow& window, std::function<SyncLogWindow*()> logWindow)
    : m_window(window)
{
    PlannerSession& session = m_window.session();
    WallpaperService& wallpaper = session.wallpaper();
    const WallpaperLibrary library(
        QDir(platform::DataFolder()).filePath(QLatin1String(LibraryFolderName)));
    OptionsPage::Services services;
    services.confirm = [this](const QString& title, const QString& text) {
        ConfirmationDialog* dialog = m_window.view().confirmDialog();
        return dialog && dialog->Confirm(title, text);
    };
    services.openLog = [this, logWindow = std::move(logWindow)] {
        SyncLogWindow* log = logWindow ? logWindow() : nullptr;
        if (!log)
            return;
        LogPasswordDialog dialog(m_window.settings(), *log, &m_window);
        dialog.exec();
    };
    services.registerHotkeys = [&session](const QList<platform::HotkeyBinding>&) {
        return session.RegisterHotKeys();
    };
    services.unregisterHotkeys = [&session] { session.UnregisterHotKeys(); };
    services.autostart = [&session](bool on) { return session.FollowAutostartSetting(on); };
    // m_rotation is set only further down, so this hook and setWallpaper work only after the
    // constructor has finished.
    services.intervalChanged = [this] { m_rotation->ApplyInterval(); };
    services.closed = [this] { m_window.ShowDayPage(); };
    services.restoreUserWallpaper = [&wallpaper] { wallpaper.RestoreUserWallpaper(); };
    // Applied between compositions, as the rotation's pictures are.
    services.setWallpaper = [this](const QString& path) { m_rotation->ApplyPicture(path); };
    services.drawingChanged = [&wallpaper, &session] { wallpaper.loadDrawing(session.settings()); };
    // A new address or authority file ends the connection and makes the next at once.
    services.syncServerChanged = [&session] {
        // When the client is not a SyncSocket, such as the disconnected default, the cast yields
        // null and nothing happens.
        if (auto* socket = qobject_cast<SyncSocket*>(&session.syncClients().client()))
            socket->connectionSettingsChanged();
    };
    m_frame = new OptionsPage(session.settings(), library, std::move(services));
    m_frame->setHotKeyProblems(session.hotkeyProblems());
    // A combination taken once another program has let it go clears its line.
    QObject::connect(&session, &PlannerSession::hotkeyProblemsChanged, m_frame,
                     &OptionsPage::setHotKeyProblems);

    WallpaperRotation::Hooks hooks;
    // The rotation asks the page at each step, so changes to the list or the random setting apply
    // without making a new rotation.
    hooks.list = [this] { return m_frame->libraryEntries(); };
    hooks.randomOrder = [this] { return m_frame->randomOrder(); };
    m_rotation = std::make_unique<WallpaperRotation>(session.settings(), session.tWppChange,
                                                     library, wallpaper, std::move(hooks));
    session.setRotation(m_rotation.get());

    OptionsPage* frame = m_frame;
    // The lambda captures the page pointer rather than this, so the load callback does not go
    // through this object.
    m_window.setOptionsFrame(frame, [frame] { frame->LoadSettings(); });
}

OptionsSetup::~OptionsSetup()
{
    // This clears the session's pointer before m_rotation is freed, so a later tWppChange tick
    // finds null and does nothing.
    m_window.session().setRotation(nullptr);
}

} // namespace dw
