/*
 * Wraps one GSettings schema with checked access to its string keys. open looks the schema up,
 * refuses one without a fixed path or whose backend keeps nothing, and chooses where change
 * signals go by the thread-default main context current while the settings object is made.
 * getString and setString first check that the key exists and holds a string; setString also
 * range-checks, writes, syncs and reads the value back. onChanged keeps one handler at a time, and
 * GLib owns its callback and frees it on disconnect.
 */
#include "platform/linux/wallpaper/GSettingsStore.h"

#include "platform/linux/GioSettingsBackend.h"
#include "platform/linux/wallpaper/WallpaperTools.h"

#include <cstring>
#include <gio/gio.h>
#include <mutex>

namespace dw::platform::wallpaper {

namespace {

bool IsStringType(const GVariantType* type)
{
    // True only for the type string "s".
    return g_variant_type_get_string_length(type) == 1 &&
           g_variant_type_peek_string(type)[0] == 's';
}

struct ChangeCallback
{
    std::function<void()> call;
};

void OnChanged(GSettings*, const char*, gpointer data)
{
    // data is the ChangeCallback allocated in onChanged.
    static_cast<ChangeCallback*>(data)->call();
}

void DeleteChangeCallback(gpointer data, GClosure*)
{
    // GLib calls this when the handler is disconnected or the settings object is finalised.
    delete static_cast<ChangeCallback*>(data);
}

} // namespace

void KeepRunningWhenSessionBusCloses()
{
    // GIO holds the shared connection only weakly; this reference keeps it,
    // and with it the setting, for the life of the process.
    static std::once_flag once;
    std::call_once(once, [] {
        // Turning off exit-on-close keeps a closing session bus from ending the process; no bus
        // means nothing is done.
        if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr))
            g_dbus_connection_set_exit_on_close(bus, FALSE);
    });
}

std::unique_ptr<GSettingsStore> GSettingsStore::open(const QString& schemaId,
                                                     Notifications notifications, QString* error)
{
    const QByteArray id = schemaId.toUtf8();
    GSettingsSchemaSource* source = g_settings_schema_source_get_default(); // not ours to free
    // TRUE searches the parent sources too.
    GSettingsSchema* schema =
        source ? g_settings_schema_source_lookup(source, id.constData(), TRUE) : nullptr;
    if (!schema) {
        Fail(error, QStringLiteral("the GSettings schema %1 is not installed").arg(schemaId));
        return nullptr;
    }
    // GIO aborts the process for a schema without a path of its own.
    if (!g_settings_schema_get_path(schema)) {
        // The schema is released here; on success the store owns this reference.
        g_settings_schema_unref(schema);
        Fail(error, QStringLiteral("the GSettings schema %1 has no fixed path").arg(schemaId));
        return nullptr;
    }
    // GSettings sends its notifications to the context that is the thread's
    // default when it is made.
    GMainContext* ownContext =
        notifications == Notifications::Dropped ? g_main_context_new() : nullptr;
    if (ownContext)
        g_main_context_push_thread_default(ownContext);
    GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
    if (ownContext)
        g_main_context_pop_thread_default(ownContext);
    // The store is built before the backend check so that, when open returns null, its destructor
    // frees the schema, settings and context.
    auto store =
        std::unique_ptr<GSettingsStore>(new GSettingsStore(schemaId, schema, settings, ownContext));
    if (SettingsKeepNothing(settings)) {
        Fail(error, QStringLiteral("GIO keeps settings only in memory here (is the package "
                                   "dconf-gsettings-backend installed, GSETTINGS_BACKEND "
                                   "unset?), so the desktop would never see %1")
                        .arg(schemaId));
        return nullptr;
    }
    return store;
}

GSettingsStore::GSettingsStore(QString schemaId, GSettingsSchema* schema, GSettings* settings,
                               GMainContext* ownContext)
    : m_schemaId(std::move(schemaId)), m_schema(schema), m_settings(settings),
      m_ownContext(ownContext)
{
}

