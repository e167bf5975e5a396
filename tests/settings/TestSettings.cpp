/*
 * Tests that PlannerSettings reads and rewrites a key=value Config.ini whose lines end in CRLF,
 * and that the config date-time text round-trips. Each test slot makes a fresh TempDataFolder and
 * fills Config.ini, either with WriteNewFile or with raw bytes. It then builds PlannerSettings
 * objects, which read that file even when no path is passed. The checks look at the exact bytes on
 * disk, or at what a second, freshly built PlannerSettings reads back, so each result goes through
 * the file and not just memory. init pins dw::Clock to m_now before every slot and data row, and
 * cleanup releases it, so dates derived from "now" are fixed. The properties() table drives a
 * data-driven check that every setter owns exactly one line.
 */
#include "TempDataFolder.h"
#include "common/Clock.h"
#include "common/DwError.h"
#include "settings/ConfigDateTime.h"
#include "settings/PlannerSettings.h"

#include <QDir>
#include <QTest>
#include <functional>
#include <sys/stat.h>
#include <vector>

using dw::PlannerSettings;
using dw::test::TempDataFolder;

// Q_OBJECT and the private slots section let QTest find and run each slot as a test function, with
// the _data slots supplying rows.
class TestSettings : public QObject
{
    Q_OBJECT

private:
    // Puts CRLF after every line, the last included, so crlf({"a"}) gives "a\r\n" and an empty
    // list gives an empty array; the text is encoded as UTF-8.
    static QByteArray crlf(const QStringList& lines)
    {
        QByteArray out;
        for (const QString& l : lines)
            out += l.toUtf8() + "\r\n";
        return out;
    }
    // The fixed instant the clock is pinned to; the new-file date and the fallback date are both
    // this plus 7200 days.
    const QDateTime m_now{QDate(2026, 12, 15), QTime(14, 5, 9)};

