/*
 * Builds the note page: StoredTextFrame does the work from the note's Kind, and this constructor
 * only renames the frame's two buttons.
 */
#include "editors/NotePage.h"

#include "editors/Buttons.h"

namespace dw {

namespace {

StoredTextFrame::Kind NoteKind()
{
    // Kind fields in order: a 500 by 455 page titled "Заметки", 70 by 30 buttons, with "Отмена"
    // and the note look.
    return {StoredTextFrame::Text::Note,
            QStringLiteral("frNote"),
            SurfaceHost::NoteFrame,
            {500, 455},
            QStringLiteral("Заметки"),
            {70, 30},
            /*cancel=*/true,
            /*noteLook=*/true,
            QStringLiteral("TfrNote.Panel3Click"),
            QStringLiteral("TfrNote.Panel4Click")};
}

} // namespace

NotePage::NotePage(PlanStore& store, const SyncClientHolder& sync, PageHost& host, QWidget* parent)
    : StoredTextFrame(NoteKind(), store, sync, host, parent)
{
    okButton()->setObjectName(QStringLiteral("Panel3"));
    cancelButton()->setObjectName(QStringLiteral("Panel4"));
}

} // namespace dw
