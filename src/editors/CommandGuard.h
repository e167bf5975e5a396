#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace dw {

// Shows the user why a command failed. The default is a warning box over
// `parent`; tests plug in a recorder.
using CommandErrorReporter = std::function<void(QWidget* parent, const QString& message)>;
void SetCommandErrorReporter(CommandErrorReporter reporter); // empty: the box again

// Runs the handler of a user command. An exception ends the command where it
// stands: its message reaches the user and the error log ("name: message").
// True when the handler ran to its end.
bool RunCommand(QWidget* parent, const QString& name, const std::function<void()>& handler);

} // namespace dw
