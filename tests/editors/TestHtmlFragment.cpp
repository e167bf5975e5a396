/*
 * Checks that stored HTML texts pass through the editing surface in a single normalized form that
 * carries no editor styling. Each row is loaded with setBodyHtml, read back with bodyHtml, and
 * compared with an expected fragment, which must itself come back unchanged when loaded again.
 * Inputs include the surface's own output, plain text, older upper-case and browser-style markup,
 * a document produced by QTextEdit, and the fragments of a shared JSON fixture. Other slots check
 * that formatting is visible in the loaded document across a reload, that typed plain text keeps
 * its spaces, tabs and empty lines, that the editor's default font and margins apply, and that the
 * background marker is found and removed.
 */
#include "TempDataFolder.h"
#include "editors/BackgroundMarker.h"
#include "editors/EditingSurface.h"
#include "editors/HtmlFragment.h"
#include "text/EditorDefaults.h"

#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QtTest>

using namespace dw;

// Stored texts through the editing surface: loaded, read back without an
// edit, and loaded again.
class TestHtmlFragment : public QObject
{
    Q_OBJECT

private slots:
    // Each test slot is paired with a _data slot of the same name that declares the columns and
    // rows QTest feeds to it through QFETCH.
    void roundTrip_data();
    void roundTrip();
    void fixtureRoundTrip_data();
    void fixtureRoundTrip();
    void formattingSurvives_data();
    void formattingSurvives();
    void typedTextSurvivesReload_data();
    void typedTextSurvivesReload();
    void editorDefaults();
    void backgroundMarker_data();
    void backgroundMarker();

private:
    void addFixtureRows();
};

namespace {

// Uses a fresh DayEditor surface on every call, so a second pass over its own output cannot be
// affected by state left from the first load.
QString Body(const QString& html)
{
    EditingSurface surface(SurfaceHost::DayEditor);
    surface.setBodyHtml(html);
    return surface.bodyHtml();
}

// Nothing of the editor's own or of a document wrapper may reach a stored text.
void VerifyClean(const QString& out)
{
    // Each entry is matched case-insensitively, so "<HTML" or "Margin" fails just as the
    // lower-case forms do; the "\n" entry means a stored fragment must fit on one line.
    for (const char* banned : {"<html", "<body", "<head", "<meta", "<style", "qrichtext", "-qt-",
                               "<!DOCTYPE", "margin", "font-family", "\n"}) {
        QVERIFY2(!out.contains(QLatin1String(banned), Qt::CaseInsensitive),
                 qPrintable(QStringLiteral("'%1' in %2").arg(QLatin1String(banned), out)));
    }
    // The marker is checked on its own because it is a whole declaration, while the list above
    // holds single tokens; a different background colour is allowed through.
    QVERIFY2(!out.contains(QLatin1String("BACKGROUND-COLOR: #f0f0f0"), Qt::CaseInsensitive),
             qPrintable(out));
}

} // namespace

