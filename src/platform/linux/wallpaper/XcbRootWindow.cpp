/*
 * Sets, clears and reads the X root window's background directly through XCB, following the
 * _XROOTPMAP_ID and ESETROOT_PMAP_ID convention that other programs read. SetPicture uploads the
 * picture into a pixmap, publishes it in both properties and keeps it alive past this connection
 * by retaining its resources permanently; a later SetPicture or Clear frees it with
 * xcb_kill_client when both properties still name it. SetPicture also writes "<pixmap id> <path>"
 * into _DESKWEEK_WALLPAPER, which RecordedPicture compares with the shown pixmap. Each entry point
 * opens its own connection, closed when its Display goes out of scope.
 */
#include "platform/linux/wallpaper/XcbRootWindow.h"

#include "platform/linux/wallpaper/WallpaperTools.h"

#include <QtEndian>
#include <cstdlib>
#include <memory>
#include <xcb/xcb.h>

namespace dw::platform::wallpaper {

namespace {

struct Disconnect
{
    // xcb_connect returns a connection object even when it fails, and that object still has to be
    // passed to xcb_disconnect, so the deleter also runs for failed connections.
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using Connection = std::unique_ptr<xcb_connection_t, Disconnect>;

struct FreeReply
{
    // XCB replies and errors are allocated with malloc, so they are released with free, not
    // delete.
    void operator()(void* reply) const { std::free(reply); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeReply>;

struct Display
{
    Connection connection;
    xcb_screen_t* screen = nullptr;
};

bool Open(Display* display, QString* error)
{
    const QString name = qEnvironmentVariable("DISPLAY");
    if (name.isEmpty())
        return Fail(error, QStringLiteral("no X display (DISPLAY is not set)"));
    int screenNumber = 0;
    // A null name makes xcb_connect read DISPLAY itself and store its screen part in screenNumber;
    // for example, ":0.1" gives 1.
    display->connection.reset(xcb_connect(nullptr, &screenNumber));
    if (xcb_connection_has_error(display->connection.get()))
        return Fail(error, QStringLiteral("cannot open the X display %1").arg(name));
    xcb_screen_iterator_t screens =
        xcb_setup_roots_iterator(xcb_get_setup(display->connection.get()));
    // Steps the roots iterator to that screen; rem reaching 0 first means the display has fewer
    // screens.
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
        xcb_screen_next(&screens);
    if (screens.rem == 0)
        return Fail(
            error, QStringLiteral("the X display %1 has no screen %2").arg(name).arg(screenNumber));
    display->screen = screens.data;
    return true;
}

xcb_atom_t Atom(xcb_connection_t* connection, const char* name)
{
    // only_if_exists is 0, so a missing atom is created rather than reported; NONE comes back only
    // when the request fails.
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, uint16_t(qstrlen(name)), name);
    const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection, cookie, nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The bytes of a root window property, empty when it is not set.
QByteArray Property(xcb_connection_t* connection, xcb_window_t root, xcb_atom_t atom,
                    xcb_atom_t type)
{
    const xcb_get_property_cookie_t cookie =
        xcb_get_property(connection, 0, root, atom, type, 0, 4096);
    const Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(connection, cookie, nullptr));
    if (!reply || reply->type != type)
        return {};
    return QByteArray(static_cast<const char*>(xcb_get_property_value(reply.get())),
                      xcb_get_property_value_length(reply.get()));
}

xcb_pixmap_t PixmapProperty(xcb_connection_t* connection, xcb_window_t root, xcb_atom_t atom)
{
    const QByteArray value = Property(connection, root, atom, XCB_ATOM_PIXMAP);
    // A pixmap id is one 32-bit value; a property of any other length counts as no pixmap.
    if (value.size() != sizeof(xcb_pixmap_t))
        return XCB_NONE;
    xcb_pixmap_t pixmap = XCB_NONE;
    memcpy(&pixmap, value.constData(), sizeof pixmap);
    return pixmap;
}

bool Check(xcb_connection_t* connection, xcb_void_cookie_t cookie, const char* what, QString* error)
{
    // xcb_request_check flushes and waits for this one request, so it reports only on requests
    // sent with a _checked call.
    const Reply<xcb_generic_error_t> failure(xcb_request_check(connection, cookie));
    if (!failure)
        return true;
    return Fail(error, QStringLiteral("the X server refused to %1 (error %2)")
                           .arg(QLatin1String(what))
                           .arg(failure->error_code));
}

// The root visual's pixel layout must be 8 bits per colour in 32-bit pixels,
// the layout of QImage::Format_RGB32.
bool TrueColour32(const xcb_setup_t* setup, const xcb_screen_t* screen, QString* error)
{
    bool found = false;
    for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem > 0;
         xcb_format_next(&formats)) {
        // The last format listed for the root depth decides; a 24-bit depth stored in 32-bit
        // pixels passes, a packed 24-bit one does not.
        if (formats.data->depth == screen->root_depth)
            found = formats.data->bits_per_pixel == 32;
    }
    const xcb_visualtype_t* visual = nullptr;
    for (auto depths = xcb_screen_allowed_depths_iterator(screen); depths.rem > 0 && !visual;
         xcb_depth_next(&depths)) {
        for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem > 0;
             xcb_visualtype_next(&visuals)) {
            if (visuals.data->visual_id == screen->root_visual) {
                visual = visuals.data;
                break;
            }
        }
    }
    // The masks 0xff0000, 0xff00 and 0xff match Format_RGB32's 0xffRRGGBB words, so rows can be
    // sent without converting each pixel's channels.
    if (!found || !visual || visual->red_mask != 0xff0000u || visual->green_mask != 0xff00u ||
        visual->blue_mask != 0xffu)
        return Fail(error, QStringLiteral("the X screen's depth %1 is not 24-bit true colour")
                               .arg(screen->root_depth));
    return true;
}

} // namespace

bool XcbRootWindow::SetPicture(const QImage& picture, const QString& path, QString* error)
{
    Display display;
    if (!Open(&display, error))
        return false;
    xcb_connection_t* c = display.connection.get();
    const xcb_setup_t* setup = xcb_get_setup(c);
    const xcb_screen_t* screen = display.screen;
    if (!TrueColour32(setup, screen, error))
        return false;

    const int width = screen->width_in_pixels;
    const int height = screen->height_in_pixels;
    // The picture is stretched to the root window's full size, ignoring its aspect ratio; a null
    // result is taken as a failed allocation.
    QImage image = picture.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                       .convertToFormat(QImage::Format_RGB32);
    if (image.isNull())
        return Fail(error, QStringLiteral("not enough memory to scale the picture to %1x%2")
                               .arg(width)
                               .arg(height));
    // Pixels are 32-bit words in host order; a server that wants the most significant byte first
    // gets each word swapped, which qToBigEndian leaves unchanged on a big-endian host.
    if (setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST) {
        for (int y = 0; y < height; ++y) {
            auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
            for (int x = 0; x < width; ++x)
                line[x] = qToBigEndian(line[x]);
        }
    }

    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    // Checked, so a pixmap the server refuses stops here with its error code instead of failing
    // the uploads that follow.
    if (!Check(c,
               xcb_create_pixmap_checked(c, screen->root_depth, pixmap, screen->root,
                                         uint16_t(width), uint16_t(height)),
               "create the background pixmap", error))
        return false;
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, pixmap, 0, nullptr);
    // Each request stays within the server's limit; 24 bytes are its header.
    const qsizetype stride = image.bytesPerLine();
    // The maximum request length is counted in 4-byte units. Without the big-requests extension it
    // is 65535 units, or 262140 bytes, leaving 262116 for pixels; a 1920-pixel row of 7680 bytes
    // then gives 34 rows per request.
    const qsizetype limit = qsizetype(xcb_get_maximum_request_length(c)) * 4 - 24;
    // At least one row per request, so the loop always advances.
    const int rowsPerRequest = int(qMax<qsizetype>(1, limit / stride));
    for (int y = 0; y < height; y += rowsPerRequest) {
        const int rows = qMin(rowsPerRequest, height - y);
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, uint16_t(width), uint16_t(rows), 0,
                      int16_t(y), 0, screen->root_depth, uint32_t(rows * stride),
                      image.constScanLine(y));
    }
    xcb_free_gc(c, gc);

    const xcb_atom_t rootPixmap = Atom(c, "_XROOTPMAP_ID");
    const xcb_atom_t setRootPixmap = Atom(c, "ESETROOT_PMAP_ID");
    const xcb_atom_t recorded = Atom(c, "_DESKWEEK_WALLPAPER");
    const xcb_atom_t utf8 = Atom(c, "UTF8_STRING");
    // XCB_ATOM_NONE is zero, so a failed intern of any of the four atoms stops before any property
    // is touched.
    if (!rootPixmap || !setRootPixmap || !recorded || !utf8)
        return Fail(error, QStringLiteral("the X server has no atoms for the root background"));

    // The previous setter kept its pixmap alive for the root window; whoever
    // replaces it frees it (the Esetroot convention).
    const xcb_pixmap_t previous = PixmapProperty(c, screen->root, setRootPixmap);
    // The old pixmap is freed only when both properties name it, the sign that its setter retained
    // it for the root window; killing the client that owns that id releases it.
    if (previous != XCB_NONE && previous == PixmapProperty(c, screen->root, rootPixmap))
        xcb_kill_client(c, previous);

    for (const xcb_atom_t atom : {rootPixmap, setRootPixmap})
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, screen->root, atom, XCB_ATOM_PIXMAP, 32, 1,
                            &pixmap);
    // For example, "4194305 /home/u/a.png": the id lets RecordedPicture tell whether the root
    // still shows this pixmap.
    const QByteArray record = QByteArray::number(pixmap) + ' ' + path.toUtf8();
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, screen->root, recorded, utf8, 8,
                        uint32_t(record.size()), record.constData());
    const uint32_t background = pixmap;
    xcb_change_window_attributes(c, screen->root, XCB_CW_BACK_PIXMAP, &background);
    // A width and height of 0 clear to the window's edges, so the whole root repaints with the new
    // pixmap.
    xcb_clear_area(c, 0, screen->root, 0, 0, 0, 0);
    // Retaining resources permanently keeps the pixmap after the Connection deleter disconnects;
    // as a checked request, it also flushes everything sent before it.
    if (!Check(c, xcb_set_close_down_mode_checked(c, XCB_CLOSE_DOWN_RETAIN_PERMANENT),
               "keep the background pixmap", error))
        return false;
    // Reading the property back is a round trip that confirms the server applied the change before
    // true is returned.
    if (PixmapProperty(c, screen->root, rootPixmap) != pixmap)
        return Fail(error, QStringLiteral("the root window did not take the background pixmap"));
    return true;
}

