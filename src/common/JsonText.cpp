#include "common/JsonText.h"

#include "common/DwError.h"

#include <cstring>

namespace dw {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Decodes one UTF-8 sequence at s[i]; an invalid one yields U+FFFD and
// consumes one byte, so text the user typed never makes a save fail.
char32_t decodeUtf8(std::string_view s, size_t& i)
{
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = byte(i);
    int length = 0;
    char32_t cp = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        cp = lead & 0x07;
    } else {
        ++i;
        return 0xFFFD;
    }
    if (i + length > s.size()) {
        ++i;
        return 0xFFFD;
    }
    for (int k = 1; k < length; ++k) {
        const unsigned char c = byte(i + k);
        if ((c & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    const bool overlong = (length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return 0xFFFD;
    }
    i += length;
    return cp;
}

char shortEscape(unsigned char c)
{
    switch (c) {
    case '"':
        return '"';
    case '\\':
        return '\\';
    case '\b':
        return 'b';
    case '\t':
        return 't';
    case '\n':
        return 'n';
    case '\f':
        return 'f';
    case '\r':
        return 'r';
    default:
        return 0;
    }
}

bool isPlain(unsigned char c)
{
    return c >= 0x20 && c < 0x7F && c != '"' && c != '\\';
}

// Writes JSON text into a buffer sized beforehand: the whole plan document is
// serialised on every save, so the escaping works on raw bytes. The same walk
// runs twice, once counting (out == nullptr) and once writing.
class AsciiWriter
{
public:
    explicit AsciiWriter(char* out) : m_out(out) {}
    size_t size() const { return m_size; }

    void value(const Json& v)
    {
        switch (v.type()) {
        case Json::value_t::object: {
            put('{');
            bool first = true;
            for (auto it = v.begin(); it != v.end(); ++it) {
                if (!first)
                    put(',');
                first = false;
                string(it.key());
                put(':');
                value(it.value());
            }
            put('}');
            break;
        }
        case Json::value_t::array: {
            put('[');
            bool first = true;
            for (const Json& element : v) {
                if (!first)
                    put(',');
                first = false;
                value(element);
            }
            put(']');
            break;
        }
        case Json::value_t::string:
            string(v.get_ref<const std::string&>());
            break;
        default: { // numbers, booleans and null are plain ASCII
            const std::string text = v.dump();
            put(text.data(), text.size());
            break;
        }
        }
    }

private:
    void put(char c)
    {
        if (m_out)
            m_out[m_size] = c;
        ++m_size;
    }
    void put(const char* p, size_t n)
    {
        if (m_out)
            std::memcpy(m_out + m_size, p, n);
        m_size += n;
    }
    void unicodeEscape(char32_t unit)
    {
        const char esc[6] = {'\\',
                             'u',
                             kHex[(unit >> 12) & 0xF],
                             kHex[(unit >> 8) & 0xF],
                             kHex[(unit >> 4) & 0xF],
                             kHex[unit & 0xF]};
        put(esc, 6);
    }

    void string(std::string_view s)
    {
        put('"');
        size_t i = 0;
        const size_t n = s.size();
        while (i < n) {
            const size_t start = i;
            while (i < n && isPlain(static_cast<unsigned char>(s[i])))
                ++i;
            put(s.data() + start, i - start);
            if (i >= n)
                break;
            const auto c = static_cast<unsigned char>(s[i]);
            if (c >= 0x80) {
                const char32_t cp = decodeUtf8(s, i);
                if (cp > 0xFFFF) {
                    unicodeEscape(0xD800 + ((cp - 0x10000) >> 10));
                    unicodeEscape(0xDC00 + ((cp - 0x10000) & 0x3FF));
                } else {
                    unicodeEscape(cp);
                }
                continue;
            }
            if (const char e = shortEscape(c)) {
                const char pair[2] = {'\\', e};
                put(pair, 2);
            } else {
                unicodeEscape(c);
            }
            ++i;
        }
        put('"');
    }

    char* m_out;
    size_t m_size = 0;
};

} // namespace

QByteArray CompactAsciiJson(const Json& value)
{
    AsciiWriter counter(nullptr);
    counter.value(value);
    QByteArray out(qsizetype(counter.size()), Qt::Uninitialized);
    AsciiWriter writer(out.data());
    writer.value(value);
    return out;
}

Json ParseJson(const QByteArray& text)
{
    try {
        return Json::parse(text.constBegin(), text.constEnd());
    } catch (const Json::exception& e) {
        throw DwError(QString::fromUtf8(e.what()));
    }
}

QString JsonValueText(const Json& value)
{
    if (value.is_string())
        return fromStd(value.get<std::string>());
    return fromStd(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

} // namespace dw
