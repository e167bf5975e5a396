#pragma once

#include <QList>
#include <QString>
#include <optional>

namespace dw {

// Edits the sync server has not confirmed yet: the note, the template and
// days, each with its text and the moment it was edited. Kept in a small file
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
    qint64 put(const QString& member, const QString& html, qint64 editedAt);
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
