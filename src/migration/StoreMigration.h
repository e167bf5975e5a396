#pragma once

#include "common/JsonText.h"

#include <QStringList>

namespace dw {

class SyncSender;
class TDeskWeek;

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
    explicit StoreMigration(TDeskWeek& store);

    // True while the store is not marked "HTML".
    bool needed() const;

    // The first half: does nothing for a current store. A rich-text document
    // the reader rejects is logged and left out (its member keeps its old
    // text); the other members are converted all the same.
    void mayBy_StartRebuildDB_ToHTML();

    // The second half, for every tick while the sync client is connected;
    // returns at once (false) for a current store. Stores and sends the note,
    // the template and every converted day, then marks the store "HTML" and
    // returns true: the caller then refreshes the note preview and reloads the
    // day editor from the store. A day member whose name is not a date is
    // stored but not sent, and logged once. Any other failure is logged and
    // the half runs again at the next connected tick (false).
    bool mayBy_EndRebuildDB_ToHTML(SyncSender& sync);

    // The working document of converted texts (the shape of the plan document).
    const Json& RebuildJO() const { return m_rebuild; }

private:
    TDeskWeek& m_store;
    Json m_rebuild = Json::object();
    QStringList m_reportedBadDays;
};

} // namespace dw
