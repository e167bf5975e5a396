#pragma once

#include <QWidget>

namespace dw {

class EditingSurface;
class PageHost;
class PanelButton;
class SyncPort;
class TDeskWeek;

// The template page: the text that "insert the template" copies into an empty
// day. Nothing is saved while the user types; "OK" stores, saves and sends it.
class TfrTemplate : public QWidget
{
    Q_OBJECT

public:
    TfrTemplate(TDeskWeek& store, SyncPort& sync, PageHost& host, QWidget* parent = nullptr);

    // Writes the stored template into the surface (the settings strip does
    // this when it opens the page); counts as the first load.
    void LoadStored();
    // The first call while the page is shown loads the stored template.
    void GoOnceLoadNote();
    bool IsSterted = false;

    // "OK": store and save, send, back to the day editor. A failed send ends
    // it there, with the page still open: the template is already stored.
    void pOKClick();

    EditingSurface* WebBrowser = nullptr;
    PanelButton* pOK = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    TDeskWeek& m_store;
    SyncPort& m_sync;
    PageHost& m_host;
};

} // namespace dw
