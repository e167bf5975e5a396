/*
 * Builds the note page by hand: a heading strip with a one-pixel accent rule under it, an editing
 * surface and two buttons, laid out again on every resize. The surface is filled from the store
 * once, by LoadStored or the first GoOnceLoadNote, because IsSterted stays true afterwards. Each
 * button click runs through RunCommand under its own name. OK writes the surface's HTML to the
 * store and the sync port before it returns to the day page; Отмена returns without writing.
 */
#include "editors/TfrNote.h"

#include "editors/CommandGuard.h"
#include "editors/Controls.h"
#include "editors/EditingSurface.h"
#include "editors/PageHost.h"
#include "store/TDeskWeek.h"
#include "sync/SyncPort.h"

#include <QLabel>
#include <QResizeEvent>

namespace dw {

TfrNote::TfrNote(TDeskWeek& store, SyncPort& sync, PageHost& host, QWidget* parent)
    : QWidget(parent), m_store(store), m_sync(sync), m_host(host)
{
    setObjectName(QStringLiteral("frNote"));
    // The heading strip and the rule below keep these fixed positions; resizeEvent places only the
    // surface and the buttons.
    resize(500, 455);
    setFont(NamedFont(QStringLiteral("Tahoma"), 12));

    auto* Panel1 = new QWidget(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setGeometry(0, 0, 500, 65);
    Label1 = new QLabel(QStringLiteral("Заметки"), Panel1);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setFont(NamedFont(QStringLiteral("Segoe UI Semibold"), 20, QFont::DemiBold));
    Label1->setGeometry(18, 18, 300, 30);
    QWidget* Panel2 = MakeRule(this, kAccent);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    Panel2->setGeometry(0, 65, 500, 1);

    WebBrowser = new EditingSurface(SurfaceHost::NoteFrame, this);
    WebBrowser->setObjectName(QStringLiteral("WebBrowser"));
    WebBrowser->setFrameShape(QFrame::NoFrame);

    const QFont buttons = NamedFont(QStringLiteral("Tahoma"), 12, QFont::Bold);
    Panel3 = new PanelButton(QStringLiteral("OK"), {70, 30}, this);
    Panel3->setObjectName(QStringLiteral("Panel3"));
    Panel4 = new PanelButton(QStringLiteral("Отмена"), {70, 30}, this);
    Panel4->setObjectName(QStringLiteral("Panel4"));
    Panel4->setToolTip(QStringLiteral("Отменить действие"));
    for (PanelButton* button : {Panel3, Panel4}) {
        button->setFont(buttons);
        button->setPressEffect(true);
    }
    connect(Panel3, &PanelButton::clicked, this, [this] {
        RunCommand(this, QStringLiteral("TfrNote.Panel3Click"), [this] { Panel3Click(); });
    });
    connect(Panel4, &PanelButton::clicked, this, [this] {
        RunCommand(this, QStringLiteral("TfrNote.Panel4Click"), [this] { Panel4Click(); });
    });
}

void TfrNote::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const int w = width();
    const int h = height();
    // Margins of the surface: 10 left and top, none right, 50 below.
    WebBrowser->setGeometry(10, 66 + 10, w - 10, h - 66 - 10 - 50);
    // Buttons are 70×30 and sit 10 from the edges: at 500×455, OK is at (420, 415) and the cancel
    // button at (10, 415).
    Panel3->move(w - 70 - 10, h - 30 - 10);
    Panel4->move(10, h - 30 - 10);
}

void TfrNote::LoadStored()
{
    IsSterted = true;
    WebBrowser->setBodyHtml(m_store.text(QStringLiteral("note")));
}

void TfrNote::GoOnceLoadNote()
{
    if (IsSterted)
        return;
    LoadStored();
}

void TfrNote::Panel3Click()
{
    // The store is written before the sync port is told, so the note is kept locally whatever the
    // send does; both get the same surface HTML.
    m_store.NoteToJSON(WebBrowser->bodyHtml());
    m_sync.SetNote(WebBrowser->bodyHtml());
    m_host.ShowPage(Page::Day);
    m_host.RefreshNotePreview();
}

void TfrNote::Panel4Click()
{
    m_host.ShowPage(Page::Day);
    m_host.RefreshNotePreview();
}

} // namespace dw
