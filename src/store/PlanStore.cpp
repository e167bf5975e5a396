/*
 * Holds the plan as one JSON object in memory, loaded from Data.json. Edits are saved either by
 * rewriting the file whole or by appending them to Data.journal beside it. Construction loads the
 * file, moves an unreadable one aside and starts from the default document, then replays and folds
 * any journal an earlier run left. setText queues members in m_unsaved and SaveJSON appends them
 * to the journal. A single-shot timer, a journal past kFoldJournalBytes, or the destructor later
 * folds it: Data.json is written whole and the journal deleted.
 */
#include "store/PlanStore.h"

#include "common/AtomicFile.h"
#include "common/Clock.h"
#include "common/DwError.h"
#include "logging/ErrLog.h"
#include "platform/DataFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace dw {
namespace {

// Stripped on reading and written back by wholeFileBytes when the loaded file began with it.
const QByteArray kBom("\xEF\xBB\xBF");

// "Data.journal" beside "Data.json".
QString JournalFileOf(const QString& dataFile)
{
    // completeBaseName drops only the last suffix, so "a.b.json" gives "a.b.journal" in the same
    // folder.
    const QFileInfo info(dataFile);
    return info.dir().filePath(info.completeBaseName() + QStringLiteral(".journal"));
}

} // namespace

namespace {

// Data.json holds every text the user wrote: its folder is the user's alone.
QString PrivateDataFile()
{
    // Each problem in making the folder private is logged, and the store goes on with the file
    // anyway.
    for (const QString& problem : platform::MakeDataFolderPrivate())
        WriteErrLog(QStringLiteral("TDeskWeek.Create: ") + problem);
    return platform::DataFile(QStringLiteral("Data.json"));
}

} // namespace

PlanStore::PlanStore() : PlanStore(PrivateDataFile()) {}

PlanStore::PlanStore(const QString& fileName)
    : m_fileName(fileName), m_journal(JournalFileOf(fileName))
{
    // Each append restarts this single-shot timer, so the fold runs kFoldDelayMs after the latest
    // journal append.
    m_foldTimer.setSingleShot(true);
    m_foldTimer.setInterval(kFoldDelayMs);
    m_foldTimer.callOnTimeout([this] { FoldWhenIdle(); });
    // load runs first so the replay applies journal edits over the file's contents. load throws
    // when Data.json does not exist.
    load();
    replayJournal();
}

PlanStore::~PlanStore()
{
    // No journal, or an empty one, leaves nothing to fold. A failed fold is caught and logged here
    // rather than let out of the destructor, and the journal is replayed at the next start.
    if (m_journal.size() <= 0)
        return;
    try {
        FoldJournal();
    } catch (const std::exception& e) {
        WriteErrLog(QStringLiteral("TDeskWeek.Destroy: %1; the journal %2 is kept for the next "
                                   "start")
                        .arg(errorText(e), m_journal.fileName()));
    }
}

// Builds a separate object from a file and its journal without touching this store. Unlike load,
// every problem throws instead of moving the file aside. Records apply in order, so a member's
// last edit wins.
Json PlanStore::ReadDocument(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw DwError(QStringLiteral("Cannot read %1: %2").arg(fileName, file.errorString()));
    QByteArray content = file.readAll();
    if (content.startsWith(kBom))
        content.remove(0, kBom.size());
    Json document = content.trimmed().isEmpty() ? Json::object() : ParseJson(content);
    if (!document.is_object())
        throw DwError(QStringLiteral("%1 holds JSON that is not an object").arg(fileName));
    for (const PlanJournal::Record& record : PlanJournal::Read(JournalFileOf(fileName)).records)
        document[toStd(record.member)] = toStd(record.text);
    return document;
}

// Edits saved by a run that did not end (a crash, a kill, a power cut) are in
// the journal: they are applied and folded before anything else happens.
void PlanStore::replayJournal()
{
    const PlanJournal::Contents contents = PlanJournal::Read(m_journal.fileName());
    // An absent journal, or an empty one read cleanly, needs no replay.
    if (contents.records.isEmpty() && contents.problem.isEmpty())
        return;
    for (const PlanJournal::Record& record : contents.records)
        m_document[toStd(record.member)] = toStd(record.text);
    // A torn or damaged tail is logged, but the whole records before it are still applied.
    if (!contents.problem.isEmpty())
        WriteErrLog(
            QStringLiteral("TDeskWeek.Create: %1: %2").arg(m_journal.fileName(), contents.problem));
    try {
        FoldJournal();
    } catch (const std::exception& e) {
        WriteErrLog(QStringLiteral("TDeskWeek.Create: the journal could not be folded into %1: "
                                   "%2")
                        .arg(m_fileName, errorText(e)));
        // Later appends must follow the whole records directly.
        if (!contents.problem.isEmpty())
            m_journal.Truncate(contents.wholeBytes);
    }
}

