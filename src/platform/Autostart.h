#pragma once

#include <QString>
#include <memory>

namespace dw::platform {

// The entry that makes the desktop start deskWeek with "/reg" at logon.
// The program writes it and never removes it.
class Autostart
{
public:
    virtual ~Autostart() = default;

    // Writes (or replaces) the entry for the program at `programPath`, which
    // must be absolute. On failure returns false and says why in `error`.
    virtual bool add(const QString& programPath, QString* error) = 0;
    virtual bool isPresent() const = 0;
    // Where the entry lives, for messages.
    virtual QString location() const = 0;
};

std::unique_ptr<Autostart> CreateAutostart();

// The caption of the choice to start with the system, naming the system.
QString AutostartCaption();

} // namespace dw::platform
