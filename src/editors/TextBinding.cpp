#include "editors/TextBinding.h"

#include "common/DayKey.h"
#include "common/DwError.h"
#include "editors/BackgroundMarker.h"
#include "editors/EditingSurface.h"
#include "editors/HtmlFragment.h"
#include "editors/OfflineNotice.h"
#include "logging/ErrLog.h"
#include "store/PlanStore.h"
#include "sync/SyncPort.h"

#include <QEvent>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>

namespace dw {

TextBinding::TextBinding(EditingSurface& surface, PlanStore& store, SyncPortSource sync,
                         Rules rules)
    : m_surface(surface), m_store(store), m_sync(std::move(sync)), m_rules(rules)
{
    m_storeTimer.setSingleShot(true);
    m_storeTimer.setInterval(kStoreDelayMs);
    connect(&m_storeTimer, &QTimer::timeout, this, [this] { storePending(); });
    connect(m_surface.document(), &QTextDocument::contentsChanged, this,
            &TextBinding::onContentsChanged);
    connect(&m_store, &PlanStore::memberChanged, this, &TextBinding::onMemberChanged);
    m_surface.installEventFilter(this);
}

TextBinding::~TextBinding()
{
    m_surface.removeEventFilter(this);
}

void TextBinding::load(const QString& member)
{
    m_member = member;
    m_storeTimer.stop();
    m_pending = false;
    m_forced = false;
    m_storeMoved = false;
    m_lastError.clear();
    const QString stored = m_store.text(member);
    const QString clean = RemoveBackgroundMarker(stored);
    m_applying = true;
    m_surface.setBodyHtml(clean);
    m_applying = false;
    m_seen = m_surface.bodyHtml();
    // The surface never shows the marker; the stored text loses it too.
    if (clean != stored && m_rules.storing == Storing::WhileTyping)
        markEdited();
}

void TextBinding::markEdited()
{
    if (m_member.isEmpty())
        return;
    m_forced = true;
    onContentsChanged();
}

void TextBinding::onContentsChanged()
{
    if (m_applying || m_member.isEmpty())
        return;
    m_pending = true;
    if (m_rules.storing == Storing::WhileTyping && !m_storeTimer.isActive())
        m_storeTimer.start();
}

bool TextBinding::storePending()
{
    if (m_member.isEmpty())
        return true;
    if (m_pending && m_rules.storing == Storing::WhileTyping) {
        QString body = m_surface.bodyHtml();
        if (ContainsBackgroundMarker(body)) {
            show(RemoveBackgroundMarker(body));
            body = m_surface.bodyHtml();
        }
        if (body == m_seen && !m_forced) {
            // Typed and taken back: the store holds this text already.
            m_pending = false;
        } else {
            try {
                write(body, RemoveBackgroundMarker(body));
            } catch (const std::exception& e) {
                const QString error = errorText(e);
                if (error != m_lastError)
                    WriteErrLog(
                        QStringLiteral("%1 was not saved: %2; tried again").arg(m_member, error));
                m_lastError = error;
                if (m_rules.storing == Storing::WhileTyping)
                    m_storeTimer.start();
                return false;
            }
        }
    }
    followStore();
    return true;
}

void TextBinding::commit()
{
    if (m_member.isEmpty())
        return;
    QString body = m_surface.bodyHtml();
    if (ContainsBackgroundMarker(body)) {
        show(RemoveBackgroundMarker(body));
        body = m_surface.bodyHtml();
    }
    write(body, RemoveBackgroundMarker(body));
    followStore();
}

void TextBinding::discard()
{
    if (!m_member.isEmpty())
        load(m_member);
}

void TextBinding::release()
{
    m_member.clear();
    m_storeTimer.stop();
    m_pending = false;
    m_forced = false;
    m_storeMoved = false;
}

void TextBinding::write(const QString& body, const QString& html)
{
    m_writing = true;
    try {
        m_store.storeText(m_member, html, ChangeOrigin::Surface);
    } catch (...) {
        m_writing = false;
        throw;
    }
    m_writing = false;
    m_storeTimer.stop();
    m_lastError.clear();
    m_seen = body;
    m_pending = false;
    m_forced = false;
    // The store holds the user's text now, over whatever waited.
    m_storeMoved = false;
    send(html);
}

void TextBinding::send(const QString& html)
{
    try {
        SyncPort& sync = m_sync();
        if (m_member == QLatin1String("note"))
            sync.SetNote(html);
        else if (m_member == QLatin1String("template"))
            sync.SetTemplate(html);
        else
            sync.SetDay(ParseDayKey(m_member), html);
        if (m_offline)
            m_offline->sent();
    } catch (const std::exception& e) {
        // The client keeps the edit in its pending list and sends it with its
        // next connection; the user keeps typing undisturbed.
        if (m_offline)
            m_offline->sendFailed(m_member, errorText(e));
    }
}

void TextBinding::onMemberChanged(const QString& member, ChangeOrigin)
{
    if (m_writing || member != m_member)
        return;
    m_storeMoved = true;
    followStore();
}

bool TextBinding::heldBack() const
{
    // The user's edit wins: it is stored over the newer text.
    if (m_pending)
        return true;
    if (m_rules.holdWhileHidden && !m_surface.isVisible())
        return true;
    return m_rules.holdUnderCaret && m_surface.window()->focusWidget() == &m_surface;
}

void TextBinding::followStore()
{
    if (!m_storeMoved || heldBack())
        return;
    m_storeMoved = false;
    const QString stored = m_store.text(m_member);
    const QString clean = RemoveBackgroundMarker(stored);
    // Compared in the surface's own form, so that a text another device wrote
    // differently is not rewritten under the caret for nothing.
    if (NormalizeHtmlFragment(clean) != m_seen) {
        show(clean);
        m_seen = m_surface.bodyHtml();
    }
    if (clean != stored && m_rules.storing == Storing::WhileTyping)
        markEdited(); // a marked text is stored again in its clean form
}

void TextBinding::show(const QString& html)
{
    const int position = m_surface.textCursor().position();
    m_applying = true;
    m_surface.setBodyHtml(html);
    m_applying = false;
    QTextCursor caret(m_surface.document());
    caret.setPosition(std::min(position, m_surface.document()->characterCount() - 1));
    m_surface.setTextCursor(caret);
}

bool TextBinding::eventFilter(QObject* watched, QEvent* event)
{
    // A text that waited while the surface was hidden or had the caret shows
    // as soon as it no longer does.
    // (After a focus change, once the window's focus has moved on.)
    if (watched == &m_surface && event->type() == QEvent::Show)
        followStore();
    else if (watched == &m_surface && event->type() == QEvent::FocusOut)
        QTimer::singleShot(0, this, [this] { followStore(); });
    return QObject::eventFilter(watched, event);
}

} // namespace dw
