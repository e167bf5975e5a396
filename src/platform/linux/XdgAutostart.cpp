/*
 * Writes and removes the planner's XDG autostart entry. add builds the Exec value with
 * ExecLine(ProgramToStart(path)) and writes the entry atomically. remove deletes the file only
 * when IsOwnEntry recognises it by the owner line or by that same Exec line, so both build the
 * Exec value the same way. location is derived from XDG_CONFIG_HOME or ~/.config on every call.
 */
#include "platform/linux/XdgAutostart.h"

#include "common/AtomicFile.h"
#include "common/DwError.h"
#include "platform/linux/DesktopEntryText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace dw::platform {

namespace {

QString ConfigHome()
{
    const QString configured = qEnvironmentVariable("XDG_CONFIG_HOME");
    // An empty or relative XDG_CONFIG_HOME is ignored, as the XDG base directory rules require.
    if (QDir::isAbsolutePath(configured))
        return configured;
    return QDir::home().filePath(QStringLiteral(".config"));
}

} // namespace

QString XdgAutostart::ExecLine(const QString& programPath)
{
    // A literal % would start a field code.
    QString program = QuoteExecArgument(programPath);
    // The doubling comes after quoting. Example: /opt/a%b gives /opt/a%%b, and /opt/my%x y gives
    // "/opt/my%%x y".
    program.replace(u'%', QStringLiteral("%%"));
    // Example: /home/u/my app gives "/home/u/my app" /reg. A backslash in the path ends up as four
    // after both steps.
    return EscapeDesktopEntryValue(program + QStringLiteral(" /reg"));
}

QString XdgAutostart::ProgramToStart(const QString& programPath)
{
    const QString onPath = QStandardPaths::findExecutable(QStringLiteral("deskWeek"));
    if (onPath.isEmpty())
        return programPath;
    const QString installed = QFileInfo(onPath).canonicalFilePath();
    // Both paths are resolved through links, so a PATH entry that links to the running binary
    // still counts. An empty canonical path, as for a missing file, falls back to programPath.
    return !installed.isEmpty() && installed == QFileInfo(programPath).canonicalFilePath()
               ? onPath
               : programPath;
}

QString XdgAutostart::location() const
{
    return QDir(ConfigHome()).filePath(QStringLiteral("autostart/deskWeek.desktop"));
}

bool XdgAutostart::isPresent() const
{
    return QFileInfo(location()).isFile();
}

bool XdgAutostart::add(const QString& programPath, QString* error)
{
    auto fail = [error](const QString& message) {
        if (error)
            *error = message;
        return false;
    };
    // The entry runs from the session's working directory, not this process's, so a relative path
    // could not be resolved there.
    if (!QDir::isAbsolutePath(programPath))
        return fail(QStringLiteral("autostart needs the program's absolute path, not \"%1\"")
                        .arg(programPath));

    const QString path = location();
    const QString folder = QFileInfo(path).absolutePath();
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(folder))
        return fail(QStringLiteral("cannot create the autostart folder %1").arg(folder));

    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=deskWeek\n"
                                        "Comment=Неделя с делами на рабочем столе\n"
                                        "Icon=x-office-calendar\n"
                                        "Exec=%1\n"
                                        "Terminal=false\n"
                                        "X-GNOME-Autostart-enabled=true\n"
                                        "%2\n")
                             .arg(ExecLine(ProgramToStart(programPath)), QLatin1String(kOwnerLine));
    // Failures arrive as DwError and are turned into the false-and-message result the other paths
    // use.
    try {
        // The session's autostart reads the entry.
        WriteFileAtomically(path, text.toUtf8(), FileAccess::OthersRead, Durability::Synced);
    } catch (const DwError& e) {
        return fail(e.message());
    }
    return true;
}

bool XdgAutostart::IsOwnEntry(const QByteArray& entry, const QString& programPath)
{
    // Built from the current programPath, so an entry written for a program that has since moved
    // is recognised only through the owner line.
    const QByteArray execLine = "Exec=" + ExecLine(ProgramToStart(programPath)).toUtf8();
    for (QByteArray line : entry.split('\n')) {
        // Trimming lets lines with CRLF endings or surrounding spaces still match.
        line = line.trimmed();
        if (line == kOwnerLine || line == execLine)
            return true;
    }
    return false;
}

bool XdgAutostart::remove(const QString& programPath, QString* error)
{
    auto fail = [error](const QString& message) {
        if (error)
            *error = message;
        return false;
    };
    const QString path = location();
    QFile file(path);
    // A missing entry already counts as removed, so this is success.
    if (!file.exists())
        return true;
    // A desktop entry is a few hundred bytes; a larger file is nobody's entry
    // of ours.
    constexpr qint64 kLargestEntry = 64 * 1024;
    if (!file.open(QIODevice::ReadOnly))
        return fail(
            QStringLiteral("cannot read the autostart entry %1: %2").arg(path, file.errorString()));
    // Reads one byte past the limit, so an oversized file can be told apart from one of exactly
    // kLargestEntry bytes.
    const QByteArray entry = file.read(kLargestEntry + 1);
    file.close();
    // An oversized or foreign file is left in place and the call still reports success.
    if (entry.size() > kLargestEntry || !IsOwnEntry(entry, programPath))
        return true; // another program's: not ours to remove
    if (!file.remove())
        return fail(QStringLiteral("cannot remove the autostart entry %1: %2")
                        .arg(path, file.errorString()));
    return true;
}

QString AutostartCaption()
{
    return QStringLiteral("Автозапуск при входе в систему");
}

std::unique_ptr<Autostart> CreateAutostart()
{
    return std::make_unique<XdgAutostart>();
}

} // namespace dw::platform
