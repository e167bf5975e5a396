#pragma once

#include "common/JsonText.h"
#include "store/PlanTexts.h"

#include <QString>
#include <QStringList>
#include <functional>

namespace dw {

// The plan document: every day ever written, the note and the template, held
// in memory and mirrored to Data.json. Every write operation rewrites the
// whole file at once (atomically). Lives on the GUI thread; other threads get
// a PlanSnapshot.
class TDeskWeek : public PlanTexts
{
public:
    // Loads Data.json of the data folder. A file that cannot be read or is not
    // a JSON object is moved aside (never overwritten), the fact is logged, and
    // the store starts from the default document; recoveryNotice() then tells
    // the user where the old file went. Throws DwError only when the unreadable
    // file could not be kept. The data folder and its data files are first
    // made private to the user; Data.json is always written 0600.
    TDeskWeek();
    explicit TDeskWeek(const QString& fileName);

    // Bytes of the default document, as written on a first start.
    static QByteArray DefaultDocumentBytes();
    static QString DefaultTemplate();
    // Writes the default document to `fileName` atomically; throws DwError.
    static void WriteDefaultDocument(const QString& fileName);

    // Member access. A missing member reads as the empty string and is not added.
    QString text(const QString& member) const override;
    void setText(const QString& member, const QString& value);
    bool contains(const QString& member) const;
    // True for members that hold a day rather than "ver", "note" or "template".
    static bool IsDayMember(const QString& member);
    // Every member in document order.
    void forEachMember(const std::function<void(const QString&, const QString&)>& visit) const;

    // Serialises the document and replaces the file; throws DwError on failure
    // (the document keeps its new values either way).
    void SaveJSON();
    // Stores the day editor's body HTML under `date` and saves.
    void ToJSON_FromMainEditor(const QString& date);
    // Stores `RTFtext` under `date` (a day key or "note") and saves; a failure
    // is written to the error log instead of reaching the caller.
    void ToJSON_FromBarEditor(const QString& date, const QString& RTFtext) noexcept;
    void NoteToJSON(const QString& note);
    void TemplateToJSON(const QString& tmpl);

    // The day editor that ToJSON_FromMainEditor reads; set by the main window.
    void setMainEditorSource(std::function<QString()> source) { m_mainEditor = std::move(source); }

    // A copy of the named members for a reader on another thread.
    PlanSnapshot Snapshot(const QStringList& members) const;

    const QString& fileName() const { return JSON_file; }
    // Non-empty when the previous Data.json was unreadable and moved aside.
    const QString& recoveryNotice() const { return m_recoveryNotice; }
    // The document itself, for readers that walk it (migration, search).
    const Json& document() const { return JO; }
    Json& document() { return JO; }

private:
    void load();
    void recoverFromUnreadable(const QString& reason);

    QString JSON_file;
    Json JO = Json::object();
    bool m_hasBom = false;
    QString m_recoveryNotice;
    std::function<QString()> m_mainEditor;
};

} // namespace dw
