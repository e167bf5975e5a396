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

    auto* Panel1 = new QWidget(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setGeometry(2, 2, width() - 4, height() - 4);
    Panel1->setAutoFillBackground(true);
    QPalette face = Panel1->palette();
    face.setColor(QPalette::Window, QColor(240, 240, 240));
    Panel1->setPalette(face);

    Title = new QLabel(Panel1);
    Title->setObjectName(QStringLiteral("Title"));
    Title->setFont(NamedFont(QStringLiteral("Comic Sans MS"), 16));
    Title->setGeometry(24, 10, 337, 24);

    Msg = new QPlainTextEdit(Panel1);
    Msg->setObjectName(QStringLiteral("Msg"));
    Msg->setFont(NamedFont(QStringLiteral("Comic Sans MS"), 13));
    Msg->setGeometry(24, 38, 321, 81);
    Msg->setReadOnly(true);
    // No caret, no focus: the message is only read.
    Msg->setTextInteractionFlags(Qt::NoTextInteraction);
    Msg->setFocusPolicy(Qt::NoFocus);
    Msg->setFrameShape(QFrame::NoFrame);
    Msg->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QPalette msg = Msg->palette();
    msg.setColor(QPalette::Base, QColor(240, 240, 240));
    Msg->setPalette(msg);

    const QFont buttons = NamedFont(QStringLiteral("Comic Sans MS"), 13);
    btOK = new PanelButton(QStringLiteral("OK"), {105, 33}, Panel1);
    btOK->setObjectName(QStringLiteral("btOK"));
    btOK->setFont(buttons);
    btOK->move(24, 125);
    btCancel = new PanelButton(QStringLiteral("Отмена"), {105, 33}, Panel1);
    btCancel->setObjectName(QStringLiteral("btCancel"));
    btCancel->setFont(buttons);
    btCancel->move(Panel1->width() - 24 - 105, 125);
    connect(btOK, &PanelButton::clicked, this, &QDialog::accept);
    connect(btCancel, &PanelButton::clicked, this, &QDialog::reject);
}

bool ConfirmationDialog::Confirm(const QString& ATitle, const QString& AMsg)
{
    Title->setText(ATitle);
    Msg->setPlainText(AMsg);
    setWindowTitle(ATitle);
    return exec() == QDialog::Accepted;
}

} // namespace dw
