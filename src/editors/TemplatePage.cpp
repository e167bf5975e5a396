/*
 * Builds the template page from StoredTextFrame with the template's Kind and names its single OK
 * button.
 */
#include "editors/TemplatePage.h"

#include "editors/Buttons.h"

namespace dw {

namespace {

StoredTextFrame::Kind TemplateKind()
{
    // No title and no cancel, so the page has no header and its surface starts at the top; a 50 by
    // 30 OK.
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

TemplatePage::TemplatePage(PlanStore& store, const SyncClientHolder& sync, PageHost& host,
                           QWidget* parent)
    : StoredTextFrame(TemplateKind(), store, sync, host, parent)
{
    okButton()->setObjectName(QStringLiteral("pOK"));
}

} // namespace dw
