#pragma once

#include "common/DwError.h"
#include "server/Replies.h"

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QSqlDatabase>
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

// A new, not yet opened PostgreSQL connection of that name with the
// settings' host, port, database, user and password.
QSqlDatabase AddPostgresConnection(const DatabaseSettings& settings, const QString& name);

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
    qint64 version = 0;   // 1 for a text's first version, +1 for each newer one
};

// One entry of a text's history: an accepted version, or a kept one (a text
// a client keeps in the history without making it the newest; version 0).
struct Version
{
    QString html;
    qint64 timestamp = 0;
    qint64 receivedAt = 0;
    qint64 version = 0;
    QString device;
};

// What a history answer needs of an entry before its text is read, so that
// texts are read only while they fit into the answer.
struct HistoryEntry
{
    qint64 id = 0;
    qint64 version = 0; // 0 for a kept entry
    QString device;
    qint64 receivedAt = 0;
    qint64 utf8Bytes = 0; // of the html
};

// One edit of a text. With a base (the version the edit was made on) the
// versions decide; without one the old rules do: a day's timestamp, the last
// note or template to arrive.
struct Edit
{
    QString html;
    qint64 timestamp = 0;
    std::optional<qint64> base;
    QString device; // the sending planner's id; empty when it sent none
};

enum class WriteOutcome
{
    Stored,    // a new version was added and is now the newest
    Unchanged, // the text equals the newest version; no version was added
    Outdated,  // made on an older version (or, without a base, an older day); nothing written
};

struct WriteResult
{
    WriteOutcome outcome = WriteOutcome::Stored;
    StoredText latest;  // the newest version after the write; version 0 when none is stored
    qint64 entryId = 0; // the history entry a Stored write added; 0 otherwise
};

// An accepted version as another instance's change notice names it.
struct ChangedText
{
    TextKind kind = TextKind::Day;
    QDate day; // invalid for the note and the template
    QString html;
    qint64 version = 0;
};

// Whether a kept entry was added to a history.
enum class KeepOutcome
{
    Kept,
    AlreadyThere, // the history holds the same html for this text already
};

// A failure the database asks the caller to retry: a deadlock or a
// serialisation failure between transactions. The same work run again may
// well succeed.
class DatabaseConflict : public DwError
{
public:
    using DwError::DwError;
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

    // The id of this server process (32 hex digits; empty for none). With
    // PostgreSQL every Stored write then sends a change notice naming it, in
    // the write's own transaction: other instances hear of a version at its
    // commit and never of one rolled back. Throws DwError for any other form.
    void setInstanceId(const QString& id);

    // One round trip to the database: throws DwError when it cannot answer.
    void ping();

    qint64 createAccount(const QByteArray& keyHash);
    std::optional<qint64> findAccount(const QByteArray& keyHash);

    // The newest version of a day (kind Day, with its date), the note or the template.
    std::optional<StoredText> latest(qint64 account, TextKind kind, const QDate& day = {});
    // The newest text of every stored day from first to last, in date order.
    DayList days(qint64 account, const QDate& first, const QDate& last);
    DayList allDays(qint64 account);

    // Adds the edit's html as the newest version. A text equal to the newest
    // is not added again. With a base the edit is accepted when the base is
    // the newest version (0 when none is stored), or lies below it and every
    // newer version came from the edit's own (non-empty) device; otherwise it
    // is Outdated. Without a base, for a day, a timestamp older than the
    // stored day's is Outdated, and an unchanged text moves the timestamp
    // forward. The check and the write are one transaction.
    WriteResult write(qint64 account, TextKind kind, const QDate& day, const Edit& edit);
    WriteResult write(qint64 account, TextKind kind, const QDate& day, const QString& html,
                      qint64 timestamp)
    {
        return write(account, kind, day, Edit{html, timestamp, std::nullopt, {}});
    }

    // Keeps html in the text's history without making it the newest (version
    // 0), unless the history holds the same html already. One transaction.
    KeepOutcome keep(qint64 account, TextKind kind, const QDate& day, const Edit& edit);

    // A batch runs many requests in one transaction, so one commit (one write
    // to disk) serves them all. Each request may be a step (a savepoint) that
    // is kept or undone on its own, so one failing request never spoils the
    // others. A write that fails in a batch leaves what it did to be undone
    // by endStep(false) or rollbackBatch. Nothing of a batch is stored before
    // commitBatch succeeds.
    // beginBatch takes the write locks of the accounts the batch will write
    // at once, in ascending order: batches of two processes then wait for
    // each other but never deadlock. A write to an account not named takes
    // its lock when it comes, out of that order.
    void beginBatch(const QList<qint64>& writtenAccounts = {});
    void commitBatch();
    // Ends a batch that is still open; does nothing after a failed commit.
    void rollbackBatch() noexcept;
    void beginStep();
    void endStep(bool keep);

    // Every entry of one text's history, accepted and kept, oldest first.
    QList<Version> history(qint64 account, TextKind kind, const QDate& day = {});
    // The newest entries of one text's history, newest first, at most limit,
    // without their texts.
    QList<HistoryEntry> newestEntries(qint64 account, TextKind kind, const QDate& day, int limit);
    // The html of an entry newestEntries gave for this account; nullopt when
    // it has none of that id.
    std::optional<QString> entryHtml(qint64 account, qint64 id);
    // The accepted version a change notice names: nullopt when the entry is
    // not this account's, is a kept one or does not exist.
    std::optional<ChangedText> changedText(qint64 account, qint64 entryId);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace dw::server
