#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace dw::test {

// The real sync server program, started on a free loopback port with its
// data in a temporary folder that outlives restarts of the process.
class SyncServerProcess
{
public:
    SyncServerProcess();
    ~SyncServerProcess();

    // Creates an account with the program and returns its key; empty on failure.
    QString createAccount();
    // Starts serving; the first start picks a free port, later ones reuse it.
    bool start();
    // Options for the following starts (as --max-message-size 65536).
    void setExtraArguments(const QStringList& arguments) { m_extra = arguments; }
    // Stops the program as a service manager would (SIGTERM) and waits for it.
    bool stop();

    quint16 port() const { return m_port; }
    bool running() const { return m_process.state() == QProcess::Running; }
    // What the program wrote to its standard error, for failure messages.
    QString output() const { return m_output; }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
    QString m_output;
    QStringList m_extra;
};

} // namespace dw::test
