#pragma once

#include <QDate>
#include <QString>

namespace dw {

// The update requests of the sync client, for code that only pushes texts to
// the server (the stored-format migration). Each call queues the text for the
// server and sends it when connected; it throws DwError when it could not be
// sent now (the text then goes with the next connection).
class SyncSender
{
public:
    virtual ~SyncSender() = default;
    virtual void SetDay(const QDate& ADate, const QString& Value) = 0;
    virtual void SetNote(const QString& Value) = 0;
    virtual void SetTemplate(const QString& Value) = 0;

    // Brackets many updates in a row, so that what they share (the list of
    // unsent edits) is written once at the end rather than after each.
    virtual void beginUpdates() {}
    virtual void endUpdates() {}
};

// Holds a sender's batch of updates for its lifetime.
class SyncUpdateBatch
{
public:
    explicit SyncUpdateBatch(SyncSender& sender) : m_sender(sender) { m_sender.beginUpdates(); }
    ~SyncUpdateBatch() { m_sender.endUpdates(); }
    SyncUpdateBatch(const SyncUpdateBatch&) = delete;
    SyncUpdateBatch& operator=(const SyncUpdateBatch&) = delete;

private:
    SyncSender& m_sender;
};

} // namespace dw
