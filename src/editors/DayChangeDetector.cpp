#include "editors/DayChangeDetector.h"

#include "common/DayKey.h"
#include "common/DwError.h"
#include "editors/BackgroundMarker.h"
#include "editors/DayEditorPage.h"
#include "editors/EditingSurface.h"
#include "editors/HtmlFragment.h"
#include "logging/ErrLog.h"
#include "store/PlanStore.h"

#include <QTextCursor>
#include <algorithm>

namespace dw {
namespace {

// Replaces the editor's text, leaving the caret where it was as far as the
// new text allows: the user may be about to type.
void ReplaceKeepingCaret(EditingSurface& editor, const QString& html)
{
    const int position = editor.textCursor().position();
    editor.setBodyHtml(html);
    QTextCursor caret(editor.document());
    caret.setPosition(std::min(position, editor.document()->characterCount() - 1));
    editor.setTextCursor(caret);
}

} // namespace

DayChangeDetector::DayChangeDetector(DayEditorPage& day, PlanStore& store)
    : m_day(day), m_store(store)
{
}

void DayChangeDetector::RemoveMarker()
{
    const QString body = m_day.WebBrowser->bodyHtml();
    if (!ContainsBackgroundMarker(body))
        return;
    const QString cleaned = RemoveBackgroundMarker(body);
    ReplaceKeepingCaret(*m_day.WebBrowser, cleaned);
    m_day.LastDayHTML = m_day.WebBrowser->bodyHtml();
}

bool DayChangeDetector::IsDayBodyChanged()
{
    CurrentDayHTML = m_day.WebBrowser->bodyHtml();
    if (CurrentDayHTML == m_day.LastDayHTML)
        return false;
    m_day.LastDayHTML = CurrentDayHTML;
    return true;
}

void DayChangeDetector::DetectAndSave(const QDate& shownDate, bool windowVisible)
{
    if (IsDayBodyChanged()) {
        m_day.DayChanged = true;
    } else if (windowVisible) {
        // The stored text in the editor's own form, so that a text another
        // device wrote differently is not taken for a change every second.
        const QString stored = m_store.text(DateText(shownDate));
        if (!m_storedKnown || stored != m_storedSeen) {
            m_storedKnown = true;
            m_storedSeen = stored;
            m_storedNormalized = NormalizeHtmlFragment(stored);
        }
        // CurrentDayHTML is the editor's body as IsDayBodyChanged just read it.
        if (CurrentDayHTML != m_storedNormalized) {
            ReplaceKeepingCaret(*m_day.WebBrowser, stored);
            m_day.LastDayHTML = m_day.WebBrowser->bodyHtml();
            m_day.DayChanged = false;
        }
    }
    if (!m_day.DayChanged)
        return;
    try {
        // Sets DayChanged back only when the day was saved: a failed save is
        // tried again at the next tick, not lost.
        m_day.StoreDay(shownDate);
        m_lastSaveError.clear();
    } catch (const std::exception& e) {
        const QString error = errorText(e);
        if (error != m_lastSaveError)
            WriteErrLog(QStringLiteral("tPostDataTimer: the day %1 was not saved: %2")
                            .arg(DateText(shownDate), error));
        m_lastSaveError = error;
    }
}

} // namespace dw
