#include "JournalDays.h"
#include "TempDataFolder.h"
#include "common/DwError.h"
#include "store/PlanStore.h"

#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QTest>
#include <csignal>
#include <sys/resource.h>

using dw::fromStd;
using dw::PlanStore;
using dw::toStd;
using dw::test::JournalDayKey;
using dw::test::JournalDayText;
using dw::test::TempDataFolder;

namespace {

// A store of ten years of days, saved whole.
void WriteTenYears(TempDataFolder& data)
{
    PlanStore::WriteDefaultDocument(data.file("Data.json"));
    PlanStore store;
    for (int day = 0; day < 3650; ++day)
        store.setText(JournalDayKey(day), QStringLiteral("<p>день %1</p>").arg(day).repeated(40));
    store.FoldJournal();
}

// The journal line of one record, as the store writes it.
QByteArray JournalOf(TempDataFolder& data, const QList<std::pair<QString, QString>>& edits)
{
    {
        PlanStore::WriteDefaultDocument(data.file("Scratch.json"));
        PlanStore scratch(data.file("Scratch.json"));
        scratch.setJournalFrom(0);
        for (const auto& [member, text] : edits) {
            scratch.setText(member, text);
            scratch.SaveJSON();
        }
        QFile::copy(data.file("Scratch.journal"), data.file("Scratch.copy"));
    }
    const QByteArray bytes = data.read("Scratch.copy");
    QFile::remove(data.file("Scratch.copy"));
    QFile::remove(data.file("Scratch.json"));
    return bytes;
}

} // namespace

class TestPlanJournal : public QObject
{
    Q_OBJECT

private slots:
    // A small store is written whole; from 64 KiB on, a save appends.
    void smallStoresAreWrittenWhole()
    {
        TempDataFolder data;
        PlanStore::WriteDefaultDocument(data.file("Data.json"));
        PlanStore store;
        store.setText("note", "small");
        store.SaveJSON();
        QVERIFY(!QFile::exists(data.file("Data.journal")));
        QVERIFY(data.read("Data.json").contains("\"note\":\"small\""));
        store.setText("01.01.2026", QString(PlanStore::kJournalFromBytes, QLatin1Char('z')));
        store.SaveJSON(); // written whole: the file was small before
        QVERIFY(!QFile::exists(data.file("Data.journal")));
        store.setText("note", "journaled");
        store.SaveJSON();
        QVERIFY(QFile::exists(data.file("Data.journal")));
        QVERIFY(data.read("Data.json").contains("\"note\":\"small\""));
    }

    // A stored edit writes the edit, not the document: Data.json keeps its
    // bytes until the fold, and the journal grows by about the edit's size.
    void saveCostsWhatTheEditCosts()
    {
        TempDataFolder data;
        WriteTenYears(data);
        const QByteArray whole = data.read("Data.json");
        QVERIFY(whole.size() > 3'000'000);

        PlanStore store;
        const QString edit = QStringLiteral("<p>новый текст</p>").repeated(100);
        store.setText(JournalDayKey(1800), edit);
        store.SaveJSON();
        QCOMPARE(data.read("Data.json"), whole);
        const qint64 journal = QFileInfo(data.file("Data.journal")).size();
        QVERIFY2(journal > edit.size() && journal < 64 * 1024,
                 qPrintable(QString::number(journal)));

        // Another store (a planner started after a crash) sees the edit.
        QCOMPARE(fromStd(PlanStore::ReadDocument(data.file("Data.json"))[toStd(JournalDayKey(1800))]
                             .get<std::string>()),
                 edit);
        QCOMPARE(data.read("Data.json"), whole); // reading writes nothing

        // Folded, Data.json is what a whole save of the document writes.
        store.FoldJournal();
        QVERIFY(!QFile::exists(data.file("Data.journal")));
        const QByteArray folded = data.read("Data.json");
        QCOMPARE(folded, dw::CompactAsciiJson(store.document()) + "\r\n");
        QCOMPARE(PlanStore().text(JournalDayKey(1800)), edit);
    }

    // The journal a run left behind is applied and folded at the next start;
    // a damaged or torn record and all after it are left out with a log
    // line, never the file.
    void startFoldsWhatARunLeft_data()
    {
        QTest::addColumn<int>("damage"); // 0 none, 1 torn last line, 2 bad checksum, 3 garbage
        QTest::addColumn<QStringList>("kept");
        QTest::addColumn<QString>("logged");
        const QStringList all{"first", "second", "third"};
        QTest::newRow("whole") << 0 << all << QString();
        QTest::newRow("torn last record")
            << 1 << QStringList{"first", "second"} << QStringLiteral("is torn");
        QTest::newRow("checksum of the second")
            << 2 << QStringList{"first"} << QStringLiteral("is damaged");
        QTest::newRow("garbage after the records") << 3 << all << QStringLiteral("is damaged");
    }
    void startFoldsWhatARunLeft()
    {
        QFETCH(int, damage);
        QFETCH(QStringList, kept);
        QFETCH(QString, logged);
        TempDataFolder data;
        data.write("Data.json", "{\"ver\":\"HTML\",\"note\":\"old\"}\r\n");
        QByteArray journal =
            JournalOf(data, {{"note", "first"}, {"01.01.2026", "second"}, {"note", "third"}});
        QCOMPARE(journal.count('\n'), 3);
        if (damage == 1)
            journal.chop(5);
        else if (damage == 2)
            journal[journal.indexOf('\n') + 3] =
                journal[journal.indexOf('\n') + 3] == '0' ? '1' : '0';
        else if (damage == 3)
            journal += "not a record\n";
        data.write("Data.journal", journal);

        PlanStore store;
        const QString note = kept.contains("third")   ? "third"
                             : kept.contains("first") ? "first"
                                                      : "old";
        QCOMPARE(store.text("note"), note);
        QCOMPARE(store.text("01.01.2026"), kept.contains("second") ? "second" : QString());
        QVERIFY(store.recoveryNotice().isEmpty());
        // Folded at once: Data.json whole at rest, the journal gone.
        QVERIFY(!QFile::exists(data.file("Data.journal")));
        QCOMPARE(data.read("Data.json"), dw::CompactAsciiJson(store.document()) + "\r\n");
        const QByteArray log = data.read("ErrLog.txt");
        if (logged.isEmpty())
            QVERIFY2(log.isEmpty(), log.constData());
        else
            QVERIFY2(log.contains(logged.toUtf8()), log.constData());
    }