QString PlanStore::DefaultTemplate()
{
    return QStringList({QStringLiteral("НА РАБОТЕ:"), QStringLiteral("-"), QString(),
                        QStringLiteral("В ГОРОДЕ:"), QStringLiteral("- "), QString(),
                        QStringLiteral("ДОМА:"), QStringLiteral("- "), QString(),
                        QStringLiteral("ЗАМЕТКИ:"), QStringLiteral("-")})
        .join(QStringLiteral("\r\n"));
}

QByteArray PlanStore::DefaultDocumentBytes()
{
    // The first file keeps a space after the "ver" member; the first save
    // writes the compact form.
    return "{\"ver\":\"HTML\", \"note\":\"\",\"template\":" +
           CompactAsciiJson(Json(toStd(DefaultTemplate()))) + "}\r\n";
}

void PlanStore::WriteDefaultDocument(const QString& fileName)
{
    WritePrivateFile(fileName, DefaultDocumentBytes());
}

void PlanStore::load()
{
    QFile file(m_fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        if (!file.exists())
            throw DwError(QStringLiteral("%1 does not exist").arg(m_fileName));
        recoverFromUnreadable(file.errorString());
        return;
    }
    QByteArray content = file.readAll();
    file.close();
    // The size as read, prefix included; SaveJSON compares it with m_journalFrom to keep small
    // files on whole writes.
    m_wholeBytes = content.size();
    m_hasBom = content.startsWith(kBom);
    if (m_hasBom)
        content.remove(0, kBom.size());
    // A blank file reads as an empty object, not as unreadable.
    if (content.trimmed().isEmpty()) {
        m_document = Json::object();
        return;
    }
    try {
        JsonReadNotes notes;
        Json parsed = ParseJson(content, &notes);
        if (!parsed.is_object()) {
            recoverFromUnreadable(QStringLiteral("the file holds JSON that is not an object"));
            return;
        }
        m_document = std::move(parsed);
        // The logged offset adds the stripped prefix back, so it counts bytes in the file as
        // stored: offset 10 in the content is byte 13 of a file with the prefix.
        if (notes.loneSurrogates > 0)
            WriteErrLog(QStringLiteral("TDeskWeek.Create: %1 holds %2 escape(s) of a lone UTF-16 "
                                       "surrogate, the first at byte %3; read as U+FFFD")
                            .arg(m_fileName)
                            .arg(notes.loneSurrogates)
                            .arg(notes.firstLoneSurrogateAt + (m_hasBom ? kBom.size() : 0)));
    } catch (const DwError& e) {
        recoverFromUnreadable(e.message());
    }
}

void PlanStore::recoverFromUnreadable(const QString& reason)
{
    const QString stamp = Clock::now().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = m_fileName + QStringLiteral(".unreadable-") + stamp;
    // A second unreadable file within the same second gets "-2", then "-3", so no earlier copy is
    // overwritten.
    for (int n = 2; QFile::exists(aside); ++n)
        aside = m_fileName + QStringLiteral(".unreadable-%1-%2").arg(stamp).arg(n);
    // When the rename fails, the constructor throws and the file stays as it is.
    if (!QFile::rename(m_fileName, aside))
        throw DwError(QStringLiteral("%1 cannot be read (%2) and could not be moved aside to %3; "
                                     "the planner leaves it untouched")
                          .arg(m_fileName, reason, aside));
    m_recoveryNotice = QStringLiteral("Файл данных %1 не удалось прочитать (%2). Он сохранён как "
                                      "%3, планировщик начат с пустыми данными.")
                           .arg(m_fileName, reason, aside);
    WriteErrLog(QStringLiteral("TDeskWeek.Create: %1 could not be read (%2); moved to %3, "
                               "starting with the default document")
                    .arg(m_fileName, reason, aside));
    m_hasBom = false;
    // The default is written to disk, then parsed from the same bytes, so memory and file agree.
    WriteDefaultDocument(m_fileName);
    m_document = ParseJson(DefaultDocumentBytes());
}

