#include "server/SyncDatabase.h"

#include "common/Clock.h"
#include "common/DwError.h"

#include <QDebug>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dw::server {
namespace {

using Backend = DatabaseSettings::Backend;

constexpr int kSchemaVersion = 1;

// Only the key columns differ between the two databases.
QStringList SchemaStatements(Backend backend)
{
    const QString id = backend == Backend::Sqlite ? QStringLiteral("INTEGER PRIMARY KEY")
                                                  : QStringLiteral("BIGSERIAL PRIMARY KEY");
    return {
        QStringLiteral("CREATE TABLE IF NOT EXISTS meta (name TEXT PRIMARY KEY, value TEXT NOT "
                       "NULL)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS accounts (id %1, key_hash TEXT NOT NULL "
                       "UNIQUE, created_at BIGINT NOT NULL)")
            .arg(id),
        // kind: 0 day, 1 note, 2 template; day_key: yyyy-MM-dd for a day, '' otherwise.
        QStringLiteral("CREATE TABLE IF NOT EXISTS versions (id %1, account_id BIGINT NOT NULL "
                       "REFERENCES accounts(id), kind INTEGER NOT NULL, day_key TEXT NOT NULL, "
                       "html TEXT NOT NULL, timestamp BIGINT NOT NULL, received_at BIGINT NOT "
                       "NULL)")
            .arg(id),
        QStringLiteral("CREATE INDEX IF NOT EXISTS versions_by_text ON versions (account_id, "
                       "kind, day_key, id)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS latest (account_id BIGINT NOT NULL REFERENCES "
                       "accounts(id), kind INTEGER NOT NULL, day_key TEXT NOT NULL, html TEXT NOT "
                       "NULL, timestamp BIGINT NOT NULL, PRIMARY KEY (account_id, kind, "
                       "day_key))"),
    };
}

QString DayKeyColumn(TextKind kind, const QDate& day)
{
    return kind == TextKind::Day ? day.toString(Qt::ISODate) : QStringLiteral("");
}

// The drivers bind a null QString as SQL NULL; every text column here is NOT
// NULL and an empty text is a value, so null strings are bound as ''.
QVariant Bindable(const QVariant& value)
{
    if (value.typeId() == QMetaType::QString && value.toString().isNull())
        return QStringLiteral("");
    return value;
}

// The database holds every account's texts: only its owner may read it. A new
// file is created 0600 before SQLite opens it, and SQLite gives its -wal and
// -shm files the mode of the database; files of an older start are tightened.
void KeepSqliteFilesPrivate(const QString& path)
{
    const QByteArray file = QFile::encodeName(path);
    const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
    for (const char* suffix : {"", "-wal", "-shm"}) {
        const QByteArray name = file + suffix;
        struct stat status
        {
        };
        if (::stat(name.constData(), &status) != 0 || (status.st_mode & 077) == 0)
            continue;
        if (::chmod(name.constData(), S_IRUSR | S_IWUSR) != 0)
            qWarning().noquote() << "cannot make" << QFile::decodeName(name)
                                 << "readable by its owner only:" << std::strerror(errno);
    }
}

QString UniqueConnectionName()
{
    static std::atomic<int> counter{0};
    return QStringLiteral("deskweek-sync-%1").arg(++counter);
}

} // namespace

struct SyncDatabase::Impl
{
    DatabaseSettings settings;
    QString connection;
    QSqlDatabase db;
    bool inBatch = false;

    QSqlQuery findAccount, insertAccount, latest, days, allDays, insertVersion, upsertLatest,
        touchLatest, history;

    [[noreturn]] void fail(const QString& what, const QSqlError& error) const
    {
        throw DwError(what + QStringLiteral(" failed in ") + description() + QStringLiteral(": ") +
                      error.text());
    }

    QString description() const
    {
        if (settings.backend == Backend::Sqlite)
            return QStringLiteral("SQLite ") + settings.sqliteFile;
        return QStringLiteral("PostgreSQL %1@%2:%3/%4")
            .arg(settings.user, settings.host, QString::number(settings.port), settings.name);
    }

