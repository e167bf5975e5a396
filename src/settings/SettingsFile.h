#pragma once

#include <QString>
#include <QStringList>

namespace dw {

// The lines of Config.ini: a flat list of "name=value" lines ending in CR LF.
// Names match without regard to case and the first line of a name counts;
// lines the program does not know stay where they are. A byte-order mark
// found when reading is written back.
class SettingsFile
{
public:
    explicit SettingsFile(QString path) : m_path(std::move(path)) {}

    // Throws DwError when the file cannot be read.
    void load();
    // Replaces the file atomically; throws DwError when it cannot be written.
    void save() const;

    // The value of the first line named `name`; null when there is none.
    QString value(const QString& name) const;
    // Rewrites the first line named `name` in its place (spelt as given) or
    // appends one.
    void setValue(const QString& name, const QString& value);
    void remove(const QString& name);

    const QStringList& lines() const { return m_lines; }
    static QByteArray encode(const QStringList& lines, bool withBom);

private:
    qsizetype indexOf(const QString& name) const;

    QString m_path;
    QStringList m_lines;
    bool m_hasBom = false;
};

} // namespace dw
