#pragma once

#include "server/SyncDatabase.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace dw::test {

// deskweek-sync run to its end.
struct ProgramRun
{
    int exitCode = -1; // -1 when it crashed or did not end in time
    QByteArray out;
    QByteArray err;
};

// Runs the server program with the arguments and `input` on its standard input.
ProgramRun RunSyncProgram(const QStringList& arguments, const QByteArray& input = {});

// The options that point the server program at a PostgreSQL database. The
// password, if any, stays with libpq (PGPASSWORD or ~/.pgpass).
QStringList PostgresArguments(const server::DatabaseSettings& settings);

// Creates an account with the program's own command; its key, or empty with
// the reason in *why.
QString CreateAccountWithProgram(const QStringList& databaseArguments, QString* why = nullptr);

// A deskweek-sync on a free loopback port. waitListening() reads its log
// without running the event loop; afterwards the event loop (or log()) keeps
// reading it, so a busy server never blocks on it. The process is killed
// when this goes.
class SyncProcess
{
public:
    // Starts the program with the arguments plus "--listen 127.0.0.1 --port 0".
    explicit SyncProcess(const QStringList& arguments);
    ~SyncProcess();
    SyncProcess(const SyncProcess&) = delete;
    SyncProcess& operator=(const SyncProcess&) = delete;

    // Waits for the line that names its port; false when it ended or did not
    // say it in time (log() tells why).
    bool waitListening();
    // 0 until waitListening() has seen the port.
    quint16 port() const { return m_port; }
    bool running() const { return m_process.state() == QProcess::Running; }
    // Ends it at once with SIGKILL, as a crash or a power cut would.
    void killHard();
    // SIGTERM; true when it ends cleanly with exit code 0.
    bool stop();
    // Waits for an end on its own; its exit code, -1 when it did not end
    // normally in time.
    int waitForExit(int ms);
    QString log();

private:
    QProcess m_process;
    QByteArray m_log;
    quint16 m_port = 0;
};

} // namespace dw::test
