#pragma once

#include <QString>

namespace dw {

// Appends "HH:mm:ss | dd.MM.yyyy | msg" to ErrLog.txt in the data folder,
// keeping at most 1001 lines. Callable from any thread; appends are
// serialised. Never throws: an entry that cannot be written is dropped.
void WriteErrLog(const QString& msg) noexcept;

} // namespace dw