// Each row pairs an input text with the exact fragment bodyHtml must return; roundTrip also
// requires that fragment to be clean and stable under a second load.
void TestHtmlFragment::roundTrip_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("expected");

    // Our own output comes back unchanged.
    const QStringList own{
        QString(),
        QStringLiteral("<p>текст</p>"),
        QStringLiteral("<p>a</p><p>b</p>"),
        QStringLiteral("<p><b>Жирный</b> <i>курсив</i> <s>зачёркнутый</s> <u>подчёркнутый</u></p>"),
        QStringLiteral("<p><b><i>оба</i> только жирный</b></p>"),
        QStringLiteral("<p><font color=\"#ff0000\">красный</font> <font "
                       "color=\"#008000\">зелёный</font> <font color=\"#0000ff\">синий</font> "
                       "<font color=\"#000000\">чёрный</font></p>"),
        QStringLiteral("<p><font size=\"7\">крупно</font><font size=\"1\">мелко</font></p>"),
        QStringLiteral("<p><font color=\"#ff0000\" size=\"7\"><b>всё сразу</b></font></p>"),
        QStringLiteral("<p><font face=\"Arial\">шрифт</font></p>"),
        QStringLiteral("<p>строка<br>вторая строка</p>"),
        QStringLiteral("<p>строка в конце с переводом<br></p>"),
        QStringLiteral("<p><br></p>"),
        QStringLiteral("<p>a</p><p>&nbsp;</p><p>b</p>"),
        QStringLiteral("<p>&nbsp;</p>"),
        QStringLiteral("<p>a</p><p><font size=\"7\">&nbsp;</font></p>"),
        QStringLiteral("<p>два &nbsp;пробела, &nbsp; три и в конце&nbsp;</p>"),
        QStringLiteral("<p>&nbsp;отступ</p>"),
        QStringLiteral("<p>&nbsp;&nbsp;</p>"),
        QStringLiteral("<p>&lt;тег&gt; &amp; \"кавычки\" 'апострофы'</p>"),
        QStringLiteral("<p>a<span style=\"white-space:pre\">&#9;</span>b</p>"),
        QStringLiteral("<p align=\"center\">по центру</p><p align=\"right\">справа</p>"),
        QStringLiteral("<ul><li>один</li><li>два</li></ul>"),
        QStringLiteral("<ol><li>первый</li><li>второй</li></ol><p>после</p>"),
        QStringLiteral("<ul><li>a</li><ul><li>вложенный</li></ul><li>c</li></ul>"),
        QStringLiteral("<p><a href=\"http://example.org/?a=1&amp;b=&quot;2&quot;\">ссылка</a></p>"),
        QStringLiteral("<p><a href=\"http://example.org\"><font "
                       "color=\"#ff0000\"><b>красная ссылка</b></font></a></p>"),
        QStringLiteral("<p><span style=\"background-color:#ffff00\">выделение</span></p>"),
        QStringLiteral("<p>x<sup>2</sup> H<sub>2</sub>O</p>"),
        QStringLiteral("<p><img src=\"pic.png\" width=\"10\" height=\"20\"></p>"),
        QStringLiteral("<p>эмодзи 😀 и ё</p>"),
    };
    // Rows take their name from the first 60 characters of the fragment, and input equals
    // expected, because the surface's own output must be a fixed point.
    for (const QString& html : own)
        QTest::addRow("own: %s", qPrintable(html.left(60))) << html << html;

    // Other devices' browser-based editors.
    QTest::newRow("plain text") << QStringLiteral("просто текст")
                                << QStringLiteral("<p>просто текст</p>");
    // Plain text (the default template, older releases) keeps its lines.
    QTest::newRow("default template")
        << QStringLiteral("НА РАБОТЕ:\r\n-\r\n\r\nВ ГОРОДЕ:\r\n- \r\n\r\nДОМА:\r\n-")
        << QStringLiteral("<p>НА РАБОТЕ:</p><p>-</p><p>&nbsp;</p><p>В ГОРОДЕ:</p><p>-</p><p>&nbsp;"
                          "</p><p>ДОМА:</p><p>-</p>");
    // Leading spaces of a plain-text line become &nbsp; so they are not collapsed, while "<" and
    // "&" are escaped because the input has no tags.
    QTest::newRow("plain text with markup characters")
        << QStringLiteral("a < b & c\n  отступ")
        << QStringLiteral("<p>a &lt; b &amp; c</p><p>&nbsp;&nbsp;отступ</p>");
    // Once the input contains a tag it is read as HTML, so the CR LF is ordinary whitespace and
    // becomes one space instead of a paragraph break.
    QTest::newRow("HTML line breaks stay HTML")
        << QStringLiteral("<b>a</b>\r\nb") << QStringLiteral("<p><b>a</b> b</p>");
    // Tag names in any case map to the lower-case b, i, u and s forms.
    QTest::newRow("upper-case b i") << QStringLiteral("<P><B>b</B><I>i</I><U>u</U><S>s</S></P>")
                                    << QStringLiteral("<p><b>b</b><i>i</i><u>u</u><s>s</s></p>");
    // STRONG, EM, STRIKE and del are folded into the b, i and s forms the surface writes.
    QTest::newRow("strong em strike")
        << QStringLiteral("<P><STRONG>Жирный</STRONG> <EM>курсив</EM> "
                          "<STRIKE>зачёркнутый</STRIKE> <del>удалённый</del></P>")
        << QStringLiteral("<p><b>Жирный</b> <i>курсив</i> <s>зачёркнутый</s> <s>удалённый</s></p>");
    // Named colours are written as #rrggbb hex, and attributes always come out quoted with color
    // before size.
    QTest::newRow("font colour and size together")
        << QStringLiteral("<FONT color=red size=7>x</FONT>")
        << QStringLiteral("<p><font color=\"#ff0000\" size=\"7\">x</font></p>");
    QTest::newRow("colour name in upper case")
        << QStringLiteral("<FONT COLOR=\"Blue\">x</FONT>")
        << QStringLiteral("<p><font color=\"#0000ff\">x</font></p>");
    // A relative size is taken from the base size 3, so +1 gives size 4.
    QTest::newRow("relative size") << QStringLiteral("<P>x<FONT size=+1>y</FONT></P>")
                                   << QStringLiteral("<p>x<font size=\"4\">y</font></p>");
    // Size 3 is the default size, so no font tag is emitted for it and the text stands bare.
    QTest::newRow("size 3 is the normal size")
        << QStringLiteral("<FONT size=3>x</FONT>") << QStringLiteral("<p>x</p>");
    // CSS font sizes in px and pt are mapped onto the 1 to 7 font size scale; these two rows fix
    // the mapping at 16px to 5 and 20pt to 7.
    QTest::newRow("pixel size goes on the scale")
        << QStringLiteral("<SPAN style=\"FONT-SIZE: 16px\">s</SPAN>")
        << QStringLiteral("<p><font size=\"5\">s</font></p>");
    QTest::newRow("point size goes on the scale")
        << QStringLiteral("<SPAN style=\"FONT-SIZE: 20pt\">s</SPAN>")
        << QStringLiteral("<p><font size=\"7\">s</font></p>");
    // A styled span is written as a font tag holding the colour around a b tag holding the weight.
    QTest::newRow("styled span")
        << QStringLiteral("<SPAN style=\"FONT-WEIGHT: bold; COLOR: #ff0000\">x</SPAN>")
        << QStringLiteral("<p><font color=\"#ff0000\"><b>x</b></font></p>");
    QTest::newRow("line breaks between blocks")
        << QStringLiteral("<P>a</P>\r\n<P>b</P>\r\n") << QStringLiteral("<p>a</p><p>b</p>");
    QTest::newRow("upper-case br")
        << QStringLiteral("a<BR>b<BR/>c") << QStringLiteral("<p>a<br>b<br>c</p>");
    // A paragraph holding only a br is kept, while a paragraph that is truly empty, as in the next
    // row, is dropped.
    QTest::newRow("paragraph with only a br")
        << QStringLiteral("<P><BR></P>") << QStringLiteral("<p><br></p>");
    QTest::newRow("empty paragraph is dropped")
        << QStringLiteral("<P>a</P><P></P><P>b</P>") << QStringLiteral("<p>a</p><p>b</p>");
    // The marker background is removed wherever it appears: on a paragraph, on a span, and in
    // lower-case spelling.
    QTest::newRow("marker on a paragraph")
        << QStringLiteral("<P style=\"BACKGROUND-COLOR: #f0f0f0\">фон</P>")
        << QStringLiteral("<p>фон</p>");
    QTest::newRow("marker on a span")
        << QStringLiteral("<P>a<SPAN style=\"BACKGROUND-COLOR: #f0f0f0\">b</SPAN></P>")
        << QStringLiteral("<p>ab</p>");
    QTest::newRow("marker in lower case")
        << QStringLiteral("<p><font style=\"background-color: #F0F0F0\">b</font></p>")
        << QStringLiteral("<p>b</p>");
    // Any other background colour survives, rewritten as a span with a hex background-color.
    QTest::newRow("other highlight stays")
        << QStringLiteral("<FONT style=\"BACKGROUND-COLOR: yellow\">y</FONT>")
        << QStringLiteral("<p><span style=\"background-color:#ffff00\">y</span></p>");
    // Runs of spaces and tabs in HTML collapse to one space, and whitespace at the paragraph edges
    // is dropped.
    QTest::newRow("spaces collapse")
        << QStringLiteral("<P> a   b\t c </P>") << QStringLiteral("<p>a b c</p>");
    // Named and numeric entities are decoded to characters; only characters that would read as
    // markup stay escaped in the output.
    QTest::newRow("entities") << QStringLiteral("&euro;&hellip;&#1046;&#x41;&quot;&apos;")
                              << QStringLiteral("<p>€…ЖA\"'</p>");
    // A heading has no form of its own here and becomes font size 6 plus bold.
    QTest::newRow("heading") << QStringLiteral("<H1>Заголовок</H1>")
                             << QStringLiteral("<p><font size=\"6\"><b>Заголовок</b></font></p>");
    QTest::newRow("align attribute")
        << QStringLiteral("<P align=center>c</P><DIV align=right>r</DIV>")
        << QStringLiteral("<p align=\"center\">c</p><p align=\"right\">r</p>");
    QTest::newRow("link") << QStringLiteral("<A href=\"http://x.org\">l</A>")
                          << QStringLiteral("<p><a href=\"http://x.org\">l</a></p>");
    QTest::newRow("ordered list") << QStringLiteral("<OL><LI>a</LI><LI>b</LI></OL>")
                                  << QStringLiteral("<ol><li>a</li><li>b</li></ol>");
    // Wrapper tags, fragment comments and the head's style sheet are all discarded; the
    // p{color:red} rule is not applied to the text.
    QTest::newRow("comments and wrapper")
        << QStringLiteral("<html><head><style>p{color:red}</style></head><body><!--StartFragment-->"
                          "x<!--EndFragment--></body></html>")
        << QStringLiteral("<p>x</p>");
    // Of the body style, only the font family survives, as a face on every paragraph, and the
    // empty paragraph marked -qt-paragraph-type:empty becomes &nbsp; inside the same face.
    QTest::newRow("QTextEdit's own document")
        << QStringLiteral(
               "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0//EN\" "
               "\"http://www.w3.org/TR/REC-html40/strict.dtd\">\n<html><head><meta "
               "name=\"qrichtext\" content=\"1\" /><meta charset=\"utf-8\" /><style "
               "type=\"text/css\">\np, li { white-space: pre-wrap; }\n</style></head><body "
               "style=\" font-family:'Tahoma'; font-size:11px; font-weight:400; "
               "font-style:normal;\">\n<p style=\" margin-top:0px; margin-bottom:0px; "
               "margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;\"><span "
               "style=\" font-weight:700;\">bold</span> text</p>\n<p "
               "style=\"-qt-paragraph-type:empty; margin-top:0px; margin-bottom:0px; "
               "margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;\"><br "
               "/></p></body></html>")
        << QStringLiteral("<p><font face=\"Tahoma\"><b>bold</b> text</font></p><p><font "
                          "face=\"Tahoma\">&nbsp;</font></p>");
    // A table is flattened: each cell becomes a paragraph, and an empty paragraph appears before
    // and after the table.
    QTest::newRow("table cells become paragraphs")
        << QStringLiteral("<TABLE><TR><TD>a</TD><TD>b</TD></TR></TABLE>")
        << QStringLiteral("<p>&nbsp;</p><p>a</p><p>b</p><p>&nbsp;</p>");
}

