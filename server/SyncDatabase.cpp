#include "server/SyncDatabase.h"

#include "common/Clock.h"
#include "common/DwError.h"
#include "server/ChangeNotice.h"

#include <QDebug>
#include <QFile>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dw::server {
namespace {

using Backend = DatabaseSettings::Backend;

// 1: versions without numbers. 2: every text's versions numbered 1..n and
// the device of each; kept entries (version 0) beside them.
constexpr int kSchemaVersion = 2;

QString IdColumn(Backend backend)
{
    return backend == Backend::Sqlite ? QStringLiteral("INTEGER PRIMARY KEY")
                                      : QStringLiteral("BIGSERIAL PRIMARY KEY");
}

// A text's numbers are unique, so that two writers of one text can never both
// store the same number: the later one fails instead.
const QString kVersionNumbersIndex =
    QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS versions_numbers ON versions (account_id, "
                   "kind, day_key, version) WHERE version > 0");

// The tables of a new database. Only the key columns differ between the two databases.
QStringList SchemaStatements(Backend backend)
{
    const QString id = IdColumn(backend);
    return {
        QStringLiteral("CREATE TABLE IF NOT EXISTS accounts (id %1, key_hash TEXT NOT NULL "
                       "UNIQUE, created_at BIGINT NOT NULL)")
            .arg(id),
        // kind: 0 day, 1 note, 2 template; day_key: yyyy-MM-dd for a day, '' otherwise;
        // version: 1..n for accepted versions, 0 for kept ones.
        QStringLiteral("CREATE TABLE IF NOT EXISTS versions (id %1, account_id BIGINT NOT NULL "
                       "REFERENCES accounts(id), kind INTEGER NOT NULL, day_key TEXT NOT NULL, "
                       "html TEXT NOT NULL, timestamp BIGINT NOT NULL, received_at BIGINT NOT "
                       "NULL, version BIGINT NOT NULL DEFAULT 0, device TEXT NOT NULL DEFAULT "
                       "'')")
            .arg(id),
        QStringLiteral("CREATE INDEX IF NOT EXISTS versions_by_text ON versions (account_id, "
                       "kind, day_key, id)"),
        kVersionNumbersIndex,
        QStringLiteral("CREATE TABLE IF NOT EXISTS latest (account_id BIGINT NOT NULL REFERENCES "
                       "accounts(id), kind INTEGER NOT NULL, day_key TEXT NOT NULL, html TEXT NOT "
                       "NULL, timestamp BIGINT NOT NULL, version BIGINT NOT NULL DEFAULT 0, "
                       "PRIMARY KEY (account_id, kind, day_key))"),
    };
}

// From schema 1: the versions of each text are numbered 1..n in the order
// they were stored, and the newest's number goes into "latest". Both
// databases take the same statements.
const QStringList kUpgradeFrom1 = {
    QStringLiteral("ALTER TABLE versions ADD COLUMN version BIGINT NOT NULL DEFAULT 0"),
    QStringLiteral("ALTER TABLE versions ADD COLUMN device TEXT NOT NULL DEFAULT ''"),
    QStringLiteral("UPDATE versions SET version = numbered.n FROM (SELECT id, ROW_NUMBER() OVER "
                   "(PARTITION BY account_id, kind, day_key ORDER BY id) AS n FROM versions) AS "
                   "numbered WHERE versions.id = numbered.id"),
    kVersionNumbersIndex,
    QStringLiteral("ALTER TABLE latest ADD COLUMN version BIGINT NOT NULL DEFAULT 0"),
    QStringLiteral("UPDATE latest SET version = COALESCE((SELECT MAX(v.version) FROM versions v "
                   "WHERE v.account_id = latest.account_id AND v.kind = latest.kind AND "
                   "v.day_key = latest.day_key), 0)"),
};

// On PostgreSQL a text's write is one statement, one round trip: this
// function does what SyncDatabase::write does on SQLite with its several
// statements (see there for the rules). It takes the account's lock first
// when given its key; each statement of a volatile function reads what was
// committed when that statement began, so the read of "latest" after the
// lock sees everything the previous holder committed. A Stored write sends
// the change notice completed with the new row's id when given a prefix
// (empty: none).
// Outcomes as WriteOutcome: 0 Stored, 1 Unchanged, 2 Outdated; the stored
// html only comes back with Outdated, the caller knows it otherwise.
const QString kWriteFunction = QStringLiteral(R"sql(
CREATE OR REPLACE FUNCTION deskweek_write(p_account BIGINT, p_kind INTEGER, p_day_key TEXT,
    p_html TEXT, p_timestamp BIGINT, p_base BIGINT, p_device TEXT, p_received_at BIGINT,
    p_lock_key BIGINT, p_channel TEXT, p_notice_prefix TEXT,
    OUT r_outcome INTEGER, OUT r_version BIGINT, OUT r_timestamp BIGINT, OUT r_html TEXT,
    OUT r_entry_id BIGINT)
LANGUAGE plpgsql VOLATILE AS $body$
DECLARE
    stored_html TEXT := '';
    stored_timestamp BIGINT := 0;
    stored_version BIGINT := 0;
    accepted BOOLEAN := TRUE;
BEGIN
    IF p_lock_key IS NOT NULL THEN
        PERFORM pg_advisory_xact_lock(p_lock_key);
    END IF;
    SELECT l.html, l.timestamp, l.version INTO stored_html, stored_timestamp, stored_version
        FROM latest l
        WHERE l.account_id = p_account AND l.kind = p_kind AND l.day_key = p_day_key;
    IF NOT FOUND THEN
        stored_html := '';
        stored_timestamp := 0;
        stored_version := 0;
    END IF;
    r_entry_id := 0;
    IF stored_version > 0 AND stored_html = p_html THEN
        r_outcome := 1;
        r_version := stored_version;
        r_timestamp := stored_timestamp;
        IF p_base IS NULL AND p_timestamp > stored_timestamp THEN
            UPDATE latest SET timestamp = p_timestamp
                WHERE account_id = p_account AND kind = p_kind AND day_key = p_day_key;
            r_timestamp := p_timestamp;
        END IF;
        RETURN;
    END IF;
    IF p_base IS NOT NULL THEN
        IF stored_version > 0 AND p_base <> stored_version THEN
            accepted := p_base < stored_version AND p_device <> '' AND NOT EXISTS (
                SELECT 1 FROM versions v
                WHERE v.account_id = p_account AND v.kind = p_kind AND v.day_key = p_day_key
                    AND v.version > p_base AND v.device <> p_device);
        END IF;
    ELSIF stored_version > 0 AND p_kind = 0 THEN
        accepted := p_timestamp >= stored_timestamp;
    END IF;
    IF NOT accepted THEN
        r_outcome := 2;
        r_version := stored_version;
        r_timestamp := stored_timestamp;
        r_html := stored_html;
        RETURN;
    END IF;
    r_outcome := 0;
    r_version := stored_version + 1;
    r_timestamp := p_timestamp;
    INSERT INTO versions (account_id, kind, day_key, html, timestamp, received_at, version, device)
        VALUES (p_account, p_kind, p_day_key, p_html, p_timestamp, p_received_at, r_version,
                p_device)
        RETURNING id INTO r_entry_id;
    INSERT INTO latest (account_id, kind, day_key, html, timestamp, version)
        VALUES (p_account, p_kind, p_day_key, p_html, p_timestamp, r_version)
        ON CONFLICT (account_id, kind, day_key) DO UPDATE
        SET html = excluded.html, timestamp = excluded.timestamp, version = excluded.version;
    IF p_notice_prefix <> '' THEN
        PERFORM pg_notify(p_channel, p_notice_prefix || r_entry_id);
    END IF;
END
$body$)sql");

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

// The key of an account's advisory lock. Advisory locks are shared by
// everything on one database, so the account's id sits under a tag of its own
// in the high bits; no other lock of this program uses the one-key form.
constexpr qint64 kAccountLockTag = qint64(0x4457) << 48; // "DW"
constexpr qint64 kMaxLockedAccount = (qint64(1) << 48) - 1;
// The schema's lock is the pair (tag, 1) of the two-key form.
constexpr int kSchemaLockTag = 0x4457;

qint64 AccountLockKey(qint64 account)
{
    if (account <= 0 || account > kMaxLockedAccount)
        throw DwError(
            QStringLiteral("Account %1 is beyond the range of account locks").arg(account));
    return kAccountLockTag | account;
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
    QString instanceId;
    QSet<qint64> lockedAccounts; // by the running batch, until it ends

    QSqlQuery findAccount, insertAccount, latest, lockAccount, lockAccounts, days, allDays,
        insertVersion, upsertLatest, touchLatest, othersSince, sameHtml, history, newestEntries,
        entryHtml, changedText, writeText;

    [[noreturn]] void fail(const QString& what, const QSqlError& error) const
    {
        const QString message = what + QStringLiteral(" failed in ") + description() +
                                QStringLiteral(": ") + error.text();
        // SQLSTATE serialization_failure and deadlock_detected.
        const QString state = error.nativeErrorCode();
        if (settings.backend == Backend::Postgres &&
            (state == QLatin1String("40001") || state == QLatin1String("40P01")))
            throw DatabaseConflict(message);
        throw DwError(message);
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
            db = AddPostgresConnection(settings, connection);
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
            // Instances started together would all create the tables at
            // once, and PostgreSQL fails all but one on its catalogue's
            // unique keys even with IF NOT EXISTS: they take turns. The
            // two-key form keeps this lock apart from the accounts' ones.
            if (settings.backend == Backend::Postgres)
                run(QStringLiteral("SELECT pg_advisory_xact_lock(%1, 1)").arg(kSchemaLockTag));
            run(QStringLiteral("CREATE TABLE IF NOT EXISTS meta (name TEXT PRIMARY KEY, value "
                               "TEXT NOT NULL)"));
            QSqlQuery version(db);
            if (!version.exec(QStringLiteral("SELECT value FROM meta WHERE name = 'schema'")))
                fail(QStringLiteral("Reading the schema version"), version.lastError());
            const std::optional<int> found =
                version.next() ? std::optional(version.value(0).toInt()) : std::nullopt;
            const QString foundText = found ? version.value(0).toString() : QString();
            version.finish();
            if (!found) {
                for (const QString& sql : SchemaStatements(settings.backend))
                    run(sql);
                run(QStringLiteral("INSERT INTO meta (name, value) VALUES ('schema', '%1')")
                        .arg(kSchemaVersion));
            } else if (*found == 1) {
                for (const QString& sql : kUpgradeFrom1)
                    run(sql);
                run(QStringLiteral("UPDATE meta SET value = '%1' WHERE name = 'schema'")
                        .arg(kSchemaVersion));
                qInfo().noquote() << "upgraded" << description() << "to schema version"
                                  << kSchemaVersion << "(numbered versions)";
            } else if (*found != kSchemaVersion) {
                throw DwError(description() + QStringLiteral(" has data of schema version ") +
                              foundText + QStringLiteral(", which this server does not know"));
            }
            // Replaced on every start, so a newer server brings its own.
            if (settings.backend == Backend::Postgres)
                run(kWriteFunction);
            run(QStringLiteral("COMMIT"));
        } catch (...) {
            rollback();
            throw;
        }
    }