bool XcbRootWindow::Clear(QString* error)
{
    Display display;
    if (!Open(&display, error))
        return false;
    xcb_connection_t* c = display.connection.get();
    const xcb_window_t root = display.screen->root;
    const xcb_atom_t rootPixmap = Atom(c, "_XROOTPMAP_ID");
    const xcb_atom_t setRootPixmap = Atom(c, "ESETROOT_PMAP_ID");
    const xcb_pixmap_t previous = PixmapProperty(c, root, setRootPixmap);
    // Frees the retained pixmap under the same condition as SetPicture, before the properties
    // naming it are deleted.
    if (previous != XCB_NONE && previous == PixmapProperty(c, root, rootPixmap))
        xcb_kill_client(c, previous);
    for (const xcb_atom_t atom : {rootPixmap, setRootPixmap, Atom(c, "_DESKWEEK_WALLPAPER")})
        xcb_delete_property(c, root, atom);
    // No background on the root window is the server's own background.
    const uint32_t none = XCB_BACK_PIXMAP_NONE;
    xcb_change_window_attributes(c, root, XCB_CW_BACK_PIXMAP, &none);
    xcb_clear_area(c, 0, root, 0, 0, 0, 0);
    // The read-back round trip also makes the server process the deletes and the clear before this
    // returns.
    if (PixmapProperty(c, root, rootPixmap) != XCB_NONE)
        return Fail(error, QStringLiteral("the root window kept its background pixmap"));
    return true;
}

bool XcbRootWindow::RecordedPicture(QString* path, QString* error)
{
    Display display;
    if (!Open(&display, error))
        return false;
    xcb_connection_t* c = display.connection.get();
    const xcb_window_t root = display.screen->root;
    path->clear();
    const xcb_pixmap_t shown = PixmapProperty(c, root, Atom(c, "_XROOTPMAP_ID"));
    // No _XROOTPMAP_ID means nothing is drawn on the root: true with an empty path.
    if (shown == XCB_NONE)
        return true;
    const QByteArray record =
        Property(c, root, Atom(c, "_DESKWEEK_WALLPAPER"), Atom(c, "UTF8_STRING"));
    const qsizetype space = record.indexOf(' ');
    // The record's decimal id must equal the shown pixmap, so a record left by an earlier
    // SetPicture fails once another program has replaced the background.
    if (space < 0 || record.left(space).toULong() != shown)
        return Fail(error, QStringLiteral("the root window shows a picture another program set; "
                                          "its file is unknown"));
    *path = QString::fromUtf8(record.mid(space + 1));
    return true;
}

} // namespace dw::platform::wallpaper
