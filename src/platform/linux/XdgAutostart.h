#pragma once

#include "platform/Autostart.h"

namespace dw::platform {

// An XDG autostart entry: $XDG_CONFIG_HOME/autostart/deskWeek.desktop, with
// ~/.config when XDG_CONFIG_HOME is unset or not absolute.
class XdgAutostart : public Autostart
{
public:
    bool add(const QString& programPath, QString* error) override;
    bool remove(const QString& programPath, QString* error) override;
    bool isPresent() const override;
    QString location() const override;

    // The Exec value that runs `programPath` with "/reg", quoted and escaped
    // as desktop entries require.
    static QString ExecLine(const QString& programPath);

    // The program the entry names for the running one at `programPath`: the
    // deskWeek found on PATH when it is that same program (the installed
    // /usr/bin/deskWeek, whatever it links to), else `programPath` itself (a
    // build tree, or a copy that is not on PATH).
    static QString ProgramToStart(const QString& programPath);

    // The key every entry the planner writes carries: what tells its own
    // entry from another program's of the same name.
    static constexpr const char* kOwnerLine = "X-deskWeek-Autostart=true";
    // Whether the entry text `entry` is the planner's: it carries the owner
    // line, or (written by an earlier release) runs exactly the program at
    // `programPath` with "/reg".
    static bool IsOwnEntry(const QByteArray& entry, const QString& programPath);
};

} // namespace dw::platform
