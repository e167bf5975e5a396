#pragma once

#include <QString>

namespace dw {

// How the account key appears in logs: "key#" and the first 8 hexadecimal
// digits of the SHA-256 of its UTF-8 bytes, the same tag the sync server's
// own log uses, so support can match the two without seeing the key. An empty
// key stays empty (it is no secret and shows that none is set).
QString AccountKeyTag(const QString& key);

} // namespace dw