    QString begin() const
    {
        // IMMEDIATE takes SQLite's one write lock of the file at once, so the
        // read that decides a write cannot be overtaken by another
        // connection's write (what the account locks do in PostgreSQL). A
        // plain BEGIN would read first and, wanting to write after another
        // connection did, fail at once as busy instead of waiting.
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
        const QString latestSql = QStringLiteral("SELECT html, timestamp, version FROM latest "
                                                 "WHERE account_id = ? AND kind = ? AND "
                                                 "day_key = ?");
        prepare(latest, latestSql);
        prepare(days, QStringLiteral("SELECT day_key, html, version FROM latest WHERE account_id "
                                     "= ? AND kind = 0 AND day_key >= ? AND day_key <= ? ORDER BY "
                                     "day_key"));
        prepare(allDays, QStringLiteral("SELECT day_key, html, version FROM latest WHERE "
                                        "account_id = ? AND kind = 0 ORDER BY day_key"));
        // PostgreSQL's driver knows no last inserted id: the statement returns it.
        prepare(insertVersion,
                QStringLiteral("INSERT INTO versions (account_id, kind, day_key, html, "
                               "timestamp, received_at, version, device) VALUES (?, ?, ?, ?, ?, "
                               "?, ?, ?)") +
                    (settings.backend == Backend::Postgres ? QStringLiteral(" RETURNING id")
                                                           : QString()));
        prepare(upsertLatest,
                QStringLiteral("INSERT INTO latest (account_id, kind, day_key, html, timestamp, "
                               "version) VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (account_id, kind, "
                               "day_key) DO UPDATE SET html = excluded.html, timestamp = "
                               "excluded.timestamp, version = excluded.version"));
        prepare(touchLatest, QStringLiteral("UPDATE latest SET timestamp = ? WHERE account_id = ? "
                                            "AND kind = ? AND day_key = ?"));
        prepare(othersSince,
                QStringLiteral("SELECT COUNT(*) FROM versions WHERE account_id = ? AND kind = ? "
                               "AND day_key = ? AND version > ? AND device <> ?"));
        prepare(sameHtml, QStringLiteral("SELECT COUNT(*) FROM versions WHERE account_id = ? AND "
                                         "kind = ? AND day_key = ? AND html = ?"));
        prepare(history, QStringLiteral("SELECT html, timestamp, received_at, version, device "
                                        "FROM versions WHERE account_id = ? AND kind = ? AND "
                                        "day_key = ? ORDER BY id"));
        const QString utf8Bytes = settings.backend == Backend::Sqlite
                                      ? QStringLiteral("LENGTH(CAST(html AS BLOB))")
                                      : QStringLiteral("OCTET_LENGTH(html)");
        prepare(newestEntries,
                QStringLiteral("SELECT id, version, device, received_at, %1 FROM versions WHERE "
                               "account_id = ? AND kind = ? AND day_key = ? ORDER BY id DESC "
                               "LIMIT ?")
                    .arg(utf8Bytes));
        prepare(entryHtml,
                QStringLiteral("SELECT html FROM versions WHERE id = ? AND account_id = ?"));
        prepare(changedText, QStringLiteral("SELECT kind, day_key, html, version FROM versions "
                                            "WHERE id = ? AND account_id = ? AND version > 0"));
        if (settings.backend == Backend::Postgres) {
            prepare(writeText,
                    QStringLiteral("SELECT r_outcome, r_version, r_timestamp, r_html, r_entry_id "
                                   "FROM deskweek_write(CAST(? AS BIGINT), CAST(? AS INTEGER), "
                                   "CAST(? AS TEXT), CAST(? AS TEXT), CAST(? AS BIGINT), CAST(? "
                                   "AS BIGINT), CAST(? AS TEXT), CAST(? AS BIGINT), CAST(? AS "
                                   "BIGINT), CAST(? AS TEXT), CAST(? AS TEXT))"));
            prepare(lockAccount, QStringLiteral("SELECT pg_advisory_xact_lock(?)"));
            // The sorted subquery makes the locks be taken in ascending order.
            prepare(lockAccounts,
                    QStringLiteral("SELECT COUNT(pg_advisory_xact_lock(key)) FROM (SELECT key "
                                   "FROM unnest(CAST(? AS BIGINT[])) AS keys (key) ORDER BY key) "
                                   "AS ordered"));
        }
    }

