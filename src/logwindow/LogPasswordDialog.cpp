/*
 * Asks for the sync log password in a small tool dialog and, when LogPassword accepts it, shows
 * the log window and accepts. Enter in the edit and the OK button both lead to btOKClick; a
 * refusal goes through the replaceable message function.
 */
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
    // Trims code units up to 32 (space and C0 controls) from both ends. Example: "  abc\t" gives
    // "abc", and a text made only of spaces gives an empty string.
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && text.at(first).unicode() <= 32)
        ++first;
    while (last > first && text.at(last - 1).unicode() <= 32)
        --last;
    return text.mid(first, last - first);
}

} // namespace

LogPasswordDialog::LogPasswordDialog(PlannerSettings& settings, SyncLogWindow& logWindow,
                                     QWidget* parent)
    : QDialog(parent, Qt::Tool), m_password(new QLineEdit(this)), m_settings(settings),
      m_logWindow(logWindow), m_passwordIterations(LogPassword::kIterations)
{
    setObjectName(QStringLiteral("fmGoLog"));
    setWindowTitle(QStringLiteral("Авторизация"));
    setFixedSize(283, 111);

    m_password->setObjectName(QStringLiteral("edPass"));
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));
    m_password->setPlaceholderText(QStringLiteral("Введите пароль"));
    m_password->installEventFilter(this);
    auto* ok = new QPushButton(QStringLiteral("ОК"), this);
    ok->setObjectName(QStringLiteral("btOK"));
    auto* cancel = new QPushButton(QStringLiteral("Отмена"), this);
    cancel->setObjectName(QStringLiteral("Button1"));
    // Enter is handled by the edit alone, never by a default button.
    ok->setAutoDefault(false);
    cancel->setAutoDefault(false);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_password);
    layout->addStretch();
    layout->addLayout(buttons);

    connect(ok, &QPushButton::clicked, this, &LogPasswordDialog::btOKClick);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // The default refusal is a warning box titled like the dialog.
    m_message = [this](const QString& text) { QMessageBox::warning(this, windowTitle(), text); };
}

void LogPasswordDialog::btOKClick()
{
    // A new LogPassword on each click reads the settings afresh; on a match it may also write a
    // new hash to Config.ini.
    if (!LogPassword(m_settings, m_passwordIterations).Matches(TrimControls(m_password->text()))) {
        m_message(QStringLiteral("Не верный пароль!"));
        return;
    }
    // raise brings an already visible log window to the front before accept closes the dialog.
    m_logWindow.show();
    m_logWindow.raise();
    accept();
}

bool LogPasswordDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_password && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Both the main Return key and the keypad Enter submit; returning true keeps the key from
        // reaching the edit and the dialog.
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            btOKClick();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void LogPasswordDialog::showEvent(QShowEvent* event)
{
    // Centres the dialog on the available area of its screen each time it is shown; with no screen
    // the position stays as it is.
    if (const QScreen* screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());
    QDialog::showEvent(event);
}

} // namespace dw
