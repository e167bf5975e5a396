#pragma once

#include <QDate>
#include <QMetaObject>
#include <QString>

namespace dw {

class EditingSurface;
class SyncPort;
class PlanStore;

// One block's text between its editing surface and the plan store. It
// remembers the text it last loaded or stored, so that only a change the user
// made is stored and sent, and a block the user is not typing in follows the
// store (a text the server sent shows at the next tick).
class BlockSync
{
public:
    // The note (an invalid `day`) or the day `day`.
    explicit BlockSync(const QDate& day);
    ~BlockSync();
    BlockSync(const BlockSync&) = delete;
    BlockSync& operator=(const BlockSync&) = delete;

    // "note" or the day key.
    const QString& member() const { return m_member; }
    const QDate& day() const { return m_day; }

    // Writes the stored text into the surface. A stored text that carries the
    // background marker is shown without it and stored so at the next tick.
    void Load(EditingSurface& surface, const PlanStore& store);

    enum class Outcome
    {
        Unchanged,     // nothing to do
        Stored,        // the user's change is in Data.json and went to the client
        FollowedStore, // the surface now shows a newer stored text
        Kept,          // a newer stored text waits: the caret is in this block
        StoreFailed,   // Data.json could not be written; tried again next tick
    };

    // One tick. A surface whose text differs from the one last loaded or
    // stored (or `modified`, a replacing command ran) is stored, saved and
    // sent; a send that cannot go now stays in the client's pending list.
    // Otherwise a stored text that differs replaces the surface's, unless
    // `underCaret`: the user may be about to type there.
    Outcome Tick(EditingSurface& surface, PlanStore& store, SyncPort& sync, bool modified,
                 bool underCaret);

private:
    void Remember(EditingSurface& surface, const QString& stored);

    QDate m_day;
    QString m_member;
    // The surface's text as last loaded or stored (its own form).
    QString m_seen;
    // The stored text last compared, and its surface form: normalising parses
    // a whole document, so it is done only when the stored text changes.
    QString m_storedSeen;
    QString m_storedNormalized;
    bool m_dirty = false; // stored text carried the marker: store the clean form
    // The surface's text changed since it was last read: only then is it
    // written out as HTML again, so that an idle tick costs next to nothing.
    bool m_touched = true;
    QMetaObject::Connection m_watch;
    QString m_lastError;
};

} // namespace dw