    // Makes the writes of one account take turns across every process on the
    // database, from here to the end of the transaction. A row lock cannot do
    // it: a text without a row yet has nothing to lock, and two processes
    // would both store its version 1. In SQLite, BEGIN IMMEDIATE has taken
    // the lock of the whole file already. The lock is a statement of its own
    // because a statement reads what was committed when it began: the reads
    // after it see everything the previous holder committed.
    void lockForBatch(QList<qint64> accounts)
    {
        if (settings.backend != Backend::Postgres || accounts.isEmpty())
            return;
        std::sort(accounts.begin(), accounts.end());
        accounts.erase(std::unique(accounts.begin(), accounts.end()), accounts.end());
        QStringList keys;
        for (const qint64 account : accounts)
            keys.append(QString::number(AccountLockKey(account)));
        const QString keyArray = QLatin1Char('{') + keys.join(QLatin1Char(',')) + QLatin1Char('}');
        exec(lockAccounts, {keyArray}, QStringLiteral("Locking the accounts of a batch"));
        lockAccounts.finish();
        for (const qint64 account : accounts)
            lockedAccounts.insert(account);
    }

    void lockForWrite(qint64 account)
    {
        if (settings.backend != Backend::Postgres || lockedAccounts.contains(account))
            return;
        exec(lockAccount, {AccountLockKey(account)}, QStringLiteral("Locking an account"));
        lockAccount.finish();
    }