    // A property of PlannerSettings: its setter given a value unlike its default,
    // the line that value is written as, and its getter written the same way.
    struct Property
    {
        // The part before '=' is the setting's name and the part after is what get must return;
        // the whole line also names the data row.
        QString line;
        std::function<void(PlannerSettings&)> set;
        std::function<QString(const PlannerSettings&)> get;
    };
    // Matches the file's boolean encoding, true as -1 and false as 0, so a getter's result
    // compares directly with the text after '='.
    static QString flag(bool value) { return value ? QStringLiteral("-1") : QStringLiteral("0"); }
    static const std::vector<Property>& properties()
    {
        using S = const PlannerSettings&;
        // A function-local static, built once on first use and shared by the _data slot and the
        // test slot; a row's "property" column is an index into it.
        static const std::vector<Property> all{
            {"StartWithOS=0", [](PlannerSettings& s) { s.SetStartWithOS(false); },
             [](S s) { return flag(s.StartWithOS()); }},
            {"HideOnStart=0", [](PlannerSettings& s) { s.SetHideOnStart(false); },
             [](S s) { return flag(s.HideOnStart()); }},
            {"ShowBloks=0", [](PlannerSettings& s) { s.SetShowBloks(false); },
             [](S s) { return flag(s.ShowBloks()); }},
            {"CheckUpdate=0", [](PlannerSettings& s) { s.SetCheckUpdate(false); },
             [](S s) { return flag(s.CheckUpdate()); }},
            {"Key=k3y", [](PlannerSettings& s) { s.SetKey("k3y"); }, [](S s) { return s.Key(); }},
            {"WppDateToChange=02.01.2027",
             [](PlannerSettings& s) {
                 // The getter formats the date alone, so only the day, month and year enter the
                 // comparison.
                 s.SetWppDateToChange(QDateTime(QDate(2027, 1, 2), QTime()));
             },
             [](S s) { return s.WppDateToChange().toString("dd.MM.yyyy"); }},
            {"WppToChange=11", [](PlannerSettings& s) { s.SetWppToChange(11); },
             [](S s) { return QString::number(s.WppToChange()); }},
            {"WppRandom=-1", [](PlannerSettings& s) { s.SetWppRandom(true); },
             [](S s) { return flag(s.WppRandom()); }},
            {"WppCurIndex=12", [](PlannerSettings& s) { s.SetWppCurIndex(12); },
             [](S s) { return QString::number(s.WppCurIndex()); }},
            {"UseHotKey=0", [](PlannerSettings& s) { s.SetUseHotKey(false); },
             [](S s) { return flag(s.UseHotKey()); }},
            {"HotKeyMain=a", [](PlannerSettings& s) { s.SetHotKeyMain(u'a'); },
             [](S s) { return QString(s.HotKeyMain()); }},
            {"HotKeyNote=b", [](PlannerSettings& s) { s.SetHotKeyNote(u'b'); },
             [](S s) { return QString(s.HotKeyNote()); }},
            {"HotKeyTemplate=c", [](PlannerSettings& s) { s.SetHotKeyTemplate(u'c'); },
             [](S s) { return QString(s.HotKeyTemplate()); }},
            {"HotKeyBlock=d", [](PlannerSettings& s) { s.SetHotKeyBlock(u'd'); },
             [](S s) { return QString(s.HotKeyBlock()); }},
            {"HotKeyEditor=e", [](PlannerSettings& s) { s.SetHotKeyEditor(u'e'); },
             [](S s) { return QString(s.HotKeyEditor()); }},
            {"HotKeyBold=f", [](PlannerSettings& s) { s.SetHotKeyBold(u'f'); },
             [](S s) { return QString(s.HotKeyBold()); }},
            {"HotKeyItalic=g", [](PlannerSettings& s) { s.SetHotKeyItalic(u'g'); },
             [](S s) { return QString(s.HotKeyItalic()); }},
            {"HotKeyStrikeOut=h", [](PlannerSettings& s) { s.SetHotKeyStrikeOut(u'h'); },
             [](S s) { return QString(s.HotKeyStrikeOut()); }},
            {"Font=Serif", [](PlannerSettings& s) { s.SetFont("Serif"); },
             [](S s) { return s.Font(); }},
            {"FontSize=13", [](PlannerSettings& s) { s.SetFontSize(13); },
             [](S s) { return QString::number(s.FontSize()); }},
            {"ALPHABLEND_VALUE=14", [](PlannerSettings& s) { s.SetALPHABLEND_VALUE(14); },
             [](S s) { return QString::number(s.ALPHABLEND_VALUE()); }},
            {"LogPasswordHash=h4sh", [](PlannerSettings& s) { s.SetLogPasswordHash("h4sh"); },
             [](S s) { return s.LogPasswordHash(); }},
        };
        return all;
    }

private slots:
    // Runs before every test function and every data row, so each new file and fallback date sees
    // the same "now".
    void init() { dw::Clock::pin(m_now); }
    void cleanup() { dw::Clock::reset(); }

    // StartWithOS is written as "true", not -1, and CheckUpdate, HotKeyBold, HotKeyItalic,
    // HotKeyStrikeOut and ALPHABLEND_VALUE have no line at all; newFileReadsBack shows where those
    // values come from.
    void newFileBytes()
    {
        TempDataFolder data;
        PlannerSettings::WriteNewFile(data.file("Config.ini"), m_now);
        // 15.12.2026 + 7200 days = 01.09.2046
        const QByteArray expected =
            "StartWithOS=true\r\nHideOnStart=-1\r\nShowBloks=-1\r\nKey=\r\n"
            "WppDateToChange=01.09.2046 14:05:09\r\nWppToChange=4\r\n"
            "WppRandom=0\r\nWppCurIndex=0\r\nUseHotKey=-1\r\n"
            "HotKeyMain=0\r\nHotKeyNote=9\r\nHotKeyTemplate=8\r\n"
            "HotKeyBlock=7\r\nHotKeyEditor=6\r\nFont=Tahoma\r\nFontSize=8\r\n";
        // A byte comparison, so key order, spelling and every CRLF must match exactly.
        QCOMPARE(data.read("Config.ini"), expected);
    }

