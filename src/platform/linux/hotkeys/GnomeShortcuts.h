#pragma once

#include "platform/GlobalHotkeys.h"

namespace dw::platform::hotkeys {

// Global hotkeys of a GNOME-family session where the planner cannot grab keys
// itself (Wayland): custom keybindings in GNOME's settings (GSettings, read
// and written in process through GIO), one per action, each running
// "<program> --show-note" and the like. The entries live under paths of the
// planner's own ("/…/custom-keybindings/deskweek-show-note/"), so removing
// them never touches the user's other shortcuts.
class GnomeShortcuts final : public GlobalHotkeys
{
    Q_OBJECT

public:
    static constexpr const char* ListSchema = "org.gnome.settings-daemon.plugins.media-keys";
    static constexpr const char* ListKey = "custom-keybindings";
    static constexpr const char* EntrySchema =
        "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding";
    static constexpr const char* EntryFolder =
        "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/";

    explicit GnomeShortcuts(QString program, QObject* parent = nullptr);

    QString name() const override { return QStringLiteral("gnome"); }
    QStringList registerAll(const QList<HotkeyBinding>& bindings) override;
    void unregisterAll() override;
    // The entries stay: pressing a combination starts the planner again.
    void releaseAtExit() override {}

    // The settings path of an action's entry.
    static QString EntryPath(HotkeyAction action);
    // GNOME's spelling of Ctrl plus `key`: "<Control>9", "<Control>q".
    static QString Accelerator(QChar key);

private:
    QString m_program;
};

} // namespace dw::platform::hotkeys
