#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace dw {

// A question an editing surface asks before an edit that cannot be taken back.
struct SurfaceQuestion
{
    enum class Kind
    {
        MessageBox,    // the standard confirmation box: question icon, OK and Cancel
        ConfirmDialog, // the planner's confirmation dialog (ConfirmationDialog.Confirm)
    };
    Kind kind = Kind::MessageBox;
    QString title; // empty for the standard box, which shows the program's name
    QString message;
};

// Answers a question: true only when the user chose OK. Hosts plug in the
// planner's confirmation dialog; tests answer directly.
using ConfirmHook = std::function<bool(const SurfaceQuestion&)>;

// Asks with a QMessageBox (question icon, OK and Cancel); the hook a surface
// uses until its host sets another.
bool AskWithMessageBox(QWidget* parent, const SurfaceQuestion& question);

} // namespace dw
