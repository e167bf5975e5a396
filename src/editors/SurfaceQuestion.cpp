/*
 * Asks a SurfaceQuestion in a modal QMessageBox, titled with the application name when the
 * question has none; OK is the default, and only OK answers true.
 */
#include "editors/SurfaceQuestion.h"

#include <QCoreApplication>
#include <QMessageBox>

namespace dw {

bool AskWithMessageBox(QWidget* parent, const SurfaceQuestion& question)
{
    const QString title =
        question.title.isEmpty() ? QCoreApplication::applicationName() : question.title;
    QMessageBox box(QMessageBox::Question, title, question.message,
                    QMessageBox::Ok | QMessageBox::Cancel, parent);
    box.setDefaultButton(QMessageBox::Ok);
    return box.exec() == QMessageBox::Ok;
}

} // namespace dw
