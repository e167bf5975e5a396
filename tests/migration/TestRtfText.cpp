#include "TempDataFolder.h"
#include "common/DwError.h"
#include "common/JsonText.h"
#include "migration/RtfText.h"

#include <QFile>
#include <QStringDecoder>
#include <QTest>

using namespace dw;

class TestRtfText : public QObject
{
    Q_OBJECT

private slots:
    void plainText_data()
    {
        // Each row gives a document and the exact text it must produce. Every row must also pass
        // IsRtfDocument.
        QTest::addColumn<QString>("rtf");
        QTest::addColumn<QString>("text");

        QTest::newRow("paragraphs") << "{\\rtf1\\ansi abc\\par def\\par}"
                                    << "abc\ndef";
        QTest::newRow("empty paragraph kept") << "{\\rtf1 a\\par\\par b\\par}"
                                              << "a\n\nb";
        QTest::newRow("line break") << "{\\rtf1 a\\line b}"
                                    << "a\nb";
        QTest::newRow("tab word and tab character") << "{\\rtf1 a\\tab b\tc}"
                                                    << "a\tb\tc";
        // Raw CR and LF in the source are formatting only. Line breaks in the text come from \par,
        // \line or a backslash followed by a newline.
        QTest::newRow("file line breaks are no text") << "{\\rtf1 ab\r\ncd\n}"
                                                      << "abcd";
        // Only the first space after a control word belongs to it as a delimiter. The second space
        // is text.
        QTest::newRow("delimiting space only") << "{\\rtf1\\b  bold\\b0}"
                                               << " bold";
        // A "-" after \par is a character, not the start of a numeric parameter.
        QTest::newRow("a minus after a word is text") << "{\\rtf1 x\\par-}"
                                                      << "x\n-";
        QTest::newRow("escaped braces and backslash") << "{\\rtf1 \\{a\\}\\\\b}"
                                                      << "{a}\\b";
        // \~ becomes a non-breaking space, \_ becomes a non-breaking hyphen, and the optional
        // hyphen \- produces nothing.
        QTest::newRow("nbsp, optional hyphen, non-breaking hyphen")
            << "{\\rtf1 a\\~b co\\-op x\\_y}" << QStringLiteral("a\u00a0b coop x\u2011y");
        QTest::newRow("typographic words")
            << "{\\rtf1 \\ldblquote a\\rdblquote\\emdash b\\endash c\\bullet}"
            << QStringLiteral("\u201ca\u201d\u2014b\u2013c\u2022");
        QTest::newRow("cp1251 from ansicpg")
            << "{\\rtf1\\ansi\\ansicpg1251 \\'cf\\'f0\\'e8\\'e2\\'e5\\'f2 \\'b8\\'a8 \\'b9}"
            << QStringLiteral("Привет ёЁ №");
        // Without \ansicpg, bytes are decoded as code page 1252.
        QTest::newRow("cp1252 by default")
            << "{\\rtf1\\ansi caf\\'e9 \\'80}" << QStringLiteral("café €");
        // Inside the group that selects a font with a \fcharset, that font's character set takes
        // over from \ansicpg. Once the group closes, the document's code page applies again.
        QTest::newRow("font charset over the document's code page")
            << "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0\\fswiss Arial;}{\\f1\\fnil\\fcharset204 "
               "Tahoma;}}\\f0 caf\\'e9 {\\f1\\'e4\\'e0} \\'e9}"
            << QStringLiteral("café да é");
        QTest::newRow("greek through the decoder")
            << "{\\rtf1\\ansi\\ansicpg1253 \\'e1\\'e2}" << QStringLiteral("αβ");
        // In a double-byte code page, a lead byte given as an escape combines with the next byte,
        // which may be a plain character rather than another escape.
        QTest::newRow("double-byte code page with a literal second byte")
            << "{\\rtf1\\ansi\\ansicpg932 \\'82\\'a0\\'83A}" << QStringLiteral("あア");
        QTest::newRow("unicode with one fallback") << "{\\rtf1 \\u1055?\\u1088?}"
                                                   << "Пр";
        QTest::newRow("unicode without fallback") << "{\\rtf1\\uc0 \\u1055\\u1088}"
                                                  << "Пр";
        QTest::newRow("fallback of two, hexadecimal ones counted once")
            << "{\\rtf1\\uc2 \\u1055\\'3f\\'3fx}"
            << "Пx";
        QTest::newRow("fallback count belongs to its group") << "{\\rtf1 {\\uc2 \\u1055??}\\u1088?}"
                                                             << "Пр";
        QTest::newRow("surrogate pair from negative values")
            << "{\\rtf1 \\u-10179?\\u-8704?}" << QStringLiteral("😀");
        // Color tables, style sheets and info groups are skipped whole, including the text inside
        // them.
        QTest::newRow("tables and information give no text")
            << "{\\rtf1{\\colortbl;\\red0\\green0\\blue0;}{\\stylesheet{\\s0 "
               "Normal;}}{\\info{\\title Secret}{\\author Me}}text}"
            << "text";
        QTest::newRow("starred destinations give no text")
            << "{\\rtf1{\\*\\generator Riched20 10.0;}{\\*\\unknownthing bar {nested}}a}"
            << "a";
        QTest::newRow("picture data gives no text")
            << "{\\rtf1 a{\\pict\\wmetafile8\\picw10 0102abcdef}b}"
            << "ab";
        // A field produces only the text of its \fldrslt. The instruction in \fldinst is skipped
        // as a starred destination.
        QTest::newRow("field shows its result")
            << "{\\rtf1 {\\field{\\*\\fldinst HYPERLINK \"x\"}{\\fldrslt link}} after}"
            << "link after";
        // \bin3 skips the next three bytes unread, so the braces among them do not change the
        // nesting.
        QTest::newRow("binary data skipped") << "{\\rtf1 a{\\*\\blob\\bin3 {}x}b}"
                                             << "ab";
        // Reading stops at the brace that closes the outer group. An unclosed document ends at the
        // end of the input instead.
        QTest::newRow("what follows the document is not read") << "{\\rtf1 a}garbage"
                                                               << "a";
        QTest::newRow("unclosed document still read") << "{\\rtf1 a\\par b"
                                                      << "a\nb";
        QTest::newRow("control symbol newline is a paragraph") << "{\\rtf1 a\\\nb}"
                                                               << "a\nb";
        QTest::newRow("empty document") << "{\\rtf1}"
                                        << "";
    }
    void plainText()
    {
        QFETCH(QString, rtf);
        QFETCH(QString, text);
        QVERIFY(IsRtfDocument(rtf));
        QCOMPARE(RtfToText(rtf), text);
    }

