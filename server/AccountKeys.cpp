/*
 * Makes random hex ids, which serve as account keys, and derives from a key its SHA-256 hex hash
 * for storage and a short log tag from that hash.
 */
#include "server/AccountKeys.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <array>

namespace dw::server {

QString NewAccountKey()
{
    return NewRandomHexId();
}

QString NewRandomHexId()
{
    std::array<quint32, 4> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    // The four 32-bit words are read as 16 raw bytes, so the hex text is always 32 digits long.
    const QByteArray bytes(reinterpret_cast<const char*>(words.data()), sizeof(words));
    return QString::fromLatin1(bytes.toHex());
}

QByteArray KeyHash(const QString& key)
{
    return QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex();
}

QString KeyTag(const QString& key)
{
    if (key.isEmpty())
        return QStringLiteral("empty key");
    return QStringLiteral("key#") + QString::fromLatin1(KeyHash(key).left(8));
}

} // namespace dw::server
