/*
 * Sets the AppData environment variable to a fresh temporary folder for as long as one object
 * lives, so anything that reads AppData then sees <tmp>/DeskWeek. The destructor restores the
 * earlier value or unsets it. read and write reach files in that folder, and fixturePath resolves
 * names against DESKWEEK_FIXTURES.
 */
#include "TempDataFolder.h"

#include <QDir>
#include <QFile>
#include <stdexcept>

namespace dw::test {

TempDataFolder::TempDataFolder(bool createDataFolder)
    : m_previous(qgetenv("AppData")), m_hadPrevious(qEnvironmentVariableIsSet("AppData"))
{
    // Thrown before AppData is changed, so a failed construction leaves the environment as it was;
    // no destructor runs then.
    if (!m_dir.isValid())
        throw std::runtime_error("cannot create a temporary folder");
    qputenv("AppData", m_dir.path().toUtf8());
    if (createDataFolder)
        QDir().mkpath(folder());
}

TempDataFolder::~TempDataFolder()
{
    // m_hadPrevious tells an unset variable apart from one set to empty, which the value from
    // qgetenv alone cannot do.
    if (m_hadPrevious)
        qputenv("AppData", m_previous);
    else
        qunsetenv("AppData");
}

QString TempDataFolder::folder() const
{
    return m_dir.filePath(QStringLiteral("DeskWeek"));
}

QString TempDataFolder::file(const QString& name) const
{
    return QDir(folder()).filePath(name);
}

QByteArray TempDataFolder::read(const QString& name) const
{
    QFile f(file(name));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

void TempDataFolder::write(const QString& name, const QByteArray& bytes) const
{
    QFile f(file(name));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write test file");
    f.write(bytes);
}

QString fixturePath(const QString& name)
{
    return QDir(qEnvironmentVariable("DESKWEEK_FIXTURES")).filePath(name);
}

} // namespace dw::test
