#pragma once

#include "common/JsonText.h"
#include "store/PlanJournal.h"
#include "store/PlanTexts.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>

namespace dw {

// Who set a member: an editing surface (the user typing, a command, the
// template inserted), the sync server, or the conversion of an older store.
enum class ChangeOrigin
{
    Surface,
    Server,
    Migration,
};

// The plan document: every day ever written, the note and the template, held
// in memory and mirrored to Data.json. A small store is written whole at each
// save; once Data.json holds 64 KiB, a save appends the changed members to
// the journal beside the file (Data.journal), so it costs what the edit
// costs; the journal is folded into Data.json (rewritten whole, atomically)
// 10 s after the last save, when it grows large, when the store ends, and
// when a start finds one left by a run that did not end. Data.json at rest
// is always the whole document. Lives on the GUI thread; other threads get a
// PlanSnapshot. Every member that takes a new text is announced through
// memberChanged, so views follow the store instead of asking it.
class PlanStore : public QObject, public PlanTexts
{
    Q_OBJECT

public:
    // Loads Data.json of the data folder. A file that cannot be read or is not
    // a JSON object is moved aside (never overwritten), the fact is logged, and
    // the store starts from the default document; recoveryNotice() then tells
    // the user where the old file went. Throws DwError only when the unreadable
    // file could not be kept. The data folder and its data files are first
    // made private to the user; Data.json is always written 0600.
    PlanStore();
    explicit PlanStore(const QString& fileName);
    // Folds what the journal holds; a failure goes to the error log (the
    // journal then stays for the next start).
    ~PlanStore();
    PlanStore(const PlanStore&) = delete;
    PlanStore& operator=(const PlanStore&) = delete;

    // The delay after the last save before the journal is folded, and the
    // journal size at which it is folded at once.
    static constexpr int kFoldDelayMs = 10000;
    static constexpr qint64 kFoldJournalBytes = 4 * 1024 * 1024;
    // From this size of Data.json on, saves go to the journal.
    static constexpr qint64 kJournalFromBytes = 64 * 1024;

    // A shorter delay and a smaller store that journals, for tests.
    void setFoldDelay(int milliseconds) { m_foldTimer.setInterval(milliseconds); }
    void setJournalFrom(qint64 bytes) { m_journalFrom = bytes; }

    // The document a store of `fileName` would hold (Data.json with its
    // journal applied), read without writing anything: for a reader beside
    // a running planner. Throws DwError when Data.json cannot be read.
    static Json ReadDocument(const QString& fileName);

    // Bytes of the default document, as written on a first start.
    static QByteArray DefaultDocumentBytes();
    static QString DefaultTemplate();
    // Writes the default document to `fileName` atomically; throws DwError.
    static void WriteDefaultDocument(const QString& fileName);

    // Member access. A missing member reads as the empty string and is not added.
    QString text(const QString& member) const override;
    // Sets a member; a text that differs from the one held is announced
    // through memberChanged (after the document holds it) and saved at the
    // next SaveJSON.
    void setText(const QString& member, const QString& value,
                 ChangeOrigin origin = ChangeOrigin::Surface);
    bool contains(const QString& member) const;
    // True for members that hold a day rather than "ver", "note" or "template".
    static bool IsDayMember(const QString& member);
    // Every member in document order.
    void forEachMember(const std::function<void(const QString&, const QString&)>& visit) const;

    // Makes the members set since the last save durable: appends them to the
    // journal (flushed to the disk), or writes Data.json whole when the
    // document was changed through document() or the file is missing. Throws
    // DwError on failure; the document keeps its new values and the next
    // save tries again.
    void SaveJSON();
    // Writes Data.json whole from the document and removes the journal;
    // throws DwError on failure (the journal then stays).
    void FoldJournal();
    // setText, then SaveJSON: the one path of an edited text to the disk.
    // Throws DwError when it could not be saved (the document keeps it).
    void storeText(const QString& member, const QString& value,
                   ChangeOrigin origin = ChangeOrigin::Surface);

    // What Data.json holds once the journal is folded: the whole document in
    // its one format, as FoldJournal writes it.
    QByteArray wholeFileBytes() const;

    // A copy of the named members for a reader on another thread.
    PlanSnapshot Snapshot(const QStringList& members) const;

    const QString& fileName() const { return m_fileName; }
    // Non-empty when the previous Data.json was unreadable and moved aside.
    const QString& recoveryNotice() const { return m_recoveryNotice; }
    // The document itself, for readers that walk it (migration, search).
    // A change made through the writable form is saved by writing Data.json
    // whole at the next save.
    const Json& document() const { return m_document; }
    Json& document()
    {
        m_wholeChanged = true;
        return m_document;
    }

signals:
    // `member` ("note", "template", "ver" or a day key) holds a new text.
    void memberChanged(const QString& member, dw::ChangeOrigin origin);

private:
    void load();
    void replayJournal();
    void recoverFromUnreadable(const QString& reason);
    void FoldWhenIdle();

    QString m_fileName;
    Json m_document = Json::object();
    bool m_hasBom = false;
    QString m_recoveryNotice;
    PlanJournal m_journal;
    // Members set since the last save, in the order they were first set.
    QStringList m_unsaved;
    bool m_wholeChanged = false;
    // The size of Data.json as last read or written whole.
    qint64 m_wholeBytes = 0;
    qint64 m_journalFrom = kJournalFromBytes;
    QTimer m_foldTimer;
};

} // namespace dw

Q_DECLARE_METATYPE(dw::ChangeOrigin)
