#pragma once

#include "editors/StoredTextFrame.h"

namespace dw {

// The note page: the stored note with a heading, "OK" and "Отмена".
class TfrNote : public StoredTextFrame
{
    Q_OBJECT

public:
    TfrNote(TDeskWeek& store, const SyncClientHolder& sync, PageHost& host,
            QWidget* parent = nullptr);

    // "OK": store and save, send, back to the day editor with a fresh preview.
    void Panel3Click() { okClick(); }
    // "Отмена": back to the day editor; the stored note stays as it was.
    void Panel4Click() { cancelClick(); }

    QLabel* const Label1;
    PanelButton* const Panel3;
    PanelButton* const Panel4;
};

} // namespace dw
