#pragma once

#include "sync/HistoryEntry.h"
#include "sync/KnownVersions.h"
#include "sync/SyncPending.h"
#include "sync/SyncState.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <optional>

namespace dw {

class SyncLog;
class KeptVersions;
class PlanStore;
class PlannerSettings;

namespace wire {
struct ServerMessage;
struct UpdateAnswer;
} // namespace wire

// The sync client without its connection: it builds and logs the requests,
// keeps the edits the server has not confirmed (SyncPending), matches the
// server's answers to the updates it wrote, applies server messages to the
// plan store (in the order given, saving after each) and keeps the state the
// user is shown. The connection (SyncSocket) tells it when it opens and ends,
// hands it every text message, and writes the requests it makes. GUI thread.
//
// No server text replaces a pending edit that differs from it; an equal one
// confirms it. Every edit names the version of the server's text it was made
// on (KnownVersions, SyncVersions.json beside the pending list); when the
// server refuses it as outdated, its text becomes the member and the user's
// refused text is kept as a version (KeptVersions) and sent to the server's
// history (ADD_HISTORY), so that no text is lost to a conflict. A request larger than the server
// takes is never written: an edit of that size stays in the store and the pending list and is
// reported once through editRefused.
class SyncClientCore : public QObject
{
    Q_OBJECT

public:
    // Writes one request on the open connection; throws DwError when it cannot.
    using Writer = std::function<void(const QByteArray& request)>;

    struct Limits
    {
        // The largest message the sync server takes; no larger request is written.
        qint64 serverMessageLimit = 1024 * 1024;
        // The largest message taken from the server (for the log line of a
        // connection closed as too large).
        qint64 incomingMessageLimit = 9 * 1024 * 1024 + 64 * 1024;
    };

    // Loads the pending list from `pendingFile` and the known versions from
    // SyncVersions.json beside it (problems are logged), and makes the
    // device id when the profile has none. The store, the settings and the
    // log are not owned and must outlive the core.
    SyncClientCore(PlanStore& store, PlannerSettings& settings, SyncLog& log,
                   const QString& pendingFile, const Limits& limits, Writer write,
                   QObject* parent = nullptr);
    // Writes the known versions that changed since their last save.
    ~SyncClientCore() override;

    // Where the user's texts refused in a conflict are kept; not owned, must
    // outlive the core. Without it such a text goes to the error log.
    void setKeptVersions(KeptVersions* kept) { m_kept = kept; }

    // How a connection ended.
    struct ConnectionEnd
    {
        // Of the close frame; 1000 when the connection dropped without one.
        int closeCode = 1000;
        // False when this client closed it for something the server sent
        // (a message larger than it takes, a broken frame).
        bool byServer = true;
        QString reason;
    };

    // The connection's events. Opened (to `server`, its address): requests
    // may be written, the state follows the key, and the known versions
    // start afresh when they were about another server or key. Then
    // sendOpeningRequests writes the pending edits, the kept versions the
    // server lacks, and "GET_CURRENT_WEEK" (throws DwError when a write fails). Lost: unanswered
    // updates stay pending for the next connection, except the one the server
    // closed the connection for as too large (1009 from the server).
    void connectionOpened(const QString& server = {});
    void sendOpeningRequests();
    void connectionLost(const ConnectionEnd& end);
    bool connected() const { return m_connected; }

    // One text message of the server: logged, then settles an update it
    // answers and is applied to the store. Never throws; failures are logged.
    void receive(const QString& text);

    // Requests; see SyncSocket for what each does when it cannot be written.
    void GetCurrentWeek();
    void GetNote();
    void GetTemplate();
    void GetDay(const QDate& ADate);
    void GetDaysRange(const QDate& AStart, const QDate& AEnd);
    void GetSearch(const QString& AText);
    void SetDay(const QDate& ADate, const QString& Value);
    void SetNote(const QString& Value);
    void SetTemplate(const QString& Value);
    // Many updates at once (the stored-format conversion): the list of
    // unsent edits is written once, when the outermost batch ends.
    void beginUpdates();
    void endUpdates();
    // Asks for the server's versions of `member` ("note", "template" or a
    // day key); the answer comes through historyArrived or historyRefused.
    void GetHistory(const QString& member);

    // Application of server data given as text (a week payload, a days
    // object, one text); see SyncSocket.
    void UpdateCurrentWeek(const QString& Value);
    void UpdateDaysRange(const QString& JSON);
    void UpdateDay(const QDate& ADate, const QString& Value);
    void UpdateNote(const QString& Value);
    void UpdateTemplate(const QString& Value);

