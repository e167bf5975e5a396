/*
 * Gives a test a throwaway PostgreSQL cluster in a temporary folder. start checks for the Qt
 * driver and the server programs, then runs initdb with trust authentication for the user
 * "deskweek" and starts the server with pg_ctl, reachable only through a Unix socket in that
 * folder. When running as root, every command goes through runuser as "postgres" after the folder
 * is handed to that user. settings and addConnection describe that socket for the server code, and
 * the destructor stops a cluster start left running.
 */
#include "PostgresCluster.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSqlDatabase>
#include <QStandardPaths>
#include <pwd.h>
#include <unistd.h>

namespace dw::test {
namespace {

constexpr int kPort = 5432; // only names the socket file in the private folder

// The folder of initdb and pg_ctl: on PATH, or Debian's versioned folder.
QString ServerBinFolder()
{
    const QString onPath = QStandardPaths::findExecutable(QStringLiteral("pg_ctl"));
    if (!onPath.isEmpty())
        return QFileInfo(onPath).absolutePath();
    QDir versions(QStringLiteral("/usr/lib/postgresql"));
    // Versioned folders are tried from the last name in sort order backwards. The first one
    // holding pg_ctl wins.
    const auto entries = versions.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (auto it = entries.crbegin(); it != entries.crend(); ++it) {
        const QString bin = versions.filePath(*it + QStringLiteral("/bin"));
        if (QFileInfo::exists(bin + QStringLiteral("/pg_ctl")))
            return bin;
    }
    return {};
}

} // namespace

PostgresCluster::~PostgresCluster()
{
    // A destructor cannot report, so the reason for a failed stop is dropped.
    if (m_running)
        stop(nullptr);
}

bool PostgresCluster::stop(QString* why)
{
    // Immediate mode skips a clean shutdown, which is enough for throwaway data. -w makes pg_ctl
    // return only once the server is down.
    const bool stopped =
        run({m_bin + QStringLiteral("/pg_ctl"), QStringLiteral("-D"),
             m_dir.filePath(QStringLiteral("data")), QStringLiteral("-m"),
             QStringLiteral("immediate"), QStringLiteral("-w"), QStringLiteral("stop")},
            why);
    // m_running stays true after a failed stop.
    m_running = m_running && !stopped;
    return stopped;
}

bool PostgresCluster::run(const QStringList& command, QString* why) const
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    // PostgreSQL refuses to run its server as root, so commands are run as the postgres user
    // instead.
    if (m_asPostgres)
        process.start(
            QStringLiteral("runuser"),
            QStringList{QStringLiteral("-u"), QStringLiteral("postgres"), QStringLiteral("--")} +
                command);
    else
        process.start(command.first(), command.mid(1));
    // The command fails if it cannot start, runs past two minutes, crashes or exits non-zero. why
    // is optional here, unlike in start.
    const bool ok = process.waitForFinished(120000) &&
                    process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (!ok && why)
        *why = command.join(QLatin1Char(' ')) + QStringLiteral(" failed: ") +
               QString::fromLocal8Bit(process.readAll()) + process.errorString();
    return ok;
}

bool PostgresCluster::start(QString* why)
{
    // Checked before anything is created, so a missing driver leaves no folder or process behind.
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL"))) {
        *why = QStringLiteral("the Qt PostgreSQL driver (libqt6sql6-psql) is not installed");
        return false;
    }
    m_bin = ServerBinFolder();
    if (m_bin.isEmpty()) {
        *why = QStringLiteral("the PostgreSQL server programs (postgresql) are not installed");
        return false;
    }
    if (!m_dir.isValid()) {
        *why = QStringLiteral("cannot create a temporary folder");
        return false;
    }
    if (::geteuid() == 0) {
        const passwd* user = ::getpwnam("postgres");
        if (!user || QStandardPaths::findExecutable(QStringLiteral("runuser")).isEmpty()) {
            *why = QStringLiteral("running as root without a postgres user to run the cluster as");
            return false;
        }
        // The postgres user must own the folder to create the data folder, log and socket in it.
        if (::chown(QFile::encodeName(m_dir.path()).constData(), user->pw_uid, user->pw_gid) != 0) {
            *why = QStringLiteral("cannot hand the temporary folder to the postgres user");
            return false;
        }
        m_asPostgres = true;
    }
    const QString data = m_dir.filePath(QStringLiteral("data"));
    // Trust authentication means connections need no password. --no-sync skips flushing to disk.
    if (!run({m_bin + QStringLiteral("/initdb"), QStringLiteral("-D"), data, QStringLiteral("-A"),
              QStringLiteral("trust"), QStringLiteral("-U"), QStringLiteral("deskweek"),
              QStringLiteral("-E"), QStringLiteral("UTF8"), QStringLiteral("--no-sync")},
             why))
        return false;
    // -k puts the socket in the private folder and -p only names it. An empty listen_addresses
    // turns TCP off, so clusters in parallel tests cannot clash on a port.
    const QString options = QStringLiteral("-k %1 -p %2 -c listen_addresses= -c fsync=off")
                                .arg(m_dir.path(), QString::number(kPort));
    if (!run({m_bin + QStringLiteral("/pg_ctl"), QStringLiteral("-D"), data, QStringLiteral("-l"),
              m_dir.filePath(QStringLiteral("log")), QStringLiteral("-o"), options,
              QStringLiteral("-w"), QStringLiteral("start")},
             why))
        return false;
    // Set only after pg_ctl reports the server up, so the destructor never stops a cluster that
    // did not start.
    m_running = true;
    return true;
}

server::DatabaseSettings PostgresCluster::settings() const
{
    server::DatabaseSettings settings;
    settings.backend = server::DatabaseSettings::Backend::Postgres;
    // A host that is an absolute path is taken by libpq as the socket folder. "postgres" is the
    // database initdb creates.
    settings.host = m_dir.path();
    settings.port = kPort;
    settings.name = QStringLiteral("postgres");
    settings.user = QStringLiteral("deskweek");
    return settings;
}

QSqlDatabase PostgresCluster::addConnection(const QString& connectionName) const
{
    return server::AddPostgresConnection(settings(), connectionName);
}

} // namespace dw::test
