#include "migration/RtfText.h"

#include "common/DwError.h"

#include <QHash>
#include <QList>
#include <QStringDecoder>
#include <array>

namespace dw {
namespace {

// Windows code pages 1251 (Cyrillic) and 1252 (Western), the ones older
// releases wrote, from 0x80 up; built in so that reading them does not depend
// on the code pages of the Qt build (ICU). Unassigned bytes give the C1
// control of the same value, as Windows' own conversion does.
constexpr std::array<char16_t, 128> kCp1251{
    0x0402, 0x0403, 0x201a, 0x0453, 0x201e, 0x2026, 0x2020, 0x2021, 0x20ac, 0x2030, 0x0409, 0x2039,
    0x040a, 0x040c, 0x040b, 0x040f, 0x0452, 0x2018, 0x2019, 0x201c, 0x201d, 0x2022, 0x2013, 0x2014,
    0x0098, 0x2122, 0x0459, 0x203a, 0x045a, 0x045c, 0x045b, 0x045f, 0x00a0, 0x040e, 0x045e, 0x0408,
    0x00a4, 0x0490, 0x00a6, 0x00a7, 0x0401, 0x00a9, 0x0404, 0x00ab, 0x00ac, 0x00ad, 0x00ae, 0x0407,
    0x00b0, 0x00b1, 0x0406, 0x0456, 0x0491, 0x00b5, 0x00b6, 0x00b7, 0x0451, 0x2116, 0x0454, 0x00bb,
    0x0458, 0x0405, 0x0455, 0x0457, 0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041a, 0x041b, 0x041c, 0x041d, 0x041e, 0x041f, 0x0420, 0x0421, 0x0422, 0x0423,
    0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429, 0x042a, 0x042b, 0x042c, 0x042d, 0x042e, 0x042f,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437, 0x0438, 0x0439, 0x043a, 0x043b,
    0x043c, 0x043d, 0x043e, 0x043f, 0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044a, 0x044b, 0x044c, 0x044d, 0x044e, 0x044f,
};
// 1252 from 0x80 to 0x9f; from 0xa0 on it equals Latin-1.
constexpr std::array<char16_t, 32> kCp1252Low{
    0x20ac, 0x0081, 0x201a, 0x0192, 0x201e, 0x2026, 0x2020, 0x2021, 0x02c6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008d, 0x017d, 0x008f, 0x0090, 0x2018, 0x2019, 0x201c, 0x201d, 0x2022,
    0x2013, 0x2014, 0x02dc, 0x2122, 0x0161, 0x203a, 0x0153, 0x009d, 0x017e, 0x0178,
};

// Used for the document until \ansicpg, \mac, \pc or \pca says otherwise, and for any code page
// that the Qt build cannot decode.
constexpr int kDefaultCodePage = 1252;
// Bounds the group stack, so a document of endless '{' fails instead of growing without limit.
constexpr int kMaxDepth = 1000;

// The code page of a font's \fcharset.
int CodePageOfCharset(int charset)
{
    // A zero result leaves the font out of m_fontCodePages, so its text is decoded with the
    // document's code page.
    switch (charset) {
    case 0:
        return 1252;
    case 77:
        return 10000;
    case 128:
        return 932;
    case 129:
        return 949;
    case 134:
        return 936;
    case 136:
        return 950;
    case 161:
        return 1253;
    case 162:
        return 1254;
    case 163:
        return 1258;
    case 177:
        return 1255;
    case 178:
        return 1256;
    case 186:
        return 1257;
    case 204:
        return 1251;
    case 222:
        return 874;
    case 238:
        return 1250;
    case 254:
        return 437;
    default:
        return 0; // no code page of its own (default, symbol, OEM)
    }
}

QByteArray CodecName(int codePage)
{
    // Names given to QStringDecoder; any other number becomes "windows-" plus the number, so 1250
    // gives "windows-1250".
    switch (codePage) {
    case 437:
        return "IBM437";
    case 850:
        return "IBM850";
    case 932:
        return "Shift_JIS";
    case 936:
        return "GBK";
    case 949:
        return "windows-949";
    case 950:
        return "Big5";
    case 10000:
        return "macintosh";
    case 20127:
        return "US-ASCII";
    case 65001:
        return "UTF-8";
    default:
        return "windows-" + QByteArray::number(codePage);
    }
}

QString DecodeSingleByte(const QByteArray& bytes, int codePage)
{
    QString text;
    text.reserve(bytes.size());
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        // ASCII is the same in every code page handled here, and any code page other than 1251 is
        // treated as 1252. Example: 0xc0 with 1251 reads kCp1251[0x40], 0x85 with 1252 reads
        // kCp1252Low[5], and 0xe9 with 1252 gives U+00E9.
        if (b < 0x80)
            text += QChar(char16_t(b));
        else if (codePage == 1251)
            text += QChar(kCp1251[b - 0x80]);
        else if (b < 0xa0)
            text += QChar(kCp1252Low[b - 0x80]);
        else
            text += QChar(char16_t(b));
    }
    return text;
}

QString Decode(const QByteArray& bytes, int codePage)
{
    if (codePage == 1251 || codePage == 1252)
        return DecodeSingleByte(bytes, codePage);
    // Other code pages rely on the decoders the Qt build offers; one it lacks is read as 1252
    // instead of failing.
    QStringDecoder decoder(CodecName(codePage).constData());
    if (!decoder.isValid())
        return DecodeSingleByte(bytes, kDefaultCodePage);
    return decoder.decode(bytes);
}

// Destinations whose content is not part of the text.
bool IsSkippedDestination(const QString& word)
{
    static const QStringList words{
        QStringLiteral("annotation"),
        QStringLiteral("atnid"),
        QStringLiteral("author"),
        QStringLiteral("buptim"),
        QStringLiteral("colortbl"),
        QStringLiteral("colorschememapping"),
        QStringLiteral("comment"),
        QStringLiteral("creatim"),
        QStringLiteral("datastore"),
        QStringLiteral("doccomm"),
        QStringLiteral("fldinst"),
        QStringLiteral("footer"),
        QStringLiteral("footerf"),
        QStringLiteral("footerl"),
        QStringLiteral("footerr"),
        QStringLiteral("footnote"),
        QStringLiteral("ftncn"),
        QStringLiteral("ftnsep"),
        QStringLiteral("ftnsepc"),
        QStringLiteral("header"),
        QStringLiteral("headerf"),
        QStringLiteral("headerl"),
        QStringLiteral("headerr"),
        QStringLiteral("info"),
        QStringLiteral("keywords"),
        QStringLiteral("latentstyles"),
        QStringLiteral("listoverridetable"),
        QStringLiteral("listtable"),
        QStringLiteral("listtext"),
        QStringLiteral("object"),
        QStringLiteral("objdata"),
        QStringLiteral("operator"),
        QStringLiteral("pict"),
        QStringLiteral("pntext"),
        QStringLiteral("printim"),
        QStringLiteral("private"),
        QStringLiteral("revtbl"),
        QStringLiteral("revtim"),
        QStringLiteral("rsidtbl"),
        QStringLiteral("rxe"),
        QStringLiteral("stylesheet"),
        QStringLiteral("subject"),
        QStringLiteral("tc"),
        QStringLiteral("themedata"),
        QStringLiteral("title"),
        QStringLiteral("txe"),
        QStringLiteral("xe"),
        QStringLiteral("xmlnstbl"),
    };
    // Matched exactly and case-sensitively; only consulted for the first control word of a group.
    return words.contains(word);
}

// Control words that stand for a character.
std::optional<QString> CharacterOf(const QString& word)
{
    static const QHash<QString, QString> characters{
        {QStringLiteral("par"), QStringLiteral("\n")},
        {QStringLiteral("line"), QStringLiteral("\n")},
        {QStringLiteral("sect"), QStringLiteral("\n")},
        {QStringLiteral("page"), QStringLiteral("\n")},
        {QStringLiteral("row"), QStringLiteral("\n")},
        {QStringLiteral("tab"), QStringLiteral("\t")},
        {QStringLiteral("cell"), QStringLiteral("\t")},
        {QStringLiteral("emdash"), QStringLiteral("\u2014")},
        {QStringLiteral("endash"), QStringLiteral("\u2013")},
        {QStringLiteral("emspace"), QStringLiteral("\u2003")},
        {QStringLiteral("enspace"), QStringLiteral("\u2002")},
        {QStringLiteral("qmspace"), QStringLiteral("\u2005")},
        {QStringLiteral("bullet"), QStringLiteral("\u2022")},
        {QStringLiteral("lquote"), QStringLiteral("\u2018")},
        {QStringLiteral("rquote"), QStringLiteral("\u2019")},
        {QStringLiteral("ldblquote"), QStringLiteral("\u201c")},
        {QStringLiteral("rdblquote"), QStringLiteral("\u201d")},
        {QStringLiteral("zwj"), QStringLiteral("\u200d")},
        {QStringLiteral("zwnj"), QStringLiteral("\u200c")},
    };
    const auto it = characters.constFind(word);
    // Example: "par" gives a line break, while an unknown word gives nullopt and so no text.
    return it == characters.cend() ? std::nullopt : std::optional(*it);
}

int HexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    // -1 marks a character that is not a hexadecimal digit.
    return -1;
}

