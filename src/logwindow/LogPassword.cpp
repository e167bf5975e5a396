/*
 * Checks the sync log password against a salted PBKDF2-SHA256 hash in the settings, or against the
 * hash compiled in from the DESKWEEK_LOG_PASSWORD_* values when none is stored. Parse reads the
 * '$'-separated form that MakeHash writes and BuiltInHash rebuilds; Verify derives a key with
 * OpenSSL and compares it in constant time. Matches is the entry point: after a correct password
 * it calls Set to store a fresh hash whenever none was stored or the stored one has fewer
 * iterations than this object's count.
 */
#include "logwindow/LogPassword.h"

#include "common/DwError.h"
#include "logging/ErrLog.h"
#include "settings/PlannerSettings.h"

#include <QRandomGenerator>
#include <QStringList>
#include <array>
#include <openssl/evp.h>

namespace dw {
namespace {

const QString kScheme = QStringLiteral("pbkdf2-sha256");
constexpr int kHashBytes = 32;
// Far above any count this class writes; bounds the work a damaged or
// planted Config.ini line can ask for.
constexpr int kMaxIterations = 10'000'000;
// The build fails when the configured built-in hash has fewer iterations than kIterations.
static_assert(DESKWEEK_LOG_PASSWORD_ITERATIONS >= LogPassword::kIterations,
              "the build's password is hashed as strongly as the stored ones");

// PBKDF2-HMAC-SHA256 through OpenSSL, whose cost per iteration keeps the
// check short at the strong count. Empty when OpenSSL fails.
QByteArray Derive(const QString& password, const QByteArray& salt, int iterations)
{
    const QByteArray bytes = password.toUtf8();
    QByteArray key(kHashBytes, '\0');
    const int ok = PKCS5_PBKDF2_HMAC(bytes.constData(), int(bytes.size()),
                                     reinterpret_cast<const unsigned char*>(salt.constData()),
                                     int(salt.size()), iterations, EVP_sha256(), kHashBytes,
                                     reinterpret_cast<unsigned char*>(key.data()));
    // PKCS5_PBKDF2_HMAC returns 1 on success; any other result gives the empty array that callers
    // treat as failure.
    return ok == 1 ? key : QByteArray();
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

// The parts of a readable hash.
struct ParsedHash
{
    int iterations = 0;
    QByteArray salt;
    QByteArray hash;
};

// Example: "pbkdf2-sha256$600000$<salt>$<key>" splits into four parts, while a fifth '$' or
// another scheme name fails. On false, parsed may hold partly filled values and must not be used.
bool Parse(const QString& text, ParsedHash* parsed)
{
    const QStringList parts = text.split(QLatin1Char('$'));
    if (parts.size() != 4 || parts[0] != kScheme)
        return false;
    bool ok = false;
    parsed->iterations = parts[1].toInt(&ok);
    if (!ok || parsed->iterations < 1 || parsed->iterations > kMaxIterations)
        return false;
    parsed->salt = QByteArray::fromBase64(parts[2].toLatin1());
    parsed->hash = QByteArray::fromBase64(parts[3].toLatin1());
    return !parsed->salt.isEmpty() && parsed->hash.size() == kHashBytes;
}

} // namespace

QString LogPassword::BuiltInHash()
{
    // The salt and hash macros are hex text; they are re-encoded as base64 so that Parse reads the
    // built-in hash like a stored one.
    return QStringList{
        kScheme, QString::number(DESKWEEK_LOG_PASSWORD_ITERATIONS),
        QString::fromLatin1(QByteArray::fromHex(DESKWEEK_LOG_PASSWORD_SALT).toBase64()),
        QString::fromLatin1(QByteArray::fromHex(DESKWEEK_LOG_PASSWORD_HASH).toBase64())}
        .join(QLatin1Char('$'));
}

QString LogPassword::MakeHash(const QString& password, const QByteArray& salt, int iterations)
{
    const QByteArray key = Derive(password, salt, iterations);
    if (key.isEmpty())
        throw DwError(QStringLiteral("PBKDF2 failed in OpenSSL"));
    return QStringList{kScheme, QString::number(iterations), QString::fromLatin1(salt.toBase64()),
                       QString::fromLatin1(key.toBase64())}
        .join(QLatin1Char('$'));
}

bool LogPassword::Verify(const QString& password, const QString& hash)
{
    ParsedHash parsed;
    if (!Parse(hash, &parsed))
        return false;
    const QByteArray key = Derive(password, parsed.salt, parsed.iterations);
    // An OpenSSL failure is a refusal, never a match.
    return !key.isEmpty() && SameBytes(key, parsed.hash);
}

bool LogPassword::IsCurrent(const QString& hash, int iterations)
{
    ParsedHash parsed;
    return Parse(hash, &parsed) && parsed.iterations >= iterations;
}

bool LogPassword::Matches(const QString& password) const
{
    const QString stored = m_settings.LogPasswordHash();
    ParsedHash parsed;
    // An unreadable stored line does not fall back to the built-in password; it is reported and
    // refuses every password.
    if (!stored.isEmpty() && !Parse(stored, &parsed)) {
        WriteErrLog(QStringLiteral("TfmGoLog: LogPasswordHash in Config.ini cannot be read; "
                                   "no password opens the sync log until the line is removed"));
        return false;
    }
    if (!Verify(password, stored.isEmpty() ? BuiltInHash() : stored))
        return false;
    // Example: a stored hash of 20000 iterations, checked by an object of 600000, is not current
    // and is rewritten below; so is every match of the built-in hash.
    if (!stored.isEmpty() && IsCurrent(stored, m_iterations))
        return true;
    // From now on Config.ini holds the password's own salted hash of the
    // current strength.
    try {
        // A failed write is only logged: the password was right, so the log still opens.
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
    m_settings.SetLogPasswordHash(MakeHash(password, salt, m_iterations));
}

} // namespace dw