    // Adds an entry to a text's history and returns its id.
    qint64 insertEntry(qint64 account, TextKind kind, const QString& dayKey, const Edit& edit,
                       qint64 version, const QString& what)
    {
        exec(insertVersion,
             {account, int(kind), dayKey, edit.html, edit.timestamp,
              QVariant::fromValue(Clock::now().toSecsSinceEpoch()), version, edit.device},
             what);
        qint64 id = 0;
        if (settings.backend == Backend::Postgres)
            id = insertVersion.next() ? insertVersion.value(0).toLongLong() : 0;
        else
            id = insertVersion.lastInsertId().toLongLong();
        insertVersion.finish();
        if (id <= 0)
            throw DwError(what + QStringLiteral(" in ") + description() +
                          QStringLiteral(" gave no id"));
        return id;
    }

    // PostgreSQL's write: one statement, its own transaction outside a
    // batch. The change notice it sends is queued in the transaction:
    // PostgreSQL delivers it at commit, and drops it when the transaction or
    // the savepoint is rolled back.
    WriteResult writeInOneStatement(qint64 account, TextKind kind, const QString& dayKey,
                                    const Edit& edit)
    {
        const QVariant lockKey = lockedAccounts.contains(account)
                                     ? QVariant(QMetaType::fromType<qint64>())
                                     : QVariant(AccountLockKey(account));
        const QString noticePrefix =
            instanceId.isEmpty() ? QString()
                                 : QString::fromLatin1(ChangeNoticePrefix(instanceId, account));
        const QVariant base =
            edit.base ? QVariant(*edit.base) : QVariant(QMetaType::fromType<qint64>());
        exec(writeText,
             {account, int(kind), dayKey, edit.html, edit.timestamp, base, edit.device,
              QVariant::fromValue(Clock::now().toSecsSinceEpoch()), lockKey,
              QString::fromLatin1(kChangeChannel), noticePrefix},
             QStringLiteral("Writing a text"));
        if (!writeText.next()) {
            writeText.finish();
            throw DwError(QStringLiteral("Writing a text in ") + description() +
                          QStringLiteral(" gave no outcome"));
        }
        const int outcome = writeText.value(0).toInt();
        WriteResult result;
        result.latest.version = writeText.value(1).toLongLong();
        result.latest.timestamp = writeText.value(2).toLongLong();
        result.entryId = writeText.value(4).toLongLong();
        switch (outcome) {
        case 0:
            result.outcome = WriteOutcome::Stored;
            result.latest.html = edit.html;
            break;
        case 1:
            result.outcome = WriteOutcome::Unchanged;
            result.latest.html = edit.html;
            break;
        case 2:
            result.outcome = WriteOutcome::Outdated;
            result.latest.html = writeText.value(3).toString();
            break;
        default:
            writeText.finish();
            throw DwError(QStringLiteral("Writing a text in ") + description() +
                          QStringLiteral(" gave the unknown outcome %1").arg(outcome));
        }
        writeText.finish();
        if (result.outcome == WriteOutcome::Stored && result.entryId <= 0)
            throw DwError(QStringLiteral("Writing a text in ") + description() +
                          QStringLiteral(" gave no id"));
        return result;
    }

