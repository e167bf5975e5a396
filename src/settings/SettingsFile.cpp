#include "settings/SettingsFile.h"

#include "common/DwError.h"

#include <QFile>
#include <QSaveFile>

namespace dw {
namespace {
const QByteArray kBom("\xEF\xBB\xBF");
} // namespace

void SettingsFile::load()
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        throw DwError(QStringLiteral("Cannot read %1: %2").arg(m_path, file.errorString()));
    QByteArray content = file.readAll();
    m_hasBom = content.startsWith(kBom);
    if (m_hasBom)
        content.remove(0, kBom.size());
    m_lines.clear();
    if (content.isEmpty())
        return;
    if (content.endsWith('\n'))
        content.chop(1);
    for (QByteArray line : content.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        m_lines.append(QString::fromUtf8(line));
    }
}

QByteArray SettingsFile::encode(const QStringList& lines, bool withBom)
{
    QByteArray out = withBom ? kBom : QByteArray();
    for (const QString& line : lines) {
        out += line.toUtf8();
        out += "\r\n";
    }
    return out;
}

void SettingsFile::save() const
{
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly))
        throw DwError(QStringLiteral("Cannot write %1: %2").arg(m_path, file.errorString()));
    file.write(encode(m_lines, m_hasBom));
    if (!file.commit())
        throw DwError(QStringLiteral("Cannot write %1: %2").arg(m_path, file.errorString()));
}

qsizetype SettingsFile::indexOf(const QString& name) const
{
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        const qsizetype eq = m_lines[i].indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        if (QStringView(m_lines[i]).left(eq).compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

QString SettingsFile::value(const QString& name) const
{
    const qsizetype i = indexOf(name);
    if (i < 0)
        return {};
    const QString& line = m_lines[i];
    return line.mid(line.indexOf(QLatin1Char('=')) + 1);
}

void SettingsFile::setValue(const QString& name, const QString& value)
{
    const QString line = name + QLatin1Char('=') + value;
    const qsizetype i = indexOf(name);
    if (i < 0)
        m_lines.append(line);
    else
        m_lines[i] = line;
}

void SettingsFile::remove(const QString& name)
{
    const qsizetype i = indexOf(name);
    if (i >= 0)
        m_lines.removeAt(i);
}

} // namespace dw
