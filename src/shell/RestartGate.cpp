/*
 * Keeps the time of the last key, mouse, wheel, touch or input-method event anywhere in the
 * application, and uses it to decide whether the planner is quiet. The constructor installs the
 * gate as an application-wide event filter, and eventFilter stamps each such event with
 * Clock::now(). isQuiet first checks the top-level windows and then compares the stamp with the
 * caller's `now`.
 */
#include "shell/RestartGate.h"

#include "common/Clock.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>
#include <algorithm>

namespace dw {

RestartGate::RestartGate(QObject* parent) : QObject(parent)
{
    // Without an application object no filter is installed, so m_lastUse stays invalid and only
    // the window check decides.
    if (QCoreApplication* app = QCoreApplication::instance())
        app->installEventFilter(this);
}

bool RestartGate::AnyWindowShown()
{
    const QList<QWidget*> windows = QApplication::topLevelWidgets();
    return std::any_of(windows.cbegin(), windows.cend(), [](const QWidget* window) {
        return window->isVisible() && !window->isMinimized();
    });
}

bool RestartGate::isQuiet(const QDateTime& now) const
{
    if (AnyWindowShown())
        return false;
    // Example: last use at 10:00:00 and now at 10:05:00 gives 300 s, which equals 5 * 60, so the
    // planner is quiet; at 10:04:59 it is not.
    return !m_lastUse.isValid() || m_lastUse.secsTo(now) >= kQuietMinutes * 60 ||
           m_lastUse > now; // the clock was set back: the last use tells nothing
}

bool RestartGate::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::InputMethod:
        m_lastUse = Clock::now();
        break;
    default:
        break;
    }
    // The event is only observed and is passed on unchanged.
    return QObject::eventFilter(watched, event);
}

} // namespace dw
