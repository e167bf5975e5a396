#pragma once

#include <QList>
#include <QSslCertificate>
#include <QString>

namespace dw {

// The extra authorities of the SyncCaFile setting: PEM certificates a
// self-hosted sync server's certificate may chain to, besides the system's.
// A file the user named must not be passed over in silence: one that cannot
// be read, is too large or holds no certificate is a problem to tell.
class SyncAuthorities
{
public:
    // An authority file is a few certificates; anything much larger is not one.
    static constexpr qint64 kMaxFileBytes = 1024 * 1024;

    // Reads `file` into `authorities`; returns what is wrong with it (Russian,
    // naming the file), or nothing. An empty name is no file and no problem.
    static QString Load(const QString& file, QList<QSslCertificate>& authorities);
};

} // namespace dw
