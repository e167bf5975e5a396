#pragma once

#include <QString>

namespace dw::server {

// Keeps a second server process off one SQLite database: SQLite's own locks
// make two writers take turns, but each server keeps what it knows of the
// accounts and their connections to itself, so two servers on one file would
// never tell each other's clients of a change. The lock is an exclusive flock
// on "<database>.lock" beside the database, held for the life of this object;
// the kernel drops it when the process ends however it ends (kill -9
// included), so a crashed server never blocks the next start. The file holds
// the holder's process id, for the message another start shows. Short-lived
// commands on the same file (the account command) need no lock.
class DatabaseFileLock
{
public:
    // Takes the lock or throws DwError naming the database and, when it is
    // known, the process that holds it.
    explicit DatabaseFileLock(const QString& databaseFile);
    ~DatabaseFileLock();
    DatabaseFileLock(const DatabaseFileLock&) = delete;
    DatabaseFileLock& operator=(const DatabaseFileLock&) = delete;

    static QString lockFileOf(const QString& databaseFile);

private:
    int m_fd = -1;
};

} // namespace dw::server
