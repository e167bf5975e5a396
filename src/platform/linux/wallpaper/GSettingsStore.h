#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>

// GIO's own names, so that GLib's headers stay out of Qt code.
typedef struct _GMainContext GMainContext;
typedef struct _GSettings GSettings;
typedef struct _GSettingsSchema GSettingsSchema;

namespace dw::platform::wallpaper {

// One GSettings schema, read and written in this process through GIO (no
// gsettings process). Reads and writes may come from any thread: GIO's
// settings backends guard their own state. Change notifications arrive on the
// thread whose GLib main context was that thread's default when the store was
// opened, and only while that context is being run.
class GSettingsStore
{
public:
    enum class Notifications
    {
        // To the thread's default GLib context, for onChanged().
        ToThisThread,
        // To a context of the store's own that is emptied when the store goes.
        // GIO holds a store until its queued notifications are delivered, so a
        // short-lived store on a thread that runs no GLib loop would otherwise
        // never be freed.
        Dropped,
    };

    // The schema as installed for this session. Null with the reason when it
    // is not installed, or when GIO has only its in-memory backend here: the
    // desktop would never see what is written there.
    static std::unique_ptr<GSettingsStore> open(const QString& schema, Notifications notifications,
                                                QString* error);
    ~GSettingsStore();
    GSettingsStore(const GSettingsStore&) = delete;
    GSettingsStore& operator=(const GSettingsStore&) = delete;

    const QString& schema() const { return m_schemaId; }
    bool hasKey(const QString& key) const;

    // The value of the string key `key`; false with the reason when the schema
    // has no such key or it holds no string.
    bool getString(const QString& key, QString* value, QString* error) const;

    // Writes `value` and reads it back once the settings store has taken or
    // refused it. False with the reason when the key does not take the value,
    // is locked, or the store did not keep it (without a session bus the
    // dconf backend drops every write).
    bool setString(const QString& key, const QString& value, QString* error);

    // Calls `changed` whenever a key of the schema changes, whoever changed
    // it. One callback per store; it may outlive this object by an emission
    // that is already running, so it must not refer to the store.
    void onChanged(std::function<void()> changed);

private:
    GSettingsStore(QString schemaId, GSettingsSchema* schema, GSettings* settings,
                   GMainContext* ownContext);
    bool checkStringKey(const QByteArray& key, QString* error) const;

    QString m_schemaId;
    GSettingsSchema* m_schema;
    GSettings* m_settings;
    GMainContext* m_ownContext; // null for Notifications::ToThisThread
    unsigned long m_changedHandler = 0;
};

// GIO's shared session bus connection, which the dconf backend uses, ends the
// whole process with SIGTERM when the bus goes away. This turns that off: the
// planner decides its own end, as its other D-Bus users do. Call it on the GUI
// thread; a connection made here reports its end through that thread's GLib
// context, which Qt runs.
void KeepRunningWhenSessionBusCloses();

} // namespace dw::platform::wallpaper