    void newFileReadsBack()
    {
        TempDataFolder data;
        PlannerSettings::WriteNewFile(data.file("Config.ini"), m_now);
        PlannerSettings s;
        // "true" reads as true, as the TRUE row of booleanAndIntegerReading also shows.
        QVERIFY(s.StartWithOS());
        QVERIFY(s.HideOnStart());
        QVERIFY(s.ShowBloks());
        QVERIFY(s.UseHotKey());
        // CheckUpdate has no line in a new file, so this true comes from its reading default.
        QVERIFY(s.CheckUpdate());
        QVERIFY(!s.WppRandom());
        QCOMPARE(s.WppToChange(), 4);
        QCOMPARE(s.WppCurIndex(), 0);
        QCOMPARE(s.WppDateToChange(), QDateTime(QDate(2046, 9, 1), QTime(14, 5, 9)));
        // Joining the characters checks five keys at once; "09876" is the new file's HotKeyMain
        // through HotKeyEditor in order.
        QCOMPARE(QString(s.HotKeyMain()) + s.HotKeyNote() + s.HotKeyTemplate() + s.HotKeyBlock() +
                     s.HotKeyEditor(),
                 QStringLiteral("09876"));
        QCOMPARE(QString(s.HotKeyBold()) + s.HotKeyItalic() + s.HotKeyStrikeOut(),
                 QStringLiteral("BIR"));
        QCOMPARE(s.Font(), QStringLiteral("Tahoma"));
        QCOMPARE(s.FontSize(), 8);
        // 125 comes from no line in the new file, so it is a reading default, and the ErrLog check
        // below shows it was not reported as missing.
        QCOMPARE(s.ALPHABLEND_VALUE(), 125);
        QCOMPARE(s.Key(), QString());
        QVERIFY(!QFile::exists(data.file("ErrLog.txt"))); // nothing was missing
    }

    // Each setter rewrites the file at once. A key already present keeps its position among the 16
    // new-file lines, and a key the file lacks is added at the end.
    void settersRewriteTheFile()
    {
        TempDataFolder data;
        PlannerSettings::WriteNewFile(data.file("Config.ini"), m_now);
        PlannerSettings s;
        s.SetCheckUpdate(false);
        s.SetHideOnStart(false);
        s.SetHotKeyStrikeOut(QChar(u'Q'));
        s.SetALPHABLEND_VALUE(255);
        s.SetFont(QStringLiteral("Segoe UI Semibold"));
        s.SetKey(QStringLiteral("  abc  "));
        s.SetWppDateToChange(QDateTime(QDate(2027, 1, 2), QTime(0, 0)));
        s.SetWppCurIndex(-3);

        // Splitting on CRLF leaves an empty last element after the final terminator, which is why
        // the appended list ends in "".
        const QStringList lines = QString::fromUtf8(data.read("Config.ini")).split("\r\n");
        QCOMPARE(lines.at(1), QStringLiteral("HideOnStart=0"));
        // The value is written with its spaces; only reading trims them.
        QCOMPARE(lines.at(3), QStringLiteral("Key=  abc  "));
        // A midnight time is written as the date alone, as midnightDropsTheTime checks directly.
        QCOMPARE(lines.at(4), QStringLiteral("WppDateToChange=02.01.2027"));
        QCOMPARE(lines.at(7), QStringLiteral("WppCurIndex=-3"));
        QCOMPARE(lines.at(14), QStringLiteral("Font=Segoe UI Semibold"));
        // New keys are appended in the order they were first set.
        QCOMPARE(lines.mid(16),
                 QStringList({"CheckUpdate=0", "HotKeyStrikeOut=Q", "ALPHABLEND_VALUE=255", ""}));

        // A second object rereads the file, so these checks prove what reached the disk, not what
        // s holds.
        PlannerSettings again;
        QVERIFY(!again.CheckUpdate());
        QVERIFY(!again.HideOnStart());
        QCOMPARE(again.HotKeyStrikeOut(), QChar(u'Q'));
        QCOMPARE(again.ALPHABLEND_VALUE(), 255);
        QCOMPARE(again.Font(), QStringLiteral("Segoe UI Semibold"));
        QCOMPARE(again.Key(), QStringLiteral("abc")); // trimmed when read
        QCOMPARE(again.WppDateToChange(), QDateTime(QDate(2027, 1, 2), QTime(0, 0)));
        QCOMPARE(again.WppCurIndex(), -3);
    }

