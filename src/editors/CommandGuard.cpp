/*
 * Runs user command handlers under a catch-all, logs any failure and reports it through a
 * replaceable reporter that falls back to a warning box.
 */
#include "editors/CommandGuard.h"

#include "common/DwError.h"
#include "logging/ErrLog.h"

#include <QCoreApplication>
#include <QMessageBox>

namespace dw {
namespace {

CommandErrorReporter& Reporter()
{
    // One reporter for the whole program, shared by every RunCommand call.
    static CommandErrorReporter reporter;
    return reporter;
}

void ShowBox(QWidget* parent, const QString& message)
{
    QMessageBox::warning(parent, QCoreApplication::applicationName(), message);
}

} // namespace

void SetCommandErrorReporter(CommandErrorReporter reporter)
{
    Reporter() = std::move(reporter);
}

bool RunCommand(QWidget* parent, const QString& name, const std::function<void()>& handler)
{
    QString message;
    try {
        handler();
        return true;
    } catch (const std::exception& e) {
        message = errorText(e);
    } catch (...) {
        message = QStringLiteral("unknown error");
    }
    WriteErrLog(name + QStringLiteral(": ") + message);
    // The default reporter, or one reset to empty, means the warning box.
    if (Reporter())
        Reporter()(parent, message);
    else
        ShowBox(parent, message);
    return false;
}

} // namespace dw
