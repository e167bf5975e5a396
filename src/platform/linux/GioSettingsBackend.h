#pragma once

typedef struct _GSettings GSettings;

namespace dw::platform {

// GIO falls back to a memory or null settings backend when no real settings
// store is installed (or GSETTINGS_BACKEND asks for one); what such a backend
// keeps dies with the process and the desktop never sees it.
bool SettingsKeepNothing(GSettings* settings);

} // namespace dw::platform
