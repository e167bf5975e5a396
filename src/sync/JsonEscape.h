#pragma once

#include <QString>

namespace dw::wire {

// The content of a JSON string (without the enclosing quotation marks) as
// RFC 8259 requires it and no more: the quotation mark, the reverse solidus and
// every character below 32 are escaped (\b \f \n \r \t in their short forms,
// the others as \u00xx); every other character, Cyrillic included, stays as it
// is. Used for the hand-laid query and range requests.
QString EscapeJsonString(const QString& text);

} // namespace dw::wire