// Checks the expected form, then cleanliness, then stability under a second load, and finally that
// NormalizeHtmlFragment, used without a surface, produces the same result.
void TestHtmlFragment::roundTrip()
{
    QFETCH(QString, html);
    QFETCH(QString, expected);

    const QString first = Body(html);
    QCOMPARE(first, expected);
    VerifyClean(first);
    // Without this, a stored text could change on every open and save even when the user made no
    // edit.
    QCOMPARE(Body(first), first);
    // The shell compares stored texts in the surface's form.
    QCOMPARE(NormalizeHtmlFragment(html), first);
}

// Every fragment of the shared fixture, read at test time; each one needs an
// expected clean form here.
void TestHtmlFragment::fixtureRoundTrip_data()
{
    // Uses the same two columns as roundTrip_data so fixtureRoundTrip can call roundTrip, whose
    // QFETCH reads the current row by column name.
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("expected");

    // Keyed by the exact fixture string, so a fragment matches only when it is
    // character-for-character the same.
    const QHash<QString, QString> expected{
        {QStringLiteral("<P>Обычный абзац</P>"), QStringLiteral("<p>Обычный абзац</p>")},
        {QStringLiteral("<P><STRONG>Жирный</STRONG> и <EM>курсив</EM> и "
                        "<STRIKE>зачёркнутый</STRIKE></P>"),
         QStringLiteral("<p><b>Жирный</b> и <i>курсив</i> и <s>зачёркнутый</s></p>")},
        {QStringLiteral("<P><FONT color=red>красный</FONT> <FONT color=#008000>зелёный</FONT> "
                        "<FONT color=#0000ff>синий</FONT></P>"),
         QStringLiteral("<p><font color=\"#ff0000\">красный</font> <font "
                        "color=\"#008000\">зелёный</font> <font "
                        "color=\"#0000ff\">синий</font></p>")},
        {QStringLiteral("<P><FONT size=7>крупно</FONT><FONT size=1>мелко</FONT></P>"),
         QStringLiteral("<p><font size=\"7\">крупно</font><font size=\"1\">мелко</font></p>")},
        {QStringLiteral("<P>строка<BR>вторая строка</P>"),
         QStringLiteral("<p>строка<br>вторая строка</p>")},
        {QStringLiteral("<P style=\"BACKGROUND-COLOR: #f0f0f0\">фон редактора</P>"),
         QStringLiteral("<p>фон редактора</p>")},
        {QStringLiteral("<P>&nbsp;</P>"), QStringLiteral("<p>&nbsp;</p>")},
        {QStringLiteral("<DIV>блок div</DIV><P>&lt;тег&gt; &amp; кавычки \"</P>"),
         QStringLiteral("<p>блок div</p><p>&lt;тег&gt; &amp; кавычки \"</p>")},
        {QStringLiteral("<UL><LI>пункт один</LI><LI>пункт два</LI></UL>"),
         QStringLiteral("<ul><li>пункт один</li><li>пункт два</li></ul>")},
        {QStringLiteral("просто текст без тегов"), QStringLiteral("<p>просто текст без тегов</p>")},
    };

    QFile file(test::fixturePath(QStringLiteral("html-dialects.json")));
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
    // Text that is not a JSON array yields an empty array, which the next check then fails.
    const QJsonArray fragments = QJsonDocument::fromJson(file.readAll()).array();
    QVERIFY(!fragments.isEmpty());
    for (qsizetype i = 0; i < fragments.size(); ++i) {
        const QString html = fragments.at(i).toString();
        // A fragment added to the fixture without a matching entry here fails the data function,
        // so no fixture fragment goes untested.
        QVERIFY2(expected.contains(html),
                 qPrintable(QStringLiteral("no expected form for the fixture fragment ") + html));
        QTest::addRow("fixture %d", int(i)) << html << expected.value(html);
    }
}

