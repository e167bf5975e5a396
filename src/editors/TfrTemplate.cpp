#include "editors/TfrTemplate.h"

#include "editors/CommandGuard.h"
#include "editors/Controls.h"
#include "editors/EditingSurface.h"
#include "editors/PageHost.h"
#include "store/TDeskWeek.h"
#include "sync/SyncPort.h"

#include <QResizeEvent>

namespace dw {

TfrTemplate::TfrTemplate(TDeskWeek& store, SyncPort& sync, PageHost& host, QWidget* parent)
    : QWidget(parent), m_store(store), m_sync(sync), m_host(host)
{
    setObjectName(QStringLiteral("frTemplate"));
    resize(500, 415);
    WebBrowser = new EditingSurface(SurfaceHost::TemplateFrame, this);
    WebBrowser->setObjectName(QStringLiteral("WebBrowser"));
    WebBrowser->setFrameShape(QFrame::NoFrame);
    pOK = new PanelButton(QStringLiteral("OK"), {50, 30}, this);
    pOK->setObjectName(QStringLiteral("pOK"));
    pOK->setFont(NamedFont(QStringLiteral("Tahoma"), 12, QFont::Bold));
    connect(pOK, &PanelButton::clicked, this, [this] {
        RunCommand(this, QStringLiteral("TfrTemplate.pOKClick"), [this] { pOKClick(); });
    });
}

void TfrTemplate::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Margins of the surface: 10 left and top, none right, 50 below.
    WebBrowser->setGeometry(10, 10, width() - 10, height() - 10 - 50);
    pOK->move(width() - 50 - 10, height() - 30 - 10);
}

void TfrTemplate::LoadStored()
{
    IsSterted = true;
    WebBrowser->setBodyHtml(m_store.text(QStringLiteral("template")));
}

void TfrTemplate::GoOnceLoadNote()
{
    if (IsSterted)
        return;
    LoadStored();
}

void TfrTemplate::pOKClick()
{
    m_store.TemplateToJSON(WebBrowser->bodyHtml());
    m_sync.SetTemplate(WebBrowser->bodyHtml());
    m_host.ShowPage(Page::Day);
}

} // namespace dw
