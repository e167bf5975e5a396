#pragma once

#include <QDialog>
#include <functional>

class QLineEdit;

namespace dw {

class PlannerSettings;
class SyncLogWindow;

// The password dialog in front of the sync log window, opened modally by the
// options frame. A right password shows the log window and closes the
// dialog; a wrong one is answered with a message and the dialog stays.
class LogPasswordDialog : public QDialog
{
    Q_OBJECT

public:
    LogPasswordDialog(PlannerSettings& settings, SyncLogWindow& logWindow,
                      QWidget* parent = nullptr);

    // How the refusal is told; a message box unless replaced (tests).
    void setMessageFunction(std::function<void(const QString&)> message)
    {
        m_message = std::move(message);
    }

    // The strength of the password hash the dialog writes (LogPassword);
    // lowered by tests only.
    void setPasswordIterations(int iterations) { m_passwordIterations = iterations; }

public slots:
    void btOKClick();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QLineEdit* m_password;
    PlannerSettings& m_settings;
    SyncLogWindow& m_logWindow;
    std::function<void(const QString&)> m_message;
    int m_passwordIterations;
};

} // namespace dw