    // An append that fails half-way (here: the file size limit, as a full
    // disk would) leaves the journal as it was, so later records are read.
    void failedAppendLeavesNoHalfRecord()
    {
        TempDataFolder data;
        PlanStore::WriteDefaultDocument(data.file("Data.json"));
        PlanStore store;
        store.setJournalFrom(0);
        store.setText("note", "kept");
        store.SaveJSON();
        const qint64 before = QFileInfo(data.file("Data.journal")).size();

        rlimit old{};
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &old), 0);
        const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = old;
        small.rlim_cur = rlim_t(before + 100);
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
        store.setText("01.01.2026", QString(5000, QLatin1Char('x')));
        bool thrown = false;
        try {
            store.SaveJSON();
        } catch (const dw::DwError& e) {
            thrown = e.message().contains("Data.journal");
        }
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &old), 0);
        std::signal(SIGXFSZ, previousHandler);
        QVERIFY(thrown);
        QCOMPARE(QFileInfo(data.file("Data.journal")).size(), before);

        // The next save writes the edit that failed, after the whole records.
        store.setText("02.01.2026", "later");
        store.SaveJSON();
        const dw::Json read = PlanStore::ReadDocument(data.file("Data.json"));
        QCOMPARE(read["note"].get<std::string>(), "kept");
        QCOMPARE(read["01.01.2026"].get<std::string>(), std::string(5000, 'x'));
        QCOMPARE(read["02.01.2026"].get<std::string>(), "later");
    }

    // The journal is folded a while after the last save, at once when it
    // grows large, and when the store ends.
    void foldTimes()
    {
        TempDataFolder data;
        PlanStore::WriteDefaultDocument(data.file("Data.json"));
        {
            PlanStore store;
            store.setJournalFrom(0);
            store.setFoldDelay(300);
            store.setText("note", "a");
            store.SaveJSON();
            QVERIFY(QFile::exists(data.file("Data.journal")));
            QTRY_VERIFY(!QFile::exists(data.file("Data.journal")));
            QVERIFY(data.read("Data.json").contains("\"note\":\"a\""));

            store.setText("01.01.2026", QString(PlanStore::kFoldJournalBytes, QLatin1Char('y')));
            store.SaveJSON();
            QVERIFY(!QFile::exists(data.file("Data.journal")));

            store.setFoldDelay(60'000);
            store.setText("note", "at the end");
            store.SaveJSON();
            QVERIFY(QFile::exists(data.file("Data.journal")));
        }
        QVERIFY(!QFile::exists(data.file("Data.journal")));
        QVERIFY(data.read("Data.json").contains("\"note\":\"at the end\""));
    }

    // A writer killed at random moments while it saves and folds: every edit
    // it acknowledged is there, and the store always loads.
    void everyAcknowledgedEditSurvivesKill()
    {
        TempDataFolder data;
        PlanStore::WriteDefaultDocument(data.file("Data.json"));
        const quint32 seed = QRandomGenerator::global()->generate();
        qInfo("seed %u", seed);
        QRandomGenerator random(seed);
        int acknowledged = -1;
        for (int round = 0; round < 20; ++round) {
            QProcess writer;
            writer.start(QStringLiteral(JOURNAL_WRITER), {QString::number(acknowledged + 1)});
            QVERIFY(writer.waitForStarted());
            // Once it writes, at a random moment of its saves and folds.
            QByteArray said;
            while (!said.contains("ack ") && writer.waitForReadyRead(30'000))
                said += writer.readAllStandardOutput();
            QVERIFY2(said.contains("ack "), writer.readAllStandardError().constData());
            QTest::qWait(int(random.bounded(0, 300)));
            writer.kill();
            QVERIFY(writer.waitForFinished());
            said += writer.readAllStandardOutput();
            for (const QByteArray& line : said.split('\n')) {
                if (line.startsWith("ack "))
                    acknowledged = line.mid(4).toInt();
            }
            const dw::Json read = PlanStore::ReadDocument(data.file("Data.json"));
            for (int day = 0; day <= acknowledged; ++day) {
                const auto it = read.find(toStd(JournalDayKey(day)));
                QVERIFY2(it != read.end() && fromStd(it->get<std::string>()) == JournalDayText(day),
                         qPrintable(QStringLiteral("round %1: day %2 of %3 acknowledged is lost")
                                        .arg(round)
                                        .arg(day)
                                        .arg(acknowledged)));
            }
        }
        qInfo("%d edits acknowledged", acknowledged + 1);
        QVERIFY(acknowledged >= 20);
        PlanStore store;
        QVERIFY(store.recoveryNotice().isEmpty());
        QCOMPARE(store.text(JournalDayKey(acknowledged)), JournalDayText(acknowledged));
        QVERIFY(!QFile::exists(data.file("Data.journal")));
    }
};

QTEST_GUILESS_MAIN(TestPlanJournal)
#include "TestPlanJournal.moc"
