#include "text/StoredTextHtml.h"

#include <QTest>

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
        QTest::newRow("blanks only")
            << QStringLiteral(" \r\n\t") << true << QStringLiteral(" \r\n\t");
        QTest::newRow("one line") << QStringLiteral("текст") << true
                                  << QStringLiteral("<p>текст</p>");
        QTest::newRow("CR LF lines, an empty one")
            << QStringLiteral("НА РАБОТЕ:\r\n-\r\n\r\nДОМА:") << true
            << QStringLiteral("<p>НА РАБОТЕ:</p><p>-</p><p>&nbsp;</p><p>ДОМА:</p>");
        QTest::newRow("LF, CR and a final break")
            << QStringLiteral("a\nb\rc\r\n") << true << QStringLiteral("<p>a</p><p>b</p><p>c</p>");
        QTest::newRow("spaces stay")
            << QStringLiteral("  a  b ") << true << QStringLiteral("<p>&nbsp;&nbsp;a &nbsp;b </p>");
        QTest::newRow("markup characters are text")
            << QStringLiteral("1 < 2 > 0 & R&D <3 &#; &;") << true
            << QStringLiteral("<p>1 &lt; 2 &gt; 0 &amp; R&amp;D &lt;3 &amp;#; &amp;;</p>");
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
        QCOMPARE(dw::HoldsNoMarkup(stored), plain);
        QCOMPARE(dw::DisplayHtml(stored), shown);
    }

    // Nesting that would hold the layout engine for minutes or hours is not
    // laid out; ordinary markup of any length is.
    void nestingLimits_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<bool>("within");
        const auto nested = [](const char* open, int depth, const char* close) -> QString {
            return QString::fromLatin1(open).repeated(depth) + QStringLiteral("x") +
                   QString::fromLatin1(close).repeated(depth);
        };
        QTest::newRow("128 bold") << nested("<b>", 128, "</b>") << true;
        QTest::newRow("129 bold") << nested("<b>", 129, "</b>") << false;
        QTest::newRow("129 mixed, upper case")
            << nested("<DIV><Span>", 65, "</span></div>") << false;
        QTest::newRow("8 tables") << nested("<table><tr><td>", 8, "</td></tr></table>") << true;
        QTest::newRow("9 tables") << nested("<table><tr><td>", 9, "</td></tr></table>") << false;
        QTest::newRow("9 tables without end tags")
            << QStringLiteral("<table><tr><td>").repeated(9) + QStringLiteral("x") << false;
        QTest::newRow("tables one after another")
            << QStringLiteral("<table><tr><td>a</td></tr></table>").repeated(1000) << true;
        QTest::newRow("unclosed paragraphs and items")
            << QStringLiteral("<p>a<li>b<td>c<br>").repeated(1000) << true;
        QTest::newRow("closed elements one after another")
            << QStringLiteral("<b>a</b><font color=red>b</font>").repeated(1000) << true;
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
        QCOMPARE(shown == html, within);
        if (!within)
            QCOMPARE(shown, QStringLiteral("<p>x</p>"));
    }
};

QTEST_GUILESS_MAIN(TestStoredTextHtml)
#include "TestStoredTextHtml.moc"
