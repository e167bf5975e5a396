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
        value["t"] = std::string("a\xff"
                                 "b\xd0",
                                 4);                 // stray byte, truncated sequence
        value["s"] = std::string("\xed\xa0\x80", 3); // an encoded lone surrogate
        QCOMPARE(dw::CompactAsciiJson(value),
                 QByteArray("{\"t\":\"a\\ufffdb\\ufffd\",\"s\":\"\\ufffd\\ufffd\\ufffd\"}"));
    }

    void parseErrorsThrow()
    {
        QVERIFY_THROWS_EXCEPTION(dw::DwError, dw::ParseJson("{\"a\":"));
        QVERIFY_THROWS_EXCEPTION(dw::DwError, dw::ParseJson(""));
        QVERIFY(dw::ParseJson("[1]").is_array());
    }

    void valueText()
    {
        QCOMPARE(dw::JsonValueText(Json("текст")), QStringLiteral("текст"));
        QCOMPARE(dw::JsonValueText(Json(12)), QStringLiteral("12"));
        QCOMPARE(dw::JsonValueText(Json::parse("{\"a\":\"я\"}")), QStringLiteral("{\"a\":\"я\"}"));
    }

    void dayKeys_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDate>("date");
        QTest::newRow("key") << "05.03.2021" << QDate(2021, 3, 5);
        QTest::newRow("one digit") << "5.3.2021" << QDate(2021, 3, 5);
        QTest::newRow("not a date") << "31.02.2021" << QDate();
        QTest::newRow("iso") << "2021-03-05" << QDate();
        QTest::newRow("member") << "note" << QDate();
        QTest::newRow("two-digit year") << "05.03.21" << QDate();
    }
    void dayKeys()
    {
        QFETCH(QString, text);
        QFETCH(QDate, date);
        QCOMPARE(dw::ParseDayKey(text), date);
        if (date.isValid())
            QCOMPARE(dw::DateText(date), QStringLiteral("05.03.2021"));
    }
};

QTEST_GUILESS_MAIN(TestCommon)
#include "TestCommon.moc"
