// deskweek-sync: the sync server of the deskWeek planner.
#include "common/DwError.h"
#include "platform/TerminationSignals.h"
#include "server/AccountKeys.h"
#include "server/DatabaseFileLock.h"
#include "server/DatabaseWorker.h"
#include "server/ServerOptions.h"
#include "server/SyncDatabase.h"
#include "server/SyncServer.h"
#include "server/TlsCredentials.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace dw;
using namespace dw::server;

namespace {

// Every connection is a file descriptor; the usual soft limit of 1024 would
// refuse clients long before the machine is busy.
void RaiseDescriptorLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
            qWarning("cannot raise the open file limit; connections are limited to about %llu",
                     static_cast<unsigned long long>(limit.rlim_cur));
    }
}

int CreateAccount(SyncDatabase& database)
{
    const QString key = NewAccountKey();
    database.createAccount(KeyHash(key));
    // Only the key goes to standard output, so scripts can take it as it is.
    std::fprintf(stdout, "%s\n", qPrintable(key));
    std::fflush(stdout);
    qInfo().noquote() << "created the account of" << KeyTag(key) << "in" << database.description();
    return 0;
}

// The key comes on standard input: a command line is visible to every user.
int CheckAccount(SyncDatabase& database)
{
    QFile input;
    if (!input.open(stdin, QIODevice::ReadOnly)) {
        qCritical("cannot read the key from standard input");
        return 1;
    }
    const QString key = QString::fromUtf8(input.readLine(256)).trimmed();
    const bool known = database.findAccount(KeyHash(key)).has_value();
    qInfo().noquote() << KeyTag(key) << (known ? "has an account in" : "has no account in")
                      << database.description();
    return known ? 0 : 3;
}

// SIGHUP reads the certificate and key again for new connections; a pair
// that cannot be used leaves the old one in place.
void ReloadTls(const ServerOptions& options, SyncServer& server)
{
    if (!server.usesTls()) {
        qInfo("SIGHUP: nothing to reload without --tls-cert");
        return;
    }
    QString error;
    const auto credentials = LoadTlsCredentials(options.tlsCertFile, options.tlsKeyFile, &error);
    if (!credentials) {
        qWarning().noquote() << "SIGHUP: keeping the TLS certificate and key in use:" << error;
        return;
    }
    server.replaceTlsCredentials(*credentials);
    qInfo().noquote() << "SIGHUP: new connections use the TLS certificate in"
                      << options.tlsCertFile;
}

int Serve(const ServerOptions& options, QCoreApplication& app)
{
    QString error;
    // The id this process names in its change notices, new at every start, so
    // that it can tell its own notices from other instances'.
    DatabaseWorker worker(options.database, NewRandomHexId());
    if (!worker.start(&error)) {
        qCritical().noquote() << error;
        return 1;
    }
    SyncServer server(worker, options.limits);
    server.setTrustedProxies(options.trustedProxies);
    // GET /health asks the database thread's last word, never the database itself.
    server.setHealthProbe([&worker](QString* why) { return worker.reachable(why); });
    if (!options.tlsCertFile.isEmpty()) {
        const auto credentials =
            LoadTlsCredentials(options.tlsCertFile, options.tlsKeyFile, &error);
        if (!credentials) {
            qCritical().noquote() << error;
            return 1;
        }
        server.useTls(*credentials);
    }
    if (!server.listen(options.listenAddress, options.port, &error)) {
        qCritical().noquote() << error;
        return 1;
    }
    qInfo().noquote() << QStringLiteral("listening on %1 port %2%3, data in %4")
                             .arg(options.listenAddress.toString(), QString::number(server.port()),
                                  server.usesTls() ? QStringLiteral(" with TLS") : QString(),
                                  worker.description());

    const auto termination = platform::CreateTerminationSignals(platform::HangUp::Reloads);
    if (!termination->install(&error))
        qWarning().noquote() << error << "- SIGTERM will end the server without closing cleanly";
    QObject::connect(termination.get(), &platform::TerminationSignals::terminationRequested, &app,
                     [&] {
                         qInfo("stopping on request");
                         server.shutdown();
                     });
    // A moment for the close frames to leave.
    QObject::connect(&server, &SyncServer::stopped, &app,
                     [&] { QTimer::singleShot(100, &app, &QCoreApplication::quit); });
    QObject::connect(termination.get(), &platform::TerminationSignals::reloadRequested, &app,
                     [&] { ReloadTls(options, server); });
    const int code = app.exec();
    // A database that does not answer must not keep the process alive: its
    // work in flight was answered to nobody, and its transaction ends with
    // the connection.
    constexpr std::chrono::seconds kDatabaseStopBound{5};
    if (!worker.stop(kDatabaseStopBound)) {
        qWarning("the database has not finished within %lld s; stopping without it",
                 static_cast<long long>(kDatabaseStopBound.count()));
        qInfo("stopped");
        std::_Exit(code);
    }
    qInfo("stopped");
    return code;
}

} // namespace

int main(int argc, char** argv)
{
    // Everything the server writes (its data folder, the database) is for its
    // owner's eyes only.
    ::umask(077);
    // The GLib event loop keeps socket notifiers in lists: with a thousand
    // connections every write pays for a walk through them. Qt's own loop does not.
    qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("deskweek-sync"));
    QCoreApplication::setApplicationVersion(QStringLiteral(DESKWEEK_VERSION));
    qSetMessagePattern(QStringLiteral("%{time yyyy-MM-dd hh:mm:ss.zzz} deskweek-sync: "
                                      "%{if-warning}warning: %{endif}%{if-critical}error: "
                                      "%{endif}%{message}"));

    ServerOptions options;
    QString error;
    if (!ParseServerOptions(app.arguments(), &options, &error)) {
        std::fprintf(stderr, "deskweek-sync: %s\nTry deskweek-sync --help.\n", qPrintable(error));
        return 2;
    }
    if (options.mode == ServerOptions::Mode::Help) {
        std::fputs(qPrintable(options.helpText), stdout);
        return 0;
    }
    if (options.mode == ServerOptions::Mode::Version) {
        std::fputs("deskweek-sync " DESKWEEK_VERSION "\n", stdout);
        return 0;
    }
    if (options.database.backend == DatabaseSettings::Backend::Sqlite &&
        !QDir().mkpath(options.dataFolder)) {
        qCritical().noquote() << "cannot create the data folder" << options.dataFolder;
        return 1;
    }
    try {
        if (options.mode == ServerOptions::Mode::Serve) {
            // Held until the process ends; the account command may run beside a server.
            std::optional<DatabaseFileLock> oneServer;
            if (options.database.backend == DatabaseSettings::Backend::Sqlite)
                oneServer.emplace(options.database.sqliteFile);
            RaiseDescriptorLimit();
            return Serve(options, app);
        }
        // The account commands use the database on this thread, directly.
        SyncDatabase database(options.database);
        if (options.mode == ServerOptions::Mode::CreateAccount)
            return CreateAccount(database);
        return CheckAccount(database);
    } catch (const DwError& e) {
        qCritical().noquote() << e.message();
        return 1;
    }
}