    // Each property has its own line: its setter writes that line alone, and
    // its getter reads it back (a table row out of place swaps two of them).
    void everyPropertyHasItsOwnLine_data()
    {
        // "property" is an index into properties(), because a std::function cannot travel through
        // a QTest data column.
        QTest::addColumn<int>("property");
        QTest::addColumn<QString>("line");
        for (int i = 0; i < int(properties().size()); ++i)
            QTest::newRow(qPrintable(properties()[i].line)) << i << properties()[i].line;
    }
    void everyPropertyHasItsOwnLine()
    {
        QFETCH(int, property);
        QFETCH(QString, line);
        const Property& p = properties()[property];
        TempDataFolder data;
        // One unrelated line first proves the setter keeps it in place and appends only its own
        // line after it.
        data.write("Config.ini", crlf({"Other=1"}));
        PlannerSettings s;
        p.set(s);
        QCOMPARE(data.read("Config.ini"), crlf({"Other=1", line}));
        // The getter runs on a freshly read object; section(..., 1) keeps everything after the
        // first '=', e.g. "HotKeyMain=a" gives "a".
        QCOMPARE(p.get(PlannerSettings()), line.section(QLatin1Char('='), 1));
    }

    // An empty string deletes the line instead of writing "Key=", and the key then reads back as
    // an empty QString.
    void emptyStringRemovesItsLine()
    {
        TempDataFolder data;
        data.write("Config.ini", crlf({"Key=secret", "Font=Tahoma", "Other=1"}));
        PlannerSettings s;
        s.SetKey(QString());
        s.SetFont(QString());
        QCOMPARE(data.read("Config.ini"), QByteArray("Other=1\r\n"));
        QCOMPARE(PlannerSettings().Key(), QString());
    }

    // The file starts with a UTF-8 byte order mark and holds a comment, a duplicate name in
    // another case, a value with two '=', a two-character hot key and a line without '='.
    void unknownLinesCaseAndDuplicates()
    {
        TempDataFolder data;
        data.write("Config.ini",
                   "\xEF\xBB\xBF" + crlf({"# comment", "SHOWBLOKS=0", "Custom=x=y", "ShowBloks=-1",
                                          "HotKeyMain=5a", "no equals sign"}));
        PlannerSettings s;
        QVERIFY(!s.ShowBloks()); // the first line of a name counts, whatever its case
        // Only the first character of a hot-key value is used: "5a" gives '5'.
        QCOMPARE(s.HotKeyMain(), QChar(u'5'));
        s.SetShowBloks(true);
        // The counting line is rewritten in the property's own spelling, "ShowBloks"; the mark,
        // the later duplicate and the lines the reader skips stay byte for byte.
        QCOMPARE(data.read("Config.ini"),
                 "\xEF\xBB\xBF" + crlf({"# comment", "ShowBloks=-1", "Custom=x=y", "ShowBloks=-1",
                                        "HotKeyMain=5a", "no equals sign"}));
    }

