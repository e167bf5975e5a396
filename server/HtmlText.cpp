/*
 * Turns an HTML fragment into plain text in one left-to-right pass. HtmlPlainText copies ordinary
 * characters and drops each tag, writing a line feed for the tags BreaksLine lists. It skips
 * script and style bodies and hands each '&' to DecodeEntity. TagName supplies the lower-case name
 * that both the line-break test and the script test compare against. Nothing is kept between calls
 * besides the two static lookup tables.
 */
#include "server/HtmlText.h"

#include <QHash>

namespace dw::server {
namespace {

// Tags whose start or end breaks the line in a browser.
bool BreaksLine(const QString& name)
{
    // Names are compared in lower case, as TagName returns them, and an opening and a closing tag
    // both count, so "<p>a</p><p>b" gives "\na\n\nb".
    static const QStringList names = {
        QStringLiteral("br"), QStringLiteral("p"),  QStringLiteral("div"), QStringLiteral("li"),
        QStringLiteral("tr"), QStringLiteral("td"), QStringLiteral("th"),  QStringLiteral("h1"),
        QStringLiteral("h2"), QStringLiteral("h3"), QStringLiteral("h4"),  QStringLiteral("h5"),
        QStringLiteral("h6"), QStringLiteral("ul"), QStringLiteral("ol"),  QStringLiteral("table")};
    return names.contains(name);
}

// The lower-case name of the tag that starts at html[pos] ('<'), without '/'.
QString TagName(const QString& html, qsizetype pos)
{
    qsizetype i = pos + 1;
    if (i < html.size() && html[i] == u'/')
        ++i;
    const qsizetype start = i;
    // The name stops at the first character that is not a letter or digit, so "<br/>" and "<BR
    // class=x>" both give "br", and "<!--" gives an empty name that matches nothing.
    while (i < html.size() && (html[i].isLetterOrNumber()))
        ++i;
    return html.mid(start, i - start).toLower();
}

// Decodes the entity at html[pos] ('&'); on success appends it and returns the
// index after the ';', otherwise returns pos (the '&' is then plain text).
qsizetype DecodeEntity(const QString& html, qsizetype pos, QString& out)
{
    static const QHash<QString, QChar> named = {
        {QStringLiteral("amp"), u'&'},   {QStringLiteral("lt"), u'<'},
        {QStringLiteral("gt"), u'>'},    {QStringLiteral("quot"), u'"'},
        {QStringLiteral("apos"), u'\''}, {QStringLiteral("nbsp"), u' '}};
    const qsizetype end = html.indexOf(u';', pos + 1);
    // When there is no ';' or it lies more than 12 characters past the '&', the '&' stays text;
    // for "&amp;" end - pos is 4.
    if (end < 0 || end - pos > 12)
        return pos;
    const QString name = html.mid(pos + 1, end - pos - 1);
    if (name.startsWith(u'#')) {
        bool ok = false;
        const uint code = name.startsWith(QLatin1String("#x"), Qt::CaseInsensitive)
                              ? name.mid(2).toUInt(&ok, 16)
                              : name.mid(1).toUInt(&ok, 10);
        if (!ok || code == 0 || code > 0x10FFFF)
            return pos;
        // A numeric non-breaking space (&#160; or &#xA0;) becomes a plain space, like the named
        // "nbsp"; "&#x41;" gives 'A'.
        const char32_t point = code == 0xA0 ? U' ' : char32_t(code);
        out += QString::fromUcs4(&point, 1);
        return end + 1;
    }
    const auto it = named.constFind(name.toLower());
    if (it == named.constEnd())
        return pos;
    out += *it;
    return end + 1;
}

} // namespace

QString HtmlPlainText(const QString& html)
{
    QString out;
    out.reserve(html.size());
    qsizetype i = 0;
    while (i < html.size()) {
        const QChar c = html[i];
        if (c == u'<') {
            const qsizetype close = html.indexOf(u'>', i);
            if (close < 0)
                break; // an unfinished tag shows nothing
            const QString name = TagName(html, i);
            // The test on html[i + 1] keeps a closing "</script>" from starting a skip. For an
            // opening tag the search for "</name" begins at its '>', and i stops at that closing
            // tag, so the next pass drops it as an ordinary tag. Without a closing tag, the rest
            // of the input is dropped.
            if ((name == QLatin1String("script") || name == QLatin1String("style")) &&
                html[i + 1] != u'/') {
                const qsizetype end =
                    html.indexOf(QLatin1String("</") + name, close, Qt::CaseInsensitive);
                i = end < 0 ? html.size() : end;
                continue;
            }
            if (BreaksLine(name))
                out += u'\n';
            i = close + 1;
        } else if (c == u'&') {
            const qsizetype next = DecodeEntity(html, i, out);
            // DecodeEntity returns its argument unchanged when it appended nothing, so the '&'
            // itself is copied and the scan goes on after it.
            if (next == i) {
                out += c;
                ++i;
            } else {
                i = next;
            }
        } else {
            out += c == QChar::Nbsp ? QChar(u' ') : c;
            ++i;
        }
    }
    return out;
}

} // namespace dw::server
