#pragma once

#include "common/JsonText.h"
#include "server/SyncDatabase.h"
#include "server/SyncServer.h"
#include "server/SyncService.h"

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QObject>
#include <QTemporaryDir>
#include <QWebSocket>
#include <memory>

namespace dw::test {

// A planner-like WebSocket client on a real loopback connection. Waits use the
// event loop (so a server in the same thread keeps working) and give up after
// ten seconds, which only turns a hang into a failure.
class TestClient : public QObject
{
    Q_OBJECT

public:
    explicit TestClient(quint16 port, QObject* parent = nullptr);

    bool waitOpen();
    void send(const QByteArray& text);
    // The next text message, in arrival order; empty when none arrives.
    QByteArray next();
    Json nextJson();
    // Sends and returns the first message that arrives afterwards.
    QByteArray ask(const QByteArray& text);
    bool waitClosed();

    QWebSocket& socket() { return m_socket; }
    bool closed() const { return m_closed; }

private:
    QWebSocket m_socket;
    QList<QByteArray> m_inbox;
    bool m_closed = false;
};

// A request object as the protocol's update layout writes it.
QByteArray Compact(const Json& object);
// SET_DAY with a chosen timestamp (the planner's builder always takes now).
QByteArray SetDayAt(const QString& key, const QDate& date, const QString& html, qint64 timestamp);

// The server inside the test process on a free loopback port, with its
// SQLite file in a temporary folder.
class LocalServer
{
public:
    explicit LocalServer(server::ServerLimits limits = {});
    ~LocalServer();

    quint16 port() const { return m_server->port(); }
    QString databaseFile() const;
    server::SyncDatabase& database() { return *m_database; }
    server::SyncServer& server() { return *m_server; }
    // Creates an account and returns its key.
    QString newAccount();
    // A client connected to this server (owned by the caller).
    std::unique_ptr<TestClient> connect();

private:
    QTemporaryDir m_dir;
    std::unique_ptr<server::SyncDatabase> m_database;
    std::unique_ptr<server::SyncService> m_service;
    std::unique_ptr<server::SyncServer> m_server;
};

} // namespace dw::test
