#pragma once

#include "sync/ReconnectBackoff.h"
#include "sync/SyncAddress.h"
#include "sync/SyncClientCore.h"
#include "sync/SyncPort.h"

#include <QDate>
#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QSslConfiguration>
#include <QSslError>
#include <QString>
#include <QTimer>
#include <QWebSocket>
#include <memory>
#include <optional>

namespace dw {

class SyncLog;
class PlanStore;
class PlannerSettings;

// The planner's one connection to the sync server. It moves the bytes
// (QWebSocket), connects and reconnects, pings, and logs the connection's
// events; SyncClientCore does the rest: it sends the requests of the wire
// protocol, applies every server message to the plan store on the GUI thread
// (in arrival order, saving after each), and writes a line for every message
// into the sync log.
//
// Edits of days, the note and the template are kept in a pending list (a file
// beside Data.json) until the server confirms them: an edit made while the
// server is unreachable is sent right after the next handshake, before the
// current week is asked for, with the moment it was made, and no server
// message overwrites a text that is still pending.
//
// Connecting never blocks: Create and ReConnect start an attempt (one at a
// time) and the result arrives through the event loop. After a failed attempt
// or a lost connection the client tries again by itself, waiting longer after
// each failure (ReconnectBackoff); a connection that kept answering for a
// while and ended cleanly starts the waits afresh. A connection on which the
// server has sent nothing, not even the answer to a ping, for longer than the
// ping interval and a grace period is left and made again. When the machine
// wakes up or the network comes back, the wait ends at once (reconnectNow).
//
// The address comes from the settings at each attempt (SyncAddress): over TLS
// ("wss://"), the server's certificate must chain to one of the system's
// authorities or of the SyncCaFile setting's file, and must name the host;
// plain "ws://" only to this computer. An address the key may not go to, an
// authority file that cannot be read, and a certificate that is not accepted
// each become a state of their own (shown in the window's header) and one
// error-log line per distinct cause; nothing is sent, and the client tries
// again only after the longest wait or when connectionSettingsChanged finds
// new settings.
//
class SyncSocket : public SyncPort
{
    Q_OBJECT

public:
    struct Options
    {
        // The build's address, taken while the SyncServer setting is empty.
        QString host = QStringLiteral(DESKWEEK_SYNC_HOST);
        quint16 port = DESKWEEK_SYNC_PORT;
        // Empty: "SyncPending.json" in the folder of the store's Data.json.
        QString pendingFile;
        // An attempt that has neither connected nor failed by then is given up
        // (TCP connect and the handshake together).
        int attemptTimeoutMs = 7000;
        int pingIntervalMs = 11000;
        // A connection that has brought nothing (no message, no answer to a
        // ping) for pingIntervalMs + silenceGraceMs is left.
        int silenceGraceMs = 10000;
        // Waits before the next attempt: the first, doubled after each
        // failure up to the last, each shortened by up to a quarter at random.
        int firstRetryMs = 1000;
        int maxRetryMs = 60000;
        // The random source of the shortening; empty: the system's.
        ReconnectBackoff::Random retryRandom;
        // A connection that kept answering for this long and ended without an
        // error starts the waits afresh; a shorter one counts as a failure.
        int stableConnectionMs = 30000;
        // Try at once when the network comes back (QNetworkInformation).
        bool watchNetwork = true;
        // The largest message the sync server takes (its default
        // --max-message-size); it closes the connection on a larger one.
        qint64 serverMessageLimit = 1024 * 1024;
        // The largest message taken from the server: a week of seven days, the
        // note and the template, each at most one request's size, with room for
        // the members around them.
        qint64 incomingMessageLimit = 9 * 1024 * 1024 + 64 * 1024;
    };

    // Loads the pending list and starts the first connection attempt. The
    // store, the settings and the log are not owned and must outlive the client.
    SyncSocket(PlanStore& ADeskWeek, PlannerSettings& ASettings, SyncLog& log,
               QObject* AOwner = nullptr);
    SyncSocket(PlanStore& ADeskWeek, PlannerSettings& ASettings, SyncLog& log,
               const Options& options, QObject* AOwner = nullptr);
    ~SyncSocket() override;

    // True while the connection is upgraded and requests can be written.
    bool Connected() const override { return m_state == State::Upgraded; }
    // True while an attempt is running.
    bool Connecting() const { return m_state == State::Connecting; }
    // True while the client waits before its next attempt.
    bool Waiting() const { return m_retryTimer.isActive(); }
    // For the change-detection tick while Connected() is false: starts one
    // attempt unless one is running or the client waits before its next one.
    // On success the client sends the pending edits and then
    // "GET_CURRENT_WEEK" by itself. Returns Connected().
    bool ReConnect() override;
    // The machine woke up or the network came back: the wait ends and an
    // attempt starts at once; an open connection, which may not have
    // survived, is pinged and left unless the server answers within the grace
    // period. Nothing after Disconnect.
    void reconnectNow() override;
    // Closes the connection and stops trying (the program's exit; tests).
    // ReConnect opens it again.
    void Disconnect();
    // The SyncServer or SyncCaFile setting may have changed (the options
    // page's OK): when either differs from what the connection (or the
    // refusal) was made with, the connection ends and a new attempt starts at
    // once with the new values. Nothing after Disconnect.
    void connectionSettingsChanged();

