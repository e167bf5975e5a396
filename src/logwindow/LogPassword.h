#pragma once

#include <QByteArray>
#include <QString>

namespace dw {

class TSettings;

// The password that opens the sync log window. Config.ini keeps it only as a
// salted PBKDF2-SHA256 hash ("LogPasswordHash"), never in the clear. Until
// one is stored, the build's password applies; the program holds that one
// only as a salted, iterated SHA-256 digest (made when the program is built
// from DESKWEEK_LOG_PASSWORD), and the first time it is typed correctly its
// own salted hash is written to Config.ini. Compared exactly, letter case
// included, and in time that does not depend on where a guess goes wrong.
class LogPassword
{
public:
    explicit LogPassword(TSettings& settings) : m_settings(settings) {}

    bool Matches(const QString& password) const;
    // Stores a new password as a fresh salted hash; throws DwError when
    // Config.ini cannot be written.
    void Set(const QString& password) const;

    // "pbkdf2-sha256$<iterations>$<salt, base64>$<hash, base64>"
    static QString MakeHash(const QString& password, const QByteArray& salt,
                            int iterations = kIterations);
    // Whether `password` gives `hash`, a hash of MakeHash or the build's
    // digest ("sha256-rounds$<rounds>$<salt>$<digest, hex>"); false for a hash
    // this class cannot read.
    static bool Verify(const QString& password, const QString& hash);
    // The build's password in the form above.
    static QString BuiltInHash();

private:
    static constexpr int kIterations = 20000;
    TSettings& m_settings;
};

} // namespace dw
