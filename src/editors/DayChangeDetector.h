#pragma once

#include <QDate>
#include <QString>

namespace dw {

class PlanStore;
class DayEditorPage;

// How the day editor's text reaches the plan store, and how a newer stored
// text (from the server) reaches the editor: by comparing texts once a second.
// The editor and the store converge within one tick; the user's typing wins
// over the store, the store wins while the user is idle.
class DayChangeDetector
{
public:
    DayChangeDetector(DayEditorPage& day, PlanStore& store);

    // Takes the background marker out of the editor's text, if present.
    void RemoveMarker();
    // The change test: true when the editor's text differs from the text
    // seen last, which then becomes the text seen last.
    bool IsDayBodyChanged();
    // A user change marks the day changed. Otherwise, while the window is
    // visible, a stored text of `shownDate` that differs from the editor's
    // replaces it. A changed day is then stored, saved and sent.
    void DetectAndSave(const QDate& shownDate, bool windowVisible);

    QString CurrentDayHTML;

private:
    DayEditorPage& m_day;
    PlanStore& m_store;
    QString m_lastSaveError;
    // The stored text last compared and its editor form: normalising parses a
    // whole document, so it is done only when the stored text changes.
    bool m_storedKnown = false;
    QString m_storedSeen;
    QString m_storedNormalized;
};

} // namespace dw
