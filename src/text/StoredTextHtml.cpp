#include "text/StoredTextHtml.h"

#include "text/SafeTextDocument.h"

#include <QHash>
#include <QSet>
#include <QStringList>

namespace dw {
namespace {

bool isAsciiLetter(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}

bool isAsciiDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

bool isHexDigit(QChar c)
{
    return isAsciiDigit(c) || (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

bool startsTag(QStringView text, qsizetype at)
{
    if (at + 1 >= text.size())
        return false;
    const QChar next = text[at + 1];
    return isAsciiLetter(next) || next == QLatin1Char('/') || next == QLatin1Char('!') ||
           next == QLatin1Char('?');
}

// "&name;", "&#digits;" or "&#xhex;" at text[at].
bool startsReference(QStringView text, qsizetype at)
{
    qsizetype i = at + 1;
    const qsizetype n = text.size();
    if (i < n && text[i] == QLatin1Char('#')) {
        ++i;
        const bool hex = i < n && (text[i] == QLatin1Char('x') || text[i] == QLatin1Char('X'));
        if (hex)
            ++i;
        const qsizetype digits = i;
        while (i < n && (hex ? isHexDigit(text[i]) : isAsciiDigit(text[i])))
            ++i;
        return i > digits && i < n && text[i] == QLatin1Char(';');
    }
    const qsizetype name = i;
    while (i < n && (isAsciiLetter(text[i]) || (i > name && isAsciiDigit(text[i]))))
        ++i;
    return i > name && i < n && text[i] == QLatin1Char(';');
}

bool isBlank(QStringView text)
{
    for (const QChar c : text)
        if (!c.isSpace())
            return false;
    return true;
}

// One line of plain text as the content of a paragraph. A space that starts
// the line or follows another would be dropped by an HTML reader, so it is
// written as a non-breaking space (as the editors write it).
QString lineHtml(QStringView line)
{
    if (line.isEmpty())
        return QStringLiteral("&nbsp;");
    QString out;
    out.reserve(line.size() + 8);
    bool afterSpace = true;
    for (const QChar c : line) {
        switch (c.unicode()) {
        case '&':
            out += QStringLiteral("&amp;");
            break;
        case '<':
            out += QStringLiteral("&lt;");
            break;
        case '>':
            out += QStringLiteral("&gt;");
            break;
        case ' ':
            out += afterSpace ? QStringLiteral("&nbsp;") : QStringLiteral(" ");
            afterSpace = true;
            continue;
        default:
            out += c;
        }
        afterSpace = false;
    }
    return out;
}

// Elements without an end tag, or whose end tag HTML readers supply.
bool countsTowardsNesting(const QString& name)
{
    static const QSet<QString> uncounted{
        QStringLiteral("area"),  QStringLiteral("base"),     QStringLiteral("br"),
        QStringLiteral("col"),   QStringLiteral("colgroup"), QStringLiteral("dd"),
        QStringLiteral("dt"),    QStringLiteral("embed"),    QStringLiteral("hr"),
        QStringLiteral("img"),   QStringLiteral("input"),    QStringLiteral("li"),
        QStringLiteral("link"),  QStringLiteral("meta"),     QStringLiteral("option"),
        QStringLiteral("p"),     QStringLiteral("param"),    QStringLiteral("source"),
        QStringLiteral("tbody"), QStringLiteral("td"),       QStringLiteral("tfoot"),
        QStringLiteral("th"),    QStringLiteral("thead"),    QStringLiteral("tr"),
        QStringLiteral("track"), QStringLiteral("wbr")};
    return !uncounted.contains(name);
}

// Where the tag starting at html[at] ends: after its ">" (quoted attribute
// values may hold one), or the end of the text.
qsizetype tagEnd(QStringView html, qsizetype at)
{
    QChar quote;
    for (qsizetype i = at + 1; i < html.size(); ++i) {
        const QChar c = html[i];
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            quote = c;
        } else if (c == QLatin1Char('>')) {
            return i + 1;
        }
    }
    return html.size();
}

// Paragraph-starting elements: each opening tag (and <br>) begins a new line.
bool startsLine(const QString& name)
{
    static const QSet<QString> names{
        QStringLiteral("address"), QStringLiteral("blockquote"), QStringLiteral("br"),
        QStringLiteral("center"),  QStringLiteral("dd"),         QStringLiteral("div"),
        QStringLiteral("dl"),      QStringLiteral("dt"),         QStringLiteral("h1"),
        QStringLiteral("h2"),      QStringLiteral("h3"),         QStringLiteral("h4"),
        QStringLiteral("h5"),      QStringLiteral("h6"),         QStringLiteral("hr"),
        QStringLiteral("li"),      QStringLiteral("ol"),         QStringLiteral("p"),
        QStringLiteral("pre"),     QStringLiteral("table"),      QStringLiteral("tr"),
        QStringLiteral("ul")};
    return names.contains(name);
}

// Fills a TextRoom as a reader lays the text out: characters one cell each,
// wrapping at the end of a line, a line break going on to the next line.
class RoomFiller
{
public:
    explicit RoomFiller(const TextRoom& room) : m_room(room) {}

    // Takes one character cell; false when it no longer fits.
    bool cell()
    {
        if (m_column >= m_room.lineCells) {
            ++m_line;
            m_column = 0;
        }
        if (m_line >= m_room.lines)
            return false;
        ++m_column;
        m_started = true;
        return true;
    }
    // Goes on to the next line; false when there is none. The first break
    // of the text begins its first line.
    bool lineBreak()
    {
        if (m_started) {
            ++m_line;
            m_column = 0;
        }
        m_started = true;
        return m_line < m_room.lines;
    }

private:
    TextRoom m_room;
    qsizetype m_line = 0;
    qsizetype m_column = 0;
    bool m_started = false;
};

// The length of the beginning of the plain text `text` that fills `room`.
qsizetype plainCut(QStringView text, const TextRoom& room)
{
    RoomFiller filler(room);
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar c = text[i];
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            if (!filler.lineBreak())
                return i;
            i += (c == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n'))
                     ? 2
                     : 1;
            continue;
        }
        if (!filler.cell())
            return i;
        // A surrogate pair is one character: never cut between its halves.
        i += (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ? 2 : 1;
    }
    return i;
}

// The length of the beginning of the HTML `html` that fills `room` and holds at
// most `limit` characters. Cuts fall between tags, references and characters.
qsizetype htmlCut(QStringView html, const TextRoom& room, qsizetype limit)
{
    RoomFiller filler(room);
    qsizetype i = 0;
    while (i < html.size()) {
        const QChar c = html[i];
        qsizetype next = i + 1;
        bool fits = true;
        if (c == QLatin1Char('<') && startsTag(html, i)) {
            if (html.mid(i, 4) == QLatin1String("<!--")) {
                const qsizetype end = html.indexOf(QLatin1String("-->"), i + 4);
                next = end < 0 ? html.size() : end + 3;
            } else {
                next = tagEnd(html, i);
                const bool closing = html[i + 1] == QLatin1Char('/');
                qsizetype nameEnd = i + (closing ? 2 : 1);
                while (nameEnd < next &&
                       (isAsciiLetter(html[nameEnd]) || isAsciiDigit(html[nameEnd])))
                    ++nameEnd;
                const QString name =
                    html.mid(i + (closing ? 2 : 1), nameEnd - i - (closing ? 2 : 1))
                        .toString()
                        .toLower();
                // Every element costs a cell, so that markup without text
                // is bounded too; an end tag ends what a start tag paid for.
                if (!closing)
                    fits = startsLine(name) ? filler.lineBreak() : filler.cell();
            }
        } else if (c == QLatin1Char('&') && startsReference(html, i)) {
            next = html.indexOf(QLatin1Char(';'), i) + 1;
            fits = filler.cell();
        } else if (c.isSpace()) {
            // A run of blanks shows as one space at most.
            while (next < html.size() && html[next].isSpace())
                ++next;
            fits = filler.cell();
        } else {
            if (c.isHighSurrogate() && next < html.size() && html[next].isLowSurrogate())
                ++next;
            fits = filler.cell();
        }
        if (!fits || next > limit)
            return i;
        i = next;
    }
    return i;
}

} // namespace

bool NestingWithinLimits(QStringView html)
{
    QHash<QString, int> open; // per element name, opened and not yet closed
    int depth = 0;
    int tables = 0;
    qsizetype i = 0;
    while ((i = html.indexOf(QLatin1Char('<'), i)) >= 0) {
        if (!startsTag(html, i)) {
            ++i;
            continue;
        }
        if (html.mid(i, 4) == QLatin1String("<!--")) {
            const qsizetype end = html.indexOf(QLatin1String("-->"), i + 4);
            i = end < 0 ? html.size() : end + 3;
            continue;
        }
        const qsizetype end = tagEnd(html, i);
        const bool closing = html[i + 1] == QLatin1Char('/');
        qsizetype nameEnd = i + (closing ? 2 : 1);
        while (nameEnd < end && (isAsciiLetter(html[nameEnd]) || isAsciiDigit(html[nameEnd])))
            ++nameEnd;
        const QString name =
            html.mid(i + (closing ? 2 : 1), nameEnd - i - (closing ? 2 : 1)).toString().toLower();
        const bool selfClosing = end - i >= 2 && html[end - 2] == QLatin1Char('/');
        i = end;
        if (name.isEmpty() || selfClosing)
            continue;
        if (name == QLatin1String("table")) {
            tables = closing ? std::max(0, tables - 1) : tables + 1;
            if (tables > kMaxTableNesting)
                return false;
        }
        if (!countsTowardsNesting(name))
            continue;
        int& count = open[name];
        if (!closing) {
            ++count;
            if (++depth > kMaxHtmlNesting)
                return false;
        } else if (count > 0) {
            --count;
            --depth;
        }
    }
    return true;
}

// The text of `html` with every tag and comment left out: what a too deeply
// nested text shows. Character references stay as they are written.
QString TextWithoutTags(QStringView html)
{
    QString text;
    text.reserve(html.size());
    qsizetype i = 0;
    while (i < html.size()) {
        const qsizetype open = html.indexOf(QLatin1Char('<'), i);
        const qsizetype stop = open < 0 ? html.size() : open;
        text += html.mid(i, stop - i);
        if (open < 0)
            break;
        if (!startsTag(html, open)) {
            text += QLatin1Char('<');
            i = open + 1;
        } else if (html.mid(open, 4) == QLatin1String("<!--")) {
            const qsizetype end = html.indexOf(QLatin1String("-->"), open + 4);
            i = end < 0 ? html.size() : end + 3;
        } else {
            i = tagEnd(html, open);
        }
    }
    return text;
}

bool HoldsNoMarkup(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('<') && startsTag(text, i))
            return false;
        if (text[i] == QLatin1Char('&') && startsReference(text, i))
            return false;
    }
    return true;
}

