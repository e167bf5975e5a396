#pragma once

#include <QString>

namespace dw::platform {

// Pieces of a desktop entry file (the format of .desktop files) that the
// planner writes for the desktop to read.

// An argument of an Exec key: quoted when it holds a reserved character, with
// ", `, $ and \ escaped inside the quotes. Field codes (%) are left as they are.
QString QuoteExecArgument(const QString& argument);

// A value of type string: backslashes and control characters escaped on top of
// any Exec quoting, which is why a literal backslash ends up as four.
QString EscapeDesktopEntryValue(const QString& value);

} // namespace dw::platform
