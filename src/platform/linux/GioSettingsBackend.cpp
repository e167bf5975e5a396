/*
 * Tells whether values written through a GSettings object are lost with the process. It reads the
 * object's backend property and compares the backend's runtime type name with the memory and null
 * backends.
 */
#include "platform/linux/GioSettingsBackend.h"

#include <cstring>
#include <gio/gio.h>

namespace dw::platform {

bool SettingsKeepNothing(GSettings* settings)
{
    GSettingsBackend* backend = nullptr;
    // g_object_get hands out a reference, released by the unref below; a missing backend also
    // counts as keeping nothing.
    g_object_get(settings, "backend", &backend, nullptr);
    if (!backend)
        return true;
    const char* kind = g_type_name_from_instance(reinterpret_cast<GTypeInstance*>(backend));
    const bool memoryOnly = std::strcmp(kind, "GMemorySettingsBackend") == 0 ||
                            std::strcmp(kind, "GNullSettingsBackend") == 0;
    g_object_unref(backend);
    return memoryOnly;
}

} // namespace dw::platform
