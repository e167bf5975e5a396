/*
 * Turns an account key into a short log tag made from the first eight hex digits of its SHA-256.
 */
#include "sync/AccountKeyTag.h"

#include <QCryptographicHash>

namespace dw {

QString AccountKeyTag(const QString& key)
{
    if (key.isEmpty())
        return {};
    return QStringLiteral("key#") +
           QString::fromLatin1(
               QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex().left(8));
}

} // namespace dw
