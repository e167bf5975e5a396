/*
 * Runs the sync server program as a child process, sharing one temporary data folder across runs.
 * createAccount is a separate one-shot run. start launches the loopback listener and reads its
 * standard error until it announces a port. The first start passes port 0, and later starts reuse
 * the announced port. Standard error from every run collects in m_output.
 */
#include "SyncServerProcess.h"

#include "SyncTestSupport.h"

#include <QRegularExpression>
#include <QTest>

namespace dw::test {

SyncServerProcess::SyncServerProcess()
{
    m_process.setProgram(QStringLiteral(DESKWEEK_SYNC_EXE));
}

SyncServerProcess::~SyncServerProcess()
{
    if (running()) {
        m_process.kill();
        m_process.waitForFinished(kWaitMs);
    }
}

QString SyncServerProcess::createAccount()
{
    QProcess process;
    process.start(QStringLiteral(DESKWEEK_SYNC_EXE),
                  {QStringLiteral("--create-account"), QStringLiteral("--data-dir"), m_dir.path()});
    // A timeout or a nonzero exit keeps the error text and returns an empty key.
    if (!process.waitForFinished(kWaitMs) || process.exitCode() != 0) {
        m_output += QString::fromUtf8(process.readAllStandardError());
        return {};
    }
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

bool SyncServerProcess::start()
{
    m_process.setArguments(QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1"),
                                       QStringLiteral("--port"), QString::number(m_port),
                                       QStringLiteral("--data-dir"), m_dir.path()} +
                           m_extra);
    m_process.start();
    if (!m_process.waitForStarted(kWaitMs))
        return false;
    // The program tells its port once it listens.
    static const QRegularExpression listening(QStringLiteral("listening on \\S+ port (\\d+)"));
    QString seen;
    const bool ok = QTest::qWaitFor(
        [&] {
            // Text builds up across polls, so an announcement split over reads still matches.
            seen += QString::fromUtf8(m_process.readAllStandardError());
            // Exiting early also ends the wait, then fails below.
            return listening.match(seen).hasMatch() || !running();
        },
        kWaitMs);
    m_output += seen;
    const auto match = listening.match(seen);
    if (!ok || !match.hasMatch())
        return false;
    m_port = quint16(match.captured(1).toUInt());
    return true;
}

bool SyncServerProcess::stop()
{
    m_process.terminate();
    const bool stopped = m_process.waitForFinished(kWaitMs);
    m_output += QString::fromUtf8(m_process.readAllStandardError());
    return stopped;
}

} // namespace dw::test
