#pragma once

#include "logwindow/SyncLogWindow.h"
#include "sync/SyncPort.h"
#include "sync/SyncSocket.h"

#include <memory>

namespace dw {

// Makes the planner's real sync client together with the hidden sync log
// window it writes into. The window is made with the first client and kept
// for the run: every client made here writes into its log, so the factory
// must outlive them (the program entry makes it before the main window).
class SyncClientFactory
{
public:
    std::unique_ptr<SyncPort> create(PlanStore& store, PlannerSettings& settings)
    {
        if (!m_logWindow)
            m_logWindow = std::make_unique<SyncLogWindow>();
        return std::make_unique<SyncSocket>(store, settings, m_logWindow->log());
    }

    // Null until the first client is made.
    SyncLogWindow* logWindow() const { return m_logWindow.get(); }

private:
    std::unique_ptr<SyncLogWindow> m_logWindow;
};

} // namespace dw