    qint64 count(QSqlQuery& query, const QVariantList& values, const QString& what)
    {
        exec(query, values, what);
        const qint64 n = query.next() ? query.value(0).toLongLong() : 0;
        query.finish();
        return n;
    }

    // Runs work as one transaction. Inside a batch the work is part of the
    // batch's transaction, and a failure leaves it to the batch to undo: to
    // its step (endStep(false)) or to rollbackBatch. A savepoint of its own
    // would cost two round trips per write.
    template <typename Work> auto atomically(Work work)
    {
        if (inBatch)
            return work();
        run(begin());
        try {
            auto result = work();
            run(QStringLiteral("COMMIT"));
            return result;
        } catch (...) {
            rollback();
            throw;
        }
    }

    void exec(QSqlQuery& query, const QVariantList& values, const QString& what)
    {
        for (int i = 0; i < values.size(); ++i)
            query.bindValue(i, Bindable(values[i]));
        if (!query.exec())
            fail(what, query.lastError());
    }

    std::optional<StoredText> readLatest(QSqlQuery& query, qint64 account, TextKind kind,
                                         const QDate& day)
    {
        exec(query, {account, int(kind), DayKeyColumn(kind, day)},
             QStringLiteral("Reading a text"));
        std::optional<StoredText> text;
        if (query.next())
            text = StoredText{query.value(0).toString(), query.value(1).toLongLong(),
                              query.value(2).toLongLong()};
        query.finish();
        return text;
    }

