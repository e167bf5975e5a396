#pragma once

#include "sync/SyncClientCore.h"
#include "sync/SyncPort.h"

#include <QDate>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QWebSocket>

namespace dw {

class SyncLog;
class TDeskWeek;
class TSettings;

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
// time) and the result arrives through the event loop.
//
// Sizes are bounded both ways. A request larger than the server takes is
// never written (the server would close the connection and the same request
// would go first again on every connection): an edit of that size stays in
// the store and the pending list, is reported once through editRefused, and
// the other edits go on. The same happens to the largest update in flight
// when the server closes the connection as too large (close code 1009). Every request
// goes in one frame. A message from the server larger than any it sends (a
// week of days) closes the connection before it fills memory, and is logged.
class TDWSocket : public SyncPort
{
    Q_OBJECT

public:
    struct Options
    {
        QString host = QStringLiteral(DESKWEEK_SYNC_HOST);
        quint16 port = DESKWEEK_SYNC_PORT;
        // Empty: "SyncPending.json" in the folder of the store's Data.json.
        QString pendingFile;
        // An attempt that has neither connected nor failed by then is given up
        // (TCP connect and the handshake together).
        int attemptTimeoutMs = 7000;
        int pingIntervalMs = 11000;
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
    TDWSocket(TDeskWeek& ADeskWeek, TSettings& ASettings, SyncLog& log, QObject* AOwner = nullptr);
    TDWSocket(TDeskWeek& ADeskWeek, TSettings& ASettings, SyncLog& log, const Options& options,
              QObject* AOwner = nullptr);
    ~TDWSocket() override;

    // True while the connection is upgraded and requests can be written.
    bool Connected() const override { return m_state == State::Upgraded; }
    // True while an attempt is running.
    bool Connecting() const { return m_state == State::Connecting; }
    // For the change-detection tick while Connected() is false: starts one
    // attempt unless one is running. On success the client sends the pending
    // edits and then "GET_CURRENT_WEEK" by itself. Returns Connected().
    bool ReConnect() override;
    // Closes the connection (the program's exit; tests). ReConnect opens it again.
    void Disconnect();

    // What the user is to be shown of the connection; syncStateChanged tells
    // every change. Offline from the start until the first connection.
    SyncState syncState() const override { return m_core.syncState(); }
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
    void SetDay(const QDate& ADate, const QString& Value) override { m_core.SetDay(ADate, Value); }
    void SetNote(const QString& Value) override { m_core.SetNote(Value); }
    void SetTemplate(const QString& Value) override { m_core.SetTemplate(Value); }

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
    void onConnected();
    void onError();
    void onDisconnected();
    void giveUpAttempt();
    void FromServTextData(const QString& text);

    void write(const QByteArray& request);

    Options m_options;
    QWebSocket m_socket;
    QTimer m_attemptTimer;
    QTimer m_pingTimer;
    State m_state = State::Unconnected;
    QString m_attemptCaller; // "Socket.Create" or "Socket.ReConnect"
    // How the peer or this client closed the current connection; normal until
    // a close frame is sent or received (a dropped connection has none).
    QWebSocketProtocol::CloseCode m_closeCode = QWebSocketProtocol::CloseCodeNormal;
    QString m_closeReason;
    // Declared last: its writes go through the socket above.
    SyncClientCore m_core;
};

} // namespace dw