    void unreadableDocuments_data()
    {
        QTest::addColumn<QString>("rtf");
        QTest::addColumn<QString>("message");
        QTest::newRow("not rich text") << "hello"
                                       << "not a rich-text document";
        QTest::newRow("lower-case marker") << "{\\RTF1 a}"
                                           << "not a rich-text document";
        // Each row must throw DwError, and its message must contain the given text.
        QTest::newRow("bad hexadecimal") << "{\\rtf1 \\'zz}"
                                         << "\\'zz is not hexadecimal";
        QTest::newRow("cut hexadecimal") << "{\\rtf1 \\'a"
                                         << "cut off";
        QTest::newRow("binary past the end") << "{\\rtf1 \\bin99 ab}"
                                             << "runs past the end";
        // 1001 extra opening braces inside the document must be refused with a nesting error.
        QTest::newRow("nesting too deep")
            << QStringLiteral("{\\rtf1 ") + QString(1001, QLatin1Char('{')) << "nest deeper";
    }
    void unreadableDocuments()
    {
        QFETCH(QString, rtf);
        QFETCH(QString, message);
        try {
            RtfToText(rtf);
            QFAIL("the document was read");
        } catch (const DwError& e) {
            QVERIFY2(e.message().contains(message), qPrintable(e.message()));
        }
    }

    void builtInCodePagesMatchTheDecoder_data()
    {
        QTest::addColumn<int>("codePage");
        QTest::newRow("1251") << 1251;
        QTest::newRow("1252") << 1252;
    }
    void builtInCodePagesMatchTheDecoder()
    {
        QFETCH(int, codePage);
        // When Qt has no decoder for the code page, there is nothing to compare with, so the test
        // is skipped.
        QStringDecoder decoder(QByteArray("windows-" + QByteArray::number(codePage)).constData());
        if (!decoder.isValid())
            QSKIP("this Qt has no decoder for the code page to compare with");
        // Each byte from 0x80 to 0xFF is written as a two-digit lowercase escape, such as \'80,
        // and must give the same text as Qt's decoder.
        for (int b = 0x80; b <= 0xff; ++b) {
            const QByteArray byte(1, char(b));
            const QString expected = QStringDecoder(
                QByteArray("windows-" + QByteArray::number(codePage)).constData())(byte);
            const QString rtf = QStringLiteral("{\\rtf1\\ansi\\ansicpg%1 \\'%2}")
                                    .arg(codePage)
                                    .arg(b, 2, 16, QLatin1Char('0'));
            QCOMPARE(RtfToText(rtf), expected);
        }
    }

    void fixtureDocuments()
    {
        // The fixture is a JSON object whose members hold stored rich-text documents, keyed by
        // names such as "note" and by dates.
        QFile file(test::fixturePath("old-store-rtfv2.json"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const Json store = ParseJson(file.readAll());
        const auto text = [&](const char* member) {
            // The member is read as a std::string and converted with fromStd before it is passed
            // to RtfToText.
            return RtfToText(fromStd(store[member].get<std::string>()));
        };
        QCOMPARE(text("note"), QStringLiteral("Купить молоко\nПозвонить маме {срочно}"));
        QCOMPARE(text("template"), QStringLiteral("НА РАБОТЕ:\n-\n\nДОМА:\n- "));
        QCOMPARE(text("01.03.2021"), QStringLiteral("Встреча в 10:00\tкомната 5\nОтчёт — сдать"));
        QCOMPARE(text("03.03.2021"), QStringLiteral("Emoji 😀 и знак € в тексте"));
        QCOMPARE(text("31.02.2021"), QStringLiteral("день с неверной датой"));
        // The member "02.03.2021" holds text that is not a rich-text document.
        QVERIFY(!IsRtfDocument(fromStd(store["02.03.2021"].get<std::string>())));
    }
};

// The tests need no widgets, so QTEST_GUILESS_MAIN is enough.
QTEST_GUILESS_MAIN(TestRtfText)
#include "TestRtfText.moc"
