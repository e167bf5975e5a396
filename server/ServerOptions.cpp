#include "server/ServerOptions.h"

#include <QCommandLineParser>
#include <QDir>
#include <QStandardPaths>

namespace dw::server {
namespace {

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

} // namespace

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
    const QCommandLineOption createAccount(
        QStringLiteral("create-account"),
        QStringLiteral("Create an account, print only its new key on standard output and exit."));
    const QCommandLineOption port(QStringLiteral("port"),
                                  QStringLiteral("TCP port to listen on (0 picks a free one)."),
                                  QStringLiteral("port"), QStringLiteral("3000"));
    const QCommandLineOption listen(QStringLiteral("listen"),
                                    QStringLiteral("Address to listen on (default: all)."),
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
    const QCommandLineOption maxMessage(
        QStringLiteral("max-message-size"),
        QStringLiteral("Largest message accepted, in bytes (default: 1048576); a larger one "
                       "closes its connection."),
        QStringLiteral("bytes"), QStringLiteral("1048576"));
    parser.addOptions({help, createAccount, port, listen, dataDir, database, pgHost, pgPort, pgName,
                       pgUser, maxMessage});

    if (!parser.parse(arguments)) {
        *error = parser.errorText();
        return false;
    }
    if (!parser.positionalArguments().isEmpty()) {
        *error = QStringLiteral("unexpected argument \"%1\"")
                     .arg(parser.positionalArguments().constFirst());
        return false;
    }
    if (parser.isSet(help)) {
        options->mode = ServerOptions::Mode::Help;
        options->helpText = parser.helpText();
        return true;
    }
    options->mode = parser.isSet(createAccount) ? ServerOptions::Mode::CreateAccount
                                                : ServerOptions::Mode::Serve;

    qint64 number = 0;
    if (!ReadNumber(parser.value(port), 0, 65535, QStringLiteral("port"), &number, error))
        return false;
    options->port = quint16(number);
    if (parser.isSet(listen)) {
        if (!options->listenAddress.setAddress(parser.value(listen))) {
            *error = QStringLiteral("--listen needs an IP address, not \"%1\"")
                         .arg(parser.value(listen));
            return false;
        }
    }
    if (!ReadNumber(parser.value(maxMessage), 1024, qint64(1) << 30,
                    QStringLiteral("max-message-size"), &options->maxMessageBytes, error))
        return false;

    options->dataFolder =
        parser.isSet(dataDir) ? QDir(parser.value(dataDir)).absolutePath() : DefaultDataFolder();
    DatabaseSettings& db = options->database;
    const QString kind = parser.value(database).toLower();
    if (kind == QLatin1String("sqlite")) {
        db.backend = DatabaseSettings::Backend::Sqlite;
        db.sqliteFile = QDir(options->dataFolder).filePath(kSqliteFileName);
    } else if (kind == QLatin1String("postgresql") || kind == QLatin1String("postgres")) {
        db.backend = DatabaseSettings::Backend::Postgres;
        db.host = parser.value(pgHost);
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
