#include "editors/StoredTextFrame.h"

#include "editors/Buttons.h"
#include "editors/CommandGuard.h"
#include "editors/Look.h"
#include "editors/PageHost.h"
#include "editors/Rule.h"
#include "store/PlanStore.h"
#include "sync/SyncClientHolder.h"

#include <QLabel>
#include <QResizeEvent>

namespace dw {

namespace {

// The heading strip of a page with a title: its height, then a 1-pixel rule.
constexpr int kHeaderHeight = 65;
constexpr int kMargin = 10;
constexpr int kButtonRow = 50;

} // namespace

StoredTextFrame::StoredTextFrame(const Kind& kind, PlanStore& store, const SyncClientHolder& sync,
                                 PageHost& host, QWidget* parent)
    : QWidget(parent), m_kind(kind), m_store(store), m_sync(sync), m_host(host)
{
    setObjectName(kind.objectName);
    resize(kind.size);
    if (kind.noteLook)
        setFont(NamedFont(QStringLiteral("Tahoma"), 12));

    if (!kind.title.isEmpty()) {
        auto* Panel1 = new QWidget(this);
        Panel1->setObjectName(QStringLiteral("Panel1"));
        Panel1->setGeometry(0, 0, 500, kHeaderHeight);
        m_title = new QLabel(kind.title, Panel1);
        m_title->setObjectName(QStringLiteral("Label1"));
        m_title->setFont(NamedFont(QStringLiteral("Segoe UI Semibold"), 20, QFont::DemiBold));
        m_title->setGeometry(18, 18, 300, 30);
        QWidget* Panel2 = MakeRule(this, kAccent);
        Panel2->setObjectName(QStringLiteral("Panel2"));
        Panel2->setGeometry(0, kHeaderHeight, 500, 1);
    }

    WebBrowser = new EditingSurface(kind.surface, this);
    WebBrowser->setObjectName(QStringLiteral("WebBrowser"));
    WebBrowser->setFrameShape(QFrame::NoFrame);

    const QFont buttons = NamedFont(QStringLiteral("Tahoma"), 12, QFont::Bold);
    m_ok = new PanelButton(QStringLiteral("OK"), kind.okSize, this);
    m_ok->setFont(buttons);
    m_ok->setPressEffect(kind.noteLook);
    connect(m_ok, &PanelButton::clicked, this,
            [this] { RunCommand(this, m_kind.okCommand, [this] { okClick(); }); });
    if (kind.cancel) {
        m_cancel = new PanelButton(QStringLiteral("Отмена"), kind.okSize, this);
        m_cancel->setToolTip(QStringLiteral("Отменить действие"));
        m_cancel->setFont(buttons);
        m_cancel->setPressEffect(kind.noteLook);
        connect(m_cancel, &PanelButton::clicked, this,
                [this] { RunCommand(this, m_kind.cancelCommand, [this] { cancelClick(); }); });
    }
}

void StoredTextFrame::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const int w = width();
    const int h = height();
    const int top = m_title ? kHeaderHeight + 1 : 0;
    // Margins of the surface: 10 left and top, none right, 50 below.
    WebBrowser->setGeometry(kMargin, top + kMargin, w - kMargin, h - top - kMargin - kButtonRow);
    const QSize button = m_kind.okSize;
    m_ok->move(w - button.width() - kMargin, h - button.height() - kMargin);
    if (m_cancel)
        m_cancel->move(kMargin, h - button.height() - kMargin);
}

QString StoredTextFrame::storedText() const
{
    return m_store.text(m_kind.text == Text::Note ? QStringLiteral("note")
                                                  : QStringLiteral("template"));
}

void StoredTextFrame::LoadStored()
{
    FirstLoadDone = true;
    WebBrowser->setBodyHtml(storedText());
}

void StoredTextFrame::GoOnceLoadNote()
{
    if (FirstLoadDone)
        return;
    LoadStored();
}

void StoredTextFrame::okClick()
{
    const QString html = WebBrowser->bodyHtml();
    if (m_kind.text == Text::Note) {
        m_store.NoteToJSON(html);
        m_sync.client().SetNote(html);
    } else {
        m_store.TemplateToJSON(html);
        m_sync.client().SetTemplate(html);
    }
    backToDay();
}

void StoredTextFrame::cancelClick()
{
    backToDay();
}

void StoredTextFrame::backToDay()
{
    m_host.ShowPage(Page::Day);
    if (m_kind.text == Text::Note)
        m_host.RefreshNotePreview();
}

} // namespace dw
