/*
 * Checks how a stored day text becomes HTML for display: HoldsNoMarkup and DisplayHtml choose
 * between plain text and markup, NestingWithinLimits rejects markup nested too deeply, and
 * DisplayHtmlWithin keeps only the start that fits a TextRoom. Plain text is turned into escaped
 * paragraphs, markup within the limits is passed on unchanged, and markup that is too deep is
 * reduced to its text in one paragraph. The cutting tests use small rooms and exact expected
 * prefixes. The last group feeds texts of several megabytes to a full-screen box and bounds the
 * result's length by the row's limit and by DisplayHtmlLimit.
 */
#include "text/StoredTextHtml.h"

#include <QTest>

// Registering TextRoom as a metatype lets it serve as a QTest data column read with QFETCH.
Q_DECLARE_METATYPE(dw::TextRoom)

namespace {

// About `size` characters of `piece` one after another.
QString Repeated(const QString& piece, qsizetype size)
{
    // Adds one repeat beyond the quotient, so the result holds at least `size` characters: a
    // 3-character piece with size 10 gives 10 / 3 + 1 = 4 pieces, 12 characters.
    return piece.repeated(size / piece.size() + 1);
}

// 3 * 1024 * 1024 = 3145728 characters.
constexpr qsizetype ThreeMB = 3 * 1024 * 1024;

// The room of a day's box on a 1920 x 1080 screen.
constexpr dw::TextRoom FullHdBox{174, 84};

} // namespace

