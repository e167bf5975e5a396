#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

class QWidget;

namespace dw {

// Deletes windows whose own code may still be on the stack. A block that asks
// a question runs the dialog's event loop, a drag runs one too, and a hotkey
// or a click handled inside that loop may free the window: deleting it there
// would pull the window out from under its running command. A retired window
// is hidden at once and deleted only when the event loop it was used in runs
// again with no loop nested in it.
class DeferredWindowDeletion final : public QObject
{
public:
    DeferredWindowDeletion();
    // Deletes the windows still waiting: by then no event loop runs.
    ~DeferredWindowDeletion() override;

    // `homeLoopLevel`: the event-loop level the window was used at
    // (QThread::loopLevel, 1 for the application's own loop).
    void retire(QWidget* window, int homeLoopLevel);
    // Windows retired and not yet deleted.
    int waiting() const;

private:
    void DeleteWhatIsFree();

    struct Retired
    {
        QPointer<QWidget> window;
        int homeLoopLevel = 0;
        bool scheduled = false; // deleteLater has been called
    };
    QList<Retired> m_waiting;
    QTimer m_check;
};

} // namespace dw
