/*
 * Grabs Ctrl plus a digit or letter on the X root window through XCB and turns matching key
 * presses into activated signals. The constructor connects to the server and records the root
 * window and the lock modifier masks. registerAll releases earlier grabs, then grabs each
 * binding's key once for each mix of Caps Lock and Num Lock, and stores each accepted grab in
 * m_grabs. readEvents, run by a socket notifier on the connection, matches presses against m_grabs
 * with the lock bits masked out. Without a connection every method returns early, and registerAll
 * reports the connection error.
 */
#include "platform/linux/hotkeys/X11Hotkeys.h"

#include <QSocketNotifier>
#include <cstdlib>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

namespace dw::platform::hotkeys {
namespace {

constexpr xcb_keysym_t kNumLockSym = 0xff7f;
constexpr uint8_t kBadAccess = 10;

// The keysym of a digit or letter key: letters by their lower-case symbol,
// which is what a keyboard map names first.
xcb_keysym_t KeysymOf(QChar key)
{
    // Upper-casing first lets "q" and "Q" map alike; anything but an ASCII digit or letter gives
    // 0, which registerAll reports as a missing key.
    const char16_t c = key.toUpper().unicode();
    if (c >= u'0' && c <= u'9')
        return c;
    // Letters are turned to lower case, e.g. "Q" gives the keysym of "q".
    if (c >= u'A' && c <= u'Z')
        return c - u'A' + u'a';
    return 0;
}

QString LockText(uint16_t modifiers, uint16_t numLock)
{
    QStringList locks;
    if (modifiers & XCB_MOD_MASK_LOCK)
        locks << QStringLiteral("Caps Lock");
    if (modifiers & numLock)
        locks << QStringLiteral("Num Lock");
    // Appended to a grab problem to tell which lock variant failed, e.g. " (с Caps Lock и Num
    // Lock)" when both bits are set.
    return locks.isEmpty() ? QString() : QStringLiteral(" (с %1)").arg(locks.join(u" и "));
}

} // namespace

X11Hotkeys::X11Hotkeys(const QString& display, QObject* parent) : GlobalHotkeys(parent)
{
    const QByteArray name = display.toLocal8Bit();
    int screenNumber = 0;
    // An empty name makes xcb use the DISPLAY variable, which is why the error then names that
    // variable's value.
    m_connection = xcb_connect(name.isEmpty() ? nullptr : name.constData(), &screenNumber);
    if (xcb_connection_has_error(m_connection)) {
        m_error = QStringLiteral("нет связи с X-сервером %1")
                      .arg(name.isEmpty() ? qEnvironmentVariable("DISPLAY") : display);
        // xcb_connect returns a connection object even on failure, and it must still be
        // disconnected; the null m_connection is what every method checks.
        xcb_disconnect(m_connection);
        m_connection = nullptr;
        return;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
    // Steps to the screen that xcb_connect reported, stopping early if the setup lists fewer
    // screens.
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    m_root = screens.data->root;
    // Both lock bits are kept together so press matching can ignore them.
    m_lockMasks = XCB_MOD_MASK_LOCK | numLockMask();
    m_notifier =
        new QSocketNotifier(xcb_get_file_descriptor(m_connection), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &X11Hotkeys::readEvents);
}

X11Hotkeys::~X11Hotkeys()
{
    if (!m_connection)
        return;
    // The grabs are released, with unregisterAll's round trip, before the connection closes.
    unregisterAll();
    xcb_disconnect(m_connection);
}

uint16_t X11Hotkeys::numLockMask() const
{
    // The modifier that holds the Num Lock key; Mod2 on nearly every keyboard.
    uint16_t mask = 0;
    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(m_connection);
    // All keycodes bearing the Num Lock symbol, ending in XCB_NO_SYMBOL, or null when there are
    // none.
    xcb_keycode_t* numLockCodes = xcb_key_symbols_get_keycode(symbols, kNumLockSym);
    xcb_get_modifier_mapping_reply_t* map = xcb_get_modifier_mapping_reply(
        m_connection, xcb_get_modifier_mapping(m_connection), nullptr);
    if (map && numLockCodes) {
        const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(map);
        const int perModifier = map->keycodes_per_modifier;
        // Scans the eight modifier rows, each keycodes_per_modifier wide, and stops after the
        // first row holding a Num Lock keycode; a code in row 4 gives mask 1 << 4.
        for (int modifier = 0; modifier < 8 && !mask; ++modifier)
            for (int i = 0; i < perModifier; ++i)
                for (const xcb_keycode_t* n = numLockCodes; *n != XCB_NO_SYMBOL; ++n)
                    if (codes[modifier * perModifier + i] == *n)
                        mask = uint16_t(1u << modifier);
    }
    std::free(map);
    std::free(numLockCodes);
    xcb_key_symbols_free(symbols);
    // Falls back to Mod2 when no key carries the symbol or the map request fails.
    return mask ? mask : uint16_t(XCB_MOD_MASK_2);
}

QStringList X11Hotkeys::registerAll(const QList<HotkeyBinding>& bindings)
{
    if (!m_connection)
        return {m_error};
    unregisterAll();
    // Reset on each call; set again only when a grab fails with kBadAccess.
    m_heldElsewhere = false;
    QStringList problems;
    const uint16_t numLock = m_lockMasks & ~XCB_MOD_MASK_LOCK;
    // No lock, Caps only, Num only, both: each needs its own grab, because X matches the modifier
    // state of a grab exactly.
    const uint16_t lockStates[] = {0, XCB_MOD_MASK_LOCK, numLock,
                                   uint16_t(XCB_MOD_MASK_LOCK | numLock)};
    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(m_connection);
    QList<QChar> taken;
    for (const HotkeyBinding& binding : bindings) {
        const QString combination = HotkeyText(binding.key);
        const xcb_keysym_t keysym = KeysymOf(binding.key);
        xcb_keycode_t* codes = keysym ? xcb_key_symbols_get_keycode(symbols, keysym) : nullptr;
        if (!codes || *codes == XCB_NO_SYMBOL) {
            problems << QStringLiteral("%1: на клавиатуре нет такой клавиши").arg(combination);
            std::free(codes);
            continue;
        }
        // A key already grabbed for an earlier binding is skipped, so the first binding keeps it.
        if (taken.contains(binding.key.toUpper())) {
            problems
                << QStringLiteral("%1: назначена двум действиям, работает первое").arg(combination);
            std::free(codes);
            continue;
        }
        taken << binding.key.toUpper();
        // Only the first keycode bearing the keysym is grabbed.
        const xcb_keycode_t keycode = codes[0];
        std::free(codes);
        for (uint16_t locks : lockStates) {
            const uint16_t modifiers = XCB_MOD_MASK_CONTROL | locks;
            // The checked request together with xcb_request_check waits for the server's answer,
            // so each lock variant's failure is reported on its own.
            const xcb_void_cookie_t cookie =
                xcb_grab_key_checked(m_connection, 1, m_root, modifiers, keycode,
                                     XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
            if (xcb_generic_error_t* error = xcb_request_check(m_connection, cookie)) {
                const QString where = combination + LockText(locks, numLock);
                // One kBadAccess failure leaves m_heldElsewhere true for the rest of the call.
                m_heldElsewhere = m_heldElsewhere || error->error_code == kBadAccess;
                problems << (error->error_code == kBadAccess
                                 ? QStringLiteral("%1: занята другой программой").arg(where)
                                 : QStringLiteral("%1: X-сервер отказал (ошибка %2)")
                                       .arg(where)
                                       .arg(error->error_code));
                std::free(error);
                continue;
            }
            // Only grabs the server accepted are stored, so unregisterAll ungrabs exactly those.
            m_grabs.append({keycode, modifiers, binding.action});
        }
    }
    xcb_key_symbols_free(symbols);
    // Sends any requests still buffered.
    xcb_flush(m_connection);
    // Checking the grabs read from the connection: events may wait in its queue.
    readEvents();
    return problems;
}

void X11Hotkeys::unregisterAll()
{
    if (!m_connection)
        return;
    for (const Grab& grab : std::as_const(m_grabs))
        xcb_ungrab_key(m_connection, grab.keycode, m_root, grab.modifiers);
    m_grabs.clear();
    // A round trip: once it returns the server has freed them, so another
    // program (or this one again) can take them at once.
    std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
}

void X11Hotkeys::readEvents()
{
    if (!m_connection)
        return;
    while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
        // The top bit marks events sent by another client; masking it handles those like the
        // server's own.
        const uint8_t type = event->response_type & 0x7f;
        if (type == XCB_KEY_RELEASE) {
            const auto* release = reinterpret_cast<xcb_key_release_event_t*>(event);
            // Only the last release is kept; that is enough to spot the press that follows it in
            // an auto-repeat.
            m_lastRelease = {release->detail, release->time};
        } else if (type == XCB_KEY_PRESS) {
            const auto* press = reinterpret_cast<xcb_key_press_event_t*>(event);
            // A key held down repeats as a release and a press of the same
            // moment: one action per press of the user, not one per repeat.
            const bool repeat =
                m_lastRelease.keycode == press->detail && m_lastRelease.time == press->time;
            // Only the low eight modifier bits are compared, with the lock bits removed, so Ctrl
            // plus the key matches whichever lock is on.
            const uint16_t modifiers = press->state & 0xff & ~m_lockMasks;
            for (const Grab& grab : std::as_const(m_grabs)) {
                if (!repeat && grab.keycode == press->detail &&
                    (grab.modifiers & ~m_lockMasks) == modifiers) {
                    Q_EMIT activated(grab.action);
                    // Each key has up to four grabs that all match once the locks are masked, so
                    // the loop stops at the first to emit only once.
                    break;
                }
            }
        }
        std::free(event);
    }
    // After a connection error no more events can be read, so the notifier is switched off.
    if (xcb_connection_has_error(m_connection) && m_notifier)
        m_notifier->setEnabled(false);
}

} // namespace dw::platform::hotkeys