GSettingsStore::~GSettingsStore()
{
    // Disconnecting first means no callback runs while the object is torn down.
    if (m_changedHandler)
        g_signal_handler_disconnect(m_settings, m_changedHandler);
    g_object_unref(m_settings);
    g_settings_schema_unref(m_schema);
    if (m_ownContext) {
        // Delivering what is queued lets GIO free the settings object.
        while (g_main_context_iteration(m_ownContext, FALSE)) {
        }
        g_main_context_unref(m_ownContext);
    }
}

bool GSettingsStore::hasKey(const QString& key) const
{
    // Checks only that the key exists, not its type.
    return g_settings_schema_has_key(m_schema, key.toUtf8().constData());
}

// GIO aborts the process on a key the schema lacks or a value of another type,
// so both are checked before every access.
bool GSettingsStore::checkStringKey(const QByteArray& key, QString* error) const
{
    if (!g_settings_schema_has_key(m_schema, key.constData()))
        return Fail(error, QStringLiteral("the GSettings schema %1 has no key %2")
                               .arg(m_schemaId, QString::fromUtf8(key)));
    GSettingsSchemaKey* schemaKey = g_settings_schema_get_key(m_schema, key.constData());
    const bool isString = IsStringType(g_settings_schema_key_get_value_type(schemaKey));
    g_settings_schema_key_unref(schemaKey);
    if (!isString)
        return Fail(
            error, QStringLiteral("%1 %2 holds no string").arg(m_schemaId, QString::fromUtf8(key)));
    return true;
}

bool GSettingsStore::getString(const QString& key, QString* value, QString* error) const
{
    const QByteArray name = key.toUtf8();
    if (!checkStringKey(name, error))
        return false;
    GVariant* stored = g_settings_get_value(m_settings, name.constData());
    gsize length = 0;
    // The type check makes this a string; the length excludes the terminating NUL.
    const char* text = g_variant_get_string(stored, &length);
    *value = QString::fromUtf8(text, qsizetype(length));
    g_variant_unref(stored);
    return true;
}

bool GSettingsStore::setString(const QString& key, const QString& value, QString* error)
{
    const QByteArray name = key.toUtf8();
    if (!checkStringKey(name, error))
        return false;
    // The floating reference is sunk so that the unref below frees the value whichever way the
    // write goes.
    GVariant* wanted = g_variant_ref_sink(g_variant_new_string(value.toUtf8().constData()));
    GSettingsSchemaKey* schemaKey = g_settings_schema_get_key(m_schema, name.constData());
    // Rejects values outside the key's declared range or choices.
    const bool allowed = g_settings_schema_key_range_check(schemaKey, wanted);
    g_settings_schema_key_unref(schemaKey);
    bool taken = false;
    // A key that is not writable leaves taken false and is reported as locked.
    if (allowed && g_settings_is_writable(m_settings, name.constData()))
        taken = g_settings_set_value(m_settings, name.constData(), wanted);
    g_variant_unref(wanted);
    if (!allowed)
        return Fail(error,
                    QStringLiteral("%1 %2 does not take \"%3\"").arg(m_schemaId, key, value));
    if (!taken)
        return Fail(error, QStringLiteral("%1 %2 is locked against changes").arg(m_schemaId, key));
    // The write travels to the store asynchronously; wait until it has been
    // taken or dropped before reading back.
    g_settings_sync();
    QString stored;
    if (!getString(key, &stored, error))
        return false;
    // A comparison catches a backend that dropped the write without reporting it.
    if (stored != value)
        return Fail(error, QStringLiteral("the settings store did not store %1 %2 (it reads "
                                          "\"%3\"); is there a session bus with dconf?")
                               .arg(m_schemaId, key, stored));
    return true;
}

void GSettingsStore::onChanged(std::function<void()> changed)
{
    // A new callback replaces the old one; disconnecting makes GLib free the old ChangeCallback.
    if (m_changedHandler)
        g_signal_handler_disconnect(m_settings, m_changedHandler);
    m_changedHandler = g_signal_connect_data(
        m_settings, "changed", reinterpret_cast<GCallback>(&OnChanged),
        new ChangeCallback{std::move(changed)}, &DeleteChangeCallback, GConnectFlags(0));
}

} // namespace dw::platform::wallpaper
