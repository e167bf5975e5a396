/*
 * Runs a real haproxy process for the server tests and asks it about its backends.
 * TcpConfiguration builds a one-frontend, one-server TCP configuration that still holds a
 * "%STATS%" placeholder. start fills in the admin socket path inside the private temporary folder,
 * writes the file and launches haproxy in the foreground, then waits until the listed ports accept
 * connections. serverStat then reads "show stat" over that socket. log collects the merged stdout
 * and stderr, and the destructor kills a process that is still running.
 */
#include "HaproxyProcess.h"

#include <QFile>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

namespace dw::test {
namespace {
// One limit for every wait here: the readiness poll, the kill in the destructor and each admin
// socket connect or read.
constexpr int kWaitMs = 10000;
} // namespace

HaproxyProcess::~HaproxyProcess()
{
    // Killing and waiting keeps a haproxy from outliving the test and holding its ports.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(kWaitMs);
    }
}

quint16 HaproxyProcess::FreePort()
{
    // Port 0 lets the system pick a free port, which is released when probe goes out of scope, so
    // another process could take it before haproxy binds. A failed listen returns 0.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

QString HaproxyProcess::TcpConfiguration(quint16 front, quint16 back, const QString& serverOptions,
                                         const QString& backendLines)
{
    return QStringLiteral("global\n"
                          "    nbthread 1\n"
                          "    stats socket %STATS% mode 600 level admin\n"
                          "defaults\n"
                          "    mode tcp\n"
                          "    timeout connect 5s\n"
                          "    timeout client 60s\n"
                          "    timeout server 60s\n"
                          "frontend planners\n"
                          "    bind 127.0.0.1:%1\n"
                          "    default_backend sync\n"
                          "backend sync\n"
                          "%4"
                          "    server instance1 127.0.0.1:%2 %3\n")
        .arg(front)
        .arg(back)
        .arg(serverOptions, backendLines);
}

bool HaproxyProcess::start(QString configuration, const QList<quint16>& listening, QString* why)
{
    // Given search paths, findExecutable looks only in these two folders, not on PATH.
    const QString program = QStandardPaths::findExecutable(
        QStringLiteral("haproxy"), {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")});
    if (program.isEmpty()) {
        *why = QStringLiteral("haproxy is not installed (scripts/install-packages.sh installs it)");
        return false;
    }
    configuration.replace(QLatin1String("%STATS%"), m_dir.filePath(QStringLiteral("admin.sock")));
    QFile file(m_dir.filePath(QStringLiteral("haproxy.cfg")));
    if (!file.open(QIODevice::WriteOnly) || file.write(configuration.toUtf8()) < 0) {
        *why = QStringLiteral("cannot write the configuration");
        return false;
    }
    file.close();
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    // -db: stay in the foreground; -f: this configuration only.
    m_process.start(program, {QStringLiteral("-db"), QStringLiteral("-f"), file.fileName()});
    // The predicate also returns true once haproxy has exited, so a bad configuration fails at
    // once instead of after kWaitMs. A port refusing within 200 ms makes qWaitFor poll again.
    const bool ready = QTest::qWaitFor(
        [&] {
            if (m_process.state() == QProcess::NotRunning)
                return true;
            for (const quint16 port : listening) {
                QTcpSocket probe;
                probe.connectToHost(QHostAddress::LocalHost, port);
                if (!probe.waitForConnected(200))
                    return false;
            }
            return true;
        },
        kWaitMs);
    // ready is false on timeout. NotRunning means haproxy quit, and the merged output in log()
    // usually says why.
    if (!ready || m_process.state() == QProcess::NotRunning) {
        *why = QStringLiteral("haproxy did not start: ") + log();
        return false;
    }
    return true;
}

QString HaproxyProcess::serverStat(const QString& backend, const QString& server,
                                   const QString& column) const
{
    QLocalSocket admin;
    admin.connectToServer(m_dir.filePath(QStringLiteral("admin.sock")));
    if (!admin.waitForConnected(kWaitMs))
        return {};
    admin.write("show stat\n");
    QByteArray answer;
    // Reading stops when no data arrives within kWaitMs, or on disconnect, once the buffer is
    // empty.
    while (admin.waitForReadyRead(kWaitMs) || admin.bytesAvailable() > 0)
        answer += admin.readAll();
    // CSV: "# pxname,svname,..." then one line per proxy and server.
    const QList<QByteArray> lines = answer.split('\n');
    if (lines.isEmpty())
        return {};
    // The header starts with "# ", stripped here so "pxname" matches. An unknown column gives -1
    // and an empty result.
    const QList<QByteArray> columns = lines.first().mid(2).split(',');
    const qsizetype wanted = columns.indexOf(column.toUtf8());
    // fields[0] is the proxy name and fields[1] the server name. The header line's "# pxname"
    // never equals a backend name.
    for (const QByteArray& line : lines) {
        const QList<QByteArray> fields = line.split(',');
        if (wanted >= 0 && fields.size() > wanted && fields[0] == backend.toUtf8() &&
            fields[1] == server.toUtf8())
            return QString::fromUtf8(fields[wanted]);
    }
    return {};
}

QString HaproxyProcess::log()
{
    // readAll consumes the output, so m_log keeps everything read so far and each call returns the
    // full history.
    m_log += m_process.readAll();
    return QString::fromUtf8(m_log);
}

} // namespace dw::test
