/*
 * Chooses the global hotkey backend for the session. An explicit DESKWEEK_HOTKEYS value wins;
 * otherwise an X11 session gets direct key grabs, and a Wayland session of the GNOME family or of
 * KDE gets the desktop's own shortcut settings. Every other case yields UnavailableHotkeys, whose
 * registerAll returns the reason as its single problem, or nothing when the reason is empty.
 */
#include "platform/GlobalHotkeys.h"
#include "platform/linux/hotkeys/GnomeShortcuts.h"
#include "platform/linux/hotkeys/KdeGlobalShortcuts.h"
#include "platform/linux/hotkeys/X11Hotkeys.h"

namespace dw::platform {
namespace {

// A session where no way to take global keys is known: every registration
// says why. Without a reason (switched off by hand) it takes nothing silently.
class UnavailableHotkeys final : public GlobalHotkeys
{
public:
    explicit UnavailableHotkeys(QString reason) : m_reason(std::move(reason)) {}
    QString name() const override { return QStringLiteral("none"); }
    QStringList registerAll(const QList<HotkeyBinding>&) override
    {
        // Empty only for the explicit "none" choice, which turns hotkeys off without a message.
        if (m_reason.isEmpty())
            return {};
        return {QStringLiteral("Горячие клавиши недоступны: ") + m_reason};
    }
    void unregisterAll() override {}

private:
    QString m_reason;
};

bool IsGnomeFamily(const QString& desktops)
{
    // XDG_CURRENT_DESKTOP may list several names separated by colons, e.g. "ubuntu:GNOME"; any
    // listed name matching one of these, ignoring case, counts.
    for (const QString& desktop : desktops.split(QLatin1Char(':'), Qt::SkipEmptyParts))
        for (const char* name : {"GNOME", "Unity", "Budgie", "Pantheon", "GNOME-Flashback"})
            if (desktop.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
                return true;
    return false;
}

bool IsKde(const QString& desktops)
{
    for (const QString& desktop : desktops.split(QLatin1Char(':'), Qt::SkipEmptyParts))
        if (desktop.compare(QLatin1String("KDE"), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Unknown names do not fall back to detection: they produce an UnavailableHotkeys that names the
// accepted values.
std::unique_ptr<GlobalHotkeys> ByName(const QString& name, const QString& program)
{
    if (name == QLatin1String("x11"))
        return std::make_unique<hotkeys::X11Hotkeys>();
    if (name == QLatin1String("gnome"))
        return std::make_unique<hotkeys::GnomeShortcuts>(program);
    if (name == QLatin1String("kde"))
        return std::make_unique<hotkeys::KdeGlobalShortcuts>(program);
    if (name == QLatin1String("none"))
        return std::make_unique<UnavailableHotkeys>(QString());
    return std::make_unique<UnavailableHotkeys>(
        QStringLiteral("DESKWEEK_HOTKEYS=%1 не знаком (x11, gnome, kde, none)").arg(name));
}

} // namespace

std::unique_ptr<GlobalHotkeys> CreateGlobalHotkeys(const QString& program)
{
    // An explicit choice skips all detection, the Wayland check included.
    const QString chosen = qEnvironmentVariable("DESKWEEK_HOTKEYS");
    if (!chosen.isEmpty())
        return ByName(chosen, program);
    // Either signal counts as Wayland, so a session with XDG_SESSION_TYPE unset but
    // WAYLAND_DISPLAY present still uses the desktop's settings.
    const bool wayland = qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland") ||
                         !qEnvironmentVariable("WAYLAND_DISPLAY").isEmpty();
    if (!wayland) {
        // Without DISPLAY there is no X server to grab keys on, so the reason is given here rather
        // than by a failed connection.
        if (qEnvironmentVariable("DISPLAY").isEmpty())
            return std::make_unique<UnavailableHotkeys>(QStringLiteral("нет X-сервера (DISPLAY)"));
        return ByName(QStringLiteral("x11"), program);
    }
    // GNOME is tested before KDE, so a desktop list naming both gets the GNOME backend.
    if (IsGnomeFamily(qEnvironmentVariable("XDG_CURRENT_DESKTOP")))
        return ByName(QStringLiteral("gnome"), program);
    if (IsKde(qEnvironmentVariable("XDG_CURRENT_DESKTOP")))
        return ByName(QStringLiteral("kde"), program);
    // On Wayland only the desktop itself sees every key press.
    return std::make_unique<UnavailableHotkeys>(
        QStringLiteral("рабочий стол %1 под Wayland не принимает сочетания от программ; "
                       "назначьте в его настройках команды deskWeek --show-main и другие")
            .arg(qEnvironmentVariable("XDG_CURRENT_DESKTOP")));
}

} // namespace dw::platform
