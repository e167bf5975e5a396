/*
 * Builds and lays out a page that edits one stored text, the note or the template, as its Kind
 * says. The page holds an optional heading with a rule, the editing surface, "OK" and perhaps
 * "Отмена". A TextBinding in OnCommit mode ties the surface to the store: LoadStored loads through
 * it, OK commits, Cancel discards. After OK or Cancel the page returns to the day page through the
 * PageHost.
 */
#include "editors/StoredTextFrame.h"

#include "editors/Buttons.h"
#include "editors/CommandGuard.h"
#include "editors/Look.h"
#include "editors/PageHost.h"
#include "editors/Rule.h"
#include "editors/TextBinding.h"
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
        auto* header = new QWidget(this);
        header->setObjectName(QStringLiteral("Panel1"));
        // The header fills the top 65 pixels at the full 500 width; the rule at y=65 makes the
        // content start at 66.
        header->setGeometry(0, 0, 500, kHeaderHeight);
        m_title = new QLabel(kind.title, header);
        m_title->setObjectName(QStringLiteral("Label1"));
        m_title->setFont(NamedFont(QStringLiteral("Segoe UI Semibold"), 20, QFont::DemiBold));
        m_title->setGeometry(18, 18, 300, 30);
        QWidget* headerRule = MakeRule(this, kAccent);
        headerRule->setObjectName(QStringLiteral("Panel2"));
        headerRule->setGeometry(0, kHeaderHeight, 500, 1);
    }

    m_editor = new EditingSurface(kind.surface, this);
    m_editor->setObjectName(QStringLiteral("WebBrowser"));
    m_editor->setFrameShape(QFrame::NoFrame);
    // Stores only on commit; a newer stored text waits while the page is hidden, and the lambda
    // fetches the sync client at each send.
    m_binding = std::make_unique<TextBinding>(
        *m_editor, m_store, [this]() -> SyncPort& { return m_sync.client(); },
        TextBinding::Rules{TextBinding::Storing::OnCommit, /*holdUnderCaret=*/false,
                           /*holdWhileHidden=*/true});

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
    // Content starts below the 65-pixel header and its 1-pixel rule, at 66, or at 0 without a
    // title.
    const int top = m_title ? kHeaderHeight + 1 : 0;
    // Margins of the surface: 10 left and top, none right, 50 below.
    m_editor->setGeometry(kMargin, top + kMargin, w - kMargin, h - top - kMargin - kButtonRow);
    const QSize button = m_kind.okSize;
    // For the note at 500 by 455, the surface lands at (10, 76) sized 490 by 329, OK at (420, 415)
    // and Отмена at (10, 415).
    m_ok->move(w - button.width() - kMargin, h - button.height() - kMargin);
    if (m_cancel)
        m_cancel->move(kMargin, h - button.height() - kMargin);
}

// Defined here, where TextBinding is complete, as the unique_ptr's deleter needs.
StoredTextFrame::~StoredTextFrame() = default;

void StoredTextFrame::setOfflineNotice(OfflineNotice* notice)
{
    m_binding->setOfflineNotice(notice);
}

void StoredTextFrame::setConfirmHook(ConfirmHook hook)
{
    m_editor->setConfirmHook(std::move(hook));
}

QString StoredTextFrame::member() const
{
    return m_kind.text == Text::Note ? QStringLiteral("note") : QStringLiteral("template");
}

void StoredTextFrame::LoadStored()
{
    // Set before loading so that GoOnceLoadNote will not reload over later typing.
    m_firstLoadDone = true;
    m_binding->load(member());
}

void StoredTextFrame::GoOnceLoadNote()
{
    if (m_firstLoadDone)
        return;
    LoadStored();
}

void StoredTextFrame::okClick()
{
    // If commit throws because the store could not be written, backToDay is skipped and the page
    // stays open.
    m_binding->commit();
    backToDay();
}

void StoredTextFrame::cancelClick()
{
    // Reloads the stored text, so the next opening shows it instead of the dropped edit.
    m_binding->discard();
    backToDay();
}

void StoredTextFrame::backToDay()
{
    m_host.ShowPage(Page::Day);
    if (m_kind.text == Text::Note)
        m_host.RefreshNotePreview();
}

} // namespace dw
