/*
 * Shows the lines of the SyncLog it owns in a read-only, unwrapped text view, and mirrors each
 * removal and append through the log's signals instead of reloading the text.
 */
#include "logwindow/SyncLogWindow.h"

#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>

namespace dw {

SyncLogWindow::SyncLogWindow(QWidget* parent)
    : QWidget(parent, Qt::Window), m_lines(new QPlainTextEdit(this))
{
    setWindowTitle(QStringLiteral("fmSocket"));
    setObjectName(QStringLiteral("fmSocket"));
    resize(600, 520);
    move(0, 0);

    m_lines->setObjectName(QStringLiteral("Log"));
    m_lines->setReadOnly(true);
    m_lines->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_lines->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_lines->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // m_log is declared before m_lines, so it already holds its first line here.
    m_lines->setPlainText(m_log.lines().join(QLatin1Char('\n')));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_lines);

    connect(&m_log, &SyncLog::firstLineRemoved, this, &SyncLogWindow::removeFirstLine);
    connect(&m_log, &SyncLog::lineAppended, m_lines, &QPlainTextEdit::appendPlainText);
}

void SyncLogWindow::removeFirstLine()
{
    QTextCursor cursor(m_lines->document()->firstBlock());
    // Selects the first line together with its line break; when it is the only block there is no
    // next one, so the selection stops at its end.
    if (!cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor))
        cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
}

} // namespace dw
