#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>

namespace dw {

class EditingSurface;
class OfflineNotice;
class PlanStore;
class SyncPort;
enum class ChangeOrigin;

// One editing surface bound to one stored text: a day key, "note" or
// "template". The edit runs one way down: the surface's change is serialised
// and cleaned once, stored, saved and sent by this binding; the store tells
// it of newer texts through PlanStore::memberChanged, and it shows them while
// the user is not at work in the surface. Every surface that edits a stored
// text (the day editor, the desktop blocks, the note and the template pages)
// goes through one of these, so all of them store, follow and treat a
// missing server alike.
class TextBinding : public QObject
{
    Q_OBJECT

public:
    // The sync client at the time of a send (the main window's pages get it
    // later than they are made).
    using SyncPortSource = std::function<SyncPort&()>;

    enum class Storing
    {
        // An edit is stored at most kStoreDelayMs after it began.
        WhileTyping,
        // Nothing is stored while the user types; commit() stores.
        OnCommit,
    };

    struct Rules
    {
        Storing storing = Storing::WhileTyping;
        // A newer stored text waits while the caret is in the surface.
        bool holdUnderCaret = false;
        // A newer stored text waits while the surface is hidden.
        bool holdWhileHidden = false;
    };

    static constexpr int kStoreDelayMs = 1000;

    TextBinding(EditingSurface& surface, PlanStore& store, SyncPortSource sync, Rules rules);
    ~TextBinding() override;
    TextBinding(const TextBinding&) = delete;
    TextBinding& operator=(const TextBinding&) = delete;

    // Where a failed send is told; none: the edit waits quietly.
    void setOfflineNotice(OfflineNotice* notice) { m_offline = notice; }

    // Shows the stored text of `member` and binds the surface to it. A text
    // that carries the background marker is shown without it and, while
    // typing stores, stored so. An edit of the member bound so far is not
    // stored here: call storePending first.
    void load(const QString& member);
    const QString& member() const { return m_member; }

    // The surface holds an edit the store has not taken yet.
    bool hasPendingEdit() const { return m_pending; }
    // A command changed the text's form, though perhaps not its HTML
    // (formatting at a caret, a replacing command): it counts as an edit.
    void markEdited();

    // WhileTyping: stores a pending edit now (the timer's work, and the last
    // step before the surface goes away). Then shows a newer stored text
    // that waited. OnCommit stores nothing here.
    // False when Data.json could not be written: the edit stays pending, is
    // logged once, and is tried again a second later.
    bool storePending();
    // OnCommit's "OK": stores, saves and sends the surface's text, edited or
    // not. Throws DwError when Data.json could not be written; a send that
    // cannot go now waits in the sync client and is told through the notice.
    void commit();
    // Drops an uncommitted edit: the surface shows the stored text again.
    void discard();
    // Ends the binding: later edits of the surface go nowhere (a surface on
    // its way out, whose owner stored what was pending).
    void release();

private:
    void onContentsChanged();
    void onMemberChanged(const QString& member, dw::ChangeOrigin origin);
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Shows the store's newer text unless the user is at work in the surface.
    void followStore();
    bool heldBack() const;
    // Stores `html` (marker-free) and sends it; the surface shows `body`.
    void write(const QString& body, const QString& html);
    void send(const QString& html);
    // Writes `html` into the surface, the caret left where it was as far as
    // the new text allows; not counted as an edit.
    void show(const QString& html);

    EditingSurface& m_surface;
    PlanStore& m_store;
    SyncPortSource m_sync;
    const Rules m_rules;
    OfflineNotice* m_offline = nullptr;
    QString m_member;
    // The surface's text as last loaded, followed or stored (its own form):
    // what the store holds, seen through the surface.
    QString m_seen;
    bool m_pending = false;
    // A command made the edit: stored even when the HTML came out the same.
    bool m_forced = false;
    // The store has a newer text that waits for the user to leave the surface.
    bool m_storeMoved = false;
    // Set while this binding writes the surface or the store, so that its
    // own writes are neither edits nor news.
    bool m_applying = false;
    bool m_writing = false;
    QString m_lastError;
    QTimer m_storeTimer;
};

} // namespace dw
