#pragma once

#include <QHash>
#include <QString>
#include <optional>

namespace dw {

// The version of every text the sync server has sent, by member ("note",
// "template", day key dd.MM.yyyy): an edit names the one it was made on.
// Kept in a small file beside Data.json (SyncVersions.json) for one server
// and account, named by the server's address and a hash of the account key
// (never the key itself); another server or key starts afresh. Changes are
// written by save(), which the caller runs once after a burst of messages.
// GUI thread only.
class KnownVersions
{
public:
    explicit KnownVersions(QString fileName);

    // Reads the file; a missing file is an empty list. A file that cannot be
    // read is moved aside and the list starts empty; the returned text says
    // so for the caller's log (empty when all went well).
    QString load();
    // Writes the file atomically when something changed since the last
    // save; throws DwError.
    void save();
    bool unsaved() const { return m_unsaved; }

    // The versions are about the account of `key` on `server`: when the file
    // was about another, it starts empty and true is returned.
    bool bindTo(const QString& server, const QString& key);

    // 0 when the server has sent none.
    qint64 version(const QString& member) const { return m_versions.value(member, 0); }
    void set(const QString& member, qint64 version);
    qsizetype size() const { return m_versions.size(); }

    // The identity a server and key make: the address and a SHA-256 of the key.
    static QString IdentityOf(const QString& server, const QString& key);

private:
    QString m_fileName;
    QString m_identity;
    QHash<QString, qint64> m_versions;
    bool m_unsaved = false;
};

} // namespace dw
