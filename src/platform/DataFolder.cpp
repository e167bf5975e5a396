#include "platform/DataFolder.h"

#include <QDir>
#include <QStandardPaths>

namespace dw::platform {

QString DataFolder()
{
    const QString appData = qEnvironmentVariable("AppData");
    if (!appData.isEmpty())
        return QDir(appData).filePath(QStringLiteral("DeskWeek"));
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    if (base.isEmpty())
        base = QDir::home().filePath(QStringLiteral(".local/share"));
    return QDir(base).filePath(QStringLiteral("DeskWeek"));
}

QString DataFile(const QString& name)
{
    return QDir(DataFolder()).filePath(name);
}

} // namespace dw::platform