// Reuses roundTrip unchanged; the fixture rows supply html and expected under the same column
// names.
void TestHtmlFragment::fixtureRoundTrip()
{
    roundTrip();
}

// Each row names a word in the loaded text, a formatting property and the value that word's format
// must have.
void TestHtmlFragment::formattingSurvives_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("property");
    QTest::addColumn<QVariant>("value");

    const QString styles = QStringLiteral("<P><STRONG>Жирный</STRONG> и <EM>курсив</EM> и "
                                          "<STRIKE>зачёркнутый</STRIKE></P>");
    const QString colours = QStringLiteral("<P><FONT color=red>красный</FONT> <FONT "
                                           "color=#008000>зелёный</FONT> <FONT "
                                           "color=#0000ff>синий</FONT></P>");
    const QString sizes =
        QStringLiteral("<P><FONT size=7>крупно</FONT><FONT size=1>мелко</FONT></P>");
    QTest::newRow("bold") << styles << QStringLiteral("Жирный") << QStringLiteral("bold")
                          << QVariant(true);
    QTest::newRow("not bold") << styles << QStringLiteral("курсив") << QStringLiteral("bold")
                              << QVariant(false);
    QTest::newRow("italic") << styles << QStringLiteral("курсив") << QStringLiteral("italic")
                            << QVariant(true);
    QTest::newRow("strike") << styles << QStringLiteral("зачёркнутый") << QStringLiteral("strike")
                            << QVariant(true);
    QTest::newRow("red") << colours << QStringLiteral("красный") << QStringLiteral("color")
                         << QVariant(QStringLiteral("#ff0000"));
    QTest::newRow("green") << colours << QStringLiteral("зелёный") << QStringLiteral("color")
                           << QVariant(QStringLiteral("#008000"));
    QTest::newRow("blue") << colours << QStringLiteral("синий") << QStringLiteral("color")
                          << QVariant(QStringLiteral("#0000ff"));
    QTest::newRow("size 7") << sizes << QStringLiteral("крупно") << QStringLiteral("size")
                            << QVariant(7);
    QTest::newRow("size 1") << sizes << QStringLiteral("мелко") << QStringLiteral("size")
                            << QVariant(1);
    // Upper-case FONT with both attributes must still give size 7 on the loaded character, not
    // just in the written HTML.
    QTest::newRow("upper-case font with colour and size")
        << QStringLiteral("<FONT color=red size=7>x</FONT>") << QStringLiteral("x")
        << QStringLiteral("size") << QVariant(7);
}

