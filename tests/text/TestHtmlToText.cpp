/*
 * Checks HtmlToText, which turns stored note text, whether HTML or plain, into the plain text a
 * reader sees. Rows in readerText_data pair an input with its exact expected output. They cover
 * blank collapse, block elements, breaks, entities, lists, ignored head content, and tables, whose
 * cells join with tabs and whose rows join with newlines. Two round-trip tests build a
 * QTextDocument, export it with toHtml and require the typed text back. One test compares
 * fragments from a JSON fixture, in order, with a fixed list, and the last runs the conversion on
 * a separate QThread.
 */
#include "TempDataFolder.h"
#include "text/HtmlToText.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>
#include <QThread>
#include <QtTest>

using namespace dw;

// QtTest runs each private slot as a test; a slot named X_data supplies the rows that QFETCH reads
// in slot X.
class TestHtmlToText : public QObject
{
    Q_OBJECT

private slots:
    void readerText_data();
    void readerText();
    void editorHtmlRoundTrip_data();
    void editorHtmlRoundTrip();
    void editorTableRoundTrip();
    void otherDevicesFragments();
    void worksOffTheGuiThread();
};

void TestHtmlToText::readerText_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("text");

    // QString equality treats null and empty as equal, so these rows only require that nothing
    // comes back.
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("blanks only") << QStringLiteral("  \n\t ") << QString();
    QTest::newRow("plain text") << QStringLiteral("просто текст") << QStringLiteral("просто текст");
    // Markup anywhere makes the whole input HTML, so CR LF and LF here are blanks that merge with
    // the spaces into a single space.
    QTest::newRow("blanks collapse in HTML")
        << QStringLiteral("<b>a</b> \n   b\r\nc") << QStringLiteral("a b c");
    // A text without markup is plain text: its lines stay lines.
    QTest::newRow("plain text lines") << QStringLiteral("НА РАБОТЕ:\r\n-\r\n\r\nДОМА:\r\n- ")
                                      << QStringLiteral("НА РАБОТЕ:\n-\n \nДОМА:\n- ");
    // A lone CR ends a line too, and a final LF leaves no empty last line. In the row above, the
    // empty line between "-" and "ДОМА:" comes back as one space.
    QTest::newRow("plain text, LF and CR")
        << QStringLiteral("a\nb\rc\n") << QStringLiteral("a\nb\nc");
    QTest::newRow("plain text keeps markup characters and spaces")
        << QStringLiteral("x < y & z\n  two  spaces") << QStringLiteral("x < y & z\n  two  spaces");
    // One entity is enough to treat the input as HTML, so the newline then collapses: "a &amp;
    // b\nc" reads "a & b c".
    QTest::newRow("an entity makes it HTML")
        << QStringLiteral("a &amp; b\nc") << QStringLiteral("a & b c");
    QTest::newRow("paragraph") << QStringLiteral("<p>абзац</p>") << QStringLiteral("абзац");
    QTest::newRow("paragraphs") << QStringLiteral("<p>a</p>\n<p>b</p><P>c</P>")
                                << QStringLiteral("a\nb\nc");
    QTest::newRow("divs") << QStringLiteral("<div>a</div><div>b</div>") << QStringLiteral("a\nb");
    QTest::newRow("heading") << QStringLiteral("<h1>H</h1>text") << QStringLiteral("H\ntext");
    QTest::newRow("line break") << QStringLiteral("a<br>b<BR>c") << QStringLiteral("a\nb\nc");
    // Each <br> is one newline, so two in a row leave an empty line between a and b.
    QTest::newRow("double line break") << QStringLiteral("a<br><br>b") << QStringLiteral("a\n\nb");
    QTest::newRow("leading line break") << QStringLiteral("<br>a") << QStringLiteral("\na");
    // A break just before a paragraph ends adds nothing, as does the trailing break two rows down,
    // while a paragraph holding only a break is an empty line.
    QTest::newRow("break ending a paragraph")
        << QStringLiteral("<p>a<br></p><p>b</p>") << QStringLiteral("a\nb");
    QTest::newRow("empty line written as paragraph with break")
        << QStringLiteral("<p>a</p><p><br></p><p>b</p>") << QStringLiteral("a\n\nb");
    QTest::newRow("trailing break") << QStringLiteral("a<br>") << QStringLiteral("a");
    // &nbsp; becomes an ordinary space and consecutive ones are not collapsed, so two keep two
    // spaces; the raw U+00A0 character is turned into a space as well.
    QTest::newRow("nbsp") << QStringLiteral("a&nbsp;&nbsp;b") << QStringLiteral("a  b");
    QTest::newRow("nbsp character") << QStringLiteral("a\u00A0b") << QStringLiteral("a b");
    // A paragraph holding only &nbsp; reads as a line with one space, the same form plain input
    // gives its empty lines.
    QTest::newRow("nbsp paragraph")
        << QStringLiteral("<p>a</p><p>&nbsp;</p><p>b</p>") << QStringLiteral("a\n \nb");
    // Named, decimal and hex references all decode, and the decoded < and > are text, not tags.
    QTest::newRow("entities") << QStringLiteral(
                                     "&lt;b&gt; &amp; &quot;x&quot; &euro;&hellip; &#1046;&#x41;")
                              << QStringLiteral("<b> & \"x\" €… ЖA");
    QTest::newRow("inline markup")
        << QStringLiteral("<b>Жир</b><i>курсив</i> <u>u</u> <s>s</s> <span "
                          "style=\"color:red\">red</span>")
        << QStringLiteral("Жиркурсив u s red");
    QTest::newRow("bulleted list")
        << QStringLiteral("<ul><li>один</li><li>два</li></ul>") << QStringLiteral("один\nдва");
    QTest::newRow("numbered list")
        << QStringLiteral("<p>до</p><ol><li>x</li><li>y</li></ol><p>после</p>")
        << QStringLiteral("до\nx\ny\nпосле");
    QTest::newRow("nested list") << QStringLiteral(
                                        "<ul><li>a<ul><li>b</li></ul></li><li>c</li></ul>")
                                 << QStringLiteral("a\nb\nc");
    QTest::newRow("preformatted") << QStringLiteral("<pre>a\n  b</pre>")
                                  << QStringLiteral("a\n  b");
    // Everything inside head, title, style and script is dropped; only the body text remains.
    QTest::newRow("head, style and script give no text")
        << QStringLiteral("<html><head><title>T</title><style>p{color:red}</style></head>"
                          "<body><script>var a = 1;</script>тело</body></html>")
        << QStringLiteral("тело");
    QTest::newRow("picture") << QStringLiteral("a<img src=\"x.png\">b") << QStringLiteral("ab");
    QTest::newRow("soft hyphen") << QStringLiteral("при&shy;мер") << QStringLiteral("пример");
    // Cells of a row are joined by a tab and rows by a newline.
    QTest::newRow("table rows and cells")
        << QStringLiteral(
               "<table><tr><td>a</td><td>b</td></tr><tr><td>c</td><td>d</td></tr></table>")
        << QStringLiteral("a\tb\nc\td");
    // Paragraphs inside one cell join with a space rather than a newline, so the cell stays on its
    // row's line: "a" and "a2" give "a a2" before the tab to "b".
    QTest::newRow("table between paragraphs")
        << QStringLiteral(
               "<p>x</p><table><tr><td><p>a</p><p>a2</p></td><td>b</td></tr></table><p>y</p>")
        << QStringLiteral("x\na a2\tb\ny");
    // A cell spanning two columns still gives one field, with no extra tab for the column it
    // covers.
    QTest::newRow("spanning cell")
        << QStringLiteral(
               "<table><tr><td colspan=2>ab</td></tr><tr><td>c</td><td>d</td></tr></table>")
        << QStringLiteral("ab\nc\td");
    // Empty paragraphs next to a table keep their empty lines, and the table adds none of its own.
    QTest::newRow("empty lines around a table stay")
        << QStringLiteral(
               "<p>x</p><p><br></p><table><tr><td>a</td></tr></table><p><br></p><p>y</p>")
        << QStringLiteral("x\n\na\n\ny");
    QTest::newRow("tables one after another")
        << QStringLiteral("<table><tr><td>a</td></tr></table><table><tr><td>b</td></tr></table>")
        << QStringLiteral("a\nb");
}

