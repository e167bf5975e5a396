/*
 * Turns the server's argument list into a ServerOptions, or into an error message for the
 * operator. Fixed options are declared here; the numeric limits come from LimitOptions, which
 * points each option at a field of options->limits and uses that field's current value as its
 * default. After parsing, help and version end the work early. Otherwise the mode is chosen and
 * every value is checked in turn: port, listen address, limits, proxies, TLS files, data folder
 * and database. The first bad value stops parsing and returns false.
 */
#include "server/ServerOptions.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace dw::server {
namespace {

// Joined to the data folder for the SQLite backend only.
const QString kSqliteFileName = QStringLiteral("deskweek-sync.sqlite");

bool ReadNumber(const QString& text, qint64 low, qint64 high, const QString& option, qint64* value,
                QString* error)
{
    bool ok = false;
    const qint64 number = text.toLongLong(&ok);
    if (!ok || number < low || number > high) {
        *error = QStringLiteral("--%1 needs a whole number from %2 to %3, not \"%4\"")
                     .arg(option, QString::number(low), QString::number(high), text);
        return false;
    }
    *value = number;
    return true;
}

// A time in seconds, with decimals allowed ("0.5").
bool ReadSeconds(const QString& text, const QString& option, std::chrono::milliseconds* value,
                 QString* error)
{
    bool ok = false;
    const double seconds = text.toDouble(&ok);
    // The negated range test also refuses a NaN, since NaN compares false both ways.
    if (!ok || !(seconds >= 0.05 && seconds <= 86400)) {
        *error = QStringLiteral("--%1 needs a number of seconds from 0.05 to 86400, not \"%2\"")
                     .arg(option, text);
        return false;
    }
    *value = std::chrono::milliseconds(qint64(seconds * 1000.0 + 0.5));
    return true;
}

// One numeric limit: its option and where its value goes.
struct LimitOption
{
    // Each of the three builders below sets exactly one of bytes, count and time; the others stay
    // null, and the code reading the option picks its path by which one is set.
    QCommandLineOption option;
    // Unused for time options: ReadSeconds applies its own range of 0.05 to 86400 seconds.
    qint64 low;
    qint64 high;
    qint64* bytes = nullptr;
    int* count = nullptr;
    std::chrono::milliseconds* time = nullptr;
};

// Reads the field's value before parsing, so the default comes from ServerLimits. A time prints in
// seconds, so 30000 ms shows as "30"; a byte limit prints as is, for example 1048576.
QString DefaultText(const LimitOption& limit)
{
    if (limit.time)
        return QString::number(double(limit.time->count()) / 1000.0);
    return QString::number(limit.bytes ? *limit.bytes : qint64(*limit.count));
}

// The returned options hold pointers into limits, so they are only good while that ServerLimits
// lives.
QList<LimitOption> LimitOptions(ServerLimits& limits)
{
    // Byte limits range from 1024 up to 2^30 (1 GiB).
    const auto bytes = [](const char* name, const char* what, qint64* value) {
        return LimitOption{QCommandLineOption(QString::fromLatin1(name), QString::fromLatin1(what),
                                              QStringLiteral("bytes")),
                           1024,
                           qint64(1) << 30,
                           value,
                           nullptr,
                           nullptr};
    };
    // The upper bound of 1,000,000 keeps the later int(number) conversion within int range.
    const auto count = [](const char* name, const char* what, int* value) {
        return LimitOption{QCommandLineOption(QString::fromLatin1(name), QString::fromLatin1(what),
                                              QStringLiteral("number")),
                           1,
                           1'000'000,
                           nullptr,
                           value,
                           nullptr};
    };
    const auto time = [](const char* name, const char* what, std::chrono::milliseconds* value) {
        return LimitOption{QCommandLineOption(QString::fromLatin1(name), QString::fromLatin1(what),
                                              QStringLiteral("seconds")),
                           0,
                           0,
                           nullptr,
                           nullptr,
                           value};
    };
    QList<LimitOption> options = {
        bytes("max-message-size",
              "Largest message accepted, in bytes; a larger one closes its connection.",
              &limits.maxMessageBytes),
        bytes("max-unsent-bytes",
              "Answers a client has not read, in bytes, before its connection is closed.",
              &limits.maxUnsentBytes),
        bytes("max-buffered-input",
              "Unfinished messages of all connections together, in bytes; the connection that "
              "goes past it is closed.",
              &limits.maxBufferedInputBytes),
        count("max-connections", "Connections open at once.", &limits.maxConnections),
        count("max-connections-per-address",
              "Connections open at once from one IPv4 address or IPv6 /64 network.",
              &limits.maxConnectionsPerAddress),
        time("handshake-timeout", "Time for a new connection to finish its handshake.",
             &limits.handshakeTimeout),
        time("message-timeout", "Time for a message, once begun, to arrive whole.",
             &limits.messageTimeout),
        time("auth-timeout", "Time for a connection to send its first request with a valid key.",
             &limits.authTimeout),
        time("send-timeout", "Time a client may leave its answers unread before it is closed.",
             &limits.sendTimeout),
    };
    // The same default text goes into the help and into the parser. An absent option then makes
    // parser.value return its default, so ReadLimit always parses a value, and the default
    // round-trips (for example "30" back to 30000 ms).
    for (LimitOption& limit : options) {
        limit.option.setDescription(limit.option.description() +
                                    QStringLiteral(" Default: %1.").arg(DefaultText(limit)));
        limit.option.setDefaultValue(DefaultText(limit));
    }
    return options;
}

bool ReadLimit(const QCommandLineParser& parser, const LimitOption& limit, QString* error)
{
    // Errors name the option by its first name, which is its only name here.
    const QString name = limit.option.names().constFirst();
    const QString text = parser.value(limit.option);
    if (limit.time)
        return ReadSeconds(text, name, limit.time, error);
    qint64 number = 0;
    if (!ReadNumber(text, limit.low, limit.high, name, &number, error))
        return false;
    if (limit.bytes)
        *limit.bytes = number;
    else
        *limit.count = int(number);
    return true;
}

} // namespace

