#include "sync/SyncPending.h"

#include "common/AtomicFile.h"
#include "common/DayKey.h"
#include "common/DwError.h"
#include "common/JsonFile.h"
#include "common/JsonText.h"

#include <QFile>
#include <QStringList>
#include <algorithm>

namespace dw {
namespace {

// The file holds a few texts waiting for the server; anything near this size
// is not a file this client wrote.
constexpr qint64 kMaxFileBytes = 64 * 1024 * 1024;
// How much of a file with bad entries is copied into the error log.
constexpr qsizetype kMaxLoggedBytes = 1024 * 1024;

// The member of an entry as the client names it ("note", "template" or a day
// key dd.MM.yyyy); empty when it is none of these.
QString EntryMember(const QString& member)
{
    if (member == QLatin1String("note") || member == QLatin1String("template"))
        return member;
    const QDate date = ParseDayKey(member);
    return date.isValid() ? DateText(date) : QString();
}

// One entry of the list; nullopt with `why` set when it cannot be sent.
std::optional<SyncPending::Entry> ReadEntry(const Json& item, QString& why)
{
    if (!item.is_object()) {
        why = QStringLiteral("not an object");
        return std::nullopt;
    }
    const auto member = item.find("member");
    const auto html = item.find("html");
    const auto editedAt = item.find("editedAt");
    if (member == item.end() || !member->is_string() || html == item.end() || !html->is_string() ||
        editedAt == item.end() || !editedAt->is_number_integer()) {
        why = QStringLiteral("it lacks its member, text or time");
        return std::nullopt;
    }
    // Written since edits carry their base; older files have none.
    qint64 base = 0;
    const auto baseValue = item.find("base");
    if (baseValue != item.end() && baseValue->is_number_integer() && baseValue->get<qint64>() > 0)
        base = baseValue->get<qint64>();
    const QString name = fromStd(member->get<std::string>());
    const QString known = EntryMember(name);
    if (known.isEmpty()) {
        why = QStringLiteral("'%1' is neither the note, the template nor a date").arg(name);
        return std::nullopt;
    }
    return SyncPending::Entry{known, fromStd(html->get<std::string>()), editedAt->get<qint64>(),
                              base};
}

// Puts every entry that can be sent into the list; see SyncPending::load.
QString ReadEntries(SyncPending& list, const Json& entries, const QByteArray& text)
{
    QStringList dropped;
    int position = 0;
    for (const Json& item : entries) {
        ++position;
        QString why;
        if (const auto entry = ReadEntry(item, why))
            list.put(entry->member, entry->html, entry->editedAt, entry->base);
        else
            dropped.append(QStringLiteral("entry %1: %2").arg(position).arg(why));
    }
    if (dropped.isEmpty())
        return {};
    // One bad entry must not stop the others; it is dropped, and the file as
    // it was goes to the caller's log so that nothing is lost unseen.
    QString rewritten;
    try {
        list.save();
        rewritten = QStringLiteral("the file now holds the other %1").arg(list.entries().size());
    } catch (const DwError& e) {
        rewritten = QStringLiteral("the file could not be rewritten (%1)").arg(e.message());
    }
    const QString held =
        text.size() > kMaxLoggedBytes
            ? QString::fromUtf8(text.left(kMaxLoggedBytes)) +
                  QStringLiteral("... (%1 bytes more)").arg(text.size() - kMaxLoggedBytes)
            : QString::fromUtf8(text);
    const QString count = dropped.size() == 1 ? QStringLiteral("an entry")
                                              : QStringLiteral("%1 entries").arg(dropped.size());
    // One arg() call: texts from the file may hold "%1" themselves.
    return QStringLiteral("%1: dropped %2 that cannot be sent (%3); %4. The file held: %5")
        .arg(list.fileName(), count, dropped.join(QStringLiteral("; ")), rewritten, held);
}

} // namespace

SyncPending::SyncPending(QString fileName) : m_fileName(std::move(fileName)) {}

QString SyncPending::load()
{
    m_entries.clear();
    // A file set aside loses no edit: the unsent edits are still in Data.json.
    return LoadJsonFile(
        m_fileName, kMaxFileBytes, QStringLiteral("it holds no list of entries"),
        [this](const Json& document, const QByteArray& text) -> std::optional<QString> {
            const Json* entries = MemberOf(document, "entries");
            if (!entries || !entries->is_array())
                return std::nullopt;
            return ReadEntries(*this, *entries, text);
        });
}

void SyncPending::save()
{
    if (m_entries.isEmpty()) {
        if (QFile::exists(m_fileName) && !QFile::remove(m_fileName))
            throw DwError(QStringLiteral("Cannot remove %1").arg(m_fileName));
        return;
    }
    Json entries = Json::array();
    for (const Entry& entry : m_entries)
        entries.push_back(Json{{"member", toStd(entry.member)},
                               {"html", toStd(entry.html)},
                               {"editedAt", entry.editedAt},
                               {"base", entry.base}});
    Json document = Json::object();
    document["entries"] = std::move(entries);

    WritePrivateFile(m_fileName, QByteArray(CompactAsciiJson(document) + "\r\n"));
}

qint64 SyncPending::put(const QString& member, const QString& html, qint64 editedAt, qint64 base)
{
    const qsizetype i = indexOf(member);
    if (i < 0) {
        m_entries.append({member, html, editedAt, base});
        return editedAt;
    }
    Entry& entry = m_entries[i];
    if (entry.html != html) {
        entry.html = html;
        entry.editedAt = editedAt;
    }
    return entry.editedAt;
}

void SyncPending::setBase(const QString& member, qint64 base)
{
    const qsizetype i = indexOf(member);
    if (i >= 0)
        m_entries[i].base = base;
}

void SyncPending::forgetBases()
{
    for (Entry& entry : m_entries)
        entry.base = 0;
}

bool SyncPending::remove(const QString& member)
{
    const qsizetype i = indexOf(member);
    if (i < 0)
        return false;
    m_entries.removeAt(i);
    return true;
}

bool SyncPending::clearIf(const QString& member, const QString& html)
{
    const qsizetype i = indexOf(member);
    if (i < 0 || m_entries[i].html != html)
        return false;
    m_entries.removeAt(i);
    return true;
}

std::optional<SyncPending::Entry> SyncPending::find(const QString& member) const
{
    const qsizetype i = indexOf(member);
    return i < 0 ? std::nullopt : std::optional(m_entries[i]);
}

QList<SyncPending::Entry> SyncPending::entries() const
{
    QList<Entry> ordered = m_entries;
    const auto rank = [](const Entry& e) {
        return e.member == QLatin1String("note")       ? 0
               : e.member == QLatin1String("template") ? 1
                                                       : 2;
    };
    std::stable_sort(ordered.begin(), ordered.end(),
                     [&](const Entry& a, const Entry& b) { return rank(a) < rank(b); });
    return ordered;
}

qsizetype SyncPending::indexOf(const QString& member) const
{
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].member == member)
            return i;
    }
    return -1;
}

} // namespace dw
