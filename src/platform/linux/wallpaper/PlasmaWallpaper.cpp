/*
 * Drives KDE Plasma's wallpaper through plasmashell's evaluateScript D-Bus call: each operation
 * builds a desktop script, evaluate() sends it, and the printed answer is checked here or parsed
 * by the PlasmaDesktops helpers. Reading goes readDesktops(), FirstDesktop(), PictureOf(), then
 * PackagePicture(), so a wallpaper package folder ends as one picture file sized for the primary
 * screen. Only when plasmashell cannot be reached at all does currentPicture() fall back to the
 * appletsrc file in the config home, through PictureFromConfig(). Settings travel as the
 * per-desktop value map of SettingValues() and DesktopsOfSetting().
 */
#include "platform/linux/wallpaper/PlasmaWallpaper.h"

#include "platform/linux/wallpaper/PlasmaDesktops.h"
#include "platform/linux/wallpaper/WallpaperTools.h"

#include <QDBusMessage>
#include <QDir>
#include <QGuiApplication>
#include <QMap>
#include <QRegularExpression>
#include <QScreen>
#include <QUrl>

namespace dw::platform {

using wallpaper::Fail;

namespace {

// The primary screen in device pixels; empty without a screen.
QSize ScreenPixels()
{
    // Only a QGuiApplication has screens; in a process with a plain QCoreApplication
    // primaryScreen() is never asked and the size stays empty.
    const auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    const QScreen* screen = gui ? QGuiApplication::primaryScreen() : nullptr;
    // Logical size times the device pixel ratio, e.g. 1920x1080 at 1.5 gives 2880x1620, the pixel
    // count PackagePicture() measures package pictures against.
    return screen ? (QSizeF(screen->size()) * screen->devicePixelRatio()).toSize() : QSize();
}

QString ConfigHome()
{
    // An unset or relative XDG_CONFIG_HOME is ignored, as the XDG base directory rules require,
    // and ~/.config is used instead.
    const QString configured = qEnvironmentVariable("XDG_CONFIG_HOME");
    return QDir::isAbsolutePath(configured) ? configured
                                            : QDir::home().filePath(QStringLiteral(".config"));
}

} // namespace

PlasmaWallpaper::PlasmaWallpaper(const QDBusConnection& bus) : m_bus(bus) {}

QString PlasmaWallpaper::SetScript(const QString& url)
{
    // Every desktop is switched to the image plugin and given the picture with FillMode 0; a
    // desktop counts as changed only when its Image reads back equal to the URL, and the printed
    // "deskweek-changed:N/M" line is what setPicture() looks for. The URL enters as a JavaScript
    // string literal from ScriptString().
    return QStringLiteral(
               "var url = %1;\n"
               "var all = desktops();\n"
               "var changed = 0;\n"
               "for (var i = 0; i < all.length; ++i) {\n"
               "    var d = all[i];\n"
               "    d.wallpaperPlugin = \"org.kde.image\";\n"
               "    d.currentConfigGroup = [\"Wallpaper\", \"org.kde.image\", \"General\"];\n"
               "    d.writeConfig(\"Image\", url);\n"
               "    d.writeConfig(\"FillMode\", 0);\n"
               "    if (d.readConfig(\"Image\") == url)\n"
               "        ++changed;\n"
               "}\n"
               "print(\"deskweek-changed:\" + changed + \"/\" + all.length);\n")
        .arg(plasma::ScriptString(url));
}

bool PlasmaWallpaper::evaluate(const QString& script, QString* output, QString* error) const
{
    // A connection that is not up fails before any call, quoting the bus's last error.
    if (!m_bus.isConnected())
        return Fail(error, QStringLiteral("no session bus to reach plasmashell: %1")
                               .arg(m_bus.lastError().message()));
    QDBusMessage message = QDBusMessage::createMethodCall(
        QStringLiteral("org.kde.plasmashell"), QStringLiteral("/PlasmaShell"),
        QStringLiteral("org.kde.PlasmaShell"), QStringLiteral("evaluateScript"));
    message << script;
    // Blocks for at most kToolTimeoutMs; a timeout comes back as an error reply and is reported
    // the same way as a refusal, such as the one while widgets are locked.
    const QDBusMessage reply = m_bus.call(message, QDBus::Block, wallpaper::kToolTimeoutMs);
    if (reply.type() == QDBusMessage::ErrorMessage)
        return Fail(error, QStringLiteral("plasmashell refused the desktop script: %1 (%2)")
                               .arg(reply.errorMessage(), reply.errorName()));
    // The answer is the first reply argument as text; a reply without arguments leaves the output
    // empty.
    output->clear();
    if (!reply.arguments().isEmpty())
        *output = reply.arguments().first().toString();
    return true;
}

bool PlasmaWallpaper::setPicture(const QString& path, QString* error)
{
    if (!wallpaper::CheckPicture(path, error))
        return false;
    QString output;
    // The picture goes to the script as a fully encoded file URL, the same text the readback in
    // SetScript() compares with.
    if (!evaluate(SetScript(QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)), &output,
                  error))
        return false;
    // The report may sit among other printed text, so it is searched for, not matched whole. E.g.
    // "deskweek-changed:1/2" fails with "took the wallpaper on 1 of 2 desktops", and "0/0" fails
    // as having no desktop.
    static const QRegularExpression report(QStringLiteral("deskweek-changed:(\\d+)/(\\d+)"));
    const QRegularExpressionMatch match = report.match(output);
    if (!match.hasMatch())
        return Fail(error, QStringLiteral("plasmashell did not confirm the wallpaper: \"%1\"")
                               .arg(output.trimmed()));
    const int changed = match.captured(1).toInt();
    const int desktops = match.captured(2).toInt();
    if (desktops == 0)
        return Fail(error, QStringLiteral("plasmashell has no desktop to put the wallpaper on"));
    if (changed != desktops)
        return Fail(error, QStringLiteral("plasmashell took the wallpaper on %1 of %2 desktops")
                               .arg(changed)
                               .arg(desktops));
    return true;
}

