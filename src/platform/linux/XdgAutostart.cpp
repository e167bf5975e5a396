#include "platform/linux/XdgAutostart.h"

#include "common/AtomicFile.h"
#include "common/DwError.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <algorithm>

namespace dw::platform {

namespace {

QString ConfigHome()
{
    const QString configured = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (QDir::isAbsolutePath(configured))
        return configured;
    return QDir::home().filePath(QStringLiteral(".config"));
}

// An argument of an Exec key: quoted when it holds a reserved character,
// with ", `, $ and \ escaped inside the quotes.
QString QuoteArgument(const QString& argument)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    const bool needsQuotes =
        argument.isEmpty() ||
        std::any_of(argument.begin(), argument.end(), [](QChar c) { return reserved.contains(c); });
    if (!needsQuotes)
        return argument;
    QString quoted = QStringLiteral("\"");
    for (const QChar c : argument) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
    }
    return quoted + u'"';
}

// A value of type string: backslashes and control characters are escaped on
// top of the Exec quoting, which is why a literal backslash ends up as four.
QString EscapeStringValue(const QString& value)
{
    QString escaped;
    for (const QChar c : value) {
        if (c == u'\\')
            escaped += QStringLiteral("\\\\");
        else if (c == u'\n')
            escaped += QStringLiteral("\\n");
        else if (c == u'\t')
            escaped += QStringLiteral("\\t");
        else if (c == u'\r')
            escaped += QStringLiteral("\\r");
        else
            escaped += c;
    }
    return escaped;
}

} // namespace

QString XdgAutostart::ExecLine(const QString& programPath)
{
    // A literal % would start a field code.
    QString program = QuoteArgument(programPath);
    program.replace(u'%', QStringLiteral("%%"));
    return EscapeStringValue(program + QStringLiteral(" /reg"));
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
