#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

namespace dw {

// The lines of the sync log: every message the sync client sends or receives
// and every connection event. The log window shows them; the client writes
// them. Starts with the single line "Log" and never holds more than 201 lines,
// since day texts are logged whole. GUI thread only.
class SyncLog : public QObject
{
    Q_OBJECT

public:
    static constexpr qsizetype kMaxLines = 201;

    explicit SyncLog(QObject* parent = nullptr);

    // Appends "<dd.MM.yyyy HH:mm:ss>: <msg>" with the time of dw::Clock,
    // removing the oldest line first when the log is full. Line breaks inside
    // msg (day texts have them) are written as \r and \n, so that every entry
    // is one line of the window and the bound holds for what is shown.
    void Log(const QString& msg);

    const QStringList& lines() const { return m_lines; }

signals:
    // Emitted after each change, in the order they happen, so a view can
    // mirror the lines without copying them all.
    void firstLineRemoved();
    void lineAppended(const QString& line);

private:
    QStringList m_lines;
};

} // namespace dw