bool PlasmaWallpaper::readDesktops(QList<plasma::PlasmaDesktop>* desktops, bool* reached,
                                   QString* error) const
{
    QString output;
    *reached = evaluate(plasma::ReadScript(), &output, error);
    return *reached && plasma::ParseDesktops(output, desktops, error);
}

bool PlasmaWallpaper::PictureOf(const plasma::PlasmaDesktop& desktop, QString* path, QString* error)
{
    path->clear();
    // Any plugin other than org.kde.image, a plain colour for one, shows no picture: success with
    // an empty path.
    if (desktop.plugin != QLatin1String(plasma::kImagePlugin))
        return true;
    // No picture chosen yet: Plasma shows its default one.
    if (!desktop.image || desktop.image->isEmpty()) {
        *path = plasma::DefaultWallpaperPackage();
        return true;
    }
    *path = wallpaper::LocalPathOfUri(*desktop.image);
    if (path->isEmpty())
        return Fail(error,
                    QStringLiteral("the wallpaper %1 is not a local file").arg(*desktop.image));
    return true;
}

bool PlasmaWallpaper::currentPicture(QString* path, QString* error) const
{
    QList<plasma::PlasmaDesktop> desktops;
    bool reached = false;
    QString shellError;
    // A parse failure after a real answer is reported as it is; only an unreachable shell tries
    // the configuration file, and when that fails too both reasons are joined with "; ".
    if (!readDesktops(&desktops, &reached, &shellError)) {
        // Only a shell that cannot be asked leaves its configuration file to tell.
        if (reached)
            return Fail(error, shellError);
        const QString config =
            QDir(ConfigHome()).filePath(QStringLiteral("plasma-org.kde.plasma.desktop-appletsrc"));
        QString configError;
        if (PictureFromConfig(config, path, &configError)) {
            *path = plasma::PackagePicture(*path, ScreenPixels());
            return true;
        }
        return Fail(error, shellError + QStringLiteral("; ") + configError);
    }
    // No desktop at all is not an error: the path is simply empty.
    const plasma::PlasmaDesktop* first = plasma::FirstDesktop(desktops);
    if (!first) {
        path->clear();
        return true;
    }
    if (!PictureOf(*first, path, error))
        return false;
    *path = plasma::PackagePicture(*path, ScreenPixels());
    return true;
}

QString PlasmaWallpaper::desktopCopy() const
{
    QString path;
    // No error text is kept; any failure gives an empty path.
    return currentPicture(&path, nullptr) ? wallpaper::ExistingFile(path) : QString();
}

