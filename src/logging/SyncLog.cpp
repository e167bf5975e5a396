/*
 * Keeps the sync log's lines in memory and announces each removal and each append through signals,
 * in that order.
 */
#include "logging/SyncLog.h"

#include "common/Clock.h"

namespace dw {

SyncLog::SyncLog(QObject* parent) : QObject(parent), m_lines{QStringLiteral("Log")} {}

void SyncLog::Log(const QString& msg)
{
    // Removing first means a full list of 201 lines is still 201 after the append.
    if (m_lines.size() >= kMaxLines) {
        m_lines.removeFirst();
        emit firstLineRemoved();
    }
    QString text = msg;
    text.replace(QLatin1Char('\r'), QLatin1String("\\r"))
        .replace(QLatin1Char('\n'), QLatin1String("\\n"));
    const QString line =
        Clock::now().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")) + QStringLiteral(": ") + text;
    m_lines.append(line);
    emit lineAppended(line);
}

} // namespace dw
