#pragma once

#include "logging/SyncLog.h"

#include <QWidget>

class QPlainTextEdit;

namespace dw {

// The sync log window: one read-only memo named "Log" showing the lines of the
// sync log as they are written. Hidden until the password dialog shows it;
// closing only hides it and keeps the lines. It owns the log the sync client
// writes into, so it outlives the client.
class SyncLogWindow : public QWidget
{
    Q_OBJECT

public:
    explicit SyncLogWindow(QWidget* parent = nullptr);

    SyncLog& log() { return m_log; }

private:
    void removeFirstLine();

    SyncLog m_log;
    QPlainTextEdit* m_lines;
};

} // namespace dw