// What the user sees: the loaded document has the formatting, and still has
// it after the text was saved and loaded again.
void TestHtmlFragment::formattingSurvives()
{
    QFETCH(QString, html);
    QFETCH(QString, word);
    QFETCH(QString, property);
    QFETCH(QVariant, value);

    // One surface is reused for both passes, so the second pass sees the document rebuilt from the
    // surface's own saved text.
    EditingSurface surface(SurfaceHost::DayEditor);
    surface.setBodyHtml(html);
    for (int pass = 0; pass < 2; ++pass) {
        // find returns a cursor with the word selected, or a null cursor when the text is absent,
        // which the next line reports by word.
        QTextCursor found = surface.document()->find(word);
        QVERIFY2(!found.isNull(), qPrintable(word));
        // The format of the word's last character.
        const QTextCharFormat format = found.charFormat();
        // A weight counts as bold at QFont::Bold or above, so heavier weights pass as well.
        if (property == QLatin1String("bold"))
            QCOMPARE(format.fontWeight() >= QFont::Bold, value.toBool());
        else if (property == QLatin1String("italic"))
            QCOMPARE(format.fontItalic(), value.toBool());
        else if (property == QLatin1String("strike"))
            QCOMPARE(format.fontStrikeOut(), value.toBool());
        else if (property == QLatin1String("color"))
            QCOMPARE(format.foreground().color().name(), value.toString());
        else if (property == QLatin1String("size"))
            QCOMPARE(format.intProperty(QTextFormat::FontSizeAdjustment) + 3, value.toInt());
        else
            QFAIL("unknown property");
        // Saves and reloads the text between the two passes, so pass 1 checks formatting after a
        // full save-and-load cycle.
        surface.setBodyHtml(surface.bodyHtml());
    }
}

