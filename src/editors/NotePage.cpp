#include "editors/NotePage.h"

#include "editors/Buttons.h"

#include <QLabel>

namespace dw {

namespace {

StoredTextFrame::Kind NoteKind()
{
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
    : StoredTextFrame(NoteKind(), store, sync, host, parent), Label1(m_title), Panel3(m_ok),
      Panel4(m_cancel)
{
    Panel3->setObjectName(QStringLiteral("Panel3"));
    Panel4->setObjectName(QStringLiteral("Panel4"));
}

} // namespace dw