bool IsAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

bool IsAsciiLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

class RtfReader
{
public:
    explicit RtfReader(const QString& rtf) : m_rtf(rtf) {}

    QString read()
    {
        // Only text starting with "{\rtf" is read, so the first character always opens the
        // outermost group.
        if (!IsRtfDocument(m_rtf))
            throw DwError(QStringLiteral("The text is not a rich-text document"));
        // Reading stops when the outermost group closes (m_done) or when the input ends, whichever
        // comes first.
        while (m_pos < m_rtf.size() && !m_done) {
            const QChar c = m_rtf.at(m_pos++);
            switch (c.unicode()) {
            case '{':
                openGroup();
                break;
            case '}':
                closeGroup();
                break;
            case '\\':
                control();
                break;
            case '\r':
            case '\n':
                break; // line breaks of the file, not of the text
            default:
                character(c);
            }
        }
        // Bytes still buffered when an unclosed document ends are decoded too.
        flushBytes();
        // The last character is dropped only when it is a break that a control word or control
        // symbol produced and nothing came after it. Example: "{\rtf1 Hi\par}" gives "Hi\n" and
        // then "Hi".
        if (m_text.endsWith(QLatin1Char('\n')) && m_endedWithBreak)
            m_text.chop(1); // the mark that ends the last paragraph
        return m_text;
    }

private:
    struct Group
    {
        bool skip = false; // content gives no text
        // Inside \fonttbl, \f names the font being defined instead of selecting one.
        bool fontTable = false;
        int uc = 1;       // fallback characters after \uN
        int codePage = 0; // of the current font; 0: the document's
    };

