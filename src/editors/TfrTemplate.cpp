/*
 * Makes the template page a StoredTextFrame set up by the Kind that TemplateKind returns, with no
 * cancel button and without the note look; pOK is bound to the frame's own OK button.
 */
#include "editors/TfrTemplate.h"

#include "editors/Controls.h"

namespace dw {

namespace {

StoredTextFrame::Kind TemplateKind()
{
    return {StoredTextFrame::Text::Template,
            QStringLiteral("frTemplate"),
            SurfaceHost::TemplateFrame,
            {500, 415},
            QString(),
            {50, 30},
            /*cancel=*/false,
            /*noteLook=*/false,
            QStringLiteral("TfrTemplate.pOKClick"),
            QString()};
}

} // namespace

TfrTemplate::TfrTemplate(TDeskWeek& store, SyncPort& sync, PageHost& host, QWidget* parent)
    : StoredTextFrame(TemplateKind(), store, sync, host, parent), pOK(m_ok)
{
    pOK->setObjectName(QStringLiteral("pOK"));
}

} // namespace dw
