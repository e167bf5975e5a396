/*
 * Checks the KeptVersions store against a History.json in a temporary data folder: texts kept per
 * member and listed newest first, the sent marks, the limit per member, and what happens with an
 * unreadable file, bad entries or a failed write. Most tests open a second KeptVersions on the
 * same file to check that the kept texts come back through load. Load returns an empty string when
 * the file reads cleanly and a message otherwise.
 */
#include "TempDataFolder.h"
#include "common/DwError.h"
#include "store/KeptVersions.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

using dw::KeptVersions;
using dw::test::TempDataFolder;

namespace {

// Flattens entries to their html in the order given, so that a comparison checks both the texts
// and their order.
QStringList Texts(const QList<KeptVersions::Entry>& entries)
{
    QStringList texts;
    for (const auto& entry : entries)
        texts << entry.html;
    return texts;
}

} // namespace

class TestKeptVersions : public QObject
{
    Q_OBJECT

private slots:
    void newestFirstPerMemberAndSurvivesARestart()
    {
        TempDataFolder data;
        const QString file = data.file("History.json");
        KeptVersions kept(file);
        // The spy sees one kept signal for each keep call, three here. The last one carries the
        // member of the third call as its first argument.
        QSignalSpy told(&kept, &KeptVersions::kept);
        kept.keep("01.03.2021", "a", 10);
        kept.keep("note", QStringLiteral("заметка \"1\""), 11);
        kept.keep("01.03.2021", "b", 12);
        QCOMPARE(Texts(kept.of("01.03.2021")), QStringList({"b", "a"}));
        QCOMPARE(Texts(kept.of("note")), QStringList({QStringLiteral("заметка \"1\"")}));
        QVERIFY(kept.of("template").isEmpty());
        QCOMPARE(told.size(), 3);
        QCOMPARE(told[2][0].toString(), QStringLiteral("01.03.2021"));

        // A fresh object on the same file is empty until load is called, and the empty result
        // means nothing was left out.
        KeptVersions reread(file);
        QCOMPARE(reread.load(), QString());
        QCOMPARE(reread.of("01.03.2021"), kept.of("01.03.2021"));
        QCOMPARE(reread.of("note"), kept.of("note"));
        QCOMPARE(reread.of("01.03.2021")[0].keptAt, 12);
    }

    // What the server lacks goes oldest first; an acknowledged text stays
    // shown but is not sent again, also when it is kept once more.
    void unsentUntilMarked()
    {
        TempDataFolder data;
        KeptVersions kept(data.file("History.json"));
        kept.keep("note", "n1", 1);
        kept.keep("01.03.2021", "d1", 2);
        QCOMPARE(Texts(kept.unsent()), QStringList({"n1", "d1"}));
        kept.markSent("note", "n1");
        QCOMPARE(Texts(kept.unsent()), QStringList({"d1"}));
        kept.keep("note", "n1", 3); // the same text again: listed once, newest
        QCOMPARE(kept.of("note").size(), 1);
        QCOMPARE(kept.of("note")[0].keptAt, 3);
        // The sent mark carries over to the text kept again, so it stays out of unsent, and the
        // reread below confirms that on disk.
        QVERIFY(kept.of("note")[0].sent);

        KeptVersions reread(data.file("History.json"));
        QCOMPARE(reread.load(), QString());
        QCOMPARE(Texts(reread.unsent()), QStringList({"d1"}));
    }

    void atMostTheLimitPerMember()
    {
        TempDataFolder data;
        KeptVersions kept(data.file("History.json"));
        kept.keep("template", "t", 0);
        // Kept kLimit+5 times, the five oldest texts (1 to 5) are dropped: the newest left is
        // kLimit+5 and the oldest is 6.
        for (int i = 1; i <= KeptVersions::kLimit + 5; ++i)
            kept.keep("01.03.2021", QString::number(i), i);
        const auto day = kept.of("01.03.2021");
        QCOMPARE(day.size(), KeptVersions::kLimit);
        QCOMPARE(day.first().html, QString::number(KeptVersions::kLimit + 5));
        QCOMPARE(day.last().html, QStringLiteral("6"));
        QCOMPARE(kept.of("template").size(), 1); // another member's are not counted
    }

    void unreadableFileIsMovedAside_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("not JSON") << QByteArray("{\"entries\":[");
        QTest::newRow("no list") << QByteArray("{\"entries\":{}}");
    }
    // Both bodies fail, one as truncated JSON and one because entries is not a list. Load names
    // where the file was moved, holds nothing, and the file is renamed with its bytes unchanged.
    void unreadableFileIsMovedAside()
    {
        QFETCH(QByteArray, bytes);
        TempDataFolder data;
        data.write("History.json", bytes);
        KeptVersions kept(data.file("History.json"));
        const QString problem = kept.load();
        QVERIFY(problem.contains("moved to"));
        QVERIFY(kept.isEmpty());
        QVERIFY(!QFile::exists(data.file("History.json")));
        const QStringList aside =
            QDir(data.folder()).entryList({"History.json.unreadable-*"}, QDir::Files);
        QCOMPARE(aside.size(), 1);
        QCOMPARE(data.read(aside[0]), bytes);
    }

    void badEntriesAreLeftOut()
    {
        TempDataFolder data;
        // The first three entries are left out and counted in the message. The day written as
        // 1.3.2021 is found under 01.03.2021 and, with no sent field, counts as unsent.
        data.write("History.json", R"({"entries":[{"member":"ver","html":"x","keptAt":1},)"
                                   R"({"member":"note","html":5,"keptAt":1},"x",)"
                                   R"({"member":"1.3.2021","html":"ok","keptAt":2}]})");
        KeptVersions kept(data.file("History.json"));
        QVERIFY(kept.load().contains("3 entries"));
        QCOMPARE(Texts(kept.of("01.03.2021")), QStringList({"ok"}));
        QVERIFY(!kept.of("01.03.2021")[0].sent);
    }

    void failedWriteRaisesAndKeepsTheText()
    {
        TempDataFolder data;
        // The folder named missing is never created, so writing the file fails while the text
        // still stays in memory.
        KeptVersions kept(data.file("missing/History.json"));
        QVERIFY_THROWS_EXCEPTION(dw::DwError, kept.keep("note", "n", 1));
        QCOMPARE(Texts(kept.of("note")), QStringList({"n"})); // shown for this run
    }
};

QTEST_GUILESS_MAIN(TestKeptVersions)
#include "TestKeptVersions.moc"
