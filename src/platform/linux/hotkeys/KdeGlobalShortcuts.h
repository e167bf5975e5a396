#pragma once

#include "platform/GlobalHotkeys.h"
#include "platform/linux/hotkeys/KGlobalAccelService.h"

namespace dw::platform::hotkeys {

// Global hotkeys of a KDE Plasma session where the planner cannot grab keys
// itself (Wayland): shortcuts of KDE's global shortcut service that run
// "<program> --show-note" and the like. The service runs the commands of a
// component named after a desktop entry of its own folder, so the planner
// writes that entry (one desktop action per hotkey action) and gives each
// action its key over D-Bus. The service keeps the keys in its settings and
// grabs them at the next login too, so a press also starts a planner that is
// not running; System Settings lists them under "deskWeek".
class KdeGlobalShortcuts final : public GlobalHotkeys
{
    Q_OBJECT

public:
    // The component's name, also the entry's file name. Not the name of the
    // menu entry the package installs: the service would take that one instead.
    static constexpr const char* Component = "deskweek-hotkeys.desktop";

    explicit KdeGlobalShortcuts(QString program,
                                QDBusConnection bus = QDBusConnection::sessionBus(),
                                QObject* parent = nullptr);

    QString name() const override { return QStringLiteral("kde"); }
    QStringList registerAll(const QList<HotkeyBinding>& bindings) override;
    void unregisterAll() override;
    // The shortcuts stay: pressing a combination starts the planner again.
    void releaseAtExit() override {}

    // Where the service reads the entry: kglobalaccel/ in the user's data folder.
    static QString EntryPath();
    // The entry's text running `program`; empty when the path cannot be
    // written in an Exec key the service runs as it is (a '%' or a control
    // character in it).
    static QString EntryText(const QString& program);
    // The service's name of an action: its word without the dashes.
    static QString ActionName(HotkeyAction action);
    // The service's code of Ctrl plus `key` (Qt's key code); 0 for a key that
    // is not a digit or a Latin letter.
    static int KeyCode(QChar key);

private:
    QStringList actionId(HotkeyAction action) const;
    // Makes the service read the entry again: it reads it once, when the
    // component is made, so a changed entry needs the component made anew.
    bool dropComponent(QString* error);
    bool writeEntry(const QString& text, QString* error);

    QString m_program;
    KGlobalAccelService m_service;
};

} // namespace dw::platform::hotkeys