    void openGroup()
    {
        if (m_groups.size() >= kMaxDepth)
            fail(QStringLiteral("groups nest deeper than %1").arg(kMaxDepth));
        // A new group starts as a copy of its parent, so changes made inside it vanish when it
        // closes.
        m_groups.append(m_groups.isEmpty() ? Group{} : m_groups.constLast());
        // Lets the first control word know that it may name a destination to skip.
        m_groupStart = true;
        m_fallback = 0;
    }

    void closeGroup()
    {
        m_groupStart = false;
        // Buffered bytes are decoded before the group is popped, so they use the font that was
        // current inside it.
        flushBytes();
        m_fallback = 0;
        if (!m_groups.isEmpty())
            m_groups.removeLast();
        if (m_groups.isEmpty())
            m_done = true; // what follows the document is not read
    }

    Group& group()
    {
        // An empty stack gets a default group, so callers always have one to change.
        if (m_groups.isEmpty())
            m_groups.append(Group{});
        return m_groups.last();
    }

    void control()
    {
        const bool atGroupStart = m_groupStart;
        m_groupStart = false;
        // A backslash at the very end of the input gives nothing.
        if (m_pos >= m_rtf.size())
            return;
        const QChar c = m_rtf.at(m_pos);
        if (IsAsciiLetter(c)) {
            controlWord(atGroupStart);
            return;
        }
        ++m_pos;
        switch (c.unicode()) {
        case '\'': {
            // Example: \'e9 buffers byte 0xe9, which the font's code page turns into a character
            // at the next flush.
            if (m_pos + 2 > m_rtf.size())
                fail(QStringLiteral("\\' is cut off"));
            const int high = HexValue(m_rtf.at(m_pos));
            const int low = HexValue(m_rtf.at(m_pos + 1));
            if (high < 0 || low < 0)
                fail(QStringLiteral("\\'%1 is not hexadecimal").arg(m_rtf.mid(m_pos, 2)));
            m_pos += 2;
            byte(char(high * 16 + low));
            break;
        }
        case '*':
            // Everything in this group gives no text, nested groups included, since they copy skip
            // from it.
            group().skip = true; // a destination this reader need not know
            break;
        case '\\':
        case '{':
        case '}':
            character(c);
            break;
        case '~':
            text(QStringLiteral("\u00a0"));
            break;
        case '_':
            text(QStringLiteral("\u2011"));
            break;
        case '\r':
        case '\n':
            if (text(QStringLiteral("\n"))) // the same as \par
                m_endedWithBreak = true;
            break;
        default:
            break; // \- (optional hyphen), \: and other symbols give nothing
        }
    }