    DayList readDays(QSqlQuery& query)
    {
        DayList out;
        while (query.next())
            out.append({QDate::fromString(query.value(0).toString(), Qt::ISODate),
                        query.value(1).toString(), query.value(2).toLongLong()});
        query.finish();
        return out;
    }
};

QSqlDatabase AddPostgresConnection(const DatabaseSettings& settings, const QString& name)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
    db.setHostName(settings.host);
    db.setPort(settings.port);
    db.setDatabaseName(settings.name);
    db.setUserName(settings.user);
    db.setPassword(settings.password);
    return db;
}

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

void SyncDatabase::setInstanceId(const QString& id)
{
    if (!id.isEmpty() && !IsInstanceId(id))
        throw DwError(QStringLiteral("An instance id is 32 hex digits, not \"") + id +
                      QStringLiteral("\""));
    d->instanceId = id;
}

void SyncDatabase::ping()
{
    d->run(QStringLiteral("SELECT 1"));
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
    return d->readLatest(d->latest, account, kind, day);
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

WriteResult SyncDatabase::write(qint64 account, TextKind kind, const QDate& day, const Edit& edit)
{
    const QString dayKey = DayKeyColumn(kind, day);
    if (d->settings.backend == Backend::Postgres)
        return d->writeInOneStatement(account, kind, dayKey, edit);
    return d->atomically([&] {
        const StoredText stored =
            d->readLatest(d->latest, account, kind, day).value_or(StoredText{});
        const bool exists = stored.version > 0;
        if (exists && stored.html == edit.html) {
            WriteResult result{WriteOutcome::Unchanged, stored};
            if (!edit.base && edit.timestamp > stored.timestamp) {
                d->exec(d->touchLatest, {edit.timestamp, account, int(kind), dayKey},
                        QStringLiteral("Moving a timestamp"));
                result.latest.timestamp = edit.timestamp;
            }
            return result;
        }
        bool accepted = true;
        if (edit.base) {
            // An edit made on an older version is accepted only when every
            // version since came from the same planner: its own edits never
            // conflict with each other. With nothing stored there is nothing
            // to lose, whatever the base (a server whose data was restored
            // from an older copy must not empty the planner's text).
            accepted =
                !exists || *edit.base == stored.version ||
                (*edit.base < stored.version && !edit.device.isEmpty() &&
                 d->count(d->othersSince, {account, int(kind), dayKey, *edit.base, edit.device},
                          QStringLiteral("Reading the devices of versions")) == 0);
        } else if (exists && kind == TextKind::Day) {
            accepted = edit.timestamp >= stored.timestamp;
        }
        if (!accepted)
            return WriteResult{WriteOutcome::Outdated, stored};
        const qint64 version = stored.version + 1;
        const qint64 entryId = d->insertEntry(account, kind, dayKey, edit, version,
                                              QStringLiteral("Adding a version"));
        d->exec(d->upsertLatest, {account, int(kind), dayKey, edit.html, edit.timestamp, version},
                QStringLiteral("Replacing the newest version"));
        return WriteResult{WriteOutcome::Stored, {edit.html, edit.timestamp, version}, entryId};
    });
}

KeepOutcome SyncDatabase::keep(qint64 account, TextKind kind, const QDate& day, const Edit& edit)
{
    const QString dayKey = DayKeyColumn(kind, day);
    return d->atomically([&] {
        d->lockForWrite(account);
        if (d->count(d->sameHtml, {account, int(kind), dayKey, edit.html},
                     QStringLiteral("Looking for a kept text")) > 0)
            return KeepOutcome::AlreadyThere;
        d->insertEntry(account, kind, dayKey, edit, 0,
                       QStringLiteral("Keeping a text in the history"));
        return KeepOutcome::Kept;
    });
}

void SyncDatabase::beginBatch(const QList<qint64>& writtenAccounts)
{
    d->run(d->begin());
    d->inBatch = true;
    try {
        d->lockForBatch(writtenAccounts);
    } catch (...) {
        rollbackBatch();
        throw;
    }
}

void SyncDatabase::commitBatch()
{
    d->inBatch = false;
    d->lockedAccounts.clear();
    try {
        d->run(QStringLiteral("COMMIT"));
    } catch (...) {
        // A failed COMMIT ends the transaction in PostgreSQL; SQLite keeps it
        // open (busy, for one) until it is rolled back.
        if (d->settings.backend == Backend::Sqlite)
            d->rollback();
        throw;
    }
}

void SyncDatabase::rollbackBatch() noexcept
{
    if (!d->inBatch)
        return; // never begun, or ended by a failed commit
    d->inBatch = false;
    d->lockedAccounts.clear();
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
                    d->history.value(2).toLongLong(), d->history.value(3).toLongLong(),
                    d->history.value(4).toString()});
    d->history.finish();
    return out;
}

