#pragma once

#include "platform/GlobalHotkeys.h"
#include "wallpaper/WallpaperRotation.h"

#include <QObject>
#include <memory>

namespace dw {

class TfmMain;
class TfrOptions;

// The options page, the global hotkeys and the wallpaper rotation put into
// the main window: the page under the settings strip, the hotkeys taken at
// start-up when switched on (and freed at exit), the rotation on the window's
// tWppChange timer. Actions that arrive from a hotkey or from the command
// line ("deskWeek --show-note") run the window's commands.
class OptionsSetup : public QObject
{
    Q_OBJECT

public:
    // `hotkeys` null: the ones of this session (CreateGlobalHotkeys).
    explicit OptionsSetup(TfmMain& window,
                          std::unique_ptr<platform::GlobalHotkeys> hotkeys = nullptr);
    ~OptionsSetup() override;

    TfrOptions& frame() const { return *m_frame; }
    WallpaperRotation& rotation() const { return *m_rotation; }
    platform::GlobalHotkeys& hotkeys() const { return *m_hotkeys; }

    // Runs the window's command for `action`.
    void Run(platform::HotkeyAction action);

private:
    QStringList takeHotkeys();

    TfmMain& m_window;
    std::unique_ptr<platform::GlobalHotkeys> m_hotkeys;
    TfrOptions* m_frame = nullptr; // owned by the window's page area
    std::unique_ptr<WallpaperRotation> m_rotation;
};

} // namespace dw
