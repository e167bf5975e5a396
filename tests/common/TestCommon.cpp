/*
 * Checks the planner's JSON helpers against the JSON library they are built on. CompactAsciiJson
 * must match the library's compact ASCII-only dump. ParseJson must give the library's value,
 * including member order and repeated names. It must also turn lone surrogate escapes into U+FFFD
 * and count them, and refuse nesting deeper than 64 levels. The tests also check that writing a
 * very deep value does not recurse, that JsonValueText returns the right text, and that day keys
 * parse from and format to "dd.MM.yyyy".
 */
#include "common/DayKey.h"
#include "common/DwError.h"
#include "common/JsonText.h"

#include <QTest>

using dw::Json;

class TestCommon : public QObject
{
    Q_OBJECT

private slots:
    // The hand-written serialiser must give exactly the library's ASCII-only
    // compact form, which other devices already read.
    void asciiJsonMatchesTheLibrary_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("empty object") << QByteArray("{}");
        QTest::newRow("plain") << QByteArray("{\"ver\":\"HTML\",\"note\":\"\",\"a/b\":\"</p>\"}");
        QTest::newRow("escapes") << QByteArray(
            "{\"x\":\"q\\\" b\\\\ \\b\\f\\n\\r\\t \\u0001\\u001f\\u007f\"}");
        QTest::newRow("cyrillic") << QByteArray("{\"t\":\"НА РАБОТЕ: ёЁ\"}");
        QTest::newRow("astral") << QByteArray("{\"t\":\"a😀b\"}");
        QTest::newRow("three-byte") << QByteArray("{\"t\":\"€ \u00a0 \ufffd\"}");
        QTest::newRow("cyrillic key") << QByteArray("{\"ключ\":\"v\"}");
        QTest::newRow("other values") << QByteArray(
            "{\"n\":12,\"f\":1.5,\"b\":true,\"z\":null,\"a\":[1,\"я\",{\"k\":\"v\"}],\"o\":{}}");
    }
    void asciiJsonMatchesTheLibrary()
    {
        QFETCH(QByteArray, json);
        const Json value = Json::parse(json.toStdString());
        const std::string reference = value.dump(-1, ' ', true);
        QCOMPARE(dw::CompactAsciiJson(value), QByteArray::fromStdString(reference));
    }

    void invalidUtf8IsReplacedNotThrown()
    {
        Json value = Json::object();
        // The literal is split so that "b" is not read as part of the hex escape \xff. The
        // explicit length of 4 keeps the trailing lone \xd0 byte.
        value["t"] = std::string("a\xff"
                                 "b\xd0",
                                 4);                 // stray byte, truncated sequence
        // The expected output shows that each of the three bytes of the encoded surrogate becomes
        // its own U+FFFD.
        value["s"] = std::string("\xed\xa0\x80", 3); // an encoded lone surrogate
        QCOMPARE(dw::CompactAsciiJson(value),
                 QByteArray("{\"t\":\"a\\ufffdb\\ufffd\",\"s\":\"\\ufffd\\ufffd\\ufffd\"}"));
    }

    // The planner's reader gives exactly the library's value, member order
    // and repeated names included.
    void parseMatchesTheLibrary_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("members in order")
            << QByteArray("{\"b\":1,\"a\":2,\"c\":{\"z\":[],\"y\":{}}}");
        QTest::newRow("repeated name") << QByteArray("{\"a\":1,\"b\":2,\"a\":{\"x\":3},\"a\":4}");
        QTest::newRow("repeated name, nested")
            << QByteArray("[{\"k\":[1,{\"k\":2,\"k\":3}],\"k\":\"last\"}]");
        // Covers the unsigned and signed 64-bit limits, negative zero, and exponents in both
        // letter cases.
        QTest::newRow("numbers") << QByteArray(
            "[0,-1,18446744073709551615,-9223372036854775808,1.5e300,-0.0,2E-3]");
        QTest::newRow("literals and text")
            << QByteArray("{\"t\":true,\"f\":false,\"n\":null,\"s\":\"\\u0416\\n\\\"\"}");
        QTest::newRow("a scalar alone") << QByteArray(" \"x\" ");
        QTest::newRow("empty containers") << QByteArray("[{},[],[[]],{\"\":{}}]");
    }
    void parseMatchesTheLibrary()
    {
        QFETCH(QByteArray, json);
        const Json reference = Json::parse(json.toStdString());
        const Json parsed = dw::ParseJson(json);
        QVERIFY(parsed == reference);
        QCOMPARE(parsed.dump(), reference.dump()); // order too
    }

    void parseErrorsThrow()
    {
        QVERIFY_THROWS_EXCEPTION(dw::DwError, dw::ParseJson("{\"a\":"));
        // Empty input throws a DwError rather than giving a null value.
        QVERIFY_THROWS_EXCEPTION(dw::DwError, dw::ParseJson(""));
        QVERIFY(dw::ParseJson("[1]").is_array());
    }

    // One broken escape must not cost the whole text: a lone surrogate reads
    // as U+FFFD, everything around it as written.
    void loneSurrogatesReadAsReplacement_data()
    {
        QTest::addColumn<QByteArray>("escaped");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("lone");
        QTest::newRow("high alone") << QByteArray("\\ud800") << QStringLiteral("\uFFFD") << 1;
        QTest::newRow("high inside text")
            << QByteArray("a\\ud800b") << QStringLiteral("a\uFFFDb") << 1;
        QTest::newRow("low alone") << QByteArray("\\udc00x") << QStringLiteral("\uFFFDx") << 1;
        QTest::newRow("capital hex") << QByteArray("\\uD83D") << QStringLiteral("\uFFFD") << 1;
        QTest::newRow("high before a plain escape")
            << QByteArray("\\ud800\\u0041") << QStringLiteral("\uFFFDA") << 1;
        QTest::newRow("high before a pair")
            << QByteArray("\\ud800\\ud83d\\ude00") << QStringLiteral("\uFFFD😀") << 1;
        QTest::newRow("two highs")
            << QByteArray("\\ud800\\udbff") << QStringLiteral("\uFFFD\uFFFD") << 2;
        QTest::newRow("low before high")
            << QByteArray("\\ude00\\ud83d") << QStringLiteral("\uFFFD\uFFFD") << 2;
        QTest::newRow("pair is kept") << QByteArray("\\ud83d\\ude00") << QStringLiteral("😀") << 0;
        QTest::newRow("escaped backslash is no escape")
            << QByteArray("\\\\ud800") << QStringLiteral("\\ud800") << 0;
        QTest::newRow("escaped backslash, then a lone high")
            << QByteArray("\\\\\\ud800") << QStringLiteral("\\\uFFFD") << 1;
        QTest::newRow("escaped quote before it")
            << QByteArray("\\\"\\ud800") << QStringLiteral("\"\uFFFD") << 1;
    }
    void loneSurrogatesReadAsReplacement()
    {
        QFETCH(QByteArray, escaped);
        QFETCH(QString, text);
        QFETCH(int, lone);
        // The "before" and "after" members check that a bad escape does not damage the
        // neighbouring strings.
        const QByteArray json = "{\"before\":\"x\",\"day\":\"" + escaped + "\",\"after\":\"y\"}";
        dw::JsonReadNotes notes;
        const Json value = dw::ParseJson(json, &notes);
        QCOMPARE(dw::JsonValueText(value["day"]), text);
        QCOMPARE(dw::JsonValueText(value["before"]), QStringLiteral("x"));
        QCOMPARE(dw::JsonValueText(value["after"]), QStringLiteral("y"));
        QCOMPARE(notes.loneSurrogates, qsizetype(lone));
        QCOMPARE(notes.firstLoneSurrogateAt, lone ? json.indexOf("\\u", 21) : qsizetype(-1));
        // Without notes it reads the same.
        QVERIFY(dw::ParseJson(json) == value);
    }

    void loneSurrogateInAKey()
    {
        dw::JsonReadNotes notes;
        // The lone low surrogate in the key becomes a U+FFFD key, which is then used to look the
        // value up.
        const Json value = dw::ParseJson("{\"\\udc01\":\"v\"}", &notes);
        QCOMPARE(dw::JsonValueText(value[dw::toStd(QStringLiteral("\uFFFD"))]),
                 QStringLiteral("v"));
        QCOMPARE(notes.loneSurrogates, qsizetype(1));
    }

    // Nothing deeper than 64 levels is built, wherever the brackets are;
    // brackets inside strings are text.
    void deepNestingIsRefused_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("accepted");
        const auto nested = [](int depth, const char* open, const char* inner,
                               const char* close) -> QByteArray {
            // The result is depth copies of open, then inner, then depth copies of close.
            return QByteArray(open).repeated(depth) + inner + QByteArray(close).repeated(depth);
        };
        QTest::newRow("64 arrays") << nested(64, "[", "1", "]") << true;
        QTest::newRow("65 arrays") << nested(65, "[", "1", "]") << false;
        QTest::newRow("64 objects") << nested(64, "{\"a\":", "1", "}") << true;
        QTest::newRow("65 objects") << nested(65, "{\"a\":", "1", "}") << false;
        // The outer object, 63 arrays and the inner {} add up to 65 levels.
        QTest::newRow("mixed, 65") << "{\"a\":" + nested(63, "[", "{}", "]") + "}" << false;
        // Inputs this deep must fail with the depth message rather than exhaust the stack. The
        // unclosed row shows that depth is checked while reading, before the missing end is
        // noticed.
        QTest::newRow("200000 arrays") << nested(200000, "[", "", "]") << false;
        QTest::newRow("unclosed, 100000") << QByteArray("[").repeated(100000) << false;
        QTest::newRow("brackets in a string")
            << "[\"" + QByteArray("[{").repeated(1000) + "\"]" << true;
        // The escaped quote does not close the string, so the hundred brackets that follow are
        // text.
        QTest::newRow("escaped quote keeps the string open")
            << "[\"\\\"" + QByteArray("[").repeated(100) + "\"]" << true;
        // There are over 100000 values, but each is only two levels deep, so the limit applies to
        // depth and not to the number of values.
        QTest::newRow("many shallow values")
            << "[" + QByteArray("[1],").repeated(100000) + "[1]]" << true;
    }
    void deepNestingIsRefused()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, accepted);
        if (accepted) {
            QVERIFY(!dw::ParseJson(json).is_null());
            return;
        }
        try {
            dw::ParseJson(json);
            QFAIL("deep JSON was accepted");
        } catch (const dw::DwError& e) {
            QVERIFY2(e.message().contains(QStringLiteral("deeper than 64")),
                     qPrintable(e.message()));
        }
    }

    // A value held in memory may be deeper than any file allows; writing it
    // must not run out of stack.
    void deepValueIsWrittenWithoutRecursion()
    {
        constexpr int depth = 100000;
        Json root = Json::array();
        Json* innermost = &root;
        // Each step adds one object and one array, so the finished value is far deeper than any
        // file ParseJson accepts.
        for (int i = 1; i < depth; ++i) {
            innermost->push_back(Json::object());
            innermost = &innermost->back();
            (*innermost)["k"] = Json::array();
            innermost = &(*innermost)["k"];
        }
        const QByteArray text = dw::CompactAsciiJson(root);
        // "[" "]" around it all, then "{\"k\":[" "]}" for every level below.
        QCOMPARE(text.size(), 2 + qsizetype(depth - 1) * 8);
        QVERIFY(text.startsWith("[{\"k\":[{\"k\":["));
        QVERIFY(text.endsWith("]}]}]"));
    }

    void valueText()
    {
        QCOMPARE(dw::JsonValueText(Json("текст")), QStringLiteral("текст"));
        QCOMPARE(dw::JsonValueText(Json(12)), QStringLiteral("12"));
        // An object comes back as compact JSON text, with non-ASCII characters kept as they are.
        QCOMPARE(dw::JsonValueText(Json::parse("{\"a\":\"я\"}")), QStringLiteral("{\"a\":\"я\"}"));
    }

    void dayKeys_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDate>("date");
        // Days and months of one or two digits are accepted. Rows below reject an impossible date,
        // the ISO form, other member names, two-digit years and surrounding line breaks.
        QTest::newRow("key") << "05.03.2021" << QDate(2021, 3, 5);
        QTest::newRow("one digit") << "5.3.2021" << QDate(2021, 3, 5);
        QTest::newRow("not a date") << "31.02.2021" << QDate();
        QTest::newRow("iso") << "2021-03-05" << QDate();
        QTest::newRow("member") << "note" << QDate();
        QTest::newRow("two-digit year") << "05.03.21" << QDate();
        QTest::newRow("line break after") << "05.03.2021\n" << QDate();
        QTest::newRow("line break before") << "\n05.03.2021" << QDate();
    }
    void dayKeys()
    {
        QFETCH(QString, text);
        QFETCH(QDate, date);
        QCOMPARE(dw::ParseDayKey(text), date);
        // Only valid rows get here, and each of them is 5 March 2021, so DateText must zero-pad it
        // back to the full form.
        if (date.isValid())
            QCOMPARE(dw::DateText(date), QStringLiteral("05.03.2021"));
    }
};

QTEST_GUILESS_MAIN(TestCommon)
#include "TestCommon.moc"