QColor PlasmaWallpaper::backgroundColour() const
{
    QList<plasma::PlasmaDesktop> desktops;
    bool reached = false;
    if (!readDesktops(&desktops, &reached, nullptr))
        return {};
    const plasma::PlasmaDesktop* first = plasma::FirstDesktop(desktops);
    // Only the first desktop counts, and only when it shows the plain colour plugin with a stored
    // Color.
    if (!first || first->plugin != QLatin1String(plasma::kColourPlugin) || !first->plainColour)
        return {};
    // KConfig keeps a colour as "r,g,b".
    const QStringList parts = first->plainColour->split(u',');
    if (parts.size() < 3)
        return {};
    // Parts past the third are dropped; a part that is not a number reads as 0, and one outside
    // 0..255 makes the colour invalid, which returns an empty QColor. E.g. "30, 60, 90" gives
    // rgb(30, 60, 90).
    const QColor result(parts[0].trimmed().toInt(), parts[1].trimmed().toInt(),
                        parts[2].trimmed().toInt());
    return result.isValid() ? result : QColor();
}

bool PlasmaWallpaper::readSetting(WallpaperSetting* setting, QString* error) const
{
    QList<plasma::PlasmaDesktop> desktops;
    bool reached = false;
    if (!readDesktops(&desktops, &reached, error))
        return false;
    QString picture;
    const plasma::PlasmaDesktop* first = plasma::FirstDesktop(desktops);
    // A picture that is no local file has no copy to fall back on; the
    // desktops' values are kept all the same.
    if (first && !PictureOf(*first, &picture, nullptr))
        picture.clear();
    *setting = WallpaperSetting{name(), picture, plasma::SettingValues(desktops)};
    return true;
}

bool PlasmaWallpaper::restoreSetting(const WallpaperSetting& setting, QString* error)
{
    // A setting kept by an earlier release holds the picture alone.
    if (!plasma::IsDesktopsSetting(setting.values))
        return DesktopWallpaper::restoreSetting(setting, error);
    // Values that pass IsDesktopsSetting() but are malformed fail here, before any script is sent.
    QList<plasma::PlasmaDesktop> desktops;
    if (!plasma::DesktopsOfSetting(setting.values, &desktops, error))
        return false;
    QString output;
    // The restore script's printed report, not the call's success alone, decides whether every
    // desktop took its setting.
    if (!evaluate(plasma::RestoreScript(desktops), &output, error))
        return false;
    return plasma::RestoreAnswerOk(output, error);
}

bool PlasmaWallpaper::PictureFromConfig(const QString& appletsrcPath, QString* path, QString* error)
{
    plasma::KConfigGroups groups;
    if (!plasma::ReadKConfig(appletsrcPath, &groups, error))
        return false;
    // Desktop containments by number; the lowest is the first screen's.
    static const QRegularExpression containment(QStringLiteral("^\\[Containments\\]\\[(\\d+)\\]$"));
    // Keyed by containment number, so QMap's ascending order makes first() the lowest; the
    // anchored pattern skips subgroups such as "[Containments][1][Wallpaper]...", and only desktop
    // and folder containments count, so panels are left out.
    QMap<int, QString> desktops;
    for (auto it = groups.cbegin(); it != groups.cend(); ++it) {
        const QRegularExpressionMatch match = containment.match(it.key());
        const QString plugin = it.value().value(QStringLiteral("plugin"));
        if (match.hasMatch() && (plugin == QStringLiteral("org.kde.desktopcontainment") ||
                                 plugin == QStringLiteral("org.kde.plasma.folder")))
            desktops.insert(match.captured(1).toInt(), it.key());
    }
    if (desktops.isEmpty())
        return Fail(error, QStringLiteral("%1 lists no desktop").arg(appletsrcPath));
    const QString first = desktops.first();
    // A desktop group without a wallpaperplugin key is taken to show the image plugin.
    const QString plugin =
        groups[first].value(QStringLiteral("wallpaperplugin"), QLatin1String(plasma::kImagePlugin));
    // operator[] on a missing Wallpaper subgroup gives an empty group, so Image is empty and stays
    // unstored, and PictureOf() then gives the default package; turning a package into a file is
    // left to currentPicture().
    const QString image =
        groups[first + QStringLiteral("[Wallpaper][org.kde.image][General]")].value(
            QStringLiteral("Image"));
    plasma::PlasmaDesktop desktop;
    desktop.plugin = plugin;
    if (!image.isEmpty())
        desktop.image = image;
    return PictureOf(desktop, path, error);
}

} // namespace dw::platform
