#include "logwindow/LogPasswordDialog.h"

#include "logwindow/LogPassword.h"
#include "logwindow/SyncLogWindow.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace dw {
namespace {

// Spaces and control characters at either end are not part of a password.
QString TrimControls(const QString& text)
{
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && text.at(first).unicode() <= 32)
        ++first;
    while (last > first && text.at(last - 1).unicode() <= 32)
        --last;
    return text.mid(first, last - first);
}

} // namespace

LogPasswordDialog::LogPasswordDialog(PlannerSettings& settings, SyncLogWindow& fmSocket,
                                     QWidget* parent)
    : QDialog(parent, Qt::Tool), edPass(new QLineEdit(this)),
      btOK(new QPushButton(QStringLiteral("ОК"), this)),
      Button1(new QPushButton(QStringLiteral("Отмена"), this)), m_settings(settings),
      m_fmSocket(fmSocket), m_passwordIterations(LogPassword::kIterations)
{
    setObjectName(QStringLiteral("fmGoLog"));
    setWindowTitle(QStringLiteral("Авторизация"));
    setFixedSize(283, 111);

    edPass->setObjectName(QStringLiteral("edPass"));
    edPass->setEchoMode(QLineEdit::Password);
    edPass->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));
    edPass->setPlaceholderText(QStringLiteral("Введите пароль"));
    edPass->installEventFilter(this);
    btOK->setObjectName(QStringLiteral("btOK"));
    Button1->setObjectName(QStringLiteral("Button1"));
    // Enter is handled by the edit alone, never by a default button.
    btOK->setAutoDefault(false);
    Button1->setAutoDefault(false);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btOK);
    buttons->addWidget(Button1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(edPass);
    layout->addStretch();
    layout->addLayout(buttons);

    connect(btOK, &QPushButton::clicked, this, &LogPasswordDialog::btOKClick);
    connect(Button1, &QPushButton::clicked, this, &QDialog::reject);
    m_message = [this](const QString& text) { QMessageBox::warning(this, windowTitle(), text); };
}

void LogPasswordDialog::btOKClick()
{
    if (!LogPassword(m_settings, m_passwordIterations).Matches(TrimControls(edPass->text()))) {
        m_message(QStringLiteral("Не верный пароль!"));
        return;
    }
    m_fmSocket.show();
    m_fmSocket.raise();
    accept();
}

bool LogPasswordDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == edPass && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            btOKClick();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void LogPasswordDialog::showEvent(QShowEvent* event)
{
    if (const QScreen* screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());
    QDialog::showEvent(event);
}

} // namespace dw
