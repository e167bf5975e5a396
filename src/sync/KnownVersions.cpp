/*
 * Keeps, for each text member, the last version the sync server sent, tied to one server and
 * hashed account key, and stores them in a small JSON file. load fills the map with only
 * well-formed entries; set and bindTo mark it unsaved; save writes only then, so callers can batch
 * many changes into one write.
 */
#include "sync/KnownVersions.h"

#include "common/AtomicFile.h"
#include "common/DayKey.h"
#include "common/DwError.h"
#include "common/JsonFile.h"
#include "common/JsonText.h"

#include <QCryptographicHash>

namespace dw {
namespace {

// A version per text of the account: thousands of days at most. A file far
// larger than that is not one this client wrote.
constexpr qint64 kMaxFileBytes = 16 * 1024 * 1024;
// The largest integer a double holds exactly bounds the versions that are accepted.
constexpr qint64 kMaxVersion = (qint64(1) << 53) - 1;

// A day key counts only when it formats back to the same text, so other spellings of a valid date
// are refused.
bool KnownMember(const QString& member)
{
    return member == QLatin1String("note") || member == QLatin1String("template") ||
           (ParseDayKey(member).isValid() && DateText(ParseDayKey(member)) == member);
}

} // namespace

KnownVersions::KnownVersions(QString fileName) : m_fileName(std::move(fileName)) {}

QString KnownVersions::IdentityOf(const QString& server, const QString& key)
{
    const QByteArray hash = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256);
    return server + QLatin1Char(' ') + QString::fromLatin1(hash.toHex());
}

QString KnownVersions::load()
{
    // Clearing first means that a missing or rejected file leaves no identity, so a later bindTo
    // returns false.
    m_versions.clear();
    m_identity.clear();
    m_unsaved = false;
    // Versions only make edits safer; without them the next edits name no
    // base the server could check, and it decides as for an older planner.
    return LoadJsonFile(
        m_fileName, kMaxFileBytes, QStringLiteral("it holds no account and versions"),
        [this](const Json& document, const QByteArray&) -> std::optional<QString> {
            const Json* identity = MemberOf(document, "account");
            const Json* versions = MemberOf(document, "versions");
            if (!identity || !identity->is_string() || !versions || !versions->is_object())
                return std::nullopt;
            m_identity = fromStd(identity->get<std::string>());
            for (auto it = versions->begin(); it != versions->end(); ++it) {
                const QString member = fromStd(it.key());
                // A bad entry (unknown member, not an integer, zero or less, or above kMaxVersion)
                // is dropped alone, without failing the load.
                if (KnownMember(member) && it->is_number_integer() && it->get<qint64>() > 0 &&
                    it->get<qint64>() <= kMaxVersion)
                    m_versions.insert(member, it->get<qint64>());
            }
            return QString();
        });
}

void KnownVersions::save()
{
    if (!m_unsaved)
        return;
    Json versions = Json::object();
    for (auto it = m_versions.cbegin(); it != m_versions.cend(); ++it)
        versions[toStd(it.key())] = it.value();
    Json document = Json::object();
    document["account"] = toStd(m_identity);
    document["versions"] = std::move(versions);
    WritePrivateFile(m_fileName, QByteArray(CompactAsciiJson(document) + "\r\n"));
    // The flag clears only after the write returns, so a write that throws leaves the changes
    // pending for the next save.
    m_unsaved = false;
}

bool KnownVersions::bindTo(const QString& server, const QString& key)
{
    const QString identity = IdentityOf(server, key);
    if (identity == m_identity)
        return false;
    // True only when an identity or versions were held before, so a first bind on an empty list
    // reports no loss.
    const bool hadOther = !m_identity.isEmpty() || !m_versions.isEmpty();
    m_identity = identity;
    m_versions.clear();
    m_unsaved = true;
    return hadOther;
}

void KnownVersions::set(const QString& member, qint64 version)
{
    const auto it = m_versions.constFind(member);
    // Setting the same version again leaves the map marked saved, so repeated messages cause no
    // write.
    if (it != m_versions.cend() && *it == version)
        return;
    m_versions.insert(member, version);
    m_unsaved = true;
}

} // namespace dw
