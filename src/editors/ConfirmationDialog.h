#pragma once

#include <QDialog>

class QLabel;
class QPlainTextEdit;

namespace dw {

// The planner's own yes/no question before an edit that cannot be taken back.
// Created once and reused; only its OK button answers yes.
class ConfirmationDialog : public QDialog
{
    Q_OBJECT

public:
    explicit ConfirmationDialog(QWidget* parent = nullptr);

    // Shows the question modally; true only when the user pressed OK. Esc,
    // "Отмена" and any other way of closing it answer no.
    bool Confirm(const QString& ATitle, const QString& AMsg);

private:
    QLabel* m_title = nullptr;
    QPlainTextEdit* m_message = nullptr;
};

} // namespace dw
