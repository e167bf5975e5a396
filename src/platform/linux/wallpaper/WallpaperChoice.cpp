#include "platform/linux/wallpaper/WallpaperChoice.h"

#include "platform/linux/ProcfsProcessTools.h"

#include <array>
#include <utility>

namespace dw::platform {

namespace {

// Substrings of a desktop's name, tested in this order: Cinnamon and MATE
// before GNOME, whose family also covers Unity, Budgie and Pantheon.
constexpr std::array<std::pair<const char*, const char*>, 11> kDesktopNames{{
    {"cinnamon", "cinnamon"},
    {"mate", "mate"},
    {"gnome", "gnome"},
    {"unity", "gnome"},
    {"budgie", "gnome"},
    {"pantheon", "gnome"},
    {"kde", "kde"},
    {"plasma", "kde"},
    {"xfce", "xfce"},
    {"lxqt", "lxqt"},
    {"sway", "sway"},
}};

// The desktop's own shell process, for sessions that name no desktop.
constexpr std::array<std::pair<const char*, const char*>, 8> kDesktopShells{{
    {"plasmashell", "kde"},
    {"gnome-shell", "gnome"},
    {"cinnamon", "cinnamon"},
    {"caja", "mate"},
    {"mate-panel", "mate"},
    {"xfdesktop", "xfce"},
    {"pcmanfm-qt", "lxqt"},
    {"swaybg", "sway"},
}};

// The backend for one desktop name, or empty. XDG_CURRENT_DESKTOP is a
// colon-separated list, most specific first.
QString BackendForDesktopName(const QString& value)
{
    const QStringList names = value.toLower().split(u':', Qt::SkipEmptyParts);
    for (const QString& name : names) {
        for (const auto& [part, backend] : kDesktopNames) {
            if (name.contains(QLatin1String(part)))
                return QLatin1String(backend);
        }
    }
    return {};
}

} // namespace

WallpaperSession WallpaperSession::FromEnvironment()
{
    WallpaperSession session;
    session.forced = qEnvironmentVariable("DESKWEEK_WALLPAPER");
    session.currentDesktop = qEnvironmentVariable("XDG_CURRENT_DESKTOP");
    session.desktopSession = qEnvironmentVariable("DESKTOP_SESSION");
    session.swaySocket = !qEnvironmentVariableIsEmpty("SWAYSOCK");
    session.x11Display = !qEnvironmentVariableIsEmpty("DISPLAY");
    session.waylandDisplay = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    session.isRunning = [](const QString& exeName) {
        return !ProcfsProcessTools().findProcesses(exeName).isEmpty();
    };
    return session;
}

QString ChooseWallpaperBackend(const WallpaperSession& session)
{
    const QString forced = session.forced.trimmed().toLower();
    if (!forced.isEmpty())
        return forced;
    QString backend = BackendForDesktopName(session.currentDesktop);
    if (backend.isEmpty())
        backend = BackendForDesktopName(session.desktopSession);
    if (!backend.isEmpty())
        return backend;
    if (session.swaySocket)
        return QStringLiteral("sway");
    // A desktop's shell only counts when this process can reach its display.
    if (session.isRunning && (session.x11Display || session.waylandDisplay)) {
        for (const auto& [shell, name] : kDesktopShells) {
            if (session.isRunning(QLatin1String(shell)))
                return QLatin1String(name);
        }
    }
    // Under Wayland the X root window is hidden behind the compositor.
    if (session.x11Display && !session.waylandDisplay)
        return QStringLiteral("x11");
    return QStringLiteral("file");
}

} // namespace dw::platform