void TestHtmlFragment::typedTextSurvivesReload_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("reloadedText");

    QTest::newRow("word") << QStringLiteral("слово") << QStringLiteral("<p>слово</p>")
                          << QStringLiteral("слово");
    // Spaces at a line's end show nothing and are not kept.
    QTest::newRow("spaces") << QStringLiteral("  a  b   c  \nd ")
                            << QStringLiteral("<p>&nbsp; a &nbsp;b &nbsp; c</p><p>d</p>")
                            << QStringLiteral("  a  b   c\nd");
    QTest::newRow("only spaces") << QStringLiteral("   ") << QStringLiteral("<p>&nbsp;</p>")
                                 << QStringLiteral(" ");
    // Typed markup is plain text and is escaped, so "&amp;" is stored as "&amp;amp;" and reads
    // back literally.
    QTest::newRow("markup characters")
        << QStringLiteral("<b>&amp;</b>") << QStringLiteral("<p>&lt;b&gt;&amp;amp;&lt;/b&gt;</p>")
        << QStringLiteral("<b>&amp;</b>");
    // Each empty line is saved as a &nbsp; paragraph, so the three line breaks produce two such
    // paragraphs between a and b.
    QTest::newRow("empty lines") << QStringLiteral("a\n\n\nb")
                                 << QStringLiteral("<p>a</p><p>&nbsp;</p><p>&nbsp;</p><p>b</p>")
                                 << QStringLiteral("a\n\n\nb");
    QTest::newRow("only empty lines")
        << QStringLiteral("\n") << QStringLiteral("<p>&nbsp;</p><p>&nbsp;</p>")
        << QStringLiteral("\n");
    // A tab is written as &#9; inside a white-space:pre span so it is not collapsed to a space on
    // load.
    QTest::newRow("tab") << QStringLiteral("a\tb")
                         << QStringLiteral("<p>a<span style=\"white-space:pre\">&#9;</span>b</p>")
                         << QStringLiteral("a\tb");
    // A space next to a tab becomes &nbsp; after the tab but stays a plain space before it, and
    // both forms load back as "\t b" and "a \tb".
    QTest::newRow("space after tab")
        << QStringLiteral("\t b")
        << QStringLiteral("<p><span style=\"white-space:pre\">&#9;</span>&nbsp;b</p>")
        << QStringLiteral("\t b");
    QTest::newRow("space before tab")
        << QStringLiteral("a \tb")
        << QStringLiteral("<p>a <span style=\"white-space:pre\">&#9;</span>b</p>")
        << QStringLiteral("a \tb");
}

