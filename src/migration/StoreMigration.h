#pragma once

#include "common/JsonText.h"

#include <QHash>
#include <QStringList>

namespace dw {

class SyncSender;
class PlanStore;

// Converts a plan store of an older release (texts as rich-text documents or
// plain text, "ver" other than "HTML") to the current form, in two halves:
// at start-up every text is converted into a working document; at the first
// change-detection tick with a live sync connection the converted texts
// replace the store's, are sent to the server, and the store is marked "HTML".
// The store is not saved here: the next save of any kind writes the result.
// GUI thread only; the main window owns one for the run.
class StoreMigration
{
public:
    explicit StoreMigration(PlanStore& store);

    // True while the store is not marked "HTML".
    bool needed() const;

    // The first half: does nothing for a current store. An empty document
    // (an empty Data.json) is no old store: it is only marked "HTML". A
    // rich-text document the reader rejects is logged and left out (its member
    // keeps its old text and is never sent); the other members are converted
    // all the same. The text each member holds now is remembered.
    void StartStoreConversion();

    // The second half, for every tick while the sync client is connected;
    // returns at once (false) for a current store. Stores and sends the note,
    // the template and every converted day, then marks the store "HTML" and
    // returns true: the caller then refreshes what replaced() names (the note
    // preview, the day editor) from the store. Only a member whose text is
    // still the one the first half saw is replaced and sent: an edit made
    // since (typing, a note saved before the first connection) stays as it
    // is. A member the first half could not convert or that the store never
    // had is neither stored nor sent. A day member whose name is not a date is
    // stored but not sent, and logged once. Any other failure is logged and the
    // half runs again at the next connected tick (false).
    bool FinishStoreConversion(SyncSender& sync);

    // The working document of converted texts (the shape of the plan document).
    const Json& RebuildJO() const { return m_rebuild; }
    // The members whose stored text the second half replaced (with a text
    // that differs), once it has returned true.
    const QStringList& replaced() const { return m_replaced; }

private:
    PlanStore& m_store;
    bool m_started = false; // the first half has run
    Json m_rebuild = Json::object();
    // Per member of m_rebuild, the stored text the migration last saw or wrote;
    // a different stored text is an edit made since, which the migration keeps.
    QHash<QString, QString> m_seen;
    QStringList m_replaced;
    QStringList m_reportedBadDays;
};

} // namespace dw
