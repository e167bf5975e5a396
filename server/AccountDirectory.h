#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <optional>

namespace dw::server {

class SyncDatabase;

// Finds the account of a key. Known keys are remembered, so the database is
// asked once per account; unknown keys are asked every time, because the
// account command may create the account while the server runs.
class AccountDirectory
{
public:
    explicit AccountDirectory(SyncDatabase& database) : m_database(database) {}

    // The account of the key; nullopt for an empty or unknown key.
    std::optional<qint64> find(const QString& key);

private:
    SyncDatabase& m_database;
    QHash<QByteArray, qint64> m_known; // key hash -> account
};

} // namespace dw::server
