#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace dw {

// Who may read a written file. The mode is set on the new file before it takes
// the old one's place, whatever the umask or the old file's mode.
enum class FileAccess
{
    OwnerOnly,  // 0600: the user's texts, keys and logs
    OthersRead, // 0644: files a desktop or another program reads
};

// Whether the bytes must be on the disk before the new file replaces the old.
enum class Durability
{
    Synced,  // a power cut leaves the old file or the new one, never an empty one
    Unsynced // a file that can be made again (a composed picture): no wait for the disk
};

// Replaces the file at `path` with `bytes` atomically: the bytes go to a new
// file in the same folder, which is then renamed over the old one, so a reader
// sees the old content or the new, never a part. A failure leaves the old file
// as it was and throws DwError naming the path and the reason.
void WriteFileAtomically(const QString& path, QByteArrayView bytes, FileAccess access,
                         Durability durability);

// The planner's own files: readable by the user alone and synced.
void WritePrivateFile(const QString& path, QByteArrayView bytes);

} // namespace dw
