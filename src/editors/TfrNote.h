#pragma once

#include <QWidget>

class QLabel;

namespace dw {

class EditingSurface;
class PageHost;
class PanelButton;
class SyncPort;
class TDeskWeek;

// The note page: the stored note in an editing surface. Nothing is saved while
// the user types; "OK" stores, saves and sends the note, "Отмена" leaves it.
class TfrNote : public QWidget
{
    Q_OBJECT

public:
    TfrNote(TDeskWeek& store, SyncPort& sync, PageHost& host, QWidget* parent = nullptr);

    // Writes the stored note into the surface (the opener does this). Counts
    // as the first load, so the tick's first load cannot overwrite typing.
    void LoadStored();
    // The first call while the page is shown loads the stored note.
    void GoOnceLoadNote();
    bool IsSterted = false;

    // "OK": store and save, send, back to the day editor with a fresh preview.
    // A failed send ends it there: the note is already stored locally.
    void Panel3Click();
    // "Отмена": back to the day editor; the stored note stays as it was.
    void Panel4Click();

    EditingSurface* WebBrowser = nullptr;
    QLabel* Label1 = nullptr;
    PanelButton* Panel3 = nullptr;
    PanelButton* Panel4 = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    TDeskWeek& m_store;
    SyncPort& m_sync;
    PageHost& m_host;
};

} // namespace dw
