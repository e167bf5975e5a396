#pragma once

#include "editors/EditingSurface.h"

#include <QSize>
#include <QString>
#include <QWidget>
#include <memory>

class QLabel;

namespace dw {

class OfflineNotice;
class PageHost;
class PanelButton;
class SyncClientHolder;
class PlanStore;
class TextBinding;

// A page that edits one stored text of its own (the note or the template) in
// an editing surface, through a binding that stores on commit. Nothing is
// saved while the user types; "OK" stores, saves and sends the text, then
// goes back to the day editor. While the user has not edited it, the page
// shows a newer stored text as it comes. The two pages differ only in the
// look and the text they hold, which `Kind` describes.
class StoredTextFrame : public QWidget
{
    Q_OBJECT

public:
    enum class Text
    {
        Note,
        Template
    };

    struct Kind
    {
        Text text;
        QString objectName;
        SurfaceHost surface;
        QSize size;
        // The heading above the surface; none when empty.
        QString title;
        QSize okSize;
        // Whether the page has "Отмена" beside "OK".
        bool cancel = false;
        // Whether the buttons show their press and the page its own font.
        bool noteLook = false;
        // The names the commands carry into the error log.
        QString okCommand;
        QString cancelCommand;
    };

    ~StoredTextFrame() override;

    // Writes the stored text into the surface (the page's opener does this).
    // Counts as the first load, so a later first load cannot overwrite typing.
    void LoadStored();
    // The first call while the page is shown loads the stored text.
    void GoOnceLoadNote();

    // Where a text that cannot be sent now is told.
    void setOfflineNotice(OfflineNotice* notice);
    // Who answers the surface's questions.
    void setConfirmHook(ConfirmHook hook);

protected:
    StoredTextFrame(const Kind& kind, PlanStore& store, const SyncClientHolder& sync,
                    PageHost& host, QWidget* parent);

    // "OK": store and save, send, back to the day editor. A text that could
    // not be saved ends it there, with the page still open; one that cannot
    // be sent now waits in the sync client, told once.
    void okClick();
    // "Отмена": back to the day editor; the stored text stays as it was.
    void cancelClick();

    void resizeEvent(QResizeEvent* event) override;

    // For the two pages' own object names.
    PanelButton* okButton() const { return m_ok; }
    PanelButton* cancelButton() const { return m_cancel; }

private:
    QString member() const;
    // Leaves for the day editor; the note's preview beside it is refreshed.
    void backToDay();

    const Kind m_kind;
    PlanStore& m_store;
    const SyncClientHolder& m_sync; // the client is plugged in after the pages exist
    PageHost& m_host;
    bool m_firstLoadDone = false;
    EditingSurface* m_editor = nullptr;
    QLabel* m_title = nullptr;
    PanelButton* m_ok = nullptr;
    PanelButton* m_cancel = nullptr;
    // Ends with the page's members, before the editor it watches (a child).
    std::unique_ptr<TextBinding> m_binding;
};

} // namespace dw