// Text as the user types it (spaces in runs, at line ends, tabs, empty
// lines): saved, loaded again and saved once more, it is the same text.
void TestHtmlFragment::typedTextSurvivesReload()
{
    QFETCH(QString, typed);
    QFETCH(QString, expected);
    QFETCH(QString, reloadedText);

    // insertPlainText stands for typing, so the saved form comes from the surface's own writer and
    // not from any loaded HTML.
    EditingSurface surface(SurfaceHost::NoteFrame);
    surface.insertPlainText(typed);
    const QString saved = surface.bodyHtml();
    QCOMPARE(saved, expected);

    EditingSurface reloaded(SurfaceHost::NoteFrame);
    reloaded.setBodyHtml(saved);
    // The second surface must write back exactly what it loaded, so an unedited reopen stores
    // nothing new.
    QCOMPARE(reloaded.bodyHtml(), saved);
    // Empty lines hold no stand-in character once loaded again.
    QCOMPARE(reloaded.toPlainText(), reloadedText);
}

void TestHtmlFragment::editorDefaults()
{
    // The values checked below are the surface's fixed defaults: Tahoma at 11 pixels on a #f0f0f0
    // base.
    EditingSurface surface(SurfaceHost::DayEditor);
    QCOMPARE(surface.document()->defaultFont().family(), QStringLiteral("Tahoma"));
    QCOMPARE(surface.document()->defaultFont().pixelSize(), 11);
    QCOMPARE(surface.palette().color(QPalette::Base), QColor(QStringLiteral("#f0f0f0")));

    // A paragraph has no margins, as the desktop renderer draws it.
    surface.setBodyHtml(QStringLiteral("<p>a</p><p>b</p>"));
    // The second block is checked because it has a neighbour above, where a nonzero top margin
    // would show as extra space between the paragraphs.
    const QTextBlockFormat second = surface.document()->begin().next().blockFormat();
    QCOMPARE(second.topMargin(), 0.0);
    QCOMPARE(second.bottomMargin(), 0.0);

    // The renderer's document gets the same look from the shared header.
    QTextDocument rendered;
    // The plain QTextDocument gets the same defaults and HTML preparation as the surface, so its
    // font must equal the surface's default font.
    ApplyEditorDefaults(rendered);
    rendered.setHtml(HtmlForTextDocument(QStringLiteral("<P><STRIKE>s</STRIKE></P>")));
    QCOMPARE(rendered.defaultFont(), surface.document()->defaultFont());
    // Reads the char format of the first fragment in the first block, so STRIKE in the stored text
    // must become strike-out after HtmlForTextDocument.
    QVERIFY(QTextCursor(rendered.begin()).block().begin().fragment().charFormat().fontStrikeOut());
}

