/*
 * Runs the deskweek-sync program for tests, either once to its end (RunSyncProgram, which
 * CreateAccountWithProgram uses) or as a long-running server (SyncProcess). RunSyncProgram writes
 * all input and closes standard input before waiting, so a program reading to the end of its input
 * can finish. SyncProcess collects standard error into m_log: waitListening() polls it for the
 * line naming the chosen port, and killHard(), waitForExit() and log() append what came later. A
 * SyncProcess still running when destroyed is killed.
 */
#include "SyncProcess.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <csignal>
#include <sys/prctl.h>

namespace dw::test {
namespace {

// The program's path, from a compile-time definition.
const QString kProgram = QStringLiteral(DESKWEEK_SYNC_EXE);
// Generous: a sanitizer build on a busy machine starts slowly.
constexpr int kStartMs = 30000;

} // namespace

ProgramRun RunSyncProgram(const QStringList& arguments, const QByteArray& input)
{
    QProcess process;
    process.start(kProgram, arguments);
    process.write(input);
    process.closeWriteChannel();
    ProgramRun run;
    // A run that outlasts kStartMs is killed, leaving exitCode at -1.
    if (!process.waitForFinished(kStartMs)) {
        process.kill();
        process.waitForFinished();
    }
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    // A failed start and a crash both leave exitCode at -1.
    if (process.error() != QProcess::FailedToStart && process.exitStatus() == QProcess::NormalExit)
        run.exitCode = process.exitCode();
    return run;
}

QStringList PostgresArguments(const server::DatabaseSettings& settings)
{
    QStringList arguments = {QStringLiteral("--database"),    QStringLiteral("postgresql"),
                             QStringLiteral("--pg-host"),     settings.host,
                             QStringLiteral("--pg-port"),     QString::number(settings.port),
                             QStringLiteral("--pg-database"), settings.name};
    // An empty user adds no --pg-user option.
    if (!settings.user.isEmpty())
        arguments += {QStringLiteral("--pg-user"), settings.user};
    return arguments;
}

QString CreateAccountWithProgram(const QStringList& databaseArguments, QString* why)
{
    const ProgramRun run =
        RunSyncProgram(databaseArguments + QStringList{QStringLiteral("--create-account")});
    // Success needs exit code 0 and output of exactly 32 lowercase hex digits and one newline.
    static const QRegularExpression keyForm(QStringLiteral("^[0-9a-f]{32}\n$"));
    if (run.exitCode != 0 || !keyForm.match(QString::fromUtf8(run.out)).hasMatch()) {
        if (why)
            *why = QStringLiteral("--create-account ended with %1: %2")
                       .arg(run.exitCode)
                       .arg(QString::fromUtf8(run.err));
        return {};
    }
    // chopped(1) drops the trailing newline.
    return QString::fromUtf8(run.out.chopped(1));
}

SyncProcess::SyncProcess(const QStringList& arguments)
{
    // A test or bench that crashes takes its servers with it.
    m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    m_process.start(kProgram, QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1"),
                                          QStringLiteral("--port"), QStringLiteral("0")} +
                                  arguments);
    // Makes waitForReadyRead() in waitListening() wake on log output.
    m_process.setReadChannel(QProcess::StandardError);
}

bool SyncProcess::waitListening()
{
    static const QRegularExpression listening(QStringLiteral("listening on \\S+ port (\\d+)"));
    QElapsedTimer clock;
    clock.start();
    while (m_port == 0 && clock.elapsed() < kStartMs) {
        // Stops early only when nothing came and the program has ended; a 100 ms wait with no
        // output just loops.
        if (!m_process.waitForReadyRead(100) && m_process.state() == QProcess::NotRunning)
            break;
        m_log += m_process.readAllStandardError();
        // The whole log so far is matched, so a line split across reads is still found.
        const auto match = listening.match(QString::fromUtf8(m_log));
        if (match.hasMatch())
            m_port = quint16(match.captured(1).toUInt());
    }
    return m_port != 0;
}

SyncProcess::~SyncProcess()
{
    if (m_process.state() != QProcess::NotRunning)
        killHard();
}

void SyncProcess::killHard()
{
    // processId() is 0 when there is no process to signal.
    if (m_process.processId() > 0)
        ::kill(pid_t(m_process.processId()), SIGKILL);
    m_process.waitForFinished(kStartMs);
    m_log += m_process.readAllStandardError();
}

bool SyncProcess::stop()
{
    m_process.terminate();
    // False both for a nonzero exit and for not ending within kStartMs.
    return waitForExit(kStartMs) == 0;
}

int SyncProcess::waitForExit(int ms)
{
    // waitForFinished() is false for a process that has ended already.
    const bool ended = m_process.state() == QProcess::NotRunning || m_process.waitForFinished(ms);
    m_log += m_process.readAllStandardError();
    const bool normal = ended && m_process.error() != QProcess::FailedToStart &&
                        m_process.exitStatus() == QProcess::NormalExit;
    // A crash, a failed start or a timeout gives -1.
    return normal ? m_process.exitCode() : -1;
}

QString SyncProcess::log()
{
    m_log += m_process.readAllStandardError();
    return QString::fromUtf8(m_log);
}

} // namespace dw::test
