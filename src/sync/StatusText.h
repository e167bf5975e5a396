#pragma once

#include <QString>

namespace dw::wire {

// The name and Russian text of a sync server status code, as the sync log shows it.
QString StatusText(int status);

} // namespace dw::wire