    void controlWord(bool atGroupStart)
    {
        const qsizetype start = m_pos;
        while (m_pos < m_rtf.size() && IsAsciiLetter(m_rtf.at(m_pos)))
            ++m_pos;
        const QString word = m_rtf.mid(start, m_pos - start);
        std::optional<int> parameter;
        const qsizetype digitsStart = m_pos;
        if (m_pos < m_rtf.size() && m_rtf.at(m_pos) == u'-')
            ++m_pos;
        const qsizetype numberStart = m_pos;
        // The sign and digits take at most 11 characters, enough for "-2147483648"; a longer run
        // stops early and the rest is read as text. A number that toInt cannot hold gives no
        // parameter.
        while (m_pos < m_rtf.size() && IsAsciiDigit(m_rtf.at(m_pos)) && m_pos - digitsStart < 11)
            ++m_pos;
        // Example: in "\foo-bar" the word is "foo" with no parameter, and "-bar" stays as text.
        if (m_pos == numberStart)
            m_pos = digitsStart; // a lone '-' is text, not a sign
        if (m_pos > digitsStart) {
            bool ok = false;
            parameter = m_rtf.mid(digitsStart, m_pos - digitsStart).toInt(&ok);
            if (!ok)
                parameter = std::nullopt;
        }
        if (m_pos < m_rtf.size() && m_rtf.at(m_pos) == u' ')
            ++m_pos; // the space that ends a control word is not text
        apply(word, parameter, atGroupStart);
    }

