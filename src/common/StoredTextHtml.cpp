/*
 * Turns a stored text into HTML for display. Text that is blank or already holds markup is passed
 * on unchanged. Any other text is treated as plain: each line becomes a paragraph, with &, < and >
 * escaped and runs of spaces kept. HoldsNoMarkup decides between the two: it looks for '<'
 * followed by a letter, '/', '!' or '?', and for '&' that starts a complete reference. So "a < b &
 * c" still counts as plain text.
 */
#include "common/StoredTextHtml.h"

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
    // A '<' that is the last character starts no tag.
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
        // At least one digit and a closing ';' are needed: "&#38;" counts, "&#x;" and "&#38" do
        // not.
        return i > digits && i < n && text[i] == QLatin1Char(';');
    }
    const qsizetype name = i;
    // A name starts with a letter and may hold digits after it: "&h2;" counts, "&2h;" does not.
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
    // An empty line still gets content, so its paragraph is not left empty.
    if (line.isEmpty())
        return QStringLiteral("&nbsp;");
    QString out;
    out.reserve(line.size() + 8);
    // Starting as if after a space turns a leading space into &nbsp;. For example, "a  b" becomes
    // "a &nbsp;b": the first space stays plain and the second becomes &nbsp;.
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
            // A space skips the reset below, so the next space is seen as following one.
            continue;
        default:
            out += c;
        }
        afterSpace = false;
    }
    return out;
}

} // namespace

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

QString DisplayHtml(const QString& stored)
{
    // A blank text is returned as it is, so whitespace alone never becomes paragraphs.
    if (isBlank(stored) || !HoldsNoMarkup(stored))
        return stored;
    QString text = stored;
    // "\r\n" is replaced before a lone '\r', or each Windows line break would count as two lines.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // A final line break ends the last line; it starts no new one.
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    QString html;
    html.reserve(text.size() + text.size() / 4 + 16);
    // For example, "a\nb\n" becomes "<p>a</p><p>b</p>", and "a\n\nb" keeps its empty middle line
    // as "<p>&nbsp;</p>".
    for (const QStringView line : QStringView(text).split(QLatin1Char('\n')))
        html += QStringLiteral("<p>") + lineHtml(line) + QStringLiteral("</p>");
    return html;
}

} // namespace dw
