#pragma once

#include <QByteArray>
#include <QString>

namespace dw {

class PlannerSettings;

// The password that opens the sync log window. Config.ini keeps it only as a
// salted PBKDF2-SHA256 hash ("LogPasswordHash"), never in the clear. Until
// one is stored, the build's password applies; the program holds that one
// only as a PBKDF2-SHA256 hash made when the program is configured from
// DESKWEEK_LOG_PASSWORD, and the first time it is typed correctly its own
// salted hash is written to Config.ini. Compared exactly, letter case
// included, and in time that does not depend on where a guess goes wrong.
//
// A hash names its iteration count, so a hash written by an older build with
// fewer iterations still opens the log; the next correct entry replaces it
// with one of the current strength.
class LogPassword
{
public:
    // The iterations of every hash this build writes.
    static constexpr int kIterations = 600'000;

    // `iterations` is the strength of the hashes this object writes and
    // keeps; the planner always uses kIterations, tests a lower count to
    // stay quick.
    explicit LogPassword(PlannerSettings& settings, int iterations = kIterations)
        : m_settings(settings), m_iterations(iterations)
    {
    }

    // Whether `password` opens the log; on a match a missing or weaker stored
    // hash is replaced by a fresh one of this object's iterations.
    bool Matches(const QString& password) const;
    // Stores a new password as a fresh salted hash; throws DwError when
    // Config.ini cannot be written.
    void Set(const QString& password) const;

    // "pbkdf2-sha256$<iterations>$<salt, base64>$<hash, base64>"
    static QString MakeHash(const QString& password, const QByteArray& salt,
                            int iterations = kIterations);
    // Whether `password` gives `hash`, a hash of MakeHash; false for a hash
    // this class cannot read.
    static bool Verify(const QString& password, const QString& hash);
    // Whether `hash` is readable and of at least `iterations`.
    static bool IsCurrent(const QString& hash, int iterations = kIterations);
    // The build's password in the form above.
    static QString BuiltInHash();

private:
    PlannerSettings& m_settings;
    int m_iterations;
};

} // namespace dw
