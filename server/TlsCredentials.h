#pragma once

#include <QSslConfiguration>
#include <QString>
#include <optional>

namespace dw::server {

// The server's certificate and private key, read from the PEM files the
// operator names: the certificate file holds the server's certificate
// first, then any intermediate certificates; the key file holds its
// unencrypted private key (RSA or EC). Returns the configuration that new TLS
// connections use, or nullopt with one line for the operator when a file
// cannot be read, holds no such PEM block, or the key does not belong to the
// certificate.
std::optional<QSslConfiguration> LoadTlsCredentials(const QString& certFile, const QString& keyFile,
                                                    QString* error);

} // namespace dw::server
