#include "TempDataFolder.h"
#include "common/DwError.h"
#include "sync/SyncPending.h"

#include <QDir>
#include <QFile>
#include <QTest>

using dw::SyncPending;
using dw::test::TempDataFolder;

class TestSyncPending : public QObject
{
    Q_OBJECT

private slots:
    void putKeepsTheMomentOfTheEdit()
    {
        TempDataFolder data;
        SyncPending pending(data.file("SyncPending.json"));
        QCOMPARE(pending.put("01.03.2021", "a", 100), 100);
        // The same text again keeps its first moment; a new text takes the new one.
        QCOMPARE(pending.put("01.03.2021", "a", 200), 100);
        QCOMPARE(pending.put("01.03.2021", "b", 300), 300);
        QCOMPARE(pending.find("01.03.2021")->html, QStringLiteral("b"));
        QVERIFY(!pending.contains("02.03.2021"));
    }

    void clearIfOnlyClearsTheSameText()
    {
        TempDataFolder data;
        SyncPending pending(data.file("SyncPending.json"));
        pending.put("note", "new", 1);
        QVERIFY(!pending.clearIf("note", "older")); // an answer to an earlier send
        QVERIFY(pending.contains("note"));
        QVERIFY(pending.clearIf("note", "new"));
        QVERIFY(pending.isEmpty());
        QVERIFY(!pending.clearIf("note", "new"));
    }

    void noteAndTemplateComeFirst()
    {
        TempDataFolder data;
        SyncPending pending(data.file("SyncPending.json"));
        pending.put("02.03.2021", "d2", 1);
        pending.put("template", "t", 2);
        pending.put("01.03.2021", "d1", 3);
        pending.put("note", "n", 4);
        QStringList order;
        for (const auto& entry : pending.entries())
            order.append(entry.member);
        QCOMPARE(order, QStringList({"note", "template", "02.03.2021", "01.03.2021"}));
    }

    void survivesSaveAndLoad()
    {
        TempDataFolder data;
        const QString file = data.file("SyncPending.json");
        SyncPending pending(file);
        pending.put("note", QStringLiteral("Заметка \"в кавычках\"\r\n\\"), 1614590000);
        pending.put("01.03.2021", QStringLiteral("<p>день 😀</p>"), 1614591234);
        pending.save();
        const QByteArray bytes = data.read("SyncPending.json");
        QVERIFY(std::all_of(bytes.begin(), bytes.end(), [](char c) { return uchar(c) < 128; }));

        SyncPending loaded(file);
        QCOMPARE(loaded.load(), QString());
        QCOMPARE(loaded.entries(), pending.entries());

        // An empty list leaves no file behind.
        loaded.clearIf("note", pending.find("note")->html);
        loaded.clearIf("01.03.2021", pending.find("01.03.2021")->html);
        loaded.save();
        QVERIFY(!QFile::exists(file));
        SyncPending none(file);
        QCOMPARE(none.load(), QString());
        QVERIFY(none.isEmpty());
    }

    // The base is the version the edit began on: later texts of the same
    // edit keep it, an acknowledgement of an earlier text moves it, and it
    // survives a restart.
    void baseIsKeptFromTheFirstPut()
    {
        TempDataFolder data;
        const QString file = data.file("SyncPending.json");
        SyncPending pending(file);
        pending.put("01.03.2021", "a", 100, 7);
        pending.put("01.03.2021", "ab", 101, 9); // typed on, after a newer version arrived
        QCOMPARE(pending.find("01.03.2021")->base, 7);
        pending.put("note", "n", 102, 3);
        pending.setBase("note", 4);
        pending.save();

        SyncPending loaded(file);
        QCOMPARE(loaded.load(), QString());
        QCOMPARE(loaded.find("01.03.2021")->base, 7);
        QCOMPARE(loaded.find("note")->base, 4);
        QCOMPARE(loaded.entries(), pending.entries());

        // Versions of another server or account mean nothing here.
        loaded.forgetBases();
        QCOMPARE(loaded.find("01.03.2021")->base, 0);
        QCOMPARE(loaded.find("note")->base, 0);
        // A dropped edit goes whatever text it holds.
        QVERIFY(loaded.remove("note"));
        QVERIFY(!loaded.remove("note"));
    }

    void fileWithoutBasesLoads()
    {
        TempDataFolder data;
        data.write("SyncPending.json",
                   R"({"entries":[{"member":"note","html":"n","editedAt":5},)"
                   R"({"member":"01.03.2021","html":"d","editedAt":6,"base":-3}]})");
        SyncPending pending(data.file("SyncPending.json"));
        QCOMPARE(pending.load(), QString());
        QCOMPARE(pending.entries().size(), 2);
        QCOMPARE(pending.find("note")->base, 0);
        QCOMPARE(pending.find("01.03.2021")->base, 0); // a negative base reads as none
    }

