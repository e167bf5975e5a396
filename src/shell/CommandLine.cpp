/*
 * Turns the first program argument into a CommandLine and produces the texts printed for help,
 * version and refusal. Parse compares the word exactly, in a fixed order: "/reg", then the help
 * and version spellings, then the hotkey action words; any other word is Unknown. HelpText builds
 * its action lines from the platform's action words and a local table of descriptions.
 */
#include "shell/CommandLine.h"

namespace dw {

CommandLine CommandLine::Parse(const QStringList& arguments)
{
    CommandLine line;
    // With only the program name, or an empty list, the kind stays Start and the word stays null.
    if (arguments.size() < 2)
        return line;
    line.word = arguments.at(1);
    if (line.word == QLatin1String("/reg")) {
        line.kind = Kind::StartAtLogon;
    } else if (line.word == QLatin1String("--help") || line.word == QLatin1String("-h")) {
        line.kind = Kind::Help;
    } else if (line.word == QLatin1String("--version") || line.word == QLatin1String("-v")) {
        line.kind = Kind::Version;
    } else if ((line.action = platform::HotkeyActionOfWord(line.word))) {
        line.kind = Kind::Action;
    } else {
        line.kind = Kind::Unknown;
    }
    return line;
}

bool CommandLine::mayBeQtOption() const
{
    // Only Unknown words that start with "-" qualify; "/x" or "foo" are refused at once.
    return kind == Kind::Unknown && word.startsWith(u'-');
}

QString CommandLine::HelpText()
{
    QString text = QStringLiteral("Usage: deskWeek [WORD]\n"
                                  "The weekly planner on the desktop wallpaper. Starting it ends "
                                  "a running planner of the\nsame user and data folder, which "
                                  "stores its work first.\n\nWords (only the first one counts):\n"
                                  "  /reg               started at logon: wait ten seconds, then "
                                  "start\n");
    // In the order of the actions' identifiers.
    constexpr const char* kWhat[platform::HotkeyActionCount] = {
        "show the main window with the day",
        "show the note",
        "show the template",
        "hide or show the blocks on the desktop",
        "open or close the week editor on the desktop",
    };
    // Padding each word to 19 columns lines the descriptions up with the "/reg" line above; a
    // longer word is not cut and pushes its text to the right.
    for (int i = 0; i < platform::HotkeyActionCount; ++i)
        text += QStringLiteral("  %1%2\n")
                    .arg(platform::HotkeyActionWord(platform::HotkeyAction(i)).leftJustified(19),
                         QLatin1String(kWhat[i]));
    text += QStringLiteral("  -h, --help         print this help and exit\n"
                           "  -v, --version      print the version and exit\n"
                           "\nAn action word runs that action in the running planner, or starts "
                           "the planner\nand then runs it. --help and --version leave a running "
                           "planner alone.\n");
    return text;
}

QString CommandLine::VersionText()
{
    return QStringLiteral("deskWeek " DESKWEEK_VERSION "\n");
}

QString CommandLine::errorText() const
{
    return QStringLiteral("deskWeek: unknown argument \"%1\"\nTry deskWeek --help.\n").arg(word);
}

} // namespace dw
