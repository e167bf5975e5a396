#pragma once

#include "logwindow/TfmSocket.h"
#include "sync/SyncPort.h"
#include "sync/TDWSocket.h"

#include <memory>

namespace dw {

// Makes the planner's real sync client together with the hidden sync log
// window it writes into. The window is made with the first client and kept
// for the run: every client made here writes into its log, so the factory
// must outlive them (the program entry makes it before the main window).
class SyncClientFactory
{
public:
    std::unique_ptr<SyncPort> create(TDeskWeek& store, TSettings& settings)
    {
        if (!m_logWindow)
            m_logWindow = std::make_unique<TfmSocket>();
        return std::make_unique<TDWSocket>(store, settings, m_logWindow->log());
    }

    // Null until the first client is made.
    TfmSocket* logWindow() const { return m_logWindow.get(); }

private:
    std::unique_ptr<TfmSocket> m_logWindow;
};

} // namespace dw
