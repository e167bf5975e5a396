/*
 * Loads the server's PEM certificate chain and private key for TLS. Each file is read with a size
 * cap, and the chain is parsed by Qt. The key is parsed by OpenSSL, which checks that it belongs
 * to the first certificate and names its algorithm before Qt takes it. Every failure leaves one
 * line in *error and returns nullopt, while a certificate outside its validity period only draws a
 * warning. The result is Qt's default configuration with the chain, the key, TLS 1.2 or later and
 * no check of client certificates.
 */
#include "server/TlsCredentials.h"

#include <QDateTime>
#include <QFile>
#include <QSslCertificate>
#include <QSslKey>
#include <memory>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace dw::server {
namespace {

// Certificate chains and keys are a few kilobytes; this only keeps a wrong
// path (a disk image, a device) from being read whole.
constexpr qint64 kMaxPemBytes = 1024 * 1024;

std::optional<QByteArray> ReadPem(const QString& file, const char* what, QString* error)
{
    QFile pem(file);
    if (!pem.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read the TLS %1 file %2: %3")
                     .arg(QLatin1String(what), file, pem.errorString());
        return std::nullopt;
    }
    // Reads one byte past the cap so that size alone tells an overlong file. For example, a file
    // of exactly 1048576 bytes passes, while a longer one yields 1048577 bytes and is refused.
    QByteArray bytes = pem.read(kMaxPemBytes + 1);
    if (bytes.size() > kMaxPemBytes) {
        *error = QStringLiteral("the TLS %1 file %2 is larger than %3 bytes")
                     .arg(QLatin1String(what), file)
                     .arg(kMaxPemBytes);
        return std::nullopt;
    }
    return bytes;
}

// Refuses to ask for a passphrase: the server runs unattended.
int NoPassphrase(char*, int, int, void*)
{
    // A callback result below one makes OpenSSL's PEM read fail on an encrypted key, so the key
    // comes back null and is reported as holding no unencrypted key.
    return -1;
}

// One deleter whose overloads pick the matching OpenSSL free function, so each Owned object is
// released on every return path below.
struct Freer
{
    void operator()(BIO* bio) const { BIO_free(bio); }
    void operator()(X509* certificate) const { X509_free(certificate); }
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
template <typename T> using Owned = std::unique_ptr<T, Freer>;

// The private key in Qt's form, checked against the certificate by OpenSSL,
// which Qt's TLS backend uses too.
std::optional<QSslKey> MatchingKey(const QByteArray& certPem, const QByteArray& keyPem,
                                   const QString& keyFile, QString* error)
{
    // The memory BIOs read the QByteArrays' own buffers, so certPem and keyPem must outlive them;
    // as parameters, they do.
    Owned<BIO> certBio(BIO_new_mem_buf(certPem.constData(), int(certPem.size())));
    Owned<BIO> keyBio(BIO_new_mem_buf(keyPem.constData(), int(keyPem.size())));
    if (!certBio || !keyBio) {
        *error = QStringLiteral("out of memory reading the TLS files");
        return std::nullopt;
    }
    // Reads only the first certificate in the file, the one the chain also puts first, so the key
    // is checked against the server's own certificate.
    Owned<X509> certificate(PEM_read_bio_X509(certBio.get(), nullptr, NoPassphrase, nullptr));
    Owned<EVP_PKEY> key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, NoPassphrase, nullptr));
    if (!key) {
        *error = QStringLiteral("%1 holds no unencrypted PEM private key").arg(keyFile);
        return std::nullopt;
    }
    // A certificate OpenSSL cannot parse is reported as a mismatch, because the key has already
    // been found.
    if (!certificate || X509_check_private_key(certificate.get(), key.get()) != 1) {
        *error =
            QStringLiteral("the private key in %1 does not belong to the certificate").arg(keyFile);
        return std::nullopt;
    }
    // Qt needs the algorithm named. Since any key that is neither RSA nor EC returns early, Opaque
    // never reaches QSslKey.
    QSsl::KeyAlgorithm algorithm = QSsl::Opaque;
    switch (EVP_PKEY_base_id(key.get())) {
    case EVP_PKEY_RSA:
        algorithm = QSsl::Rsa;
        break;
    case EVP_PKEY_EC:
        algorithm = QSsl::Ec;
        break;
    default:
        *error = QStringLiteral("the private key in %1 is neither RSA nor EC").arg(keyFile);
        return std::nullopt;
    }
    // Qt parses the original PEM bytes again and gives a null key when its backend cannot use
    // them.
    QSslKey qtKey(keyPem, algorithm, QSsl::Pem, QSsl::PrivateKey);
    if (qtKey.isNull()) {
        *error = QStringLiteral("Qt cannot use the private key in %1").arg(keyFile);
        return std::nullopt;
    }
    return qtKey;
}

} // namespace

std::optional<QSslConfiguration> LoadTlsCredentials(const QString& certFile, const QString& keyFile,
                                                    QString* error)
{
    // Both files are read before anything is parsed, so an unreadable key file is reported even
    // when the certificate is garbled.
    const auto certPem = ReadPem(certFile, "certificate", error);
    if (!certPem)
        return std::nullopt;
    const auto keyPem = ReadPem(keyFile, "key", error);
    if (!keyPem)
        return std::nullopt;
    const QList<QSslCertificate> chain = QSslCertificate::fromData(*certPem, QSsl::Pem);
    if (chain.isEmpty() || chain.constFirst().isNull()) {
        *error = QStringLiteral("%1 holds no PEM certificate").arg(certFile);
        return std::nullopt;
    }
    const auto key = MatchingKey(*certPem, *keyPem, keyFile, error);
    if (!key)
        return std::nullopt;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // An expired or not-yet-valid certificate is still loaded.
    if (chain.constFirst().expiryDate() < now || chain.constFirst().effectiveDate() > now)
        qWarning().noquote() << "the TLS certificate in" << certFile << "is valid only from"
                             << chain.constFirst().effectiveDate().toString(Qt::ISODate) << "to"
                             << chain.constFirst().expiryDate().toString(Qt::ISODate)
                             << "- clients will refuse it";

    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificateChain(chain);
    configuration.setPrivateKey(*key);
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    // Clients are known by their account keys, not by certificates.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    return configuration;
}

} // namespace dw::server