QString PlanStore::text(const QString& member) const
{
    const auto it = m_document.find(toStd(member));
    if (it == m_document.end())
        return {};
    // A missing member reads as an empty text; contains tells the two apart.
    return JsonValueText(*it);
}

void PlanStore::setText(const QString& member, const QString& value, ChangeOrigin origin)
{
    const std::string key = toStd(member);
    const std::string newText = toStd(value);
    const auto held = m_document.find(key);
    // A held value that is not a string counts as changed even when a string would match.
    const bool changed = held == m_document.end() || !held->is_string() ||
                         held->get_ref<const std::string&>() != newText;
    m_document[key] = newText;
    // Queued once per member however often it is set, even when unchanged; only a real change
    // emits the signal.
    if (!m_unsaved.contains(member))
        m_unsaved.append(member);
    if (changed)
        emit memberChanged(member, origin);
}

bool PlanStore::contains(const QString& member) const
{
    return m_document.contains(toStd(member));
}

bool PlanStore::IsDayMember(const QString& member)
{
    return member != u"ver" && member != u"note" && member != u"template";
}

void PlanStore::forEachMember(
    const std::function<void(const QString&, const QString&)>& visit) const
{
    for (const auto& [key, value] : m_document.items())
        visit(fromStd(key), JsonValueText(value));
}

void PlanStore::SaveJSON()
{
    // A save with no member set writes the file whole, as it always did; so
    // does a save of a store small enough that the whole costs little.
    if (m_wholeChanged || m_unsaved.isEmpty() || m_wholeBytes < m_journalFrom ||
        !QFileInfo::exists(m_fileName)) {
        FoldJournal();
        return;
    }
    QList<PlanJournal::Record> records;
    for (const QString& member : std::as_const(m_unsaved))
        records.append({member, text(member)});
    m_journal.Append(records);
    // Cleared only after Append returned. When it throws, the members stay queued for the next
    // save.
    m_unsaved.clear();
    if (m_journal.size() < kFoldJournalBytes) {
        // The timer needs an application object. Without one, the journal is folded by a later
        // save past the size limit or by the destructor.
        if (QCoreApplication::instance())
            m_foldTimer.start();
        return;
    }
    // The edit is on the disk already: a fold that fails now is tried again.
    FoldWhenIdle();
}

QByteArray PlanStore::wholeFileBytes() const
{
    QByteArray bytes = m_hasBom ? kBom : QByteArray();
    // The same bytes go to Data.json on every fold and to the export's JSON file.
    bytes += CompactAsciiJson(m_document);
    bytes += "\r\n";
    return bytes;
}

void PlanStore::FoldJournal()
{
    const QByteArray bytes = wholeFileBytes();
    // Data.json is written before the journal is removed. If Remove throws, replay at the next
    // start sets the same texts again.
    WritePrivateFile(m_fileName, bytes);
    // Sizes the new file for the next SaveJSON choice.
    m_wholeBytes = bytes.size();
    m_wholeChanged = false;
    m_unsaved.clear();
    m_foldTimer.stop();
    m_journal.Remove();
}

void PlanStore::FoldWhenIdle()
{
    try {
        FoldJournal();
    } catch (const std::exception& e) {
        WriteErrLog(QStringLiteral("TDeskWeek.FoldJournal: %1; the edits stay in %2")
                        .arg(errorText(e), m_journal.fileName()));
        // Tried again after kFoldDelayMs; the edits remain in the journal meanwhile.
        if (QCoreApplication::instance())
            m_foldTimer.start();
    }
}

void PlanStore::storeText(const QString& member, const QString& value, ChangeOrigin origin)
{
    setText(member, value, origin);
    // A throw here comes after the in-memory change and the signal.
    SaveJSON();
}

PlanSnapshot PlanStore::Snapshot(const QStringList& members) const
{
    QHash<QString, QString> texts;
    // Every requested member gets an entry, empty when the store lacks it.
    for (const QString& m : members)
        texts.insert(m, text(m));
    return PlanSnapshot(std::move(texts));
}

} // namespace dw
