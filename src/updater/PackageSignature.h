#pragma once

#include <QByteArray>
#include <QString>

namespace dw::updater {

// The publisher's Ed25519 public key as the build gives it: the 32 raw bytes
// in hex (64 digits) or base64, or the DER public key file in base64 (what
// `openssl pkey -pubout -outform DER | base64` prints). Empty when the text
// is none of these.
QByteArray ParsePublisherKey(const QString& text);

// Whether `signature` (64 bytes, as `openssl pkeyutl -sign -rawin` writes it)
// is the publisher's Ed25519 signature of the whole of `data`. False with the
// reason otherwise.
bool VerifyPackageSignature(const QByteArray& data, const QByteArray& signature,
                            const QByteArray& publisherKey, QString* error);

} // namespace dw::updater
