#include "common/PrivateFile.h"

#include "common/DwError.h"

#include <QSaveFile>

namespace dw {

void WritePrivateFile(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw DwError(QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
    // Set on the new file before it takes the old one's place.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        throw DwError(QStringLiteral("Cannot make %1 private: %2").arg(path, file.errorString()));
    if (file.write(bytes) != bytes.size() || !file.commit())
        throw DwError(QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
}

} // namespace dw
