/*
 * Keeps the texts that lost a conflict in a JSON file of entries, held in memory as one list,
 * newest first across all members. load fills the list from the file and skips entries that fail
 * validation. keep and markSent change the list and rewrite the whole file through save. of and
 * unsent return filtered copies of the list.
 */
#include "store/KeptVersions.h"

#include "common/AtomicFile.h"
#include "common/DayKey.h"
#include "common/DwError.h"
#include "common/JsonFile.h"
#include "common/JsonText.h"

#include <algorithm>

namespace dw {
namespace {

// At most 50 texts per member, each at most what the server takes in one
// message; a file far beyond what a planner keeps is not read.
constexpr qint64 kMaxFileBytes = 256 * 1024 * 1024;

// "note" and "template" pass through unchanged. A day key is parsed and rewritten through
// DateText. Anything else gives an empty string, which rejects the entry.
QString EntryMember(const QString& member)
{
    if (member == QLatin1String("note") || member == QLatin1String("template"))
        return member;
    const QDate date = ParseDayKey(member);
    return date.isValid() ? DateText(date) : QString();
}

// An entry needs a string member, a string html and an integer keptAt. A missing or non-boolean
// sent reads as false, so that entry counts as unsent again.
std::optional<KeptVersions::Entry> ReadEntry(const Json& item)
{
    if (!item.is_object())
        return std::nullopt;
    const auto member = item.find("member");
    const auto html = item.find("html");
    const auto keptAt = item.find("keptAt");
    const auto sent = item.find("sent");
    if (member == item.end() || !member->is_string() || html == item.end() || !html->is_string() ||
        keptAt == item.end() || !keptAt->is_number_integer())
        return std::nullopt;
    const QString known = EntryMember(fromStd(member->get<std::string>()));
    if (known.isEmpty())
        return std::nullopt;
    return KeptVersions::Entry{known, fromStd(html->get<std::string>()), keptAt->get<qint64>(),
                               sent != item.end() && sent->is_boolean() && sent->get<bool>()};
}

} // namespace

KeptVersions::KeptVersions(QString fileName, QObject* parent)
    : QObject(parent), m_fileName(std::move(fileName))
{
}

QString KeptVersions::load()
{
    // Cleared first, so the list never mixes entries from an earlier load with this one.
    m_entries.clear();
    return LoadJsonFile(m_fileName, kMaxFileBytes, QStringLiteral("it holds no list of entries"),
                        [this](const Json& document, const QByteArray&) -> std::optional<QString> {
                            const Json* entries = MemberOf(document, "entries");
                            if (!entries || !entries->is_array())
                                return std::nullopt;
                            int unreadable = 0;
                            for (const Json& item : *entries) {
                                if (const auto entry = ReadEntry(item))
                                    m_entries.append(*entry);
                                else
                                    ++unreadable;
                            }
                            if (unreadable == 0)
                                return QString();
                            return QStringLiteral(
                                       "%1: %2 entries could not be read and are left out")
                                .arg(m_fileName)
                                .arg(unreadable);
                        });
}

void KeptVersions::keep(const QString& member, const QString& html, qint64 keptAt)
{
    bool sent = false;
    // A text already kept for this member is taken out and put back in front with the new time. It
    // keeps its sent flag, so it is not offered to the server twice.
    const auto same = std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& e) {
        return e.member == member && e.html == html;
    });
    if (same != m_entries.end()) {
        sent = same->sent;
        m_entries.erase(same);
    }
    m_entries.prepend({member, html, keptAt, sent});
    int count = 0;
    // count rises only for this member's entries, walking newest first, so the 51st and later are
    // removed. With 50 kept, one more drops the oldest; other members' entries are untouched.
    m_entries.removeIf([&](const Entry& e) { return e.member == member && ++count > kLimit; });
    // The signal goes out before save, so listeners see the entry even when save throws.
    emit kept(member);
    save();
}

void KeptVersions::markSent(const QString& member, const QString& html)
{
    bool changed = false;
    for (Entry& entry : m_entries) {
        // Already sent entries do not count as a change, so nothing is written when no flag flips.
        if (entry.member == member && entry.html == html && !entry.sent) {
            entry.sent = true;
            changed = true;
        }
    }
    if (changed)
        save();
}

QList<KeptVersions::Entry> KeptVersions::of(const QString& member) const
{
    QList<Entry> found;
    for (const Entry& entry : m_entries) {
        if (entry.member == member)
            found.append(entry);
    }
    return found;
}

QList<KeptVersions::Entry> KeptVersions::unsent() const
{
    QList<Entry> found;
    // Walking the newest-first list backwards gives oldest first across all members.
    for (auto it = m_entries.crbegin(); it != m_entries.crend(); ++it) {
        if (!it->sent)
            found.append(*it);
    }
    return found;
}

void KeptVersions::save()
{
    Json entries = Json::array();
    for (const Entry& entry : m_entries)
        entries.push_back(Json{{"member", toStd(entry.member)},
                               {"html", toStd(entry.html)},
                               {"keptAt", entry.keptAt},
                               {"sent", entry.sent}});
    Json document = Json::object();
    document["entries"] = std::move(entries);
    // The whole list is rewritten on every change, as CompactAsciiJson plus CRLF.
    WritePrivateFile(m_fileName, QByteArray(CompactAsciiJson(document) + "\r\n"));
}

} // namespace dw
