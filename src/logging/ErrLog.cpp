#include "logging/ErrLog.h"

#include "common/AtomicFile.h"
#include "common/Clock.h"
#include "platform/DataFolder.h"

#include <QFile>
#include <QFileInfo>
#include <QMutex>

namespace dw {
namespace {

// The file never holds more lines than this; a message with line breaks
// counts every line it takes.
constexpr qsizetype kMaxLines = 1001;

QMutex& logLock()
{
    static QMutex lock;
    return lock;
}

// Lines of the file, split on CR LF (a bare LF also ends a line).
QList<QByteArray> readLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray content = file.readAll();
    if (content.isEmpty())
        return {};
    if (content.endsWith('\n'))
        content.chop(1);
    QList<QByteArray> lines = content.split('\n');
    for (QByteArray& line : lines)
        if (line.endsWith('\r'))
            line.chop(1);
    return lines;
}

} // namespace

void WriteErrLog(const QString& msg) noexcept
{
    try {
        QMutexLocker lock(&logLock());
        const QString folder = platform::DataFolder();
        if (!QFileInfo(folder).isDir())
            return;
        const QString path = folder + QStringLiteral("/ErrLog.txt");

        QList<QByteArray> lines = readLines(path);
        const QDateTime now = Clock::now();
        QString entry = now.toString(QStringLiteral("HH:mm:ss")) + QStringLiteral(" | ") +
                        now.toString(QStringLiteral("dd.MM.yyyy")) + QStringLiteral(" | ") + msg;
        // Every line break of the message (CR LF, LF or a lone CR) starts a
        // line of the file; a message longer than the file keeps its start.
        entry.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        entry.replace(QLatin1Char('\r'), QLatin1Char('\n'));
        QStringList entryLines = entry.split(QLatin1Char('\n'));
        if (entryLines.size() > kMaxLines)
            entryLines.resize(kMaxLines);
        // The oldest lines make room.
        const qsizetype excess = lines.size() + entryLines.size() - kMaxLines;
        if (excess > 0)
            lines.remove(0, excess);
        for (const QString& line : entryLines)
            lines.append(line.toUtf8());

        QByteArray out;
        for (const QByteArray& line : lines) {
            out += line;
            out += "\r\n";
        }
        WritePrivateFile(path, out);
    } catch (...) {
        // The log is the last resort; there is nowhere left to report to.
    }
}

} // namespace dw
