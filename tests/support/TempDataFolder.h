#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace dw::test {

// A private AppData for one test: the data folder is <tmp>/DeskWeek and is
// created unless asked not to. The previous AppData is restored on destruction.
class TempDataFolder
{
public:
    explicit TempDataFolder(bool createDataFolder = true);
    ~TempDataFolder();

    QString appData() const { return m_dir.path(); }
    QString folder() const;
    QString file(const QString& name) const;

    QByteArray read(const QString& name) const;
    void write(const QString& name, const QByteArray& bytes) const;

private:
    QTemporaryDir m_dir;
    QByteArray m_previous;
    bool m_hadPrevious;
};

// Path of a file in the tests/fixtures folder.
QString fixturePath(const QString& name);

} // namespace dw::test
