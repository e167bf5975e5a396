#pragma once

#include <QByteArray>
#include <QString>

namespace dw {

// Replaces the file at `path` atomically (QSaveFile) with `bytes`, readable and
// writable by the user alone (0600) whatever the umask or the old file's
// mode: the planner's files hold the sync key and the user's texts. Throws
// DwError with the path and the reason when the file cannot be written.
void WritePrivateFile(const QString& path, const QByteArray& bytes);

} // namespace dw