    // Appends a line to the sync log; the account key never appears in it.
    void Log(const QString& msg);

    SyncState syncState() const { return m_syncState; }
    QDateTime offlineSince() const { return m_offlineSince; }
    const SyncPending& pending() const { return m_pending; }
    const KnownVersions& knownVersions() const { return m_versions; }
    const QString& deviceId() const { return m_device; }
    // Writes the known versions now when they changed (else after a burst).
    void saveVersions();

    // The quiet word to the user when a conflict kept their text.
    static QString ConflictNotice();

signals:
    void notePreviewChanged(const QString& plainText);
    void syncStateChanged();
    void editRefused(const QString& member, const QString& message);
    // The server holds a newer text of `member` from another device: it
    // became the member, and the user's text was kept as a version.
    void conflictKept(const QString& member, const QString& message);
    // The server's versions of a text (answer.member names it).
    void historyArrived(const dw::HistoryAnswer& answer);
    // The server did not answer GET_HISTORY about `member`: `status` is its
    // STATUS (4 from a server that keeps no history), -1 when the connection
    // ended first; `message` says it for the user.
    void historyRefused(const QString& member, int status, const QString& message);

private:
    // An update written on this connection and not yet answered.
    struct InFlight
    {
        QString member;
        QString html;
        qsizetype bytes; // of the request
        // A conflict of an earlier update of the member settled this one too.
        bool superseded = false;
    };

    void sendQuery(const QString& action, const QString& searchText = {},
                   const std::optional<QDate>& date = std::nullopt);
    void sendUpdate(const QString& member, const QString& html, qint64 editedAt);
    void sendPending();
    void write(const QByteArray& request);
    QByteArray updateRequest(const QString& key, const QString& member, const QString& html,
                             qint64 editedAt, qint64 base) const;
    void sendKeptVersions();
    void sendKept(const QString& member, const QString& html, qint64 keptAt);

    void settle(const wire::UpdateAnswer& answer);
    void resolveConflict(const InFlight& sent, const wire::UpdateAnswer& answer);
    void keepRefusedText(const QString& member, const QString& html);
    void settleHistory(const wire::ServerMessage& message);
    void settleAddHistory(int status);
    void noteVersion(const QString& member, std::optional<qint64> version);
    void noteStatus(const wire::ServerMessage& message);
    void setSyncState(SyncState state);

    void applyPayload(const QString& caller, const wire::ServerMessage& message);
    void applyAndSave(const wire::ServerMessage& texts);
    static std::optional<qint64> VersionIn(const wire::ServerMessage& texts, const QString& member);
    bool mayApply(const QString& member, const QString& value, const QString& caller);
    // Store one text without saving; false when a pending edit keeps it out.
    bool applyDay(const QString& member, const QString& Value,
                  std::optional<qint64> version = std::nullopt);
    bool applyNote(const QString& Value, std::optional<qint64> version = std::nullopt);
    bool applyTemplate(const QString& Value, std::optional<qint64> version = std::nullopt);
    void savePending();

    bool tooLarge(const QByteArray& request) const;
    bool refused(const QString& member, const QString& html) const;
    void refuseEdit(const QString& member, const QString& html, qsizetype bytes,
                    std::optional<qint64> limit, const QString& why);
    void onServerTooLargeClose(const QString& reason);

    PlanStore& m_store;
    PlannerSettings& m_settings;
    SyncLog& MemoLog;
    Limits m_limits;
    Writer m_write;
    bool m_connected = false;
    SyncPending m_pending;
    QList<InFlight> m_inFlight;
    // Texts the server is known to hold on this connection; an update equal to
    // one of them needs no pending entry.
    QHash<QString, QString> m_confirmed;
    // Edits the server cannot take for their size, by member: reported once,
    // kept pending (so no server text replaces them), never sent.
    QHash<QString, QString> m_refusedEdits;
    SyncState m_syncState = SyncState::Offline;
    QDateTime m_offlineSince;
    // The key the server last refused; none once it accepted one.
    std::optional<QString> m_refusedKey;
    QString m_device;
    KnownVersions m_versions;
    // Saves the known versions once a burst of messages is over.
    QTimer m_versionsSave;
    // Writes SyncPending.json once for many changes: at the end of this turn
    // of the event loop for confirmed edits, at the end of a batch of updates.
    QTimer m_pendingSave;
    int m_updateBatches = 0;
    KeptVersions* m_kept = nullptr;
    // Unanswered history requests of this connection, in the order written.
    QStringList m_historyAsked;
    struct KeptSent
    {
        QString member;
        QString html;
    };
    QList<KeptSent> m_keptSent;
};

} // namespace dw
