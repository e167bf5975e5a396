#include "sync/SyncPending.h"

#include "common/DwError.h"
#include "common/JsonText.h"

#include <QDateTime>
#include <QFile>
#include <QSaveFile>
#include <algorithm>

namespace dw {
namespace {

// The entries member of the file; anything else in it is left unread.
std::optional<SyncPending::Entry> ReadEntry(const Json& item)
{
    if (!item.is_object())
        return std::nullopt;
    const auto member = item.find("member");
    const auto html = item.find("html");
    const auto editedAt = item.find("editedAt");
    if (member == item.end() || !member->is_string() || html == item.end() || !html->is_string() ||
        editedAt == item.end() || !editedAt->is_number_integer())
        return std::nullopt;
    return SyncPending::Entry{fromStd(member->get<std::string>()),
                              fromStd(html->get<std::string>()), editedAt->get<qint64>()};
}

} // namespace

SyncPending::SyncPending(QString fileName) : m_fileName(std::move(fileName)) {}

QString SyncPending::load()
{
    m_entries.clear();
    QFile file(m_fileName);
    if (!file.exists())
        return {};
    QString problem;
    if (!file.open(QIODevice::ReadOnly)) {
        problem = file.errorString();
    } else {
        try {
            const Json document = ParseJson(file.readAll());
            const auto entries = document.is_object() ? document.find("entries") : document.end();
            if (entries == document.end() || !entries->is_array())
                throw DwError(QStringLiteral("it holds no list of entries"));
            for (const Json& item : *entries) {
                const auto entry = ReadEntry(item);
                if (!entry)
                    throw DwError(QStringLiteral("an entry lacks its member, text or time"));
                put(entry->member, entry->html, entry->editedAt);
            }
            return {};
        } catch (const DwError& e) {
            problem = e.message();
        }
    }
    m_entries.clear();
    file.close();
    // The unsent edits are still in Data.json; the file is kept for whoever
    // wants to look at it, under a name that is never read again.
    const QString aside = m_fileName + QStringLiteral(".unreadable-") +
                          QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const bool moved = QFile::rename(m_fileName, aside);
    return QStringLiteral("%1 cannot be read (%2); %3")
        .arg(m_fileName, problem,
             moved ? QStringLiteral("moved to ") + aside
                   : QStringLiteral("it could not be moved aside and is ignored"));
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
                               {"editedAt", entry.editedAt}});
    Json document = Json::object();
    document["entries"] = std::move(entries);

    QSaveFile file(m_fileName);
    if (!file.open(QIODevice::WriteOnly))
        throw DwError(QStringLiteral("Cannot write %1: %2").arg(m_fileName, file.errorString()));
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner); // edits stay private
    file.write(CompactAsciiJson(document) + "\r\n");
    if (!file.commit())
        throw DwError(QStringLiteral("Cannot write %1: %2").arg(m_fileName, file.errorString()));
}

qint64 SyncPending::put(const QString& member, const QString& html, qint64 editedAt)
{
    const qsizetype i = indexOf(member);
    if (i < 0) {
        m_entries.append({member, html, editedAt});
        return editedAt;
    }
    Entry& entry = m_entries[i];
    if (entry.html != html)
        entry = {member, html, editedAt};
    return entry.editedAt;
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
