#pragma once

#include <QChar>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace dw::platform {

// The five things a global hotkey (Ctrl plus a key) calls up, in the order of
// their identifiers 0 to 4.
enum class HotkeyAction
{
    ShowMain = 0,
    ShowNote = 1,
    ShowTemplate = 2,
    ToggleBlocks = 3,
    ShowEditor = 4,
};
inline constexpr int HotkeyActionCount = 5;

// The command-line word that asks deskWeek for an action ("--show-note").
QString HotkeyActionWord(HotkeyAction action);
// The action of a command-line word; none for any other text.
std::optional<HotkeyAction> HotkeyActionOfWord(const QString& word);
// The name of an action as the desktop's shortcut settings show it to the user.
QString HotkeyActionTitle(HotkeyAction action);

struct HotkeyBinding
{
    HotkeyAction action;
    QChar key; // a digit or a letter; Ctrl is always the modifier
};

// System-wide key combinations for the planner. One implementation per kind
// of session: on X11 the planner grabs the keys on the root window itself;
// where it cannot (Wayland), the desktop's own shortcut settings run
// "deskWeek --show-note" and the like, which reach the running planner over
// its instance channel.
class GlobalHotkeys : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // Short name of the implementation ("x11", "gnome", ...).
    virtual QString name() const = 0;

    // Frees what an earlier call took and takes the given combinations.
    // Returns one line per combination that could not be taken, saying why
    // (another program holds it, the key has no key on this keyboard, ...);
    // empty when all were taken.
    virtual QStringList registerAll(const QList<HotkeyBinding>& bindings) = 0;

    // Frees every combination taken; for the desktop's shortcut settings,
    // removes the entries the planner wrote.
    virtual void unregisterAll() = 0;

    // Whether the last registerAll found a combination that another program
    // holds right now. That one may soon let it go (an older planner ending
    // in a takeover frees its keys), so registering again can succeed.
    virtual bool heldElsewhere() const { return false; }

    // What the planner frees when it ends: its own grabs. Shortcuts kept in
    // the desktop's settings stay, so that they start the planner again.
    virtual void releaseAtExit() { unregisterAll(); }

Q_SIGNALS:
    // A combination was pressed (only implementations that see the keys
    // themselves emit it; the others reach the planner by its command line).
    void activated(dw::platform::HotkeyAction action);
};

// The implementation for this session: DESKWEEK_HOTKEYS names one ("x11",
// "gnome", "kde", "none"); otherwise a Wayland session uses its desktop's
// shortcut service (GNOME's settings, KDE's kglobalaccel) and an X11 session
// the X server. `program` is the absolute path
// of deskWeek, which the desktop's shortcuts run.
std::unique_ptr<GlobalHotkeys> CreateGlobalHotkeys(const QString& program);

// The text of a combination for the user: "Ctrl+9".
QString HotkeyText(QChar key);

} // namespace dw::platform
