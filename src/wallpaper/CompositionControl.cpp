/*
 * Tells a composition on the drawing thread that it is no longer wanted. abandon sets the flag
 * while holding the same mutex that applyUnlessAbandoned holds around apply, so once abandon
 * returns, no apply can start or still be running.
 */
#include "wallpaper/CompositionControl.h"

namespace dw {

CompositionControl::CompositionControl(StageHook hook) : m_hook(std::move(hook)) {}

void CompositionControl::abandon()
{
    QMutexLocker lock(&m_applying);
    m_abandoned = true;
}

void CompositionControl::checkpoint(CompositionStage stage) const
{
    // The hook runs before the flag is read, so a composition held in the hook stops as soon as it
    // is released.
    if (m_hook)
        m_hook(stage);
    if (m_abandoned)
        throw CompositionAbandoned();
}

bool CompositionControl::applyUnlessAbandoned(const std::function<void()>& apply)
{
    QMutexLocker lock(&m_applying);
    if (m_abandoned)
        return false;
    apply();
    return true;
}

} // namespace dw