    void apply(const QString& word, std::optional<int> parameter, bool atGroupStart)
    {
        Group& g = group();
        if (word == QLatin1String("u")) {
            int code = parameter.value_or(0);
            if (code < 0)
                code += 65536;
            m_fallback = 0;
            text(QString(QChar(char16_t(code))));
            m_fallback = std::max(0, g.uc);
            return;
        }
        if (word == QLatin1String("bin")) {
            // \bin data is skipped as N characters of the input, with a negative count taken as 0;
            // a count past the end throws.
            const int length = std::max(0, parameter.value_or(0));
            if (m_pos + length > m_rtf.size())
                fail(QStringLiteral("\\bin%1 runs past the end").arg(length));
            m_pos += length;
            return;
        }
        if (word == QLatin1String("uc")) {
            g.uc = parameter.value_or(1);
        } else if (word == QLatin1String("ansicpg")) {
            // A missing or non-positive \ansicpg keeps the current document code page.
            if (parameter && *parameter > 0)
                m_codePage = *parameter;
        } else if (word == QLatin1String("ansi")) {
            m_codePage = 1252;
        } else if (word == QLatin1String("mac")) {
            m_codePage = 10000;
        } else if (word == QLatin1String("pc")) {
            m_codePage = 437;
        } else if (word == QLatin1String("pca")) {
            m_codePage = 850;
        } else if (word == QLatin1String("fonttbl")) {
            g.skip = true;
            g.fontTable = true;
        } else if (word == QLatin1String("f") && parameter) {
            // Inside the font table, \fN starts the definition of font N. Elsewhere it switches
            // the current group's font, after the bytes of the previous font are decoded.
            if (g.fontTable) {
                m_fontBeingDefined = *parameter;
            } else {
                flushBytes();
                g.codePage = m_fontCodePages.value(*parameter, 0);
            }
        } else if (word == QLatin1String("fcharset") && parameter && g.fontTable) {
            // Example: \f1\fcharset204 records code page 1251 for font 1; a later \cpg in the same
            // definition overrides it.
            if (const int codePage = CodePageOfCharset(*parameter))
                m_fontCodePages.insert(m_fontBeingDefined, codePage);
        } else if (word == QLatin1String("cpg") && parameter && g.fontTable) {
            m_fontCodePages.insert(m_fontBeingDefined, *parameter);
        } else if (atGroupStart && IsSkippedDestination(word)) {
            g.skip = true;
        } else if (const auto character = CharacterOf(word)) {
            // m_endedWithBreak is set only when the character was really appended, and a \tab
            // after \par clears it.
            if (text(*character))
                m_endedWithBreak = *character == QLatin1String("\n");
        }
    }

    // One character of text (or of a \uN fallback, which is dropped).
    void character(QChar c)
    {
        m_groupStart = false;
        if (c == u'\t') {
            text(QStringLiteral("\t"));
            return;
        }
        // Non-ASCII characters of the input are already Unicode and bypass the code page.
        if (c.unicode() < 0x80) {
            byte(char(c.unicode())); // may be the second byte of a double-byte character
            return;
        }
        text(QString(c));
    }

    void byte(char b)
    {
        if (m_fallback > 0) {
            --m_fallback;
            return;
        }
        if (group().skip)
            return;
        m_bytes.append(b);
        m_endedWithBreak = false;
    }

    // Appends text; false when it was a fallback character or skipped.
    bool text(const QString& t)
    {
        if (m_fallback > 0) {
            --m_fallback;
            return false;
        }
        if (group().skip)
            return false;
        // Flushing first keeps buffered bytes ahead of the new text.
        flushBytes();
        m_text += t;
        m_endedWithBreak = false;
        return true;
    }

    void flushBytes()
    {
        if (m_bytes.isEmpty())
            return;
        // The innermost group's font code page wins; 0 means the document's.
        const int fontCodePage = m_groups.isEmpty() ? 0 : m_groups.constLast().codePage;
        m_text += Decode(m_bytes, fontCodePage ? fontCodePage : m_codePage);
        m_bytes.clear();
    }

    [[noreturn]] void fail(const QString& why) const
    {
        // m_pos is the reading position at which the error was found.
        throw DwError(
            QStringLiteral("Rich text cannot be read at character %1: %2").arg(m_pos).arg(why));
    }

    // Held by reference: the reader must not outlive the string it was built with.
    const QString& m_rtf;
    qsizetype m_pos = 0;
    bool m_done = false;
    bool m_groupStart = false;
    bool m_endedWithBreak = false;
    int m_fallback = 0;
    int m_codePage = kDefaultCodePage;
    int m_fontBeingDefined = 0;
    // Maps a font number to its code page; filled only while the font table is read.
    QHash<int, int> m_fontCodePages;
    QList<Group> m_groups;
    QByteArray m_bytes;
    QString m_text;
};

} // namespace

bool IsRtfDocument(const QString& text)
{
    // Case-sensitive prefix test; leading spaces make it false.
    return text.startsWith(QLatin1String("{\\rtf"));
}

QString RtfToText(const QString& rtf)
{
    // Throws DwError for text that is not RTF or is malformed.
    return RtfReader(rtf).read();
}

} // namespace dw
