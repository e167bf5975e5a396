#pragma once

#include "platform/GlobalHotkeys.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace dw {

// What the planner's command line asks for. Only the first argument after
// the program counts, spelt exactly (letter case included); the rest is
// ignored.
struct CommandLine
{
    enum class Kind
    {
        Start,        // no argument: start, taking over from a running planner
        StartAtLogon, // "/reg", from the autostart entry: wait for the desktop first
        Action,       // an action word ("--show-note"): hand it to the running planner
        Help,         // "--help" or "-h": print the usage, touch nothing
        Version,      // "--version" or "-v": print the version, touch nothing
        Unknown,      // any other word: refused, nothing started or ended
    };

    Kind kind = Kind::Start;
    std::optional<platform::HotkeyAction> action; // with Kind::Action
    QString word;                                 // the first argument as given

    // `arguments` holds the program first, as QCoreApplication::arguments().
    static CommandLine Parse(const QStringList& arguments);

    // An unknown word that may be one of Qt's own options ("-platform",
    // "--style"): the application object takes those away, so the words left
    // after it are parsed again before they are refused.
    bool mayBeQtOption() const;

    // The text "--help" prints.
    static QString HelpText();
    // The text "--version" prints.
    static QString VersionText();
    // What an unknown word prints on standard error.
    QString errorText() const;

    // The exit status of a refused command line.
    static constexpr int kUsageError = 2;
};

} // namespace dw
