#pragma once

#include "server/SyncDatabase.h"

#include <QSqlDatabase>
#include <QString>
#include <QTemporaryDir>

namespace dw::test {

// A throw-away PostgreSQL cluster in a temporary folder, reached through a
// Unix socket in that folder only. PostgreSQL refuses to run as root, so as
// root the cluster runs as the system's "postgres" user.
class PostgresCluster
{
public:
    PostgresCluster() = default;
    ~PostgresCluster();
    PostgresCluster(const PostgresCluster&) = delete;
    PostgresCluster& operator=(const PostgresCluster&) = delete;

    // Creates and starts the cluster; false with the reason when this machine
    // cannot (no server programs, no Qt driver, no user to run it as).
    bool start(QString* why);
    // Stops the cluster at once, as a crash or a lost database host would.
    bool stop(QString* why);
    server::DatabaseSettings settings() const;
    // A plain Qt connection to the cluster under connectionName, not opened
    // yet: for what a test does beside the server's own connections.
    QSqlDatabase addConnection(const QString& connectionName) const;

private:
    bool run(const QStringList& command, QString* why) const;

    QTemporaryDir m_dir;
    QString m_bin;
    bool m_asPostgres = false;
    bool m_running = false;
};

} // namespace dw::test
