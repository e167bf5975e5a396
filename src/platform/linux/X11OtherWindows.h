#pragma once

#include "platform/OtherWindows.h"

#include <QByteArray>

namespace dw::platform {

// Other programs' windows on an X display (also XWayland), minimised the way
// ICCCM asks a client to iconify itself: a WM_CHANGE_STATE client message with
// IconicState sent to the root window, which the window manager acts on. The
// windows are the managed top-level clients (_NET_CLIENT_LIST, or the windows
// that carry WM_STATE): those in the normal state, without WM_TRANSIENT_FOR,
// of the normal window type (or none given) and with a title.
class X11OtherWindows final : public OtherWindows
{
public:
    // `display` as in DISPLAY; empty takes DISPLAY itself.
    explicit X11OtherWindows(QByteArray display = {});

    bool isAvailable() const override;
    QString unavailableReason() const override;
    int minimiseOthers(const QList<quintptr>& ownWindows, QString* error) override;

private:
    QByteArray m_display;
};

} // namespace dw::platform
