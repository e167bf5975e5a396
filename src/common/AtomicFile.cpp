/*
 * Replaces a file atomically in one of two ways, which WriteFileAtomically picks by durability.
 * Both ways write the bytes to a new file beside the target and give it the mode from
 * PermissionsFor. The target is replaced only after the whole write succeeds, and any failed step
 * throws DwError through Fail. WritePrivateFile is the owner-only, synced case.
 */
#include "common/AtomicFile.h"

#include "common/DwError.h"

#include <QDir>
#include <QSaveFile>
#include <QTemporaryFile>
#include <filesystem>
#include <system_error>

namespace dw {
namespace {

QFileDevice::Permissions PermissionsFor(FileAccess access)
{
    const QFileDevice::Permissions owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    // OwnerOnly gives 0600; OthersRead adds read for group and others, giving 0644.
    return access == FileAccess::OwnerOnly
               ? owner
               : owner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
}

[[noreturn]] void Fail(const char* what, const QString& path, const QString& reason)
{
    // This yields, for example, "Cannot write <path>: <reason>", with the path in the platform's
    // separators.
    throw DwError(QStringLiteral("Cannot %1 %2: %3")
                      .arg(QLatin1String(what), QDir::toNativeSeparators(path), reason));
}

// QSaveFile forces the data to the disk (fdatasync) before its rename.
void WriteSynced(const QString& path, QByteArrayView bytes, FileAccess access)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        Fail("write", path, file.errorString());
    // The mode is set on the new file before commit, so the file never appears under the target
    // name with another mode.
    if (!file.setPermissions(PermissionsFor(access)))
        Fail("set the access of", path, file.errorString());
    // A short write counts as a failure; without a commit the target keeps its old content.
    if (file.write(bytes.data(), bytes.size()) != bytes.size() || !file.commit())
        Fail("write", path, file.errorString());
}

// The same steps without the wait for the disk, which QSaveFile cannot skip.
void WriteUnsynced(const QString& path, QByteArrayView bytes, FileAccess access)
{
    // The temporary file sits in the same folder, so the rename below stays on one file system.
    QTemporaryFile temp(path + QStringLiteral(".XXXXXX.tmp")); // created 0600
    if (!temp.open())
        Fail("create a temporary file for", path, temp.errorString());
    if (!temp.setPermissions(PermissionsFor(access)))
        Fail("set the access of", path, temp.errorString());
    // flush only passes Qt's buffer to the system; nothing waits for the disk.
    if (temp.write(bytes.data(), bytes.size()) != bytes.size() || !temp.flush())
        Fail("write", path, temp.errorString());
    temp.close();
    // std::filesystem::rename replaces an existing file, as QFile::rename does not.
    std::error_code error;
    std::filesystem::rename(temp.fileName().toStdU16String(), path.toStdU16String(), error);
    // After a failed rename the temporary file is still set to be removed, and the target is
    // untouched.
    if (error)
        Fail("replace", path, QString::fromLocal8Bit(error.message()));
    temp.setAutoRemove(false); // it is the file now
}

} // namespace

void WriteFileAtomically(const QString& path, QByteArrayView bytes, FileAccess access,
                         Durability durability)
{
    if (durability == Durability::Synced)
        WriteSynced(path, bytes, access);
    else
        WriteUnsynced(path, bytes, access);
}

void WritePrivateFile(const QString& path, QByteArrayView bytes)
{
    WriteFileAtomically(path, bytes, FileAccess::OwnerOnly, Durability::Synced);
}

} // namespace dw
