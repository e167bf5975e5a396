#pragma once

#include <QString>
#include <memory>

namespace dw::platform {

// The entry that makes the desktop start deskWeek with "/reg" at logon. The
// planner writes it while starting with the system is chosen and removes it
// when that is switched off, but only an entry it wrote itself.
class Autostart
{
public:
    virtual ~Autostart() = default;

    // Writes (or replaces) the entry for the program at `programPath`, which
    // must be absolute. On failure returns false and says why in `error`.
    virtual bool add(const QString& programPath, QString* error) = 0;
    // Removes the entry when it is the planner's own (for the program at
    // `programPath`, or marked as the planner's); another program's entry of
    // the same name stays. True when no entry of the planner is left; on
    // failure false, and why in `error`.
    virtual bool remove(const QString& programPath, QString* error) = 0;
    virtual bool isPresent() const = 0;
    // Where the entry lives, for messages.
    virtual QString location() const = 0;
};

std::unique_ptr<Autostart> CreateAutostart();

// The caption of the choice to start with the system, naming the system.
QString AutostartCaption();

} // namespace dw::platform
