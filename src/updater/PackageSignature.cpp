/*
 * Turns the publisher key text into 32 raw Ed25519 bytes and checks a detached 64-byte signature
 * over a whole package with OpenSSL. Parsing tries hex, then strict base64 holding the bare key or
 * the DER-wrapped one; anything else gives an empty array, which VerifyPackageSignature refuses by
 * its size check. The OpenSSL key and context live in unique_ptrs with the deleters below, so
 * every early return frees them.
 */
#include "updater/PackageSignature.h"

#include <QRegularExpression>
#include <memory>
#include <openssl/evp.h>

namespace dw::updater {

namespace {

constexpr int kKeySize = 32;
constexpr int kSignatureSize = 64;
// The DER header of an Ed25519 SubjectPublicKeyInfo; the raw key follows it.
const QByteArray kDerPrefix = QByteArray::fromHex("302a300506032b6570032100");

struct KeyFree
{
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextFree
{
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Fills the reason only when the caller passed somewhere to put it, and returns false so each
// check ends in a single return.
bool Fail(QString* error, const QString& why)
{
    if (error)
        *error = why;
    return false;
}

} // namespace

QByteArray ParsePublisherKey(const QString& text)
{
    const QString trimmed = text.trimmed();
    static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]{64}$"));
    // Hex is tried first because 64 hex digits are also valid base64 and would decode to 48 bytes,
    // which neither base64 branch accepts.
    if (hex.match(trimmed).hasMatch())
        return QByteArray::fromHex(trimmed.toLatin1());
    const auto decoded =
        QByteArray::fromBase64Encoding(trimmed.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return {};
    const QByteArray& bytes = decoded.decoded;
    if (bytes.size() == kKeySize)
        return bytes;
    // The DER form must be exactly the prefix plus 32 bytes; only the trailing key bytes are kept.
    if (bytes.size() == kDerPrefix.size() + kKeySize && bytes.startsWith(kDerPrefix))
        return bytes.mid(kDerPrefix.size());
    return {};
}

bool VerifyPackageSignature(const QByteArray& data, const QByteArray& signature,
                            const QByteArray& publisherKey, QString* error)
{
    if (publisherKey.size() != kKeySize)
        return Fail(error, QStringLiteral("no publisher key was built in"));
    if (signature.size() != kSignatureSize)
        return Fail(error, QStringLiteral("the signature has %1 bytes instead of %2")
                               .arg(signature.size())
                               .arg(kSignatureSize));
    std::unique_ptr<EVP_PKEY, KeyFree> key(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(publisherKey.constData()),
        size_t(publisherKey.size())));
    if (!key)
        return Fail(error, QStringLiteral("the publisher key is not an Ed25519 key"));
    std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
    // The digest and engine arguments stay null because Ed25519 takes the message itself, so the
    // whole data goes to one EVP_DigestVerify call.
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return Fail(error, QStringLiteral("cannot start the signature check"));
    const int verified = EVP_DigestVerify(
        context.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
        size_t(signature.size()), reinterpret_cast<const unsigned char*>(data.constData()),
        size_t(data.size()));
    if (verified != 1)
        return Fail(error, QStringLiteral("the signature does not match the package"));
    return true;
}

} // namespace dw::updater
