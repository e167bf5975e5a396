#include "logwindow/LogPassword.h"

#include "common/DwError.h"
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
const QString kBuiltInScheme = QStringLiteral("sha256-rounds");
constexpr int kHashBytes = 32;

QByteArray Derive(const QString& password, const QByteArray& salt, int iterations)
{
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password.toUtf8(), salt,
                                              iterations, kHashBytes);
}

// The build's digest of a password: d(0) is the salt, d(n) the hexadecimal
// SHA-256 of d(n-1) followed by the password (as the build computes it).
QByteArray RoundsDigest(const QString& password, const QByteArray& salt, int rounds)
{
    const QByteArray bytes = password.toUtf8();
    QByteArray digest = salt;
    for (int i = 0; i < rounds; ++i)
        digest = QCryptographicHash::hash(QByteArray(digest + bytes), QCryptographicHash::Sha256)
                     .toHex();
    return digest;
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

bool IsReadableHash(const QString& hash)
{
    return (hash.startsWith(kScheme + QLatin1Char('$')) ||
            hash.startsWith(kBuiltInScheme + QLatin1Char('$'))) &&
           hash.count(QLatin1Char('$')) == 3;
}

} // namespace

QString LogPassword::BuiltInHash()
{
    return QStringList{kBuiltInScheme, QString::number(DESKWEEK_LOG_PASSWORD_ROUNDS),
                       QStringLiteral(DESKWEEK_LOG_PASSWORD_SALT),
                       QStringLiteral(DESKWEEK_LOG_PASSWORD_DIGEST)}
        .join(QLatin1Char('$'));
}

QString LogPassword::MakeHash(const QString& password, const QByteArray& salt, int iterations)
{
    return QStringList{kScheme, QString::number(iterations), QString::fromLatin1(salt.toBase64()),
                       QString::fromLatin1(Derive(password, salt, iterations).toBase64())}
        .join(QLatin1Char('$'));
}

bool LogPassword::Verify(const QString& password, const QString& hash)
{
    const QStringList parts = hash.split(QLatin1Char('$'));
    if (parts.size() != 4 || (parts[0] != kScheme && parts[0] != kBuiltInScheme))
        return false;
    bool ok = false;
    const int iterations = parts[1].toInt(&ok);
    if (!ok || iterations < 1 || iterations > 10'000'000)
        return false;
    if (parts[0] == kBuiltInScheme) {
        const QByteArray salt = parts[2].toLatin1();
        const QByteArray expected = parts[3].toLatin1().toLower();
        if (salt.isEmpty() || expected.size() != 2 * kHashBytes)
            return false;
        return SameBytes(RoundsDigest(password, salt, iterations), expected);
    }
    const QByteArray salt = QByteArray::fromBase64(parts[2].toLatin1());
    const QByteArray expected = QByteArray::fromBase64(parts[3].toLatin1());
    if (salt.isEmpty() || expected.size() != kHashBytes)
        return false;
    return SameBytes(Derive(password, salt, iterations), expected);
}

bool LogPassword::Matches(const QString& password) const
{
    const QString stored = m_settings.LogPasswordHash();
    if (!stored.isEmpty()) {
        if (!IsReadableHash(stored))
            WriteErrLog(QStringLiteral("TfmGoLog: LogPasswordHash in Config.ini cannot be read; "
                                       "no password opens the sync log until the line is "
                                       "removed"));
        return Verify(password, stored);
    }
    if (!Verify(password, BuiltInHash()))
        return false;
    // From now on Config.ini holds the password's own salted hash.
    try {
        Set(password);
    } catch (const std::exception& e) {
        WriteErrLog(QStringLiteral("TfmGoLog: the sync log password's hash was not stored: ") +
                    errorText(e));
    }
    return true;
}

void LogPassword::Set(const QString& password) const
{
    std::array<quint32, 4> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    const QByteArray salt(reinterpret_cast<const char*>(words.data()), sizeof(words));
    m_settings.SetLogPasswordHash(MakeHash(password, salt));
}

} // namespace dw
