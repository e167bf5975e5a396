#pragma once

#include <QList>
#include <QString>
#include <optional>

namespace dw {

// Edits the sync server has not confirmed yet: the note, the template and
// days, each with its text, the moment it was edited and the version of the
// server's text it was made on (its base). Kept in a small file
// beside Data.json so that edits made while the server is unreachable survive
// a restart and are sent on the next connection. GUI thread only.
class SyncPending
{
public:
    struct Entry
    {
        QString member; // "note", "template" or a day key dd.MM.yyyy
        QString html;
        qint64 editedAt; // seconds since 1970-01-01 UTC
        // The version the edit began on; 0 when none was known (and in files
        // written before versions existed).
        qint64 base = 0;

        friend bool operator==(const Entry&, const Entry&) = default;
    };

    explicit SyncPending(QString fileName);

    // Reads the file; a missing file is an empty list. A file that cannot be
    // read or parsed is moved aside (never overwritten) and the list starts
    // empty. An entry that cannot be sent (no member, text or time; a member
    // that is neither the note, the template nor a date) is dropped, the
    // others are kept, and the file is rewritten without it. The returned text
    // says what happened (with the dropped file's text), for the caller's log;
    // it is empty when all went well.
    QString load();
    // Replaces the file atomically (an empty list removes it); throws DwError.
    void save();

    // Records an edit and returns the moment to send with it: a text equal to
    // the one already pending keeps its first moment, a new text takes editedAt.
    // `base` is recorded with the member's first entry only: later texts of the
    // same edit were made on the same version.
    qint64 put(const QString& member, const QString& html, qint64 editedAt, qint64 base = 0);
    // The server holds version `base` of the member now (its own earlier
    // text): the pending newer text is made on that one.
    void setBase(const QString& member, qint64 base);
    // Every entry's base becomes 0 (its versions belong to another server or account).
    void forgetBases();
    // Removes the member's entry whatever it holds; true when there was one.
    bool remove(const QString& member);
    // Removes the member's entry when it still holds `html`; true when removed.
    bool clearIf(const QString& member, const QString& html);

    std::optional<Entry> find(const QString& member) const;
    bool contains(const QString& member) const { return find(member).has_value(); }
    // The note first, then the template, then the days in the order edited.
    QList<Entry> entries() const;
    bool isEmpty() const { return m_entries.isEmpty(); }
    const QString& fileName() const { return m_fileName; }

private:
    qsizetype indexOf(const QString& member) const;

    QString m_fileName;
    QList<Entry> m_entries;
};

} // namespace dw