void TestHtmlToText::readerText()
{
    QFETCH(QString, html);
    QFETCH(QString, text);
    // Compares the conversion of each row's input with its expected text exactly.
    QCOMPARE(HtmlToText(html), text);
}

void TestHtmlToText::editorHtmlRoundTrip_data()
{
    QTest::addColumn<QString>("plain");
    QTest::newRow("one line") << QStringLiteral("Купить хлеб");
    QTest::newRow("empty line between") << QStringLiteral("a\n\nb");
    // Leading and trailing line ends must survive, although toHtml writes them as empty
    // paragraphs.
    QTest::newRow("blank lines at both ends") << QStringLiteral("\nmiddle\n");
    // Runs of spaces, trailing ones included, must come back as typed, not collapsed the way HTML
    // blanks are.
    QTest::newRow("runs of spaces") << QStringLiteral("a   b  ");
    // Characters that look like markup are escaped by toHtml and must come back literally.
    QTest::newRow("markup characters") << QStringLiteral("<p> & \"");
}

// The editors store QTextDocument's own HTML (a whole document with empty
// paragraphs marked by style); its text must come back as it was typed.
void TestHtmlToText::editorHtmlRoundTrip()
{
    QFETCH(QString, plain);
    QTextDocument typed;
    // setPlainText splits the string at newlines into paragraphs, so toHtml yields one block per
    // line for the converter to rejoin.
    typed.setPlainText(plain);
    QCOMPARE(HtmlToText(typed.toHtml()), plain);
}