    void unreadableFileIsMovedAside_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("not JSON") << QByteArray("{\"entries\":[");
        QTest::newRow("no entries") << QByteArray("{\"items\":[]}");
        QTest::newRow("entries not a list") << QByteArray("{\"entries\":{\"note\":\"x\"}}");
        QTest::newRow("not an object") << QByteArray("[{\"member\":\"note\"}]");
    }
    void unreadableFileIsMovedAside()
    {
        QFETCH(QByteArray, content);
        TempDataFolder data;
        data.write("SyncPending.json", content);
        SyncPending pending(data.file("SyncPending.json"));
        const QString problem = pending.load();
        QVERIFY(problem.contains("cannot be read"));
        QVERIFY(problem.contains("moved to"));
        QVERIFY(pending.isEmpty());
        QVERIFY(!QFile::exists(data.file("SyncPending.json")));
        const QStringList aside =
            QDir(data.folder()).entryList({"SyncPending.json.unreadable-*"}, QDir::Files);
        QCOMPARE(aside.size(), 1);
        QCOMPARE(data.read(aside.constFirst()), content); // kept as it was
    }

    void badEntriesAreDroppedAndTheRestKept_data()
    {
        QTest::addColumn<QByteArray>("bad");
        QTest::addColumn<QString>("why");

        QTest::newRow("member not a date")
            << QByteArray(R"({"member":"31.02.2021","html":"x","editedAt":5})")
            << "'31.02.2021' is neither the note, the template nor a date";
        QTest::newRow("member a word")
            << QByteArray(R"({"member":"monday","html":"x","editedAt":5})") << "'monday'";
        QTest::newRow("member with percent signs")
            << QByteArray(R"({"member":"%1 %3","html":"x","editedAt":5})") << "'%1 %3'";
        QTest::newRow("member a number")
            << QByteArray(R"({"member":5,"html":"x","editedAt":5})") << "lacks its member";
        QTest::newRow("entry without time")
            << QByteArray(R"({"member":"note","html":"x"})") << "lacks its member, text or time";
        QTest::newRow("time as text")
            << QByteArray(R"({"member":"template","html":"x","editedAt":"5"})") << "lacks";
        QTest::newRow("entry not an object") << QByteArray("42") << "not an object";
    }
    void badEntriesAreDroppedAndTheRestKept()
    {
        QFETCH(QByteArray, bad);
        QFETCH(QString, why);
        TempDataFolder data;
        const QByteArray content = R"({"entries":[{"member":"note","html":"n","editedAt":1},)" +
                                   bad + R"(,{"member":"1.3.2021","html":"d","editedAt":2}]})";
        data.write("SyncPending.json", content);

        SyncPending pending(data.file("SyncPending.json"));
        const QString problem = pending.load();
        QVERIFY2(problem.contains("dropped an entry that cannot be sent (entry 2: "),
                 qPrintable(problem));
        QVERIFY2(problem.contains(why), qPrintable(problem));
        // The file as it was goes to the log, whole.
        QVERIFY2(problem.endsWith("The file held: " + QString::fromUtf8(content)),
                 qPrintable(problem));
        const QList<SyncPending::Entry> kept{{"note", "n", 1}, {"01.03.2021", "d", 2}};
        QCOMPARE(pending.entries(), kept);

        // Rewritten without the bad entry: the next start has nothing to report.
        SyncPending again(data.file("SyncPending.json"));
        QCOMPARE(again.load(), QString());
        QCOMPARE(again.entries(), kept);
        QVERIFY(QDir(data.folder()).entryList({"SyncPending.json.*"}, QDir::Files).isEmpty());
    }

    void oversizedFileIsMovedAside()
    {
        TempDataFolder data;
        {
            QFile file(data.file("SyncPending.json"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.resize(65 * 1024 * 1024)); // sparse: no time spent writing it
        }
        SyncPending pending(data.file("SyncPending.json"));
        const QString problem = pending.load();
        QVERIFY2(problem.contains("larger than"), qPrintable(problem));
        QVERIFY(pending.isEmpty());
        QVERIFY(!QFile::exists(data.file("SyncPending.json")));
    }

    void saveFailureRaises()
    {
        TempDataFolder data;
        SyncPending pending(data.file("missing-folder/SyncPending.json"));
        pending.put("note", "n", 1);
        QVERIFY_THROWS_EXCEPTION(dw::DwError, pending.save());
    }
};

QTEST_GUILESS_MAIN(TestSyncPending)
#include "TestSyncPending.moc"
