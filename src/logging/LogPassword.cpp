/*
 * Checks the sync log password against a PBKDF2-SHA256 hash kept in the settings, and falls back
 * to the password compiled into the build while none is stored. MakeHash and Verify write and read
 * the '$'-separated form, with Qt's QPasswordDigestor doing the derivation; Set stores a new hash
 * with a fresh random salt.
 */
#include "logging/LogPassword.h"

#include "logging/ErrLog.h"
#include "settings/TSettings.h"

#include <QCryptographicHash>
#include <QPasswordDigestor>
#include <QRandomGenerator>
#include <QStringList>
#include <array>

namespace dw {
namespace {

const QString kScheme = QStringLiteral("pbkdf2-sha256");
constexpr int kHashBytes = 32;

QByteArray Derive(const QString& password, const QByteArray& salt, int iterations)
{
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password.toUtf8(), salt,
                                              iterations, kHashBytes);
}

// Compares in time that does not depend on where the first difference is.
bool SameBytes(const QByteArray& a, const QByteArray& b)
{
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

} // namespace

QString LogPassword::BuildPassword()
{
    return QStringLiteral(DESKWEEK_LOG_PASSWORD);
}

QString LogPassword::MakeHash(const QString& password, const QByteArray& salt, int iterations)
{
    // Example: 20000 iterations give "pbkdf2-sha256$20000$" followed by the base64 salt, a '$' and
    // the base64 32-byte key.
    return QStringList{kScheme, QString::number(iterations), QString::fromLatin1(salt.toBase64()),
                       QString::fromLatin1(Derive(password, salt, iterations).toBase64())}
        .join(QLatin1Char('$'));
}

bool LogPassword::Verify(const QString& password, const QString& hash)
{
    const QStringList parts = hash.split(QLatin1Char('$'));
    if (parts.size() != 4 || parts[0] != kScheme)
        return false;
    bool ok = false;
    const int iterations = parts[1].toInt(&ok);
    // The bounds keep a damaged line from asking for zero iterations or an unbounded count of
    // them.
    if (!ok || iterations < 1 || iterations > 10'000'000)
        return false;
    const QByteArray salt = QByteArray::fromBase64(parts[2].toLatin1());
    const QByteArray expected = QByteArray::fromBase64(parts[3].toLatin1());
    // A hash that does not decode to exactly 32 bytes can never match, so it is refused before any
    // derivation work.
    if (salt.isEmpty() || expected.size() != kHashBytes)
        return false;
    return SameBytes(Derive(password, salt, iterations), expected);
}

bool LogPassword::Matches(const QString& password) const
{
    const QString stored = m_settings.LogPasswordHash();
    // With nothing stored, the typed password is compared with the build's password byte for byte,
    // without hashing.
    if (stored.isEmpty())
        return SameBytes(password.toUtf8(), BuildPassword().toUtf8());
    // The log line is only a report: Verify below still runs and refuses such a line.
    if (!stored.startsWith(kScheme + QLatin1Char('$')) || stored.count(QLatin1Char('$')) != 3)
        WriteErrLog(QStringLiteral("TfmGoLog: LogPasswordHash in Config.ini cannot be read; no "
                                   "password opens the sync log until the line is removed"));
    return Verify(password, stored);
}

void LogPassword::Set(const QString& password)
{
    // Four random 32-bit words from the system generator make a 16-byte salt.
    std::array<quint32, 4> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    const QByteArray salt(reinterpret_cast<const char*>(words.data()), sizeof(words));
    m_settings.SetLogPasswordHash(MakeHash(password, salt));
}

} // namespace dw
