/*
 * Process and path helpers shared by the wallpaper backends. RunTool is the one way a backend
 * starts a desktop's tool and turns its failure into a sentence. CheckPicture, ExistingFile and
 * LocalPathOfUri screen paths before they are handed to a desktop and after they are read back
 * from one. RunTool and CheckPicture report through Fail, so their `error` may be null.
 */
#include "platform/linux/wallpaper/WallpaperTools.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>
#include <algorithm>

namespace dw::platform::wallpaper {

bool Fail(QString* error, const QString& message)
{
    if (error)
        *error = message;
    return false;
}

bool RunTool(const QString& program, const QStringList& arguments, QByteArray* output,
             QString* error, int timeoutMs)
{
    const QString name = QFileInfo(program).fileName();
    // A name containing a slash is used as a path as it stands; a bare name is looked up in PATH,
    // and an empty result means the tool is missing.
    const QString resolved =
        program.contains(u'/') ? program : QStandardPaths::findExecutable(program);
    if (resolved.isEmpty())
        return Fail(error, QStringLiteral("%1 is not installed (not found in PATH)").arg(name));

    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    environment.remove(QStringLiteral("LANGUAGE"));
    process.setProcessEnvironment(environment);
    // Standard input is the null device, so a tool that asks a question reads end of file at once
    // instead of waiting out the timeout.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(resolved, arguments);
    if (!process.waitForStarted(timeoutMs))
        return Fail(error, QStringLiteral("cannot start %1: %2").arg(name, process.errorString()));
    if (!process.waitForFinished(timeoutMs)) {
        // The hung process is killed and then waited for, so it is reaped before QProcess goes
        // away; the message gives whole seconds, so 15000 ms reads "15 s".
        process.kill();
        process.waitForFinished();
        return Fail(
            error, QStringLiteral("%1 did not finish within %2 s").arg(name).arg(timeoutMs / 1000));
    }
    const QString errors = QString::fromUtf8(process.readAllStandardError()).trimmed();
    if (process.exitStatus() != QProcess::NormalExit)
        return Fail(error, QStringLiteral("%1 crashed %2").arg(name, errors).trimmed());
    if (process.exitCode() != 0) {
        QString message =
            QStringLiteral("%1 failed (exit code %2)").arg(name).arg(process.exitCode());
        // Standard output stands in for the reason only when standard error is empty, so tools
        // that complain on standard output are still heard.
        const QString said = errors.isEmpty()
                                 ? QString::fromUtf8(process.readAllStandardOutput()).trimmed()
                                 : errors;
        if (!said.isEmpty())
            message += QStringLiteral(": ") + said;
        return Fail(error, message);
    }
    if (output)
        *output = process.readAllStandardOutput();
    return true;
}

bool HasControlCharacter(const QString& text)
{
    // Counts C0 controls and DEL (0x7f); characters from 0x80 up, C1 controls included, do not
    // count.
    return std::any_of(text.begin(), text.end(),
                       [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
}

bool CheckPicture(const QString& path, QString* error)
{
    if (path.isEmpty())
        return Fail(error, QStringLiteral("no picture given"));
    if (HasControlCharacter(path))
        return Fail(error, QStringLiteral("the picture's path holds a line break or another "
                                          "control character"));
    if (!QDir::isAbsolutePath(path))
        return Fail(error, QStringLiteral("the picture's path is not absolute: \"%1\"").arg(path));
    if (!QFileInfo(path).isFile())
        return Fail(error, QStringLiteral("no picture at \"%1\"").arg(path));
    return true;
}

QString ExistingFile(const QString& path)
{
    return !path.isEmpty() && QFileInfo(path).isFile() ? path : QString();
}

QString LocalPathOfUri(const QString& value)
{
    if (value.startsWith(u'/'))
        return value;
    const QUrl url(value, QUrl::StrictMode);
    return url.isValid() && url.isLocalFile() ? url.toLocalFile() : QString();
}

} // namespace dw::platform::wallpaper