namespace {

// Each line of the plain text `plain` as a paragraph (CR LF, LF or CR end a
// line; a final break starts no new one).
QString PlainTextHtml(QStringView plain)
{
    QString text = plain.toString();
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // A final line break ends the last line; it starts no new one.
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    QString html;
    html.reserve(text.size() + text.size() / 4 + 16);
    for (const QStringView line : QStringView(text).split(QLatin1Char('\n')))
        html += QStringLiteral("<p>") + lineHtml(line) + QStringLiteral("</p>");
    return html;
}

} // namespace

QString DisplayHtml(const QString& stored)
{
    if (isBlank(stored))
        return stored;
    if (HoldsNoMarkup(stored))
        return PlainTextHtml(stored);
    if (NestingWithinLimits(stored))
        return stored;
    return PlainTextHtml(TextWithoutTags(stored));
}

qsizetype DisplayHtmlLimit(const TextRoom& room)
{
    constexpr qsizetype markupPerCell = 32;
    return room.cells() * markupPerCell + 2 * kMaxInlineImageBytes;
}

QString DisplayHtmlWithin(const QString& stored, const TextRoom& room)
{
    if (room.lineCells <= 0 || room.lines <= 0)
        return {};
    const qsizetype limit = DisplayHtmlLimit(room);
    if (isBlank(stored)) // shows nothing, however long
        return stored.size() <= room.cells() ? stored : QString();
    if (HoldsNoMarkup(stored))
        return PlainTextHtml(QStringView(stored).left(plainCut(stored, room)));
    const QStringView kept = QStringView(stored).left(htmlCut(stored, room, limit));
    if (NestingWithinLimits(kept))
        return kept.size() == stored.size() ? stored : kept.toString();
    const QString text = TextWithoutTags(kept);
    return PlainTextHtml(QStringView(text).left(plainCut(text, room)));
}

} // namespace dw
