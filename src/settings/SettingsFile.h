#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace dw {

// The lines of Config.ini: a flat list of "name=value" lines ending in CR LF.
// Names match without regard to case and the first line of a name counts;
// lines the program does not know stay where they are, byte for byte (even
// when they are not UTF-8). A byte-order mark found when reading is written
// back.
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
    // Removes every line named `name`, so that no later line of the same
    // name takes its place at the next reading.
    void remove(const QString& name);

    static QByteArray encode(const QStringList& lines, bool withBom);

private:
    qsizetype indexOf(const QString& name, qsizetype from = 0) const;

    QString m_path;
    // Each line as read, without its line end; only lines the program sets
    // are ever encoded anew.
    QList<QByteArray> m_lines;
    bool m_hasBom = false;
};

} // namespace dw