// A table typed in the editor between two lines reads as those lines around
// one line per row, whatever empty paragraphs the HTML form adds around it.
void TestHtmlToText::editorTableRoundTrip()
{
    QTextDocument typed;
    QTextCursor cursor(&typed);
    cursor.insertText(QStringLiteral("до"));
    // insertTable leaves the cursor in the first cell; only cells (0,0) and (1,1) get text, so the
    // other two stay empty.
    QTextTable* table = cursor.insertTable(2, 2);
    table->cellAt(0, 0).firstCursorPosition().insertText(QStringLiteral("a"));
    table->cellAt(1, 1).firstCursorPosition().insertText(QStringLiteral("d"));
    // Moving to End leaves the table, so "после" lands in the paragraph after it.
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(QStringLiteral("после"));

    // Empty cells still keep their tab: row one is "a" then an empty cell, and row two is an empty
    // cell then "d".
    QCOMPARE(HtmlToText(typed.toHtml()), QStringLiteral("до\na\t\n\td\nпосле"));
}

void TestHtmlToText::otherDevicesFragments()
{
    // Fixture fragments are matched by position with the list below, so the list's order has to
    // follow the JSON array.
    QFile file(test::fixturePath(QStringLiteral("html-dialects.json")));
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
    // fromJson gives a null document on a parse error, and its array() is empty, which the count
    // check then rejects.
    const QJsonArray fragments = QJsonDocument::fromJson(file.readAll()).array();

    const QStringList expected = {
        QStringLiteral("Обычный абзац"),
        QStringLiteral("Жирный и курсив и зачёркнутый"),
        QStringLiteral("красный зелёный синий"),
        QStringLiteral("крупномелко"),
        QStringLiteral("строка\nвторая строка"),
        QStringLiteral("фон редактора"),
        QStringLiteral(" "),
        QStringLiteral("блок div\n<тег> & кавычки \""),
        QStringLiteral("пункт один\nпункт два"),
        QStringLiteral("просто текст без тегов"),
    };
    // Checking the count first stops a shorter fixture from passing and a longer one from indexing
    // past the list.
    QCOMPARE(fragments.size(), expected.size());
    for (int i = 0; i < fragments.size(); ++i)
        QCOMPARE(HtmlToText(fragments[i].toString()), expected[i]);
}

void TestHtmlToText::worksOffTheGuiThread()
{
    // Upper-case tags, a FONT element and &nbsp; are mixed so the worker thread does real parsing.
    const QString html = QStringLiteral(
        "<UL><LI>пункт&nbsp;один</LI><LI>пункт два</LI></UL><P><FONT size=7>a<BR>b</FONT></P>");
    const QString expected = QStringLiteral("пункт один\nпункт два\na\nb");
    QString result;
    // The lambda captures html and result by reference, so wait() has to return before result is
    // read or either leaves scope; the QThread object is deleted only after it has finished.
    QThread* worker = QThread::create([&] { result = HtmlToText(html); });
    worker->start();
    worker->wait();
    delete worker;
    QCOMPARE(result, expected);
}

QTEST_MAIN(TestHtmlToText)
#include "TestHtmlToText.moc"