    // What the user is to be shown of the connection; syncStateChanged tells
    // every change. Offline from the start until the first connection.
    SyncState syncState() const override { return m_refusal ? *m_refusal : m_core.syncState(); }
    // While Offline: when the connection was lost (or the client created).
    QDateTime offlineSince() const override { return m_core.offlineSince(); }

    // Requests. Each writes its log line, then sends; when the connection is
    // not upgraded it throws DwError after the log line, and a query larger
    // than the server takes throws DwError without being sent. The update
    // requests keep their text in the pending list first, so a text that could
    // not be sent now goes with the next connection; one too large for the
    // server is reported through editRefused instead and does not throw.
    void GetCurrentWeek() override { m_core.GetCurrentWeek(); }
    void GetNote() override { m_core.GetNote(); }
    void GetTemplate() override { m_core.GetTemplate(); }
    void GetDay(const QDate& ADate) override { m_core.GetDay(ADate); }
    void GetDaysRange(const QDate& AStart, const QDate& AEnd) override
    {
        m_core.GetDaysRange(AStart, AEnd);
    }
    void GetSearch(const QString& AText) override { m_core.GetSearch(AText); }
    void GetHistory(const QString& member) override { m_core.GetHistory(member); }
    void setKeptVersions(KeptVersions* kept) override { m_core.setKeptVersions(kept); }
    void SetDay(const QDate& ADate, const QString& Value) override { m_core.SetDay(ADate, Value); }
    void SetNote(const QString& Value) override { m_core.SetNote(Value); }
    void SetTemplate(const QString& Value) override { m_core.SetTemplate(Value); }
    void beginUpdates() override { m_core.beginUpdates(); }
    void endUpdates() override { m_core.endUpdates(); }

    // Application of server data to the store; each logs its line first and
    // saves Data.json (once for all the texts of one message). A text that is still pending and
    // differs is kept (and the fact logged); an equal one settles the pending entry. Failures of
    // UpdateCurrentWeek and UpdateDaysRange are logged; UpdateDay, UpdateNote
    // and UpdateTemplate throw DwError when Data.json cannot be written.
    void UpdateCurrentWeek(const QString& Value) { m_core.UpdateCurrentWeek(Value); }
    void UpdateDaysRange(const QString& JSON) { m_core.UpdateDaysRange(JSON); }
    void UpdateDay(const QDate& ADate, const QString& Value) { m_core.UpdateDay(ADate, Value); }
    void UpdateNote(const QString& Value) { m_core.UpdateNote(Value); }
    void UpdateTemplate(const QString& Value) { m_core.UpdateTemplate(Value); }

    // Appends a line to the sync log; the account key never appears in it.
    void Log(const QString& msg) override { m_core.Log(msg); }

    const SyncPending& pending() const { return m_core.pending(); }

private:
    enum class State
    {
        Unconnected,
        Connecting,
        Upgraded,
    };
    void startAttempt(const QString& caller);
    void newSocket(const SyncAddress& address, const QSslConfiguration& tls);
    bool connectionSettingsDiffer() const;
    void refuse(SyncState state, const QString& reason, bool tryAgainLater);
    void setRefusal(std::optional<SyncState> refusal);
    void onConnected();
    void onError();
    void onSslErrors(const QList<QSslError>& errors);
    void onDisconnected();
    void giveUpAttempt();
    void attemptFailed(const QString& message);
    void scheduleRetry();
    void heard();
    void leaveSilentServer();
    void watchNetwork();
    void FromServTextData(const QString& text);

    void write(const QByteArray& request);

    Options m_options;
    PlannerSettings& m_settings;
    // The SyncServer and SyncCaFile values of the last attempt, and the
    // address it went to.
    QString m_usedServerSetting;
    QString m_usedCaFileSetting;
    SyncAddress m_target;
    // Set while the settings or the server's certificate keep the client
    // from connecting; shown instead of the core's state.
    std::optional<SyncState> m_refusal;
    // The last cause written to the error log, so that a repeated one is not.
    QString m_loggedRefusal;
    // What the TLS handshake of this attempt found wrong with the server's
    // certificate.
    QStringList m_sslErrors;
    // One socket per connection attempt, so nothing of an earlier connection
    // (its close code) is read as this one's.
    std::unique_ptr<QWebSocket> m_socket;
    QTimer m_attemptTimer;
    QTimer m_pingTimer;
    QTimer m_silenceTimer;
    QTimer m_retryTimer;
    ReconnectBackoff m_backoff;
    State m_state = State::Unconnected;
    bool m_stopped = false;  // by Disconnect, until ReConnect
    QString m_attemptCaller; // "Socket.Create" or "Socket.ReConnect"
    // Since the connection was upgraded, and how long after that the server
    // was last heard.
    QElapsedTimer m_upSince;
    qint64 m_lastHeardMs = 0;
    // What this connection has handed to the network, and how much of it had
    // been by the last time the server was found silent.
    qint64 m_bytesWritten = 0;
    qint64 m_bytesWrittenAtCheck = 0;
    // Declared last: its writes go through the socket above.
    SyncClientCore m_core;
};

} // namespace dw
