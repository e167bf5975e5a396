/*
 * Builds text for desktop entry files. QuoteExecArgument quotes one argument of an Exec key, and
 * EscapeDesktopEntryValue escapes a whole string value. XdgAutostart::ExecLine applies them in
 * that order, so the escaping also covers the backslashes that quoting added.
 */
#include "platform/linux/DesktopEntryText.h"

#include <algorithm>

namespace dw::platform {

QString QuoteExecArgument(const QString& argument)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    // An empty argument is quoted as "" so it still stands as one argument; an argument with a
    // space, such as /opt/my app, is wrapped whole as "/opt/my app".
    const bool needsQuotes =
        argument.isEmpty() ||
        std::any_of(argument.begin(), argument.end(), [](QChar c) { return reserved.contains(c); });
    if (!needsQuotes)
        return argument;
    QString quoted = QStringLiteral("\"");
    for (const QChar c : argument) {
        // Example: a"b becomes "a\"b" here, and EscapeDesktopEntryValue later doubles that
        // backslash again.
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
    }
    return quoted + u'"';
}

QString EscapeDesktopEntryValue(const QString& value)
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

} // namespace dw::platform
