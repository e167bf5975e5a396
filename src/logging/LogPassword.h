#pragma once

#include <QByteArray>
#include <QString>

namespace dw {

class TSettings;

// The password that opens the sync log window. It is a setting: Config.ini
// keeps it only as a salted PBKDF2-SHA256 hash ("LogPasswordHash"), never in
// the clear; while none is stored, the build's password (DESKWEEK_LOG_PASSWORD)
// applies. Compared exactly, letter case included.
class LogPassword
{
public:
    explicit LogPassword(TSettings& settings) : m_settings(settings) {}

    bool Matches(const QString& password) const;
    // Stores a new password as a fresh salted hash; throws DwError when
    // Config.ini cannot be written.
    void Set(const QString& password);

    // "pbkdf2-sha256$<iterations>$<salt, base64>$<hash, base64>"
    static QString MakeHash(const QString& password, const QByteArray& salt,
                            int iterations = kIterations);
    // Whether `password` gives `hash`; false for a hash this class cannot read.
    static bool Verify(const QString& password, const QString& hash);
    static QString BuildPassword();

private:
    static constexpr int kIterations = 20000;
    TSettings& m_settings;
};

} // namespace dw
