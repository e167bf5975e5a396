#pragma once

#include <QString>

namespace dw {

class PlannerSettings;

// Whether `id` is a device id the sync server takes: 1 to 64 characters of
// [A-Za-z0-9_-].
bool IsValidDeviceId(const QString& id);

// The planner's device id (setting DeviceId): made once per profile, 32
// lowercase hex digits from the system's random source, and stored when the
// setting is empty or not a valid id.
QString EnsureDeviceId(PlannerSettings& settings);

} // namespace dw
