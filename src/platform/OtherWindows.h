#pragma once

#include <QList>
#include <QString>
#include <memory>

namespace dw::platform {

// The windows of the other programs on the desktop, as the navigation bar
// needs them: stepped aside so that the desktop picture shows.
class OtherWindows
{
public:
    virtual ~OtherWindows() = default;

    // False where the session offers no way to minimise other programs'
    // windows; unavailableReason() then says why, for the caller to log once.
    virtual bool isAvailable() const = 0;
    virtual QString unavailableReason() const = 0;

    // Asks the window manager to minimise every normal, visible, titled
    // top-level window of the other programs. Windows of this process, and
    // the windows listed in `ownWindows` (native window ids), are left alone.
    // Returns how many windows were asked; -1 with `error` set when the
    // session could not be reached.
    virtual int minimiseOthers(const QList<quintptr>& ownWindows, QString* error) = 0;
};

// The way the current session offers (X11, also XWayland); one that does
// nothing where there is none.
std::unique_ptr<OtherWindows> CreateOtherWindows();

} // namespace dw::platform
