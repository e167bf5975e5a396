/*
 * Minimises other programs' windows on an X display through XCB. minimiseOthers opens a connection
 * for the one call and interns the atoms it needs. It gathers the managed clients and filters them
 * with ShouldMinimise. For each remaining window it sends a WM_CHANGE_STATE request to the root,
 * then makes a round trip so the requests reach the server before the connection closes.
 * Connection and Reply tie the connection and each reply to xcb_disconnect and free, so every
 * early return releases them.
 */
#include "platform/linux/X11OtherWindows.h"

#include <QList>
#include <QString>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unistd.h>
#include <xcb/xcb.h>

namespace dw::platform {
namespace {

// A window manager's list is short; these bounds only keep a hostile or
// broken display from holding the planner up.
constexpr int kMaxWindows = 4096;
// The length is asked for in 32-bit units, so at most 4096 bytes of a property are read.
constexpr uint32_t kMaxPropertyWords = 1024;

// Compared with the first word of a window's WM_STATE property.
constexpr uint32_t kNormalState = 1; // ICCCM WM_STATE values
constexpr uint32_t kIconicState = 3;

struct ConnectionCloser
{
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using Connection = std::unique_ptr<xcb_connection_t, ConnectionCloser>;

// XCB replies are allocated with malloc and must be released with free.
template <typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T> Reply<T> Take(T* reply)
{
    return Reply<T>(reply, &std::free);
}

xcb_atom_t Atom(xcb_connection_t* c, const char* name)
{
    // only_if_exists is 0, so the server creates the atom when it is missing; a failed request
    // gives XCB_ATOM_NONE.
    auto reply = Take(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

Reply<xcb_get_property_reply_t> Property(xcb_connection_t* c, xcb_window_t window,
                                         xcb_atom_t property, xcb_atom_t type)
{
    return Take(xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, property, type, 0, kMaxPropertyWords), nullptr));
}

// The 32-bit values of a property; empty when it is absent or of another type.
QList<uint32_t> Words(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property,
                      xcb_atom_t type)
{
    QList<uint32_t> words;
    auto reply = Property(c, window, property, type);
    if (!reply || reply->format != 32)
        return words;
    const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
    // The value length is in bytes, hence the division by 4; kMaxPropertyWords caps it at 1024
    // words.
    const int count = xcb_get_property_value_length(reply.get()) / 4;
    for (int i = 0; i < count; ++i)
        words.append(data[i]);
    return words;
}

bool HasText(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property)
{
    auto reply = Property(c, window, property, XCB_ATOM_ANY);
    // Any type is accepted as long as it is 8-bit and non-empty, so both UTF8_STRING and STRING
    // titles count.
    return reply && reply->format == 8 && xcb_get_property_value_length(reply.get()) > 0;
}

struct Atoms
{
    xcb_atom_t clientList;
    xcb_atom_t wmState;
    xcb_atom_t changeState;
    xcb_atom_t pid;
    xcb_atom_t windowType;
    xcb_atom_t typeNormal;
    xcb_atom_t netName;
};

// The managed top-level clients: the window manager's list where it keeps
// one, else the windows carrying WM_STATE among the root's children and
// their children (reparenting window managers put clients inside frames).
QList<xcb_window_t> Clients(xcb_connection_t* c, xcb_window_t root, const Atoms& atoms)
{
    QList<xcb_window_t> clients;
    for (uint32_t w : Words(c, root, atoms.clientList, XCB_ATOM_WINDOW))
        clients.append(w);
    // A longer list is cut to its first kMaxWindows entries.
    if (!clients.isEmpty())
        return clients.mid(0, kMaxWindows);

    auto children = [c](xcb_window_t parent) {
        QList<xcb_window_t> list;
        auto tree = Take(xcb_query_tree_reply(c, xcb_query_tree(c, parent), nullptr));
        if (!tree)
            return list;
        const xcb_window_t* ids = xcb_query_tree_children(tree.get());
        const int count = std::min(xcb_query_tree_children_length(tree.get()), kMaxWindows);
        for (int i = 0; i < count; ++i)
            list.append(ids[i]);
        return list;
    };
    auto managed = [&](xcb_window_t w) {
        // The WM_STATE property's type is the WM_STATE atom itself.
        return !Words(c, w, atoms.wmState, atoms.wmState).isEmpty();
    };
    for (xcb_window_t top : children(root)) {
        if (clients.size() >= kMaxWindows)
            break;
        if (managed(top)) {
            clients.append(top);
            continue;
        }
        // Looks only one level below each top-level window and takes the first managed child of a
        // frame.
        for (xcb_window_t inner : children(top)) {
            if (managed(inner)) {
                clients.append(inner);
                break;
            }
        }
    }
    return clients;
}

bool ShouldMinimise(xcb_connection_t* c, xcb_window_t w, const Atoms& atoms,
                    const QList<quintptr>& own)
{
    // Window ids the caller names as its own are compared as quintptr.
    if (own.contains(quintptr(w)))
        return false;
    const QList<uint32_t> pid = Words(c, w, atoms.pid, XCB_ATOM_CARDINAL);
    // _NET_WM_PID is optional; a window without it goes on to the other checks.
    if (!pid.isEmpty() && pid.first() == uint32_t(::getpid()))
        return false;
    const QList<uint32_t> state = Words(c, w, atoms.wmState, atoms.wmState);
    if (state.isEmpty() || state.first() != kNormalState)
        return false; // iconic, withdrawn or not managed
    const QList<uint32_t> owner = Words(c, w, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW);
    if (!owner.isEmpty() && owner.first() != XCB_WINDOW_NONE)
        return false; // a dialog or tool window of another window
    const QList<uint32_t> types = Words(c, w, atoms.windowType, XCB_ATOM_ATOM);
    if (!types.isEmpty() && !types.contains(atoms.typeNormal))
        return false; // docks, desktops, menus, notifications
    // A window with a title in neither property is skipped.
    return HasText(c, w, atoms.netName) || HasText(c, w, XCB_ATOM_WM_NAME);
}

} // namespace

X11OtherWindows::X11OtherWindows(QByteArray display) : m_display(std::move(display))
{
    // A display given to the constructor wins over DISPLAY, which is read only here.
    if (m_display.isEmpty())
        m_display = qgetenv("DISPLAY");
}

bool X11OtherWindows::isAvailable() const
{
    return !m_display.isEmpty();
}

QString X11OtherWindows::unavailableReason() const
{
    return isAvailable() ? QString()
                         : QStringLiteral("no X display (DISPLAY is not set): the other "
                                          "programs' windows stay where they are");
}

int X11OtherWindows::minimiseOthers(const QList<quintptr>& ownWindows, QString* error)
{
    if (!isAvailable()) {
        if (error)
            *error = unavailableReason();
        return -1;
    }
    int screenNumber = 0;
    // screenNumber receives the screen named in the display string, for example 1 for ":0.1".
    Connection c(xcb_connect(m_display.constData(), &screenNumber));
    // xcb_connect returns a connection even on failure; the error shows on it, and the Connection
    // still disconnects it.
    if (xcb_connection_has_error(c.get())) {
        if (error)
            *error =
                QStringLiteral("cannot open the X display ") + QString::fromLocal8Bit(m_display);
        return -1;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c.get()));
    // Steps the roots iterator to that screen; if there are fewer screens, rem reaches 0.
    for (int i = 0; i < screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    if (!it.rem) {
        if (error)
            *error = QStringLiteral("the X display has no screen %1").arg(screenNumber);
        return -1;
    }
    const xcb_window_t root = it.data->root;
    const Atoms atoms{
        Atom(c.get(), "_NET_CLIENT_LIST"),    Atom(c.get(), "WM_STATE"),
        Atom(c.get(), "WM_CHANGE_STATE"),     Atom(c.get(), "_NET_WM_PID"),
        Atom(c.get(), "_NET_WM_WINDOW_TYPE"), Atom(c.get(), "_NET_WM_WINDOW_TYPE_NORMAL"),
        Atom(c.get(), "_NET_WM_NAME")};
    // Only these two atoms are required. A missing one among the others makes its lookup find
    // nothing: the client list falls back to the tree, and the pid and type checks are passed
    // over.
    if (atoms.wmState == XCB_ATOM_NONE || atoms.changeState == XCB_ATOM_NONE) {
        if (error)
            *error = QStringLiteral("the X display refused the ICCCM atoms");
        return -1;
    }

    int asked = 0;
    for (xcb_window_t w : Clients(c.get(), root, atoms)) {
        if (!ShouldMinimise(c.get(), w, atoms, ownWindows))
            continue;
        // ICCCM 4.1.4: the client asks the window manager to iconify it.
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = w;
        message.type = atoms.changeState;
        message.data.data32[0] = kIconicState;
        // Propagate is 0 and the event goes to the root with the substructure masks. The window
        // manager, which selects SubstructureRedirect on the root, receives it.
        xcb_send_event(c.get(), 0, root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&message));
        // Counts the requests sent, not the windows actually minimised; the window manager
        // decides.
        ++asked;
    }
    // The connection closes right after: the requests must reach the server.
    auto sync = Take(xcb_get_input_focus_reply(c.get(), xcb_get_input_focus(c.get()), nullptr));
    return asked;
}

// Where neither X11 nor XWayland is there, the bar still works; the other
// windows stay where they are.
std::unique_ptr<OtherWindows> CreateOtherWindows()
{
    return std::make_unique<X11OtherWindows>();
}

} // namespace dw::platform
