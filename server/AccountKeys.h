#pragma once

#include <QByteArray>
#include <QString>

namespace dw::server {

// A new account key: 16 bytes from the system's cryptographic random source,
// written as 32 lowercase hexadecimal digits.
QString NewAccountKey();

// 16 bytes from the system's cryptographic random source as 32 lowercase
// hexadecimal digits: account keys, and the ids of server processes.
QString NewRandomHexId();

// What the database keeps instead of a key: SHA-256 of its UTF-8 bytes, as 64
// lowercase hexadecimal digits. Keys are random and long, so an unsalted hash
// cannot be reversed by guessing.
QByteArray KeyHash(const QString& key);

// A name for a key in log lines that does not give the key away: "key#" and the
// first 8 hexadecimal digits of its hash, or "empty key".
QString KeyTag(const QString& key);

} // namespace dw::server