class TestStoredTextHtml : public QObject
{
    Q_OBJECT

private slots:
    // One decision for every reader: a text with no tag and no character
    // reference is plain text and shows its lines.
    void displayHtml_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("plain");
        QTest::addColumn<QString>("shown");
        QTest::newRow("empty") << QString() << true << QString();
        // Blanks alone count as plain, yet they are returned as they are, like the empty input,
        // rather than wrapped in paragraphs.
        QTest::newRow("blanks only")
            << QStringLiteral(" \r\n\t") << true << QStringLiteral(" \r\n\t");
        QTest::newRow("one line") << QStringLiteral("текст") << true
                                  << QStringLiteral("<p>текст</p>");
        // CR LF is one line end, and the empty line becomes a paragraph holding &nbsp; so that it
        // is not empty.
        QTest::newRow("CR LF lines, an empty one")
            << QStringLiteral("НА РАБОТЕ:\r\n-\r\n\r\nДОМА:") << true
            << QStringLiteral("<p>НА РАБОТЕ:</p><p>-</p><p>&nbsp;</p><p>ДОМА:</p>");
        // A lone CR splits lines too, and a line end at the very end adds no empty last paragraph.
        QTest::newRow("LF, CR and a final break")
            << QStringLiteral("a\nb\rc\r\n") << true << QStringLiteral("<p>a</p><p>b</p><p>c</p>");
        // A space at a line's start or right after another space becomes &nbsp;, and the others
        // stay ordinary: "  a  b " gives "&nbsp;&nbsp;a &nbsp;b ".
        QTest::newRow("spaces stay")
            << QStringLiteral("  a  b ") << true << QStringLiteral("<p>&nbsp;&nbsp;a &nbsp;b </p>");
        // Only a well-formed reference counts as markup. "&#;" and "&;" have no number or name,
        // and "<3" is no tag, so the text stays plain and every & and < is escaped.
        QTest::newRow("markup characters are text")
            << QStringLiteral("1 < 2 > 0 & R&D <3 &#; &;") << true
            << QStringLiteral("<p>1 &lt; 2 &gt; 0 &amp; R&amp;D &lt;3 &amp;#; &amp;;</p>");
        // Once markup is found, the stored string is returned character for character, newlines
        // included.
        QTest::newRow("tag") << QStringLiteral("a<b>b</b>\nc") << false
                             << QStringLiteral("a<b>b</b>\nc");
        QTest::newRow("closing tag") << QStringLiteral("a</p>") << false << QStringLiteral("a</p>");
        QTest::newRow("comment") << QStringLiteral("<!-- x -->\n") << false
                                 << QStringLiteral("<!-- x -->\n");
        QTest::newRow("named reference")
            << QStringLiteral("a&nbsp;b\nc") << false << QStringLiteral("a&nbsp;b\nc");
        QTest::newRow("numeric reference")
            << QStringLiteral("&#1046;\n") << false << QStringLiteral("&#1046;\n");
        QTest::newRow("hex reference")
            << QStringLiteral("&#x41;") << false << QStringLiteral("&#x41;");
    }
    void displayHtml()
    {
        QFETCH(QString, stored);
        QFETCH(bool, plain);
        QFETCH(QString, shown);
        // Checks the plain decision first, then the exact HTML that reaches the view.
        QCOMPARE(dw::HoldsNoMarkup(stored), plain);
        QCOMPARE(dw::DisplayHtml(stored), shown);
    }

    // Nesting that would hold the layout engine for minutes or hours is not
    // laid out; ordinary markup of any length is.
    void nestingLimits_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<bool>("within");
        // Produces depth opening tags, an x, then depth closing tags, e.g. depth 2 gives
        // "<b><b>x</b></b>".
        const auto nested = [](const char* open, int depth, const char* close) -> QString {
            return QString::fromLatin1(open).repeated(depth) + QStringLiteral("x") +
                   QString::fromLatin1(close).repeated(depth);
        };
        // 128 nested elements are accepted and one more is rejected.
        QTest::newRow("128 bold") << nested("<b>", 128, "</b>") << true;
        QTest::newRow("129 bold") << nested("<b>", 129, "</b>") << false;
        // Each repeat opens two elements, so 65 repeats nest 130 deep, past the 128 accepted
        // above; tag names match regardless of case.
        QTest::newRow("129 mixed, upper case")
            << nested("<DIV><Span>", 65, "</span></div>") << false;
        // Each table level opens three elements, so 9 levels are only 27, far under 128, yet they
        // are rejected: tables are limited on their own, with or without end tags.
        QTest::newRow("8 tables") << nested("<table><tr><td>", 8, "</td></tr></table>") << true;
        QTest::newRow("9 tables") << nested("<table><tr><td>", 9, "</td></tr></table>") << false;
        QTest::newRow("9 tables without end tags")
            << QStringLiteral("<table><tr><td>").repeated(9) + QStringLiteral("x") << false;
        // Depth, not count, is limited, so a thousand sibling tables or elements closed before the
        // next opens stay within.
        QTest::newRow("tables one after another")
            << QStringLiteral("<table><tr><td>a</td></tr></table>").repeated(1000) << true;
        // Repeated p, li and td that are never closed do not pile up depth here, and br opens
        // nothing.
        QTest::newRow("unclosed paragraphs and items")
            << QStringLiteral("<p>a<li>b<td>c<br>").repeated(1000) << true;
        QTest::newRow("closed elements one after another")
            << QStringLiteral("<b>a</b><font color=red>b</font>").repeated(1000) << true;
        // Self-closing tags and unmatched end tags open nothing, and "<b>" inside an attribute
        // value or a comment is not a tag.
        QTest::newRow("self-closing") << QStringLiteral("<span/>").repeated(1000) << true;
        QTest::newRow("end tags without start") << QStringLiteral("</b>").repeated(1000) << true;
        QTest::newRow("tags in an attribute")
            << "<a title=\"" + QStringLiteral("<b>").repeated(1000) + "\">x</a>" << true;
        QTest::newRow("tags in a comment")
            << "<!--" + QStringLiteral("<b>").repeated(1000) + "-->x" << true;
    }
    void nestingLimits()
    {
        QFETCH(QString, html);
        QFETCH(bool, within);
        QCOMPARE(dw::NestingWithinLimits(html), within);
        // Of too deep markup only the text is shown; anything else is handed
        // on as it is.
        const QString shown = dw::DisplayHtml(html);
        // Markup within the limits comes back unchanged and too-deep markup does not, so equality
        // with the input must match the within flag.
        QCOMPARE(shown == html, within);
        // Each rejected row holds the single text x, so its display is that x in one paragraph.
        if (!within)
            QCOMPARE(shown, QStringLiteral("<p>x</p>"));
    }

    // A box shows only the beginning of a text: that beginning is shown as
    // the whole text would show it, and nothing beyond the box is kept.
    void displayHtmlWithin_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<dw::TextRoom>("room");
        QTest::addColumn<QString>("shown");
        // A room of 100 by 100 cuts none of these inputs, so each result equals the display of the
        // whole text.
        const dw::TextRoom roomy{100, 100};
        QTest::newRow("plain text that fits")
            << QStringLiteral("a\r\n  b") << roomy << dw::DisplayHtml(QStringLiteral("a\r\n  b"));
        QTest::newRow("HTML that fits") << QStringLiteral("<p>a</p><p><b>b</b></p>") << roomy
                                        << QStringLiteral("<p>a</p><p><b>b</b></p>");
        // Blanks are returned as they are, just as DisplayHtml returns them.
        QTest::newRow("blanks that fit")
            << QStringLiteral(" \r\n") << roomy << QStringLiteral(" \r\n");
        // A room of 10 cells on 3 lines takes the 100-character line wrapped into 3 lines of 10,
        // keeping 30 x's in a closed paragraph.
        QTest::newRow("a long plain line wraps and ends with the box")
            << QString(100, QLatin1Char('x')) << dw::TextRoom{10, 3}
            << QStringLiteral("<p>") + QString(30, QLatin1Char('x')) + QStringLiteral("</p>");
        // CR LF counts as one line end, so 2 lines keep only a and b.
        QTest::newRow("plain lines end with the box, CR LF one break")
            << QStringLiteral("a\r\nb\r\nc\nd") << dw::TextRoom{10, 2}
            << QStringLiteral("<p>a</p><p>b</p>");
        QTest::newRow("paragraphs end with the box")
            << QStringLiteral("<p>a</p><p>b</p><p>c</p>") << dw::TextRoom{10, 2}
            << QStringLiteral("<p>a</p><p>b</p>");
        // Each list item and the text after the list take one line, so 3 lines keep a, b and c and
        // drop the break and d.
        QTest::newRow("items and breaks take lines")
            << QStringLiteral("<ul><li>a<li>b</ul>c<br>d") << dw::TextRoom{10, 3}
            << QStringLiteral("<ul><li>a<li>b</ul>c");
        // The cut falls inside the text of the b element: the tags opened before it keep their
        // attributes and are not closed, and the expected prefix holds 19 y's.
        QTest::newRow("what is kept keeps its formatting")
            << QStringLiteral("<p><b style=\"color:red\">") + QString(50, QLatin1Char('y')) +
                   QStringLiteral("</b></p>")
            << dw::TextRoom{10, 2}
            << QStringLiteral("<p><b style=\"color:red\">") + QString(19, QLatin1Char('y'));
        // Each &nbsp; is one cell and is never split, so one line of 10 keeps exactly 10 whole
        // references.
        QTest::newRow("never cut inside a reference")
            << QStringLiteral("<p>") + QStringLiteral("&nbsp;").repeated(30) << dw::TextRoom{10, 1}
            << QStringLiteral("<p>") + QStringLiteral("&nbsp;").repeated(10);
        // The thousand spaces between a and b count as one cell, so a, the blanks and b are 3
        // cells and fit a room of 3 by 1 untouched.
        QTest::newRow("a run of blanks in HTML is one cell")
            << QStringLiteral("<p>a") + QString(1000, QLatin1Char(' ')) + QStringLiteral("b</p>")
            << dw::TextRoom{3, 1}
            << QStringLiteral("<p>a") + QString(1000, QLatin1Char(' ')) + QStringLiteral("b</p>");
        // Each emoji is two UTF-16 units but one cell, so a room of 2 keeps two whole characters
        // rather than cutting a surrogate pair.
        QTest::newRow("a character outside the basic plane is kept whole")
            << QStringLiteral("😀😀😀") << dw::TextRoom{2, 1} << QStringLiteral("<p>😀😀</p>");
        // 130 nested b elements exceed the nesting limit, so the tags are dropped and the z's are
        // cut, the row expecting 170 of them in one paragraph.
        QTest::newRow("too deep markup shows the text of what fits")
            << QStringLiteral("<b>").repeated(130) + QString(500, QLatin1Char('z'))
            << dw::TextRoom{100, 3}
            << QStringLiteral("<p>") + QString(170, QLatin1Char('z')) + QStringLiteral("</p>");
        // A room with zero cells per line keeps nothing, even with five lines.
        QTest::newRow("no room") << QStringLiteral("<p>a</p>") << dw::TextRoom{0, 5} << QString();
    }
    void displayHtmlWithin()
    {
        QFETCH(QString, stored);
        QFETCH(dw::TextRoom, room);
        QFETCH(QString, shown);
        QCOMPARE(dw::DisplayHtmlWithin(stored, room), shown);
    }

    // Texts of megabytes, as the sync server accepts them: what is laid out
    // follows the box, whatever the text's length.
    void hugeTextsAreBounded_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("begins");
        QTest::addColumn<qsizetype>("atMost");
        // Each line of the box holds at most a paragraph; a wrapped line and
        // markup fill it with characters and tags.
        const qsizetype lines = FullHdBox.lines * 64;
        const qsizetype cells = FullHdBox.cells() * 13;
        // About three million characters of repeated lines, of which only the first lines must
        // appear, as paragraphs.
        QTest::newRow("plain lines")
            << Repeated(QStringLiteral("купить хлеб и молоко\r\n"), ThreeMB)
            << QStringLiteral("<p>купить хлеб и молоко</p><p>купить") << lines;
        QTest::newRow("one plain line") << Repeated(QStringLiteral("слово "), ThreeMB)
                                        << QStringLiteral("<p>слово слово") << cells;
        QTest::newRow("paragraphs")
            << Repeated(QStringLiteral("<p>- пункт <b>сделать</b> и <i>проверить</i></p>"), ThreeMB)
            << QStringLiteral("<p>- пункт <b>сделать</b>") << lines;
        QTest::newRow("one paragraph")
            << QStringLiteral("<p>") +
                   Repeated(QStringLiteral("<span style=\"color:#c00000\">слово</span> "), ThreeMB)
            << QStringLiteral("<p><span style=\"color:#c00000\">слово</span>") << cells;
        // A huge text of only blanks and line ends shows nothing at all: the expected start is
        // empty and the size at most 0.
        QTest::newRow("blanks") << Repeated(QStringLiteral(" \r\n"), ThreeMB) << QString()
                                << qsizetype(0);
        // Empty elements hold no text to fill the box, yet the output is still bounded by the
        // cells bound.
        QTest::newRow("markup without text") << Repeated(QStringLiteral("<b></b>"), ThreeMB)
                                             << QStringLiteral("<b></b><b>") << cells;
    }
    void hugeTextsAreBounded()
    {
        QFETCH(QString, stored);
        QFETCH(QString, begins);
        QFETCH(qsizetype, atMost);
        const QString shown = dw::DisplayHtmlWithin(stored, FullHdBox);
        // The shown size must stay within both the row's bound and DisplayHtmlLimit for the box;
        // on failure the message gives the actual size.
        QVERIFY2(shown.size() <= atMost && shown.size() <= dw::DisplayHtmlLimit(FullHdBox),
                 qPrintable(QString::number(shown.size())));
        // What is shown must be the text's own beginning in display form.
        QVERIFY(shown.startsWith(begins));
    }
};

// QTEST_GUILESS_MAIN runs these tests under a core application with no GUI.
QTEST_GUILESS_MAIN(TestStoredTextHtml)
#include "TestStoredTextHtml.moc"
