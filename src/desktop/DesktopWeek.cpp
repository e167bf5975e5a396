/*
 * Implements DesktopEditing by forwarding each call to the WeekBar it creates in its constructor
 * and owns.
 */
#include "desktop/DesktopWeek.h"

#include "desktop/WeekBar.h"
#include "editors/CommandGuard.h"

namespace dw {

DesktopWeek::DesktopWeek(PlanStore& store, SyncPort& sync, const PlannerSettings& settings,
                         DesktopHooks hooks)
    : m_bar(std::make_unique<WeekBar>(store, sync, settings, std::move(hooks)))
{
}

DesktopWeek::~DesktopWeek() = default;

bool DesktopWeek::BarVisible() const
{
    return m_bar->isVisible();
}

void DesktopWeek::ShowBar()
{
    m_bar->show();
    // Raised and activated so the bar is in front and takes keys such as Esc.
    m_bar->raise();
    m_bar->activateWindow();
}

void DesktopWeek::CloseBar()
{
    m_bar->hide();
}

bool DesktopWeek::EditorExists() const
{
    return m_bar->editor() != nullptr;
}

void DesktopWeek::FreeEditor()
{
    m_bar->FreeEditor();
}

void DesktopWeek::OpenEditor()
{
    RunCommand(m_bar.get(), QStringLiteral("TfmBar.pEditorClick"), [this] {
        // pEditorClick toggles and would free an open editor, so an existing one is left as it is.
        if (!m_bar->editor())
            m_bar->pEditorClick();
    });
}

} // namespace dw
