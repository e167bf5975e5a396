#pragma once

#include <QFile>
#include <QList>
#include <QString>

namespace dw {

// The edits stored since Data.json was last written whole, appended beside
// it: one line per edit ("<crc32> <json>\n", the JSON an object with the
// member and its new text, ASCII only), flushed to the disk before an append
// returns. A save then costs what the edit costs, not the whole document;
// the store folds the journal back into Data.json now and then.
class PlanJournal
{
public:
    struct Record
    {
        QString member;
        QString text;
        bool operator==(const Record&) const = default;
    };

    // What a journal file holds: its whole records in order, and why the
    // reading stopped early (a torn or damaged record and all after it are
    // left out), empty when every byte was read.
    struct Contents
    {
        QList<Record> records;
        QString problem;
        qint64 wholeBytes = 0; // the bytes of the whole records, from the start
    };

    explicit PlanJournal(QString fileName);
    ~PlanJournal();
    PlanJournal(const PlanJournal&) = delete;
    PlanJournal& operator=(const PlanJournal&) = delete;

    // Reads a journal; a missing file holds nothing.
    static Contents Read(const QString& fileName);

    // Appends the records and waits for the disk. On failure the journal is
    // cut back to what it held before, so no half record stays in front of
    // later ones, and DwError names the file and the reason.
    void Append(const QList<Record>& records);
    // Cuts the file to its first `bytes` (the whole records of Read), so that
    // later appends follow them directly.
    void Truncate(qint64 bytes);
    // The journal's bytes on disk.
    qint64 size() const;
    // Deletes the file: its records are in Data.json now.
    void Remove();

    const QString& fileName() const { return m_fileName; }

private:
    void Open();

    QString m_fileName;
    QFile m_file;
};

} // namespace dw
