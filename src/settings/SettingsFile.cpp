/*
 * Reads a settings file into a list of raw byte lines, edits single lines by name, and writes the
 * whole list back. load must run first, because value, setValue and remove work only on m_lines.
 * save joins the lines with CR LF and puts the byte-order mark back only when load found one.
 * Lines are decoded only to compare names and to read a value, so lines that are not touched go
 * back byte for byte.
 */
#include "settings/SettingsFile.h"

#include "common/AtomicFile.h"
#include "common/DwError.h"

#include <QFile>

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
    // An empty file, or one holding only the mark, leaves no lines at all rather than one empty
    // line.
    if (content.isEmpty())
        return;
    // One trailing line end is dropped so that "a=1\r\n" gives one line and not a second empty
    // one; each line's "\r" is removed below.
    if (content.endsWith('\n'))
        content.chop(1);
    for (QByteArray line : content.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        m_lines.append(line);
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
    QByteArray out = m_hasBom ? kBom : QByteArray();
    for (const QByteArray& line : m_lines) {
        out += line;
        out += "\r\n";
    }
    WritePrivateFile(m_path, out);
}

qsizetype SettingsFile::indexOf(const QString& name, qsizetype from) const
{
    // Names are compared as text; only the part before the first "=" is decoded.
    for (qsizetype i = from; i < m_lines.size(); ++i) {
        // A line without "=" is skipped, and only the first "=" splits, so "a=b=c" has the name
        // "a".
        const qsizetype eq = m_lines[i].indexOf('=');
        if (eq < 0)
            continue;
        if (QString::fromUtf8(m_lines[i].left(eq)).compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

QString SettingsFile::value(const QString& name) const
{
    const qsizetype i = indexOf(name);
    if (i < 0)
        return {};
    const QByteArray& line = m_lines[i];
    // Not null even when empty: the line is there.
    QString text = QString::fromUtf8(line.mid(line.indexOf('=') + 1));
    return text.isNull() ? QStringLiteral("") : text;
}

void SettingsFile::setValue(const QString& name, const QString& value)
{
    const QByteArray line = (name + QLatin1Char('=') + value).toUtf8();
    const qsizetype i = indexOf(name);
    if (i < 0)
        m_lines.append(line);
    else
        m_lines[i] = line;
}

void SettingsFile::remove(const QString& name)
{
    // Each new search starts at the index just removed, which now holds the following line, so
    // adjacent duplicates are all removed.
    for (qsizetype i = indexOf(name); i >= 0; i = indexOf(name, i))
        m_lines.removeAt(i);
}

} // namespace dw
