#pragma once

#include <QList>
#include <QObject>
#include <QString>

namespace dw {

// Texts the user wrote that were not kept as the newest: a version of a day,
// the note or the template that lost a conflict with another device. Kept in
// History.json beside Data.json, newest first per member, at most kLimit per
// member, each marked until the sync server has it as a history entry too.
// Shown by the history dialog even offline. GUI thread only.
class KeptVersions : public QObject
{
    Q_OBJECT

public:
    static constexpr int kLimit = 50;

    struct Entry
    {
        QString member; // "note", "template" or a day key dd.MM.yyyy
        QString html;
        qint64 keptAt; // seconds since 1970-01-01 UTC, this computer's clock
        bool sent;     // the server acknowledged it as a history entry

        friend bool operator==(const Entry&, const Entry&) = default;
    };

    explicit KeptVersions(QString fileName, QObject* parent = nullptr);

    // Reads the file; a missing file is an empty list. A file that cannot be
    // read or parsed is moved aside (never overwritten) and the list starts
    // empty; entries that cannot be read are left out. The returned text says
    // what happened, for the caller's log; empty when all went well.
    QString load();

    // Keeps `html` as the member's newest version, unsent (the same text kept
    // before moves up to newest). The member's oldest beyond kLimit go.
    // Writes the file; throws DwError when it cannot (the entry is then kept
    // in memory for this run).
    void keep(const QString& member, const QString& html, qint64 keptAt);
    // The server has the member's `html`: it is not sent again. Writes the
    // file; throws DwError when it cannot.
    void markSent(const QString& member, const QString& html);

    // The member's versions, newest first.
    QList<Entry> of(const QString& member) const;
    // What the server does not have yet, oldest first.
    QList<Entry> unsent() const;
    bool isEmpty() const { return m_entries.isEmpty(); }
    const QString& fileName() const { return m_fileName; }

signals:
    // A version of `member` was kept.
    void kept(const QString& member);

private:
    void save();

    QString m_fileName;
    // Newest first, all members together.
    QList<Entry> m_entries;
};

} // namespace dw
