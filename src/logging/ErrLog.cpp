#include "logging/ErrLog.h"

#include "common/Clock.h"
#include "platform/DataFolder.h"

#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSaveFile>

namespace dw {
namespace {

constexpr qsizetype kTrimAbove = 1000;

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
        if (lines.size() > kTrimAbove)
            lines.removeFirst();
        const QDateTime now = Clock::now();
        const QString entry = now.toString(QStringLiteral("HH:mm:ss")) + QStringLiteral(" | ") +
                              now.toString(QStringLiteral("dd.MM.yyyy")) + QStringLiteral(" | ") +
                              msg;
        // A message with line breaks takes several lines, each counted.
        QString normalised = entry;
        normalised.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        for (const QString& part : normalised.split(QLatin1Char('\n')))
            lines.append(part.toUtf8());

        QSaveFile out(path);
        if (!out.open(QIODevice::WriteOnly))
            return;
        for (const QByteArray& line : lines) {
            out.write(line);
            out.write("\r\n", 2);
        }
        out.commit();
    } catch (...) {
        // The log is the last resort; there is nowhere left to report to.
    }
}

} // namespace dw