    void open()
    {
        if (settings.backend == Backend::Sqlite) {
            KeepSqliteFilesPrivate(settings.sqliteFile);
            db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
            db.setDatabaseName(settings.sqliteFile);
            // Another process (the account command) may write at the same time.
            db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        } else {
            db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connection);
            db.setHostName(settings.host);
            db.setPort(settings.port);
            db.setDatabaseName(settings.name);
            db.setUserName(settings.user);
            db.setPassword(settings.password);
        }
        if (!db.isValid())
            throw DwError(QStringLiteral("The Qt SQL driver for ") + description() +
                          QStringLiteral(" is not installed (available drivers: ") +
                          QSqlDatabase::drivers().join(QStringLiteral(", ")) + QStringLiteral(")"));
        if (!db.open())
            fail(QStringLiteral("Opening the database"), db.lastError());
    }

    void run(const QString& sql)
    {
        QSqlQuery query(db);
        if (!query.exec(sql))
            fail(QStringLiteral("\"") + sql + QStringLiteral("\""), query.lastError());
    }

    void createSchema()
    {
        if (settings.backend == Backend::Sqlite) {
            // WAL lets readers and the one writer work side by side; NORMAL
            // synchronisation keeps every commit but the last on a power loss.
            run(QStringLiteral("PRAGMA journal_mode=WAL"));
            run(QStringLiteral("PRAGMA synchronous=NORMAL"));
            KeepSqliteFilesPrivate(settings.sqliteFile);
        } else {
            // "relation already exists, skipping" on every start is no news.
            run(QStringLiteral("SET client_min_messages TO WARNING"));
        }
        run(begin());
        try {
            for (const QString& sql : SchemaStatements(settings.backend))
                run(sql);
            QSqlQuery version(db);
            if (!version.exec(QStringLiteral("SELECT value FROM meta WHERE name = 'schema'")))
                fail(QStringLiteral("Reading the schema version"), version.lastError());
            if (!version.next()) {
                run(QStringLiteral("INSERT INTO meta (name, value) VALUES ('schema', '%1')")
                        .arg(kSchemaVersion));
            } else if (version.value(0).toInt() != kSchemaVersion) {
                throw DwError(description() + QStringLiteral(" has data of schema version ") +
                              version.value(0).toString() +
                              QStringLiteral(", which this server does not know"));
            }
            version.finish();
            run(QStringLiteral("COMMIT"));
        } catch (...) {
            rollback();
            throw;
        }
    }

    QString begin() const
    {
        // IMMEDIATE takes the write lock at once, so the read that decides a
        // write cannot be overtaken by another process's write.
        return settings.backend == Backend::Sqlite ? QStringLiteral("BEGIN IMMEDIATE")
                                                   : QStringLiteral("BEGIN");
    }

    void rollback() noexcept { quietly(QStringLiteral("ROLLBACK")); }

    // For clean-up after a failure, whose own error is what gets reported.
    void quietly(const QString& sql) noexcept
    {
        for (const QString& statement : sql.split(QStringLiteral("; "))) {
            QSqlQuery query(db);
            query.exec(statement);
        }
    }

    void prepare(QSqlQuery& query, const QString& sql)
    {
        query = QSqlQuery(db);
        if (!query.prepare(sql))
            fail(QStringLiteral("Preparing \"") + sql + QStringLiteral("\""), query.lastError());
    }

    void prepareStatements()
    {
        prepare(findAccount, QStringLiteral("SELECT id FROM accounts WHERE key_hash = ?"));
        prepare(insertAccount,
                QStringLiteral("INSERT INTO accounts (key_hash, created_at) VALUES (?, ?)"));
        prepare(latest, QStringLiteral("SELECT html, timestamp FROM latest WHERE account_id = ? "
                                       "AND kind = ? AND day_key = ?"));
        prepare(days, QStringLiteral("SELECT day_key, html FROM latest WHERE account_id = ? AND "
                                     "kind = 0 AND day_key >= ? AND day_key <= ? ORDER BY "
                                     "day_key"));
        prepare(allDays, QStringLiteral("SELECT day_key, html FROM latest WHERE account_id = ? "
                                        "AND kind = 0 ORDER BY day_key"));
        prepare(insertVersion,
                QStringLiteral("INSERT INTO versions (account_id, kind, day_key, html, "
                               "timestamp, received_at) VALUES (?, ?, ?, ?, ?, ?)"));
        prepare(upsertLatest,
                QStringLiteral("INSERT INTO latest (account_id, kind, day_key, html, timestamp) "
                               "VALUES (?, ?, ?, ?, ?) ON CONFLICT (account_id, kind, day_key) "
                               "DO UPDATE SET html = excluded.html, timestamp = "
                               "excluded.timestamp"));
        prepare(touchLatest, QStringLiteral("UPDATE latest SET timestamp = ? WHERE account_id = ? "
                                            "AND kind = ? AND day_key = ?"));
        prepare(history, QStringLiteral("SELECT html, timestamp, received_at FROM versions WHERE "
                                        "account_id = ? AND kind = ? AND day_key = ? ORDER BY "
                                        "id"));
    }

    void exec(QSqlQuery& query, const QVariantList& values, const QString& what)
    {
        for (int i = 0; i < values.size(); ++i)
            query.bindValue(i, Bindable(values[i]));
        if (!query.exec())
            fail(what, query.lastError());
    }

    DayList readDays(QSqlQuery& query)
    {
        DayList out;
        while (query.next())
            out.append({QDate::fromString(query.value(0).toString(), Qt::ISODate),
                        query.value(1).toString()});
        query.finish();
        return out;
    }
};

SyncDatabase::SyncDatabase(const DatabaseSettings& settings) : d(std::make_unique<Impl>())
{
    d->settings = settings;
    d->connection = UniqueConnectionName();
    try {
        d->open();
        d->createSchema();
        d->prepareStatements();
    } catch (...) {
        d.reset();
        throw;
    }
}

