#include "desktop/DeferredWindowDeletion.h"

#include <QThread>
#include <QWidget>

namespace dw {
namespace {

// How often a window waiting for a nested loop to end looks again.
constexpr int kCheckIntervalMs = 100;

} // namespace

DeferredWindowDeletion::DeferredWindowDeletion()
{
    m_check.setInterval(kCheckIntervalMs);
    connect(&m_check, &QTimer::timeout, this, &DeferredWindowDeletion::DeleteWhatIsFree);
}

DeferredWindowDeletion::~DeferredWindowDeletion()
{
    for (const Retired& retired : std::as_const(m_waiting))
        delete retired.window.data();
}

void DeferredWindowDeletion::retire(QWidget* window, int homeLoopLevel)
{
    if (!window)
        return;
    window->hide();
    m_waiting.append({window, homeLoopLevel});
    DeleteWhatIsFree();
}

int DeferredWindowDeletion::waiting() const
{
    int count = 0;
    for (const Retired& retired : m_waiting)
        count += retired.window.isNull() ? 0 : 1;
    return count;
}

void DeferredWindowDeletion::DeleteWhatIsFree()
{
    const int level = QThread::currentThread()->loopLevel();
    for (auto it = m_waiting.begin(); it != m_waiting.end();) {
        if (!it->window) {
            it = m_waiting.erase(it);
            continue;
        }
        // Not synchronously even now: the caller may be the window's own
        // handler. The deletion runs when control is back in this loop; until
        // then the window stays listed, for the destructor.
        if (!it->scheduled && level <= it->homeLoopLevel) {
            it->scheduled = true;
            it->window->deleteLater();
        }
        ++it;
    }
    if (m_waiting.isEmpty())
        m_check.stop();
    else if (!m_check.isActive())
        m_check.start();
}

} // namespace dw