    // Lines the program does not know are not its to re-encode: whatever
    // bytes they hold go back as they were.
    void unknownLinesKeepTheirBytes_data()
    {
        // Each row is one line holding bytes that are not valid UTF-8 or that could pass for a
        // line break; none names a property the program uses.
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("Latin-1 value") << QByteArray("Note=caf\xe9");
        QTest::newRow("stray bytes") << QByteArray("X=\xff\xfe\x80");
        QTest::newRow("truncated sequence") << QByteArray("Y=\xd0");
        QTest::newRow("encoded surrogate") << QByteArray("Z=\xed\xa0\x80");
        QTest::newRow("no equals sign") << QByteArray("\xc3( \x01");
        QTest::newRow("bytes in the name") << QByteArray("N\xe4me=v");
        // A lone carriage return is no line break, so this row stays a single line in the file.
        QTest::newRow("lone carriage return inside") << QByteArray("A=1\rB=2");
    }
    void unknownLinesKeepTheirBytes()
    {
        QFETCH(QByteArray, line);
        TempDataFolder data;
        // The unknown line sits between two known lines, so both rewriting FontSize above it and
        // removing Font below it are checked around it.
        const QByteArray before = "FontSize=8\r\n" + line + "\r\nFont=Tahoma\r\n";
        data.write("Config.ini", before);
        PlannerSettings s;
        s.SetFontSize(12);
        QByteArray expected = before;
        expected.replace("FontSize=8", "FontSize=12");
        QCOMPARE(data.read("Config.ini"), expected);
        s.SetFont(QString()); // a removed line leaves the others alone too
        expected.replace("Font=Tahoma\r\n", "");
        QCOMPARE(data.read("Config.ini"), expected);
    }

    // Clearing a string removes every line of its name; otherwise a later
    // duplicate would come back at the next start.
    void clearingRemovesEveryLineOfTheName()
    {
        // "Keys" shares a prefix with Key but is another name, so matching is by the whole name
        // and not by its start.
        TempDataFolder data;
        data.write("Config.ini",
                   crlf({"Key=first", "Other=1", "KEY=second", "key=third", "Keys=kept"}));
        PlannerSettings s;
        QCOMPARE(s.Key(), QStringLiteral("first"));
        s.SetKey(QString());
        QCOMPARE(data.read("Config.ini"), crlf({"Other=1", "Keys=kept"}));
        // Comparing with s.Key() shows that the object that cleared the key and a fresh read
        // agree.
        QCOMPARE(PlannerSettings().Key(), s.Key());

        // Setting a duplicated name rewrites the line that counts.
        data.write("Config.ini", crlf({"Font=A", "Font=B"}));
        // The first of the two Font lines counts; if the setter had rewritten the second, a reread
        // would still give "A".
        PlannerSettings again;
        again.SetFont(QStringLiteral("C"));
        QCOMPARE(PlannerSettings().Font(), QStringLiteral("C"));
    }

    void booleanAndIntegerReading_data()
    {
        // Nonzero numbers and TRUE in any case read as true, 0 and FALSE in any case as false, and
        // any other text, including an empty value, as true.
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("expected");
        QTest::newRow("-1") << "-1" << true;
        QTest::newRow("0") << "0" << false;
        QTest::newRow("7") << "7" << true;
        QTest::newRow("TRUE") << "TRUE" << true;
        QTest::newRow("False") << "False" << false;
        QTest::newRow("garbage falls back to true") << "yes" << true;
        QTest::newRow("empty falls back to true") << "" << true;
    }
    void booleanAndIntegerReading()
    {
        QFETCH(QString, value);
        QFETCH(bool, expected);
        TempDataFolder data;
        // The same text goes to two boolean keys, so both readers are held to the same rule.
        data.write("Config.ini", crlf({"UseHotKey=" + value, "StartWithOS=" + value}));
        PlannerSettings s;
        QCOMPARE(s.UseHotKey(), expected);
        QCOMPARE(s.StartWithOS(), expected);
    }

