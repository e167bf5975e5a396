#pragma once

#include "common/Clock.h"
#include "common/DwError.h"
#include "sync/HistoryEntry.h"
#include "sync/StatusText.h"
#include "sync/SyncSender.h"
#include "sync/SyncState.h"

#include <QDate>
#include <QDateTime>
#include <QObject>
#include <QString>

namespace dw {

class KeptVersions;

// What the main window and its pages ask of the sync client (SyncSocket), and
// what it tells them.
//
// Requests are fire-and-forget: an answer arrives later through the client
// and updates the plan store. A request that cannot be sent now throws
// DwError with a message for the user; callers decide whether the user sees it.
// The update requests (SetDay, SetNote, SetTemplate) come from SyncSender.
class SyncPort : public QObject, public SyncSender
{
    Q_OBJECT

public:
    using QObject::QObject;

    // True while requests can be sent.
    virtual bool Connected() const = 0;
    // Starts one connection attempt unless one runs; never throws. On success
    // the client sends its pending edits and asks for the current week itself.
    // Returns Connected().
    virtual bool ReConnect() = 0;
    // The machine has woken up: any wait before the next attempt ends, and an
    // open connection is checked. Clients that wait for nothing ignore it.
    virtual void reconnectNow() {}

    virtual void GetCurrentWeek() = 0;
    virtual void GetDay(const QDate& date) = 0;
    // The stored days from `first` to `last`, both included.
    virtual void GetDaysRange(const QDate& first, const QDate& last) = 0;
    virtual void GetNote() = 0;
    virtual void GetTemplate() = 0;
    // Asks the server to search its days; the planner searches its own store
    // and does not act on the answer.
    virtual void GetSearch(const QString& text) = 0;
    // Asks for the server's versions of `member` ("note", "template" or a day
    // key dd.MM.yyyy); historyArrived or historyRefused answers. A client
    // without history requests cannot send it.
    virtual void GetHistory(const QString& member)
    {
        Q_UNUSED(member);
        throw DwError(wire::NoConnectionText());
    }
    // Where texts refused in a conflict are kept (not owned; outlives the
    // client). Clients that keep nothing ignore it.
    virtual void setKeptVersions(KeptVersions*) {}

    // Appends a line to the sync log (for what the client's users do with it,
    // such as a search the server was not asked for).
    virtual void Log(const QString& msg) = 0;

    // What the user is shown of the connection; syncStateChanged tells every
    // change. While Offline, offlineSince tells since when.
    virtual SyncState syncState() const = 0;
    virtual QDateTime offlineSince() const = 0;

signals:
    // The plain text of a note the server sent, for the main window's preview.
    void notePreviewChanged(const QString& plainText);
    // syncState() or offlineSince() changed.
    void syncStateChanged();
    // An edit of `member` ("note", "template" or a day key dd.MM.yyyy) is too
    // large for the server: it is kept on this computer only. `message` says
    // so to the user. Once per text and run.
    void editRefused(const QString& member, const QString& message);
    // Another device's newer text of `member` replaced the user's, which was
    // kept as a version; `message` says so quietly.
    void conflictKept(const QString& member, const QString& message);
    // The answer to GetHistory (answer.member names the text).
    void historyArrived(const dw::HistoryAnswer& answer);
    // GetHistory about `member` got no answer: `status` is the server's STATUS
    // (4 from a server that keeps no history), -1 when the connection ended
    // first; `message` says so to the user.
    void historyRefused(const QString& member, int status, const QString& message);
};

// A client that is never connected: every request fails as a disconnected
// client's does. The planner uses it until a real client is plugged in.
class DisconnectedSyncPort final : public SyncPort
{
    Q_OBJECT

public:
    bool Connected() const override { return false; }
    bool ReConnect() override { return false; }
    void GetCurrentWeek() override { fail(); }
    void GetDay(const QDate&) override { fail(); }
    void GetDaysRange(const QDate&, const QDate&) override { fail(); }
    void GetNote() override { fail(); }
    void GetTemplate() override { fail(); }
    void GetSearch(const QString&) override { fail(); }
    void GetHistory(const QString&) override { fail(); }
    void SetDay(const QDate&, const QString&) override { fail(); }
    void SetNote(const QString&) override { fail(); }
    void SetTemplate(const QString&) override { fail(); }
    void Log(const QString&) override {} // no client, no log
    SyncState syncState() const override { return SyncState::Offline; }
    QDateTime offlineSince() const override { return m_since; }

private:
    [[noreturn]] static void fail() { throw DwError(wire::NoConnectionText()); }

    QDateTime m_since = Clock::now();
};

} // namespace dw
