/*
 * Builds a frameless modal yes/no dialog: a dark accent frame around a light panel holding a
 * title, a read-only message and two panel buttons wired to accept and reject. Confirm fills in
 * the texts and runs the dialog's own event loop, so one instance can serve repeated questions.
 */
#include "editors/ConfirmationDialog.h"

#include "editors/Buttons.h"
#include "editors/Look.h"

#include <QLabel>
#include <QPlainTextEdit>

namespace dw {

ConfirmationDialog::ConfirmationDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("fmConfirm"));
    setFixedSize(389, 170);
    setModal(true);
    // The dialog's own colour shows as a 2-pixel frame around the panel.
    setAutoFillBackground(true);
    QPalette frame = palette();
    frame.setColor(QPalette::Window, kAccentDark);
    setPalette(frame);

    auto* panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("Panel1"));
    // Inset by 2 on each side: the 389 x 170 dialog leaves a 385 x 166 panel, and the uncovered
    // 2-pixel border shows the dark accent.
    panel->setGeometry(2, 2, width() - 4, height() - 4);
    panel->setAutoFillBackground(true);
    QPalette face = panel->palette();
    face.setColor(QPalette::Window, QColor(240, 240, 240));
    panel->setPalette(face);

    m_title = new QLabel(panel);
    m_title->setObjectName(QStringLiteral("Title"));
    m_title->setFont(NamedFont(QStringLiteral("Comic Sans MS"), 16));
    m_title->setGeometry(24, 10, 337, 24);

    m_message = new QPlainTextEdit(panel);
    m_message->setObjectName(QStringLiteral("Msg"));
    m_message->setFont(NamedFont(QStringLiteral("Comic Sans MS"), 13));
    m_message->setGeometry(24, 38, 321, 81);
    m_message->setReadOnly(true);
    // No caret, no focus: the message is only read.
    m_message->setTextInteractionFlags(Qt::NoTextInteraction);
    m_message->setFocusPolicy(Qt::NoFocus);
    m_message->setFrameShape(QFrame::NoFrame);
    m_message->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QPalette messageColours = m_message->palette();
    messageColours.setColor(QPalette::Base, QColor(240, 240, 240));
    m_message->setPalette(messageColours);

    const QFont buttons = NamedFont(QStringLiteral("Comic Sans MS"), 13);
    auto* ok = new PanelButton(QStringLiteral("OK"), {105, 33}, panel);
    ok->setObjectName(QStringLiteral("btOK"));
    ok->setFont(buttons);
    ok->move(24, 125);
    auto* cancel = new PanelButton(QStringLiteral("Отмена"), {105, 33}, panel);
    cancel->setObjectName(QStringLiteral("btCancel"));
    cancel->setFont(buttons);
    // Right-aligned with the same 24-pixel margin that OK has on the left: 385 - 24 - 105 puts its
    // left edge at 256.
    cancel->move(panel->width() - 24 - 105, 125);
    connect(ok, &PanelButton::clicked, this, &QDialog::accept);
    connect(cancel, &PanelButton::clicked, this, &QDialog::reject);
}

bool ConfirmationDialog::Confirm(const QString& ATitle, const QString& AMsg)
{
    m_title->setText(ATitle);
    m_message->setPlainText(AMsg);
    setWindowTitle(ATitle);
    // exec blocks until the dialog closes. Each call overwrites the previous title and message and
    // changes nothing else.
    return exec() == QDialog::Accepted;
}

} // namespace dw