QList<HistoryEntry> SyncDatabase::newestEntries(qint64 account, TextKind kind, const QDate& day,
                                                int limit)
{
    d->exec(d->newestEntries, {account, int(kind), DayKeyColumn(kind, day), limit},
            QStringLiteral("Reading the history"));
    QList<HistoryEntry> out;
    while (d->newestEntries.next())
        out.append({d->newestEntries.value(0).toLongLong(), d->newestEntries.value(1).toLongLong(),
                    d->newestEntries.value(2).toString(), d->newestEntries.value(3).toLongLong(),
                    d->newestEntries.value(4).toLongLong()});
    d->newestEntries.finish();
    return out;
}

std::optional<QString> SyncDatabase::entryHtml(qint64 account, qint64 id)
{
    d->exec(d->entryHtml, {id, account}, QStringLiteral("Reading a text of the history"));
    std::optional<QString> html;
    if (d->entryHtml.next())
        html = d->entryHtml.value(0).toString();
    d->entryHtml.finish();
    return html;
}

std::optional<ChangedText> SyncDatabase::changedText(qint64 account, qint64 entryId)
{
    d->exec(d->changedText, {entryId, account}, QStringLiteral("Reading a changed text"));
    std::optional<ChangedText> text;
    if (d->changedText.next()) {
        const auto kind = TextKind(d->changedText.value(0).toInt());
        text =
            ChangedText{kind,
                        kind == TextKind::Day
                            ? QDate::fromString(d->changedText.value(1).toString(), Qt::ISODate)
                            : QDate(),
                        d->changedText.value(2).toString(), d->changedText.value(3).toLongLong()};
    }
    d->changedText.finish();
    return text;
}

} // namespace dw::server
