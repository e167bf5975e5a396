#include "platform/linux/XdgAutostart.h"

#include "common/AtomicFile.h"
#include "common/DwError.h"
#include "platform/linux/DesktopEntryText.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace dw::platform {

namespace {

QString ConfigHome()
{
    const QString configured = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (QDir::isAbsolutePath(configured))
        return configured;
    return QDir::home().filePath(QStringLiteral(".config"));
}

} // namespace

QString XdgAutostart::ExecLine(const QString& programPath)
{
    // A literal % would start a field code.
    QString program = QuoteExecArgument(programPath);
    program.replace(u'%', QStringLiteral("%%"));
    return EscapeDesktopEntryValue(program + QStringLiteral(" /reg"));
}

QString XdgAutostart::ProgramToStart(const QString& programPath)
{
    const QString onPath = QStandardPaths::findExecutable(QStringLiteral("deskWeek"));
    if (onPath.isEmpty())
        return programPath;
    const QString installed = QFileInfo(onPath).canonicalFilePath();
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
    if (!QDir::isAbsolutePath(programPath))
        return fail(QStringLiteral("autostart needs the program's absolute path, not \"%1\"")
                        .arg(programPath));

    const QString path = location();
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        return fail(QStringLiteral("cannot create the autostart folder %1").arg(folder));

    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=deskWeek\n"
                                        "Comment=Неделя с делами на рабочем столе\n"
                                        "Icon=x-office-calendar\n"
                                        "Exec=%1\n"
                                        "Terminal=false\n"
                                        "X-GNOME-Autostart-enabled=true\n")
                             .arg(ExecLine(ProgramToStart(programPath)));
    try {
        // The session's autostart reads the entry.
        WriteFileAtomically(path, text.toUtf8(), FileAccess::OthersRead, Durability::Synced);
    } catch (const DwError& e) {
        return fail(e.message());
    }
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