// The folder is created nowhere in this function; the function only builds the path.
QString DefaultDataFolder()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("deskweek-sync"));
}

bool ParseServerOptions(const QStringList& arguments, ServerOptions* options, QString* error)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("The deskWeek sync server: keeps each account's days, note and template "
                       "and passes every change to the account's other connections."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Show the version and exit."));
    const QCommandLineOption createAccount(
        QStringLiteral("create-account"),
        QStringLiteral("Create an account, print only its new key on standard output and exit."));
    const QCommandLineOption checkAccount(
        QStringLiteral("check-account"),
        QStringLiteral("Read a key from standard input; exit with 0 when it has an account, with 3 "
                       "when it has none."));
    const QCommandLineOption port(QStringLiteral("port"),
                                  QStringLiteral("TCP port to listen on (0 picks a free one)."),
                                  QStringLiteral("port"), QStringLiteral("3000"));
    const QCommandLineOption listen(
        QStringLiteral("listen"),
        QStringLiteral("Address to listen on (default: 127.0.0.1, this machine only); \"any\" "
                       "listens on every address."),
        QStringLiteral("address"));
    const QCommandLineOption dataDir(
        QStringLiteral("data-dir"),
        QStringLiteral("Folder of the SQLite database (default: %1).").arg(DefaultDataFolder()),
        QStringLiteral("folder"));
    const QCommandLineOption database(QStringLiteral("database"),
                                      QStringLiteral("sqlite (default) or postgresql."),
                                      QStringLiteral("kind"), QStringLiteral("sqlite"));
    const QCommandLineOption pgHost(
        QStringLiteral("pg-host"),
        QStringLiteral("PostgreSQL host or socket folder (default: localhost)."),
        QStringLiteral("host"), QStringLiteral("localhost"));
    const QCommandLineOption pgPort(QStringLiteral("pg-port"),
                                    QStringLiteral("PostgreSQL port (default: 5432)."),
                                    QStringLiteral("port"), QStringLiteral("5432"));
    const QCommandLineOption pgName(QStringLiteral("pg-database"),
                                    QStringLiteral("PostgreSQL database (default: deskweek)."),
                                    QStringLiteral("name"), QStringLiteral("deskweek"));
    const QCommandLineOption pgUser(
        QStringLiteral("pg-user"),
        QStringLiteral("PostgreSQL user (default: the login name). The password comes from "
                       "PGPASSWORD or ~/.pgpass."),
        QStringLiteral("user"));
    const QCommandLineOption tlsCert(
        QStringLiteral("tls-cert"),
        QStringLiteral("Serve WebSocket over TLS (wss) with this PEM certificate, followed by its "
                       "chain; needs --tls-key. Reloaded on SIGHUP."),
        QStringLiteral("file"));
    const QCommandLineOption tlsKey(
        QStringLiteral("tls-key"),
        QStringLiteral("The unencrypted PEM private key of --tls-cert. Reloaded on SIGHUP."),
        QStringLiteral("file"));
    const QCommandLineOption trustedProxy(
        QStringLiteral("trusted-proxy"),
        QStringLiteral("A load balancer (ADDRESS or ADDRESS/PREFIX, IPv4 or IPv6) whose "
                       "connections begin with a PROXY protocol header (v1 or v2) naming the "
                       "client; the connection limits and the log then use the client's address. "
                       "May be given more than once."),
        QStringLiteral("address"));
    // Help and version are declared as plain options, so parse() never prints or exits by itself;
    // the caller acts on the chosen Mode.
    parser.addOptions({help, version, createAccount, checkAccount, port, listen, dataDir, database,
                       pgHost, pgPort, pgName, pgUser, tlsCert, tlsKey, trustedProxy});
    // Built from options->limits itself, so ReadLimit writes the parsed values straight into the
    // result.
    const QList<LimitOption> limits = LimitOptions(options->limits);
    for (const LimitOption& limit : limits)
        parser.addOption(limit.option);

    // Fails on unknown options and on options missing their value.
    if (!parser.parse(arguments)) {
        *error = parser.errorText();
        return false;
    }
    if (!parser.positionalArguments().isEmpty()) {
        *error = QStringLiteral("unexpected argument \"%1\"")
                     .arg(parser.positionalArguments().constFirst());
        return false;
    }
    // Help and version are checked before any value is validated, so "--help --port x" still shows
    // the help. Extra positional arguments are refused first, though.
    if (parser.isSet(help)) {
        options->mode = ServerOptions::Mode::Help;
        options->helpText = parser.helpText();
        return true;
    }
    if (parser.isSet(version)) {
        options->mode = ServerOptions::Mode::Version;
        return true;
    }
    // These two modes exclude each other. In both of them the serving options below are still read
    // and checked.
    if (parser.isSet(createAccount) && parser.isSet(checkAccount)) {
        *error = QStringLiteral("--create-account and --check-account go alone");
        return false;
    }
    options->mode = parser.isSet(createAccount)  ? ServerOptions::Mode::CreateAccount
                    : parser.isSet(checkAccount) ? ServerOptions::Mode::CheckAccount
                                                 : ServerOptions::Mode::Serve;

    qint64 number = 0;
    // Port 0 passes here; according to the help text, it lets the system pick a free port.
    if (!ReadNumber(parser.value(port), 0, 65535, QStringLiteral("port"), &number, error))
        return false;
    options->port = quint16(number);
    // When --listen is absent, listenAddress keeps the LocalHost default from ServerOptions. "any"
    // is matched case-insensitively, so "ANY" works too.
    if (parser.isSet(listen)) {
        if (parser.value(listen).compare(QLatin1String("any"), Qt::CaseInsensitive) == 0) {
            options->listenAddress = QHostAddress(QHostAddress::Any);
        } else if (!options->listenAddress.setAddress(parser.value(listen))) {
            *error = QStringLiteral("--listen needs an IP address, not \"%1\"")
                         .arg(parser.value(listen));
            return false;
        }
    }
    // Limits are read in list order. On the first bad one, the limits before it are already
    // written into options->limits.
    for (const LimitOption& limit : limits) {
        if (!ReadLimit(parser, limit, error))
            return false;
    }
    const QStringList proxies = parser.values(trustedProxy);
    // Each --trusted-proxy value is added on its own; the first one refused ends parsing with the
    // error that add() wrote.
    for (const QString& proxy : proxies) {
        if (!options->trustedProxies.add(proxy, error))
            return false;
    }
    // One of the two given without the other is refused.
    if (parser.isSet(tlsCert) != parser.isSet(tlsKey)) {
        *error = QStringLiteral("--tls-cert and --tls-key go together");
        return false;
    }
    if (parser.isSet(tlsCert)) {
        // The paths are made absolute against the working directory at parse time, so a later
        // change of that directory does not change which files are meant.
        options->tlsCertFile = QFileInfo(parser.value(tlsCert)).absoluteFilePath();
        options->tlsKeyFile = QFileInfo(parser.value(tlsKey)).absoluteFilePath();
    }

    // The data folder is resolved in every mode, including PostgreSQL, although only SQLite puts
    // its file there.
    options->dataFolder =
        parser.isSet(dataDir) ? QDir(parser.value(dataDir)).absolutePath() : DefaultDataFolder();
    DatabaseSettings& db = options->database;
    // Lowercased first, so "SQLite", "PostgreSQL" and "postgres" are all accepted.
    const QString kind = parser.value(database).toLower();
    if (kind == QLatin1String("sqlite")) {
        db.backend = DatabaseSettings::Backend::Sqlite;
        db.sqliteFile = QDir(options->dataFolder).filePath(kSqliteFileName);
    } else if (kind == QLatin1String("postgresql") || kind == QLatin1String("postgres")) {
        db.backend = DatabaseSettings::Backend::Postgres;
        db.host = parser.value(pgHost);
        // The PostgreSQL options are only checked when this backend is chosen. With sqlite, a bad
        // --pg-port is ignored. This reuses number from the port parsing above.
        if (!ReadNumber(parser.value(pgPort), 1, 65535, QStringLiteral("pg-port"), &number, error))
            return false;
        db.port = int(number);
        db.name = parser.value(pgName);
        db.user = parser.value(pgUser); // empty: libpq takes the login name
    } else {
        *error = QStringLiteral("--database is sqlite or postgresql, not \"%1\"")
                     .arg(parser.value(database));
        return false;
    }
    return true;
}

} // namespace dw::server
