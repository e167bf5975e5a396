#include "common/JsonText.h"

#include "common/DwError.h"

#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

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
// runs twice, once counting (out == nullptr) and once writing. The walk keeps
// its own stack rather than recursing, so no value is too deep to write.
class AsciiWriter
{
public:
    explicit AsciiWriter(char* out) : m_out(out) {}
    size_t size() const { return m_size; }

    void value(const Json& root)
    {
        struct Open
        {
            const Json* container;
            Json::const_iterator next;
            bool first;
        };
        std::vector<Open> open;
        const Json* pending = &root;
        for (;;) {
            if (pending) {
                if (pending->is_object() || pending->is_array()) {
                    put(pending->is_object() ? '{' : '[');
                    open.push_back({pending, pending->cbegin(), true});
                } else {
                    scalar(*pending);
                }
                pending = nullptr;
            }
            if (open.empty())
                return;
            Open& top = open.back();
            if (top.next == top.container->cend()) {
                put(top.container->is_object() ? '}' : ']');
                open.pop_back();
                continue;
            }
            if (!top.first)
                put(',');
            top.first = false;
            if (top.container->is_object()) {
                string(top.next.key());
                put(':');
            }
            pending = &*top.next;
            ++top.next;
        }
    }

private:
    void scalar(const Json& v)
    {
        if (v.is_string()) {
            string(v.get_ref<const std::string&>());
            return;
        }
        // numbers, booleans and null are plain ASCII
        const std::string text = v.dump();
        put(text.data(), text.size());
    }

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

// The value of four hex digits at text[at]; -1 when they are not there.
int hexUnit(const QByteArray& text, qsizetype at)
{
    if (at + 4 > text.size())
        return -1;
    int unit = 0;
    for (qsizetype k = at; k < at + 4; ++k) {
        const char c = text[k];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

bool isHighSurrogate(int unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool isLowSurrogate(int unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// One pass over the text before the parser sees it, reading strings the way
// the parser does: it refuses nesting deeper than kMaxJsonDepth (so nothing
// deep is ever built) and rewrites the escape of a lone surrogate, which the
// parser would reject together with the whole text, as \ufffd. Returns the
// text to parse: `text` itself unless something was rewritten. What is not
// valid JSON is left for the parser to report.
QByteArray prepareForParser(const QByteArray& text, JsonReadNotes& notes)
{
    QByteArray repaired;
    qsizetype copiedUpTo = 0;
    int depth = 0;
    bool inString = false;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        const char c = text[i];
        if (!inString) {
            if (c == '"') {
                inString = true;
            } else if (c == '{' || c == '[') {
                if (++depth > kMaxJsonDepth)
                    throw DwError(QStringLiteral("JSON nested deeper than %1 levels (at byte %2)")
                                      .arg(kMaxJsonDepth)
                                      .arg(i));
            } else if ((c == '}' || c == ']') && depth > 0) {
                --depth;
            }
            ++i;
            continue;
        }
        if (c == '"') {
            inString = false;
            ++i;
            continue;
        }
        if (c != '\\') {
            ++i;
            continue;
        }
        // An escape: \uXXXX (a surrogate pair is two of them) or a backslash
        // and one character, an escaped backslash or quotation mark included.
        const int unit = i + 1 < n && text[i + 1] == 'u' ? hexUnit(text, i + 2) : -1;
        if (unit < 0) {
            i += 2;
            continue;
        }
        if (isHighSurrogate(unit) && i + 7 < n && text[i + 6] == '\\' && text[i + 7] == 'u' &&
            isLowSurrogate(hexUnit(text, i + 8))) {
            i += 12;
            continue;
        }
        if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
            if (notes.loneSurrogates++ == 0)
                notes.firstLoneSurrogateAt = i;
            repaired.append(text.constData() + copiedUpTo, i - copiedUpTo);
            repaired.append("\\ufffd");
            copiedUpTo = i + 6;
        }
        i += 6;
    }
    if (notes.loneSurrogates == 0)
        return text;
    repaired.append(text.constData() + copiedUpTo, n - copiedUpTo);
    return repaired;
}

// Builds the parsed value from the parser's events. The library's own
// builder finds each member of an ordered object by a linear search, which
// makes an object of n members cost n * n / 2 comparisons (a message of a
// megabyte could hold the GUI thread for many seconds); here every open
// object keeps an index of its members. A name given twice keeps its first
// place and takes the later value, as with the library's builder.
class DocumentBuilder
{
public:
    Json take() { return std::move(m_root); }
    const QString& error() const { return m_error; }

    bool null() { return put(Json(nullptr)); }
    bool boolean(bool value) { return put(Json(value)); }
    bool number_integer(Json::number_integer_t value) { return put(Json(value)); }
    bool number_unsigned(Json::number_unsigned_t value) { return put(Json(value)); }
    bool number_float(Json::number_float_t value, const std::string&) { return put(Json(value)); }
    bool string(std::string& value) { return put(Json(std::move(value))); }
    bool binary(Json::binary_t& value) { return put(Json::binary(std::move(value))); }
    bool start_object(std::size_t) { return open(Json::object()); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(std::string& name)
    {
        m_open.back().key = std::move(name);
        return true;
    }
    template <class Exception> bool parse_error(std::size_t, const std::string&, const Exception& e)
    {
        m_error = QString::fromUtf8(e.what());
        return false;
    }

private:
    struct Open
    {
        Json* value;
        std::unordered_map<std::string, std::size_t> members; // objects only
        std::string key;
    };

    // Adds `value` where the parser is; returns where it went.
    Json* add(Json&& value)
    {
        if (m_open.empty()) {
            m_root = std::move(value);
            return &m_root;
        }
        Open& top = m_open.back();
        if (top.value->is_array()) {
            auto& array = top.value->get_ref<Json::array_t&>();
            array.push_back(std::move(value));
            return &array.back();
        }
        auto& object = top.value->get_ref<Json::object_t&>();
        const auto [at, added] = top.members.try_emplace(top.key, object.size());
        if (!added) {
            Json& existing = (object.begin() + std::ptrdiff_t(at->second))->second;
            existing = std::move(value);
            return &existing;
        }
        // Straight onto the member list: the name is known to be new.
        object.emplace_back(std::move(top.key), std::move(value));
        return &object.back().second;
    }
    bool put(Json&& value)
    {
        add(std::move(value));
        return true;
    }
    bool open(Json&& container)
    {
        // An open container is the last member of its parent, which grows
        // only after it is closed, so the address stays valid.
        m_open.push_back({add(std::move(container)), {}, {}});
        return true;
    }
    bool close()
    {
        m_open.pop_back();
        return true;
    }

    Json m_root;
    std::vector<Open> m_open;
    QString m_error;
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

Json ParseJson(const QByteArray& text, JsonReadNotes* notes)
{
    JsonReadNotes local;
    JsonReadNotes& found = notes ? *notes : local;
    found = {};
    const QByteArray prepared = prepareForParser(text, found);
    DocumentBuilder builder;
    bool parsed = false;
    try {
        parsed = Json::sax_parse(prepared.constBegin(), prepared.constEnd(), &builder);
    } catch (const Json::exception& e) {
        throw DwError(QString::fromUtf8(e.what()));
    }
    if (!parsed)
        throw DwError(builder.error());
    return builder.take();
}

QString JsonValueText(const Json& value)
{
    if (value.is_string())
        return fromStd(value.get<std::string>());
    return fromStd(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

} // namespace dw