    // Bad values and missing keys must not stop construction. Each falls back to a default, and
    // ErrLog.txt in the same folder records the problems.
    void malformedValuesFallBackAndAreLogged()
    {
        TempDataFolder data;
        data.write(
            "Config.ini",
            crlf({"FontSize=big", "WppToChange=", "HotKeyMain=", "WppDateToChange=31.02.2021"}));
        PlannerSettings s; // no failed start
        // 8, 4 and '0' equal the new file's values for these keys.
        QCOMPARE(s.FontSize(), 8);
        QCOMPARE(s.WppToChange(), 4);
        QCOMPARE(s.HotKeyMain(), QChar(u'0'));
        // With the clock pinned, this is 01.09.2046 14:05:09, the same instant a new file gets.
        QCOMPARE(s.WppDateToChange(), m_now.addDays(7200));
        // HotKeyBlock and HotKeyEditor are absent from this file, so their reading defaults apply.
        QCOMPARE(s.HotKeyBlock(), QChar(u'I')); // reading default, not the new-file "7"
        QCOMPARE(s.HotKeyEditor(), QChar(u'E'));
        const QString log = QString::fromUtf8(data.read("ErrLog.txt"));
        // A malformed value is logged with its text in quotes, which QVERIFY2 prints in full if
        // the check fails.
        QVERIFY2(log.contains("FontSize is malformed (\"big\")"), qPrintable(log));
        QVERIFY(log.contains("WppToChange is malformed"));
        QVERIFY(log.contains("StartWithOS is missing"));
        QVERIFY(!log.contains("CheckUpdate")); // a value with its own reading default
    }

    // A setter whose write fails throws dw::DwError, yet the new value stays in memory, and the
    // next successful rewrite writes it too.
    void failedWriteKeepsTheValue()
    {
        TempDataFolder data;
        PlannerSettings::WriteNewFile(data.file("Config.ini"), m_now);
        PlannerSettings s;
        // A folder in the file's place makes the replacement fail, even for root.
        QVERIFY(QFile::remove(data.file("Config.ini")));
        QVERIFY(QDir().mkdir(data.file("Config.ini")));
        // The setter throws only after storing 12 in memory, as the next check shows.
        QVERIFY_THROWS_EXCEPTION(dw::DwError, s.SetFontSize(12));
        QCOMPARE(s.FontSize(), 12);
        QVERIFY(QDir().rmdir(data.file("Config.ini")));
        s.SetHideOnStart(false); // the next setter writes both
        // A fresh object reads 12, so the later SetHideOnStart rewrite carried the earlier value
        // with it.
        QCOMPARE(PlannerSettings().FontSize(), 12);
    }

    // Several values in one rewrite: all of them reach the file together, and
    // a rewrite that fails leaves the file and every value as they were.
    void setManyWritesAllOrNothing()
    {
        TempDataFolder data;
        PlannerSettings::WriteNewFile(data.file("Config.ini"), m_now);
        PlannerSettings s;
        // Each change pairs a setting id with a value of that setting's type; an empty QString for
        // Font removes its line, as a single setter would.
        const PlannerSettings::Changes changes{
            {PlannerSettings::FontSizeSetting, 12},
            {PlannerSettings::HotKeyNoteSetting, QChar(u'Q')},
            {PlannerSettings::ShowBloksSetting, false},
            {PlannerSettings::FontSetting, QString()},
        };
        QVERIFY(QFile::remove(data.file("Config.ini")));
        QVERIFY(QDir().mkdir(data.file("Config.ini")));
        QVERIFY_THROWS_EXCEPTION(dw::DwError, s.SetMany(changes));
        // Unlike a single failed setter, a failed SetMany leaves every value at its new-file
        // value.
        QCOMPARE(s.FontSize(), 8);
        QCOMPARE(s.HotKeyNote(), QChar(u'9'));
        QVERIFY(s.ShowBloks());
        QCOMPARE(s.Font(), QStringLiteral("Tahoma"));
        QVERIFY(QDir().rmdir(data.file("Config.ini")));
        // The failed attempt removed the file, so it is recreated before the second attempt.
        PlannerSettings::WriteNewFile(data.file("Config.ini"), m_now);

        s.SetMany(changes);
        const QString text = QString::fromUtf8(data.read("Config.ini"));
        // The absence of "Font=" shows the Font line was removed in the same rewrite.
        QVERIFY2(text.contains("FontSize=12\r\n") && text.contains("HotKeyNote=Q\r\n") &&
                     text.contains("ShowBloks=0\r\n") && !text.contains("Font="),
                 qPrintable(text));
        const PlannerSettings reread;
        QCOMPARE(reread.FontSize(), 12);
        QCOMPARE(reread.HotKeyNote(), QChar(u'Q'));
        QVERIFY(!reread.ShowBloks());
        QCOMPARE(s.FontSize(), 12);
    }

