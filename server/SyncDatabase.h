#pragma once

#include "server/Replies.h"

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

namespace dw::server {

// Where the data lives: an SQLite file, or a PostgreSQL database for larger
// installations. An empty PostgreSQL password leaves it to libpq (PGPASSWORD
// or ~/.pgpass), so no password needs to stand on a command line.
struct DatabaseSettings
{
    enum class Backend
    {
        Sqlite,
        Postgres
    };
    Backend backend = Backend::Sqlite;
    QString sqliteFile;
    QString host;
    int port = 5432;
    QString name;
    QString user;
    QString password;
};

enum class TextKind
{
    Day = 0,
    Note = 1,
    Template = 2
};

struct StoredText
{
    QString html;
    qint64 timestamp = 0; // seconds since the epoch (UTC)
};

// One accepted version in the history.
struct Version
{
    QString html;
    qint64 timestamp = 0;
    qint64 receivedAt = 0;
};

enum class WriteOutcome
{
    Stored,    // a new version was added and is now the newest
    Unchanged, // the text equals the newest version; no version was added
    Outdated,  // a day older than the stored one; nothing was written
};

struct WriteResult
{
    WriteOutcome outcome = WriteOutcome::Stored;
    StoredText latest; // the newest version after the write
};

// The accounts and every accepted version of each account's days, note and
// template. The table "versions" keeps the history; "latest" holds a copy of
// the newest version of each text so answers are one indexed lookup. Every
// failure throws DwError naming the operation and the database's reason.
class SyncDatabase
{
public:
    explicit SyncDatabase(const DatabaseSettings& settings);
    ~SyncDatabase();
    SyncDatabase(const SyncDatabase&) = delete;
    SyncDatabase& operator=(const SyncDatabase&) = delete;

    // "SQLite <file>" or "PostgreSQL <user>@<host>:<port>/<name>", for log lines.
    QString description() const;

    qint64 createAccount(const QByteArray& keyHash);
    std::optional<qint64> findAccount(const QByteArray& keyHash);

    // The newest version of a day (kind Day, with its date), the note or the template.
    std::optional<StoredText> latest(qint64 account, TextKind kind, const QDate& day = {});
    // The newest text of every stored day from first to last, in date order.
    DayList days(qint64 account, const QDate& first, const QDate& last);
    DayList allDays(qint64 account);

    // Adds html as the newest version. For a day, a timestamp older than the
    // stored day's is refused (Outdated); an equal or newer one is accepted.
    // A text equal to the newest is not added again, only its timestamp moves
    // forward. The check and the write are one transaction.
    WriteResult write(qint64 account, TextKind kind, const QDate& day, const QString& html,
                      qint64 timestamp);

    // A batch runs many requests in one transaction, so one commit (one write
    // to disk) serves them all; each request is a step (a savepoint) that is
    // kept or undone on its own, so one failing request never spoils the
    // others. Nothing of a batch is stored before commitBatch succeeds.
    void beginBatch();
    void commitBatch();
    void rollbackBatch() noexcept;
    void beginStep();
    void endStep(bool keep);

    // Every accepted version of one text, oldest first.
    QList<Version> history(qint64 account, TextKind kind, const QDate& day = {});

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace dw::server
