/*
 * Escapes text so it can go inside a JSON string, walking it one UTF-16 unit at a time and
 * escaping only what JSON requires.
 */
#include "sync/JsonEscape.h"

namespace dw::wire {

QString EscapeJsonString(const QString& text)
{
    static const char hexDigits[] = "0123456789abcdef";

    QString out;
    out.reserve(text.size() + 8);
    for (const QChar ch : text) {
        const char16_t code = ch.unicode();
        switch (code) {
        case u'"':
            out += QLatin1String("\\\"");
            break;
        case u'\\':
            out += QLatin1String("\\\\");
            break;
        case u'\b':
            out += QLatin1String("\\b");
            break;
        case u'\f':
            out += QLatin1String("\\f");
            break;
        case u'\n':
            out += QLatin1String("\\n");
            break;
        case u'\r':
            out += QLatin1String("\\r");
            break;
        case u'\t':
            out += QLatin1String("\\t");
            break;
        default:
            if (code < 0x20) {
                out += QLatin1String("\\u00");
                out += QLatin1Char(hexDigits[code >> 4]);
                out += QLatin1Char(hexDigits[code & 0xf]);
            } else {
                // Surrogate halves are at or above 0x20 and pass through unchanged, so pairs stay
                // whole.
                out += ch;
            }
        }
    }
    return out;
}

} // namespace dw::wire
