#include "logwindow/SyncLogWindow.h"

#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>

namespace dw {

SyncLogWindow::SyncLogWindow(QWidget* parent)
    : QWidget(parent, Qt::Window), Log(new QPlainTextEdit(this))
{
    setWindowTitle(QStringLiteral("fmSocket"));
    setObjectName(QStringLiteral("fmSocket"));
    resize(600, 520);
    move(0, 0);

    Log->setObjectName(QStringLiteral("Log"));
    Log->setReadOnly(true);
    Log->setLineWrapMode(QPlainTextEdit::NoWrap);
    Log->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Log->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Log->setPlainText(m_log.lines().join(QLatin1Char('\n')));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Log);

    connect(&m_log, &SyncLog::firstLineRemoved, this, &SyncLogWindow::removeFirstLine);
    connect(&m_log, &SyncLog::lineAppended, Log, &QPlainTextEdit::appendPlainText);
}

void SyncLogWindow::removeFirstLine()
{
    QTextCursor cursor(Log->document()->firstBlock());
    if (!cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor))
        cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
}

} // namespace dw