SyncDatabase::~SyncDatabase()
{
    if (!d)
        return;
    const QString connection = d->connection;
    d.reset(); // queries and the handle go before the connection is removed
    QSqlDatabase::removeDatabase(connection);
}

QString SyncDatabase::description() const
{
    return d->description();
}

qint64 SyncDatabase::createAccount(const QByteArray& keyHash)
{
    d->exec(d->insertAccount,
            {QString::fromLatin1(keyHash), QVariant::fromValue(Clock::now().toSecsSinceEpoch())},
            QStringLiteral("Creating an account"));
    const auto id = findAccount(keyHash);
    if (!id)
        throw DwError(QStringLiteral("The new account is missing from ") + description());
    return *id;
}

std::optional<qint64> SyncDatabase::findAccount(const QByteArray& keyHash)
{
    d->exec(d->findAccount, {QString::fromLatin1(keyHash)}, QStringLiteral("Looking up a key"));
    std::optional<qint64> id;
    if (d->findAccount.next())
        id = d->findAccount.value(0).toLongLong();
    d->findAccount.finish();
    return id;
}

std::optional<StoredText> SyncDatabase::latest(qint64 account, TextKind kind, const QDate& day)
{
    d->exec(d->latest, {account, int(kind), DayKeyColumn(kind, day)},
            QStringLiteral("Reading a text"));
    std::optional<StoredText> text;
    if (d->latest.next())
        text = StoredText{d->latest.value(0).toString(), d->latest.value(1).toLongLong()};
    d->latest.finish();
    return text;
}

DayList SyncDatabase::days(qint64 account, const QDate& first, const QDate& last)
{
    d->exec(d->days, {account, first.toString(Qt::ISODate), last.toString(Qt::ISODate)},
            QStringLiteral("Reading days"));
    return d->readDays(d->days);
}

DayList SyncDatabase::allDays(qint64 account)
{
    d->exec(d->allDays, {account}, QStringLiteral("Reading all days"));
    return d->readDays(d->allDays);
}

WriteResult SyncDatabase::write(qint64 account, TextKind kind, const QDate& day,
                                const QString& html, qint64 timestamp)
{
    const QString dayKey = DayKeyColumn(kind, day);
    // Inside a batch the write is a savepoint of the batch's transaction.
    d->run(d->inBatch ? QStringLiteral("SAVEPOINT write") : d->begin());
    try {
        WriteResult result{WriteOutcome::Stored, {html, timestamp}};
        const auto stored = latest(account, kind, day);
        if (stored && kind == TextKind::Day && timestamp < stored->timestamp) {
            result = {WriteOutcome::Outdated, *stored};
        } else if (stored && stored->html == html) {
            result = {WriteOutcome::Unchanged, *stored};
            if (timestamp > stored->timestamp) {
                d->exec(d->touchLatest, {timestamp, account, int(kind), dayKey},
                        QStringLiteral("Moving a timestamp"));
                result.latest.timestamp = timestamp;
            }
        } else {
            d->exec(d->insertVersion,
                    {account, int(kind), dayKey, html, timestamp,
                     QVariant::fromValue(Clock::now().toSecsSinceEpoch())},
                    QStringLiteral("Adding a version"));
            d->exec(d->upsertLatest, {account, int(kind), dayKey, html, timestamp},
                    QStringLiteral("Replacing the newest version"));
        }
        d->run(d->inBatch ? QStringLiteral("RELEASE write") : QStringLiteral("COMMIT"));
        return result;
    } catch (...) {
        if (d->inBatch)
            d->quietly(QStringLiteral("ROLLBACK TO write; RELEASE write"));
        else
            d->rollback();
        throw;
    }
}

void SyncDatabase::beginBatch()
{
    d->run(d->begin());
    d->inBatch = true;
}

void SyncDatabase::commitBatch()
{
    d->inBatch = false;
    try {
        d->run(QStringLiteral("COMMIT"));
    } catch (...) {
        d->rollback();
        throw;
    }
}

void SyncDatabase::rollbackBatch() noexcept
{
    d->inBatch = false;
    d->rollback();
}

void SyncDatabase::beginStep()
{
    d->run(QStringLiteral("SAVEPOINT step"));
}

void SyncDatabase::endStep(bool keep)
{
    if (!keep)
        d->run(QStringLiteral("ROLLBACK TO step"));
    d->run(QStringLiteral("RELEASE step"));
}

QList<Version> SyncDatabase::history(qint64 account, TextKind kind, const QDate& day)
{
    d->exec(d->history, {account, int(kind), DayKeyColumn(kind, day)},
            QStringLiteral("Reading the history"));
    QList<Version> out;
    while (d->history.next())
        out.append({d->history.value(0).toString(), d->history.value(1).toLongLong(),
                    d->history.value(2).toLongLong()});
    d->history.finish();
    return out;
}

} // namespace dw::server
