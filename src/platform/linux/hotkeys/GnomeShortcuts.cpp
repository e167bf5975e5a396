/*
 * Registers the planner's hotkeys as GNOME custom keybindings through GIO's GSettings. registerAll
 * first clears the planner's own entries and reads the list of keybinding paths. It maps each
 * existing binding to its name to spot clashes, then writes a name, command and binding into one
 * relocatable entry per action and adds that entry's path to the list. Open is the single way
 * GSettings objects are made: it checks that the schema is installed and of the expected kind, and
 * refuses a backend that would not keep writes. After writing, the list is synced and read back,
 * so a write the backend silently dropped is still reported.
 */
#include "platform/linux/hotkeys/GnomeShortcuts.h"

#include "platform/linux/GioSettingsBackend.h"

#include <QHash>
#include <cstring>
#include <gio/gio.h>
#include <memory>
#include <vector>

namespace dw::platform::hotkeys {
namespace {

// Deleter for SettingsPtr, so every GSettings from Open is released with g_object_unref when the
// pointer goes out of scope, early returns included.
struct Unref
{
    void operator()(GSettings* settings) const { g_object_unref(settings); }
};
using SettingsPtr = std::unique_ptr<GSettings, Unref>;

// The schema `id`, at `path` for a relocatable one. Null with the reason when
// it is not installed or nothing would keep what is written.
SettingsPtr Open(const char* id, const QByteArray& path, QString* error)
{
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    // TRUE makes the lookup search parent schema sources too; a null source and an unknown id both
    // end in the "not installed" error.
    GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, id, TRUE) : nullptr;
    if (!schema) {
        *error = QStringLiteral("схема настроек %1 не установлена").arg(QLatin1String(id));
        return nullptr;
    }
    // GIO ends the process for a relocatable schema without a path.
    const bool relocatable = g_settings_schema_get_path(schema) == nullptr;
    // A schema with a fixed path needs an empty `path`, and a relocatable one needs a non-empty
    // one; equal flags mean the caller and the schema disagree, e.g. the list schema opened with a
    // path.
    if (relocatable == path.isEmpty()) {
        g_settings_schema_unref(schema);
        *error = QStringLiteral("схема настроек %1 другого вида").arg(QLatin1String(id));
        return nullptr;
    }
    SettingsPtr settings(
        g_settings_new_full(schema, nullptr, relocatable ? path.constData() : nullptr));
    g_settings_schema_unref(schema);
    // When SettingsKeepNothing returns true, Open fails, so callers never write into settings that
    // would not be kept.
    if (SettingsKeepNothing(settings.get())) {
        *error = QStringLiteral("настройки GNOME хранятся только в памяти (нет dconf?)");
        return nullptr;
    }
    return settings;
}

QStringList ReadList(GSettings* settings, const char* key)
{
    QStringList out;
    // The returned array is null-terminated and owned by the caller, hence the g_strfreev after
    // copying; an unset list yields an empty QStringList.
    gchar** values = g_settings_get_strv(settings, key);
    for (gchar** v = values; v && *v; ++v)
        out << QString::fromUtf8(*v);
    g_strfreev(values);
    return out;
}

bool WriteList(GSettings* settings, const char* key, const QStringList& list)
{
    // The UTF-8 copies live in `bytes` so the raw pointers handed to GIO stay valid until
    // g_settings_set_strv returns.
    QList<QByteArray> bytes;
    for (const QString& item : list)
        bytes << item.toUtf8();
    std::vector<const gchar*> pointers;
    for (const QByteArray& b : bytes)
        pointers.push_back(b.constData());
    // g_settings_set_strv expects a null-terminated array; for an empty list the array holds only
    // this null.
    pointers.push_back(nullptr);
    return g_settings_set_strv(settings, key, pointers.data());
}

QString ReadString(GSettings* settings, const char* key)
{
    gchar* value = g_settings_get_string(settings, key);
    QString out = QString::fromUtf8(value);
    g_free(value);
    return out;
}

} // namespace

GnomeShortcuts::GnomeShortcuts(QString program, QObject* parent)
    : GlobalHotkeys(parent), m_program(std::move(program))
{
}

QString GnomeShortcuts::EntryPath(HotkeyAction action)
{
    // EntryFolder, then "deskweek", then the action word without its first character, then a
    // slash: "--show-note" gives ".../custom-keybindings/deskweek-show-note/".
    return QLatin1String(EntryFolder) + QStringLiteral("deskweek") +
           HotkeyActionWord(action).mid(1) + QLatin1Char('/');
}

QString GnomeShortcuts::Accelerator(QChar key)
{
    // Lower-casing makes "Q" and "q" the same accelerator, "<Control>q"; digits pass through
    // unchanged.
    return QStringLiteral("<Control>") + key.toLower();
}

