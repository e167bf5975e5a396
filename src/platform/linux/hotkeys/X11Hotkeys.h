#pragma once

#include "platform/GlobalHotkeys.h"

#include <QList>
#include <cstdint>

class QSocketNotifier;
struct xcb_connection_t;

namespace dw::platform::hotkeys {

// Global hotkeys of an X11 session: each combination is grabbed on the root
// window over a connection of its own, once for every state of Num Lock and
// Caps Lock, so that the keys work whichever lock is on. A grab another
// program holds is reported, not silently lost.
class X11Hotkeys final : public GlobalHotkeys
{
    Q_OBJECT

public:
    // Connects to `display` (DISPLAY when empty).
    explicit X11Hotkeys(const QString& display = {}, QObject* parent = nullptr);
    ~X11Hotkeys() override;

    QString name() const override { return QStringLiteral("x11"); }
    QStringList registerAll(const QList<HotkeyBinding>& bindings) override;
    void unregisterAll() override;
    bool heldElsewhere() const override { return m_heldElsewhere; }

    // Why there is no connection; empty while connected.
    const QString& connectionError() const { return m_error; }

private:
    struct Grab
    {
        uint8_t keycode;
        uint16_t modifiers;
        HotkeyAction action;
    };

    struct KeyRelease
    {
        uint8_t keycode = 0;
        uint32_t time = 0;
    };

    void readEvents();
    uint16_t numLockMask() const;

    xcb_connection_t* m_connection = nullptr;
    uint32_t m_root = 0;
    QSocketNotifier* m_notifier = nullptr;
    QList<Grab> m_grabs;
    uint16_t m_lockMasks = 0; // Caps Lock and Num Lock, ignored when matching
    QString m_error;
    bool m_heldElsewhere = false;
    KeyRelease m_lastRelease; // tells a key's repeat from a new press
};

} // namespace dw::platform::hotkeys
