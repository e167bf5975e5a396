#include "desktop/BlockSync.h"

#include "common/DayKey.h"
#include "common/DwError.h"
#include "editors/BackgroundMarker.h"
#include "editors/EditingSurface.h"
#include "editors/HtmlFragment.h"
#include "logging/ErrLog.h"
#include "store/PlanStore.h"
#include "sync/SyncPort.h"

#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>

namespace dw {
namespace {

const QString kNoteMember = QStringLiteral("note");

// Replaces the text and leaves the caret where it was as far as the new text
// allows.
void ReplaceKeepingCaret(EditingSurface& surface, const QString& html)
{
    const int position = surface.textCursor().position();
    surface.setBodyHtml(html);
    QTextCursor caret(surface.document());
    caret.setPosition(std::min(position, surface.document()->characterCount() - 1));
    surface.setTextCursor(caret);
}

} // namespace

BlockSync::BlockSync(const QDate& day)
    : m_day(day), m_member(day.isValid() ? DateText(day) : kNoteMember)
{
}

BlockSync::~BlockSync()
{
    QObject::disconnect(m_watch);
}

void BlockSync::Load(EditingSurface& surface, const PlanStore& store)
{
    if (!m_watch)
        m_watch = QObject::connect(surface.document(), &QTextDocument::contentsChanged,
                                   [this] { m_touched = true; });
    const QString stored = store.text(m_member);
    surface.setBodyHtml(stored);
    Remember(surface, stored);
}

void BlockSync::Remember(EditingSurface& surface, const QString& stored)
{
    m_seen = surface.bodyHtml();
    m_touched = false;
    m_storedSeen = stored;
    m_storedNormalized = NormalizeHtmlFragment(stored);
    // The surface never shows the marker; the stored text loses it too.
    m_dirty = ContainsBackgroundMarker(stored);
}

BlockSync::Outcome BlockSync::Tick(EditingSurface& surface, PlanStore& store, SyncPort& sync,
                                   bool modified, bool underCaret)
{
    QString body = m_touched ? surface.bodyHtml() : m_seen;
    m_touched = false;
    if (ContainsBackgroundMarker(body)) {
        ReplaceKeepingCaret(surface, RemoveBackgroundMarker(body));
        body = surface.bodyHtml();
        m_touched = false;
    }
    if (body == m_seen && !modified && !m_dirty) {
        const QString stored = store.text(m_member);
        if (stored == m_storedSeen)
            return Outcome::Unchanged;
        const QString normalized = NormalizeHtmlFragment(stored);
        if (normalized == body) {
            m_storedSeen = stored;
            m_storedNormalized = normalized;
            m_dirty = ContainsBackgroundMarker(stored);
            return m_dirty ? Tick(surface, store, sync, false, underCaret) : Outcome::Unchanged;
        }
        if (underCaret)
            return Outcome::Kept;
        ReplaceKeepingCaret(surface, stored);
        Remember(surface, stored);
        if (!m_dirty)
            return Outcome::FollowedStore;
        body = m_seen; // a marked text is stored again in its clean form
    }

    const QString html = RemoveBackgroundMarker(body);
    try {
        store.setText(m_member, html);
        store.SaveJSON();
    } catch (const std::exception& e) {
        // The text stays in the surface and in memory; the next tick tries again.
        m_touched = true;
        const QString error = errorText(e);
        if (error != m_lastError)
            WriteErrLog(
                QStringLiteral("TfmEditor.TimerTimer: %1 was not saved: %2").arg(m_member, error));
        m_lastError = error;
        return Outcome::StoreFailed;
    }
    m_lastError.clear();
    m_seen = body;
    m_storedSeen = html;
    m_storedNormalized = body;
    m_dirty = false;
    try {
        if (m_day.isValid())
            sync.SetDay(m_day, html);
        else
            sync.SetNote(html);
    } catch (const std::exception&) {
        // The client keeps the edit in its pending list and sends it with
        // its next connection; the user keeps typing undisturbed.
    }
    return Outcome::Stored;
}

} // namespace dw