QStringList GnomeShortcuts::registerAll(const QList<HotkeyBinding>& bindings)
{
    // Clearing first drops entries of actions no longer bound, and takes the planner's old paths
    // out of the list, so the scan below does not count them as the user's.
    unregisterAll();
    QString error;
    SettingsPtr list = Open(ListSchema, {}, &error);
    if (!list)
        return {QStringLiteral("Горячие клавиши не назначены: ") + error};
    QStringList paths = ReadList(list.get(), ListKey);
    // The user's own shortcuts, by their binding, to tell which are taken.
    QHash<QString, QString> usedBy;
    // Entries that cannot be opened are skipped, so they never count as taking a binding.
    for (const QString& path : std::as_const(paths)) {
        if (SettingsPtr entry = Open(EntrySchema, path.toUtf8(), &error))
            usedBy.insert(ReadString(entry.get(), "binding").toLower(),
                          ReadString(entry.get(), "name"));
    }
    QStringList problems;
    // Shell-quoted so that a path with spaces or quotes stays one word when the command line is
    // split as a shell would.
    gchar* quoted = g_shell_quote(m_program.toUtf8().constData());
    const QString program = QString::fromUtf8(quoted);
    g_free(quoted);
    for (const HotkeyBinding& binding : bindings) {
        const QString accelerator = Accelerator(binding.key);
        const QString combination = HotkeyText(binding.key);
        // Both sides are compared lower-cased, so a user binding spelled "<Control>Q" still blocks
        // "<Control>q".
        if (usedBy.contains(accelerator.toLower())) {
            problems << QStringLiteral("%1: уже назначена в настройках GNOME («%2»)")
                            .arg(combination, usedBy.value(accelerator.toLower()));
            continue;
        }
        const QString path = EntryPath(binding.action);
        SettingsPtr entry = Open(EntrySchema, path.toUtf8(), &error);
        if (!entry) {
            problems << QStringLiteral("%1: %2").arg(combination, error);
            continue;
        }
        const QByteArray command =
            (program + QLatin1Char(' ') + HotkeyActionWord(binding.action)).toUtf8();
        // The && chain stops at the first refused key; the entry may then be partly written, but
        // its path is not added to the list.
        const bool written =
            g_settings_set_string(entry.get(), "name",
                                  HotkeyActionTitle(binding.action).toUtf8().constData()) &&
            g_settings_set_string(entry.get(), "command", command.constData()) &&
            g_settings_set_string(entry.get(), "binding", accelerator.toUtf8().constData());
        if (!written) {
            problems
                << QStringLiteral("%1: настройки GNOME закрыты для изменений").arg(combination);
            continue;
        }
        // Recording our own binding makes a later binding with the same key report a clash with
        // this action's title instead of overwriting it.
        usedBy.insert(accelerator.toLower(), HotkeyActionTitle(binding.action));
        if (!paths.contains(path))
            paths << path;
    }
    // Written after the entries, so a path enters the list only once its name, command and binding
    // are set.
    if (!WriteList(list.get(), ListKey, paths))
        problems << QStringLiteral("Список сочетаний GNOME закрыт для изменений");
    g_settings_sync();
    // Without a session bus the dconf backend drops every write.
    const QStringList stored = ReadList(list.get(), ListKey);
    // A mismatch, e.g. a new path missing from the stored list, means the backend did not keep the
    // write; it is reported, not taken as success.
    if (stored != paths)
        problems << QStringLiteral("Настройки GNOME не сохранили сочетания (нет dconf на шине?)");
    return problems;
}

void GnomeShortcuts::unregisterAll()
{
    QString error;
    SettingsPtr list = Open(ListSchema, {}, &error);
    if (!list)
        return;
    QStringList paths = ReadList(list.get(), ListKey);
    bool changed = false;
    // The path of every action is cleared, not only those bound now, so entries of earlier
    // bindings go too.
    for (int i = 0; i < HotkeyActionCount; ++i) {
        const QString path = EntryPath(HotkeyAction(i));
        if (paths.removeAll(path) > 0)
            changed = true;
        // Resetting returns the three keys to the schema defaults, so the entry no longer holds a
        // binding even if some list still names it.
        if (SettingsPtr entry = Open(EntrySchema, path.toUtf8(), &error))
            for (const char* key : {"name", "command", "binding"})
                g_settings_reset(entry.get(), key);
    }
    // The list is rewritten only when a path was removed; otherwise the user's list is left as it
    // is.
    if (changed)
        WriteList(list.get(), ListKey, paths);
    g_settings_sync();
}

} // namespace dw::platform::hotkeys
