#pragma once

#include "platform/linux/wallpaper/GSettingsBackground.h"

#include <QMutex>
#include <atomic>
#include <functional>
#include <memory>

namespace dw::platform {

// The background as last read, kept current by GSettings' change notification
// instead of being asked for on every call. The watched settings are opened
// on the GUI thread, whose Qt event dispatcher runs GLib's default main
// context and so delivers the notifications; a watch made on another thread
// (the drawing thread) hands that over to the GUI thread. Usable from any
// thread. Until the watch is up, and where no GLib loop runs on the GUI
// thread, every call opens and reads the settings itself.
class GSettingsWatch : public std::enable_shared_from_this<GSettingsWatch>
{
public:
    static std::shared_ptr<GSettingsWatch> create(GSettingsFlavour flavour);

    const GSettingsFlavour& flavour() const { return m_flavour; }
    GSettingsReading current();
    bool write(const QString& picture, QString* error);
    bool readKeys(QMap<QString, QString>* values, QString* error);
    bool writeKeys(const QMap<QString, QString>& values, QString* error);

    // `changed` runs on the GUI thread after each change notification of the
    // settings. False when none can come (no GLib main loop on the GUI
    // thread, settings that cannot be opened).
    bool setListener(std::function<void()> changed);

private:
    explicit GSettingsWatch(GSettingsFlavour flavour);
    void requestWatch();
    void startWatching();
    void refresh();
    std::shared_ptr<GSettingsBackground> watched() const;
    // The watched settings, or ones opened for this call.
    std::shared_ptr<GSettingsBackground> settings(QString* error);

    const GSettingsFlavour m_flavour;
    std::atomic<bool> m_watchRequested{false};
    // Each read takes a ticket before it starts; the cache keeps the reading
    // of the newest ticket, so a slow read never overwrites a newer one.
    std::atomic<quint64> m_tickets{0};
    mutable QMutex m_lock;
    std::shared_ptr<GSettingsBackground> m_watched; // set once, on the GUI thread
    GSettingsReading m_cached;
    std::function<void()> m_listener; // under m_lock
    quint64 m_cachedTicket = 0;
};

} // namespace dw::platform
