#pragma once

#include <QImage>
#include <QString>

namespace dw::platform::wallpaper {

// The X root window's background as the root-setting tools leave it: a
// pixmap kept after the setter leaves (RetainPermanent), named by the
// _XROOTPMAP_ID and ESETROOT_PMAP_ID properties so that the next setter can
// free it. Also records the picture's path on the root window, since the
// pixmap alone cannot tell it.
class XcbRootWindow
{
public:
    // Shows `picture` stretched to the screen of DISPLAY and records `path`.
    static bool SetPicture(const QImage& picture, const QString& path, QString* error);

    // Gives the root window back its own background (the server's default)
    // and frees the pixmap a setter left, as when no picture was ever set.
    static bool Clear(QString* error);

    // The recorded path while the root window still shows the pixmap set
    // with it; empty when the root shows no pixmap. False when another
    // program set the pixmap (its file is unknown) or the display is gone.
    static bool RecordedPicture(QString* path, QString* error);
};

} // namespace dw::platform::wallpaper