void TestHtmlFragment::backgroundMarker_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<bool>("contains");
    QTest::addColumn<QString>("cleaned");

    // The marker is the whole quoted style attribute; the last row shows the bare declaration
    // without it is not matched.
    const QString marker = QStringLiteral("style=\"BACKGROUND-COLOR: #f0f0f0\"");
    QTest::newRow("none") << QStringLiteral("<P>a</P>") << false << QStringLiteral("<P>a</P>");
    QTest::newRow("one") << QStringLiteral("<P ") + marker + QStringLiteral(">a</P>") << true
                         << QStringLiteral("<P >a</P>");
    // Detection needs the exact upper-case spelling, but once it is found, removal also strips the
    // lower-case #F0F0F0 form, leaving "<SPAN >".
    QTest::newRow("exact case present: every letter case goes")
        << QStringLiteral("<P ") + marker +
               QStringLiteral(">a</P><SPAN style=\"background-color: #F0F0F0\">b</SPAN>")
        << true << QStringLiteral("<P >a</P><SPAN >b</SPAN>");
    // With only a lower-case spelling present, detection fails and the text is returned unchanged.
    QTest::newRow("only another letter case: unchanged")
        << QStringLiteral("<SPAN style=\"background-color: #f0f0f0\">b</SPAN>") << false
        << QStringLiteral("<SPAN style=\"background-color: #f0f0f0\">b</SPAN>");
    QTest::newRow("other colour: unchanged")
        << QStringLiteral("<SPAN style=\"BACKGROUND-COLOR: #f0f0f1\">b</SPAN>") << false
        << QStringLiteral("<SPAN style=\"BACKGROUND-COLOR: #f0f0f1\">b</SPAN>");
    QTest::newRow("without the quotes it is not the marker")
        << QStringLiteral("BACKGROUND-COLOR: #f0f0f0") << false
        << QStringLiteral("BACKGROUND-COLOR: #f0f0f0");
}

void TestHtmlFragment::backgroundMarker()
{
    QFETCH(QString, html);
    QFETCH(bool, contains);
    QFETCH(QString, cleaned);

    // 33 is the character count of style="BACKGROUND-COLOR: #f0f0f0", the marker text built in
    // backgroundMarker_data.
    QCOMPARE(QString::fromLatin1(kBackgroundMarker).size(), 33);
    QCOMPARE(ContainsBackgroundMarker(html), contains);
    QCOMPARE(RemoveBackgroundMarker(html), cleaned);
    // Whatever detection and removal return, the surface output for any of these inputs must not
    // contain the marker.
    QVERIFY(!ContainsBackgroundMarker(Body(html)));
}

QTEST_MAIN(TestHtmlFragment)
#include "TestHtmlFragment.moc"