    // Config.ini holds the sync key: written for the user alone, also over a
    // file that others could read.
    void fileIsPrivate()
    {
        // Under umask 022 a plain create would give 0644, so finding 0600 shows the mode is set on
        // purpose; the old mask is restored at the end.
        const mode_t umaskBefore = ::umask(022);
        TempDataFolder data;
        const QByteArray path = QFile::encodeName(data.file("Config.ini"));
        struct stat info;
        PlannerSettings::WriteNewFile(data.file("Config.ini"), m_now, QStringLiteral("secret-key"));
        QVERIFY(::stat(path.constData(), &info) == 0);
        QCOMPARE(int(info.st_mode & 0777), 0600);

        // The file is made readable by others first, to show that a rewrite by a setter brings it
        // back to 0600.
        QVERIFY(::chmod(path.constData(), 0644) == 0);
        // This constructor takes the file path directly, unlike the other tests.
        PlannerSettings s(data.file("Config.ini"));
        s.SetFontSize(9);
        QVERIFY(::stat(path.constData(), &info) == 0);
        QCOMPARE(int(info.st_mode & 0777), 0600);
        ::umask(umaskBefore);
    }

    // The folder holds no Config.ini, so construction throws instead of making a file.
    void missingFileThrows()
    {
        TempDataFolder data;
        QVERIFY_THROWS_EXCEPTION(dw::DwError, PlannerSettings());
    }

    void dateTimeEncoding_data()
    {
        // Dates are day.month.year with an optional time: one-digit fields are accepted and the
        // seconds are optional. Impossible dates, out-of-range hours and the ISO form read as an
        // invalid QDateTime.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDateTime>("expected");
        QTest::newRow("full") << "05.03.2021 14:05:09" << QDateTime({2021, 3, 5}, {14, 5, 9});
        QTest::newRow("one-digit hour")
            << "05.03.2021 4:05:09" << QDateTime({2021, 3, 5}, {4, 5, 9});
        QTest::newRow("no seconds") << "05.03.2021 14:05" << QDateTime({2021, 3, 5}, {14, 5});
        QTest::newRow("no time") << "05.03.2021" << QDateTime({2021, 3, 5}, {0, 0});
        QTest::newRow("one-digit day") << "5.3.2021 9:00:00" << QDateTime({2021, 3, 5}, {9, 0});
        QTest::newRow("bad date") << "31.02.2021" << QDateTime();
        QTest::newRow("bad hour") << "05.03.2021 25:00" << QDateTime();
        QTest::newRow("iso") << "2021-03-05" << QDateTime();
    }
    void dateTimeEncoding()
    {
        QFETCH(QString, text);
        QFETCH(QDateTime, expected);
        QCOMPARE(dw::ReadConfigDateTime(text), expected);
        // Valid rows are also written and read again, so a one-digit form such as "5.3.2021
        // 9:00:00" must come back as the same instant.
        if (expected.isValid())
            QCOMPARE(dw::ReadConfigDateTime(dw::WriteConfigDateTime(expected)), expected);
    }
    void midnightDropsTheTime()
    {
        // Only an exact midnight drops the time; one second later the time is written in full with
        // a two-digit hour.
        QCOMPARE(dw::WriteConfigDateTime(QDateTime({2021, 3, 5}, {0, 0})), "05.03.2021");
        QCOMPARE(dw::WriteConfigDateTime(QDateTime({2021, 3, 5}, {0, 0, 1})),
                 "05.03.2021 00:00:01");
    }
};

// Builds a main that runs the tests without a GUI application; the .moc include compiles the
// meta-object code for a Q_OBJECT class declared in this .cpp.
QTEST_GUILESS_MAIN(TestSettings)
#include "TestSettings.moc"
