/*
 * Hashes the key, answers from the in-memory cache when it can, and otherwise asks the database,
 * caching only accounts it finds.
 */
#include "server/AccountDirectory.h"

#include "server/AccountKeys.h"
#include "server/SyncDatabase.h"

namespace dw::server {

std::optional<qint64> AccountDirectory::find(const QString& key)
{
    // An empty key never reaches the hash, the cache or the database.
    if (key.isEmpty())
        return std::nullopt;
    const QByteArray hash = KeyHash(key);
    if (const auto it = m_known.constFind(hash); it != m_known.constEnd())
        return *it;
    const auto account = m_database.findAccount(hash);
    if (account)
        m_known.insert(hash, *account);
    return account;
}

} // namespace dw::server
