/*
 * Loads extra TLS authorities from a PEM file into the caller's list, returning an empty string on
 * success or when no file is named, and a Russian error text otherwise.
 */
#include "sync/SyncAuthorities.h"

#include <QFile>

namespace dw {

QString SyncAuthorities::Load(const QString& file, QList<QSslCertificate>& authorities)
{
    // Cleared first, so every failure leaves the list empty.
    authorities.clear();
    if (file.isEmpty())
        return {};
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return QStringLiteral("файл сертификатов «%1» не прочитан: %2").arg(file, in.errorString());
    if (in.size() > kMaxFileBytes)
        return QStringLiteral("файл сертификатов «%1» больше %2 байт").arg(file).arg(kMaxFileBytes);
    authorities = QSslCertificate::fromData(in.read(kMaxFileBytes), QSsl::Pem);
    if (authorities.isEmpty())
        return QStringLiteral("в файле «%1» нет сертификатов PEM").arg(file);
    return {};
}

} // namespace dw
