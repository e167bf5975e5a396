/*
 * Drives StoreMigration, which moves an old store, marked by its "ver" member, to the "HTML"
 * format in two steps. StartStoreConversion leaves every text as it was. FinishStoreConversion is
 * given a SyncSender; it writes the converted texts into the store, sends them inside a
 * beginUpdates/endUpdates batch and sets the mark to HTML. RecordingSender stands in for the sync
 * client: it records each member sent and can throw from a chosen call on, so a failed tick can be
 * retried. The checks cover that a finished migration sends nothing on later ticks, that edits
 * made between the two steps win, that rejected documents keep their text and are logged, and that
 * the migration never saves the file itself. The last test runs the real client against
 * FakeSyncServer.
 */
#include "SyncTestSupport.h"
#include "TempDataFolder.h"
#include "common/DayKey.h"
#include "common/DwError.h"
#include "common/JsonText.h"
#include "migration/StoreMigration.h"
#include "store/PlanStore.h"

#include <QFile>
#include <QTest>

using namespace dw;
using namespace dw::test;

namespace {

// Records what the migration sends; can be told to fail from a call on.
class RecordingSender : public SyncSender
{
public:
    // SetDay records the day under DateText(date), so day entries in sent read like the store's
    // day keys that the expected lists name.
    void SetDay(const QDate& date, const QString& value) override { record(DateText(date), value); }
    void SetNote(const QString& value) override { record(QStringLiteral("note"), value); }
    void SetTemplate(const QString& value) override { record(QStringLiteral("template"), value); }
    // beginUpdates and endUpdates only move a counter, so a nonzero openBatches after a tick means
    // a batch was opened and never closed.
    void beginUpdates() override { ++openBatches; }
    void endUpdates() override { --openBatches; }

    // Each pair holds the member name and the text, in the order the calls arrived; only calls
    // that did not throw are kept.
    QList<std::pair<QString, QString>> sent;
    int openBatches = 0;
    // Counts records made while openBatches was zero; the tests expect it to stay zero, which
    // means every send happened inside a batch.
    int sentOutsideABatch = 0;
    // Compared with the number of calls already recorded. With failFrom 2 the first two calls
    // succeed and the third throws; a negative value never fails.
    int failFrom = -1; // the call (0-based) that fails first

private:
    // The throw comes before any counting or appending, so a failed call leaves sent and
    // sentOutsideABatch as they were. The DwError leaves through FinishStoreConversion, which the
    // tests then expect to return false and to log the message.
    void record(const QString& member, const QString& value)
    {
        // Worked example: failFrom 3 lets calls pass while sent holds zero, one and two entries
        // and throws at three, so note, template and the first day are kept.
        if (failFrom >= 0 && sent.size() >= failFrom)
            throw DwError(QStringLiteral("the connection dropped"));
        if (openBatches == 0)
            ++sentOutsideABatch;
        sent.append({member, value});
    }
};

// A fixture that cannot be opened yields an empty byte array rather than a failure, so the Device
// then starts from empty data.
QByteArray Fixture(const QString& name)
{
    QFile file(fixturePath(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Keeps only the member names, in sending order, so one QStringList comparison checks both which
// members went and in what sequence.
QStringList SentMembers(const RecordingSender& sender)
{
    QStringList members;
    for (const auto& [member, value] : sender.sent)
        members.append(member);
    return members;
}

} // namespace

class TestStoreMigration : public QObject
{
    Q_OBJECT

private slots:
    // Runs both steps on the rich-text fixture and checks the converted texts, the sent list and
    // the error log, and that the file on disk stays as it was until the store's own save.
    void richTextStoreIsConverted()
    {
        // Kept alive for the whole test so that ErrLog.txt, written during the migration, can be
        // read back at the end.
        TempDataFolder errLogFolder; // WriteErrLog writes here
        Device device(QString(), Fixture("old-store-rtfv2.json"));
        // Snapshot of the file before either step, compared near the end to show that the
        // migration writes nothing to disk.
        const QByteArray before = device.read("Data.json");
        StoreMigration migration(device.store());
        QVERIFY(migration.needed());

        migration.StartStoreConversion();
        // After StartStoreConversion the store still carries the old mark and the raw RTF; only
        // FinishStoreConversion changes texts.
        QCOMPARE(device.store().text("ver"), QStringLiteral("RTFv2")); // first half changes nothing
        QVERIFY(device.store().text("note").startsWith("{\\rtf"));

        RecordingSender sender;
        // A true result means the conversion completed during this call.
        QVERIFY(migration.FinishStoreConversion(sender));
        // Every text went in one batch of updates, which is closed again.
        QVERIFY(!sender.sent.isEmpty());
        QCOMPARE(sender.sentOutsideABatch, 0);
        QCOMPARE(sender.openBatches, 0);
        const PlanStore& store = device.store();
        QCOMPARE(store.text("ver"), QStringLiteral("HTML"));
        QCOMPARE(store.text("note"), QStringLiteral("Купить молоко\nПозвонить маме {срочно}"));
        QCOMPARE(store.text("template"), QStringLiteral("НА РАБОТЕ:\n-\n\nДОМА:\n- "));
        QCOMPARE(store.text("01.03.2021"),
                 QStringLiteral("Встреча в 10:00\tкомната 5\nОтчёт — сдать"));
        QCOMPARE(store.text("02.03.2021"), QStringLiteral("простой текст без форматирования"));
        QCOMPARE(store.text("03.03.2021"), QStringLiteral("Emoji 😀 и знак € в тексте"));
        // This key is not a real calendar day. Its stored text is checked like the others, but it
        // is left out of the sent list and an error naming the key goes to ErrLog.txt.
        QCOMPARE(store.text("31.02.2021"), QStringLiteral("день с неверной датой"));
        // This day reads back as empty text after the conversion, yet it still appears among the
        // sent members below.
        QCOMPARE(store.text("04.03.2021"), QString());

        // Everything is sent but the day that is not a date.
        QCOMPARE(SentMembers(sender), QStringList({"note", "template", "01.03.2021", "02.03.2021",
                                                   "03.03.2021", "04.03.2021"}));
        // Index 2 is the first day, because note and template are sent ahead of the days; what
        // went out equals what was stored.
        QCOMPARE(sender.sent[2].second, store.text("01.03.2021"));
        QVERIFY(errLogFolder.read("ErrLog.txt").contains("'31.02.2021' is not a date"));

        // Not saved by the migration; the next save writes it.
        QCOMPARE(device.read("Data.json"), before);
        // Only an explicit SaveJSON writes the new mark; reading the file with a fresh PlanStore
        // shows that the mark reached the disk.
        device.store().SaveJSON();
        QCOMPARE(PlanStore(device.file("Data.json")).text("ver"), QStringLiteral("HTML"));

        // Done: later ticks send nothing.
        QVERIFY(!migration.FinishStoreConversion(sender));
        // Still six: the second call returned false and sent nothing new.
        QCOMPARE(sender.sent.size(), 6);
    }

    // Plain-text old store: the texts are sent as they are, in the order note, template, then the
    // days, and only the mark changes.
    void plainStoreIsMarkedAndSentOnce()
    {
        Device device(QString(), Fixture("old-store-plain.json"));
        StoreMigration migration(device.store());
        migration.StartStoreConversion();
        RecordingSender sender;
        QVERIFY(migration.FinishStoreConversion(sender));
        QCOMPARE(device.store().text("ver"), QStringLiteral("HTML"));
        const QList<std::pair<QString, QString>> expected{
            {"note", QStringLiteral("заметка")},
            {"template", QStringLiteral("шаблон")},
            {"05.03.2021", QStringLiteral("обычный текст")},
            {"06.03.2021", QStringLiteral("ещё день")},
        };
        QCOMPARE(sender.sent, expected);
        for (const auto& [member, value] : expected)
            QCOMPARE(device.store().text(member), value); // unchanged
        QVERIFY(!migration.FinishStoreConversion(sender));
        QCOMPARE(sender.sent.size(), 4);
    }

    // A store that needs no migration is left alone even when a day's text starts like RTF:
    // nothing is rebuilt, nothing is sent and the text stays.
    void currentStoreIsLeftAlone()
    {
        Device device;
        device.store().setText("01.03.2021", QStringLiteral("{\\rtf1 looks like rich text}"));
        StoreMigration migration(device.store());
        QVERIFY(!migration.needed());
        migration.StartStoreConversion();
        // RebuildJO reports nothing to rebuild, so StartStoreConversion found no work in this
        // store.
        QVERIFY(migration.RebuildJO().empty());
        RecordingSender sender;
        QVERIFY(!migration.FinishStoreConversion(sender));
        QVERIFY(sender.sent.isEmpty());
        QCOMPARE(device.store().text("01.03.2021"),
                 QStringLiteral("{\\rtf1 looks like rich text}"));
    }

    // Start-up looks at every store for a conversion; a store that needs
    // none must stay as it is on the disk, so that the first edit after the
    // look still costs only its journal record.
    void lookingForAConversionLeavesTheFirstEditToTheJournal()
    {
        TempDataFolder data;
        data.write("Data.json", "{\"ver\":\"html\",\"note\":\"n\",\"01.03.2021\":\"<p>d</p>\"}");
        const QByteArray before = data.read("Data.json");
        dw::PlanStore store;
        // Journaling from the first byte means this save is expected to append the edit to
        // Data.journal. Unchanged Data.json bytes and an existing journal show that
        // StartStoreConversion did not force a full rewrite.
        store.setJournalFrom(0); // journal from the first byte, as a large store does
        StoreMigration migration(store);
        migration.StartStoreConversion();
        store.setText(QStringLiteral("01.03.2021"), QStringLiteral("<p>edited</p>"));
        store.SaveJSON();
        QCOMPARE(data.read("Data.json"), before);
        QVERIFY(QFile::exists(data.file("Data.journal")));
    }

    // A send that throws partway through a tick: the tick returns false, closes its batch, logs
    // the error after the function name and leaves the migration needed.
    void failedSendIsRetriedAtTheNextTick()
    {
        TempDataFolder errLogFolder;
        Device device(QString(), Fixture("old-store-plain.json"));
        StoreMigration migration(device.store());
        migration.StartStoreConversion();
        RecordingSender failing;
        // Note and template are recorded; the first day throws.
        failing.failFrom = 2;
        QVERIFY(!migration.FinishStoreConversion(failing));
        QCOMPARE(failing.openBatches, 0); // a failure ends the batch too
        QVERIFY(migration.needed());
        QVERIFY(errLogFolder.read("ErrLog.txt")
                    .contains("mayBy_EndRebuildDB_ToHTML: the connection dropped"));
        RecordingSender working;
        // The retry sends all four members again, including the two that went out before the
        // failure, because nothing was edited in between.
        QVERIFY(migration.FinishStoreConversion(working));
        QCOMPARE(working.sent.size(), 4);
    }

    // A day whose RTF the reader rejects at StartStoreConversion keeps its raw text and is neither
    // converted nor sent, while the note and the other day are converted and sent.
    void rejectedDocumentKeepsItsTextAndOthersGoOn()
    {
        TempDataFolder errLogFolder;
        // Backslashes are escaped twice, once for C++ and once for JSON, so four in the source
        // become one in the stored text; the note, for example, is stored as {\rtf1 n}.
        const QByteArray data =
            "{\"ver\":\"RTFv2\",\"note\":\"{\\\\rtf1 n}\",\"01.03.2021\":\"{\\\\rtf1 \\\\'zz}\","
            "\"02.03.2021\":\"{\\\\rtf1 \\\\'e4\\\\'e0}\"}";
        Device device(QString(), data);
        StoreMigration migration(device.store());
        migration.StartStoreConversion();
        QVERIFY(
            errLogFolder.read("ErrLog.txt").contains("mayBy_StartRebuildDB_ToHTML: 01.03.2021: "));
        RecordingSender sender;
        QVERIFY(migration.FinishStoreConversion(sender));
        QCOMPARE(device.store().text("note"), QStringLiteral("n"));
        QCOMPARE(device.store().text("01.03.2021"), QStringLiteral("{\\rtf1 \\'zz}"));
        // Each \'xx escape becomes one character: e4 and e0 give U+00E4 and U+00E0.
        QCOMPARE(device.store().text("02.03.2021"), QStringLiteral("\u00e4\u00e0"));
        // The store has no template: none is sent, none is made up.
        QCOMPARE(SentMembers(sender), QStringList({"note", "02.03.2021"}));
        QVERIFY(!device.store().contains("template"));
    }

    // Each row is a store that lacks a note, a template or any content, or holds one the reader
    // rejects, together with the sent list and store state expected afterwards.
    void textsThatAreNotThereAreNeitherStoredNorSent_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QStringList>("sent");
        // Member -> text afterwards; an invalid value: the store has no such member.
        QTest::addColumn<QVariantMap>("stored");

        // A rejected note keeps its raw RTF and is not sent, while the template and the day still
        // go out and the mark becomes HTML.
        QTest::newRow("note the reader rejects")
            << QByteArray("{\"ver\":\"RTFv2\",\"note\":\"{\\\\rtf1\\\\ansi \\\\'zz \\\\par "
                          "Important note}\",\"template\":\"t\",\"01.03.2021\":\"d\"}")
            << QStringList{"template", "01.03.2021"}
            << QVariantMap{{"note", QStringLiteral("{\\rtf1\\ansi \\'zz \\par Important note}")},
                           {"template", "t"},
                           {"ver", "HTML"}};
        // The same case for the template; this row does not check the mark.
        QTest::newRow("template the reader rejects")
            << QByteArray("{\"ver\":\"RTFv2\",\"note\":\"n\",\"template\":\"{\\\\rtf1 \\\\'g0}\"}")
            << QStringList{"note"}
            << QVariantMap{{"note", "n"}, {"template", QStringLiteral("{\\rtf1 \\'g0}")}};
        // Without a note and a template the migration creates neither; only the converted day is
        // sent.
        QTest::newRow("store without note and template")
            << QByteArray("{\"ver\":\"RTFv2\",\"01.03.2021\":\"{\\\\rtf1 day}\"}")
            << QStringList{"01.03.2021"}
            << QVariantMap{{"note", QVariant()},
                           {"template", QVariant()},
                           {"01.03.2021", "day"},
                           {"ver", "HTML"}};
        // An empty file, a lone line break and a lone byte order mark each give a store with no
        // note or template that still ends up marked HTML and sends nothing.
        QTest::newRow("empty file")
            << QByteArray("") << QStringList{}
            << QVariantMap{{"note", QVariant()}, {"template", QVariant()}, {"ver", "HTML"}};
        QTest::newRow("line break only") << QByteArray("\r\n") << QStringList{}
                                         << QVariantMap{{"note", QVariant()}, {"ver", "HTML"}};
        QTest::newRow("byte order mark only")
            << QByteArray("\xEF\xBB\xBF") << QStringList{}
            << QVariantMap{{"template", QVariant()}, {"ver", "HTML"}};
    }
    void textsThatAreNotThereAreNeitherStoredNorSent()
    {
        QFETCH(QByteArray, data);
        QFETCH(QStringList, sent);
        QFETCH(QVariantMap, stored);

        TempDataFolder errLogFolder;
        Device device(QString(), data);
        StoreMigration migration(device.store());
        migration.StartStoreConversion();
        RecordingSender sender;
        // The result is not checked here, because the rows differ in whether anything gets sent.
        migration.FinishStoreConversion(sender);
        QCOMPARE(SentMembers(sender), sent);
        for (const auto& [member, value] : sender.sent)
            QVERIFY2(!value.isEmpty(), qPrintable(member));
        // A valid value in the map is the expected text; an invalid QVariant means the member must
        // be absent.
        for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
            if (it.value().isValid())
                QCOMPARE(device.store().text(it.key()), it.value().toString());
            else
                QVERIFY2(!device.store().contains(it.key()), qPrintable(it.key()));
        }
        // Even a tick that sent nothing completes the migration.
        QVERIFY(!migration.needed());
        // Done for good: later connected ticks send nothing more.
        QVERIFY(!migration.FinishStoreConversion(sender));
        QCOMPARE(SentMembers(sender), sent);
    }

    void editsMadeSinceStartUpAreKept_data()
    {
        QTest::addColumn<QString>("member");
        QTest::newRow("note saved before the first connection") << QStringLiteral("note");
        QTest::newRow("template saved") << QStringLiteral("template");
        QTest::newRow("day typed") << QStringLiteral("01.03.2021");
    }
    // A member edited between the two steps keeps the edit. It is not overwritten by its converted
    // text, not sent and not listed in replaced(), while every other member is converted and sent.
    void editsMadeSinceStartUpAreKept()
    {
        QFETCH(QString, member);
        const QByteArray data = "{\"ver\":\"RTFv2\",\"note\":\"{\\\\rtf1 old note}\","
                                "\"template\":\"{\\\\rtf1 old template}\","
                                "\"01.03.2021\":\"{\\\\rtf1 old day}\",\"02.03.2021\":\"other\"}";
        const QVariantMap converted{{"note", "old note"},
                                    {"template", "old template"},
                                    {"01.03.2021", "old day"},
                                    {"02.03.2021", "other"}};
        Device device(QString(), data);
        StoreMigration migration(device.store());
        migration.StartStoreConversion();

        const QString edit = QStringLiteral("<p>typed after start-up</p>");
        // The edit lands after StartStoreConversion has read the old texts and before
        // FinishStoreConversion writes them.
        device.store().setText(member, edit);
        RecordingSender sender;
        QVERIFY(migration.FinishStoreConversion(sender));

        QCOMPARE(device.store().text(member), edit);
        QVERIFY(!SentMembers(sender).contains(member)); // the old text is not sent either
        QVERIFY(!migration.replaced().contains(member));
        for (auto it = converted.cbegin(); it != converted.cend(); ++it) {
            if (it.key() == member)
                continue;
            QCOMPARE(device.store().text(it.key()), it.value().toString());
            QVERIFY2(SentMembers(sender).contains(it.key()), qPrintable(it.key()));
        }
        QCOMPARE(device.store().text("ver"), QStringLiteral("HTML"));
    }

    // After a failed tick, members edited before the retry are skipped, even one that was already
    // sent; only the untouched template and second day go out on the retry.
    void retryAfterAFailedSendKeepsLaterEdits()
    {
        TempDataFolder errLogFolder;
        Device device(QString(), Fixture("old-store-plain.json"));
        StoreMigration migration(device.store());
        migration.StartStoreConversion();
        RecordingSender failing;
        failing.failFrom = 3; // note, template and the first day go
        // Reaches the third send before throwing.
        QVERIFY(!migration.FinishStoreConversion(failing));
        // Between the ticks the user edits the note and the day that was sent.
        device.store().setText("note", QStringLiteral("новая заметка"));
        device.store().setText("05.03.2021", QStringLiteral("новый текст"));
        RecordingSender working;
        QVERIFY(migration.FinishStoreConversion(working));
        // Unlike failedSendIsRetriedAtTheNextTick, where nothing was edited and all four members
        // were sent again.
        QCOMPARE(SentMembers(working), QStringList({"template", "06.03.2021"}));
        QCOMPARE(device.store().text("note"), QStringLiteral("новая заметка"));
        QCOMPARE(device.store().text("05.03.2021"), QStringLiteral("новый текст"));
    }

    // FinishStoreConversion without an earlier StartStoreConversion still completes and leaves the
    // plain note as it was.
    void secondHalfWithoutFirstKeepsTheNote()
    {
        Device device(QString(), Fixture("old-store-plain.json"));
        StoreMigration migration(device.store());
        RecordingSender sender;
        QVERIFY(migration.FinishStoreConversion(sender));
        QCOMPARE(device.store().text("note"), QStringLiteral("заметка"));
    }

    // Uses the real sync client. The first tick fails while no server listens, and the store keeps
    // its old mark. Once FakeSyncServer is up and the client has reconnected, the tick succeeds,
    // and the server's requests show the order in which things went out.
    void sendsThroughTheSyncClientOnlyWhenConnected()
    {
        TempDataFolder errLogFolder;
        const quint16 port = UnusedPort();
        Device device(QStringLiteral("k"), Fixture("old-store-rtfv2.json"));
        auto client = device.client(port);
        // Waits until the client has created its socket, so the first tick meets a client that
        // exists but cannot connect.
        QTRY_VERIFY_WITH_TIMEOUT(!device.logged("Socket.Create: ").isEmpty(), kWaitMs);
        StoreMigration migration(device.store());
        migration.StartStoreConversion();

        // Unreachable server: the store stays old and is converted later.
        QVERIFY(!migration.FinishStoreConversion(*client));
        QCOMPARE(device.store().text("ver"), QStringLiteral("RTFv2"));

        FakeSyncServer server(port);
        client->ReConnect();
        QTRY_VERIFY_WITH_TIMEOUT(client->Connected(), kWaitMs);
        QVERIFY(migration.FinishStoreConversion(*client));
        // The note queued by the failed tick went first, then the week, then the migration.
        QVERIFY(server.waitReceived(8));
        QStringList actions;
        for (const QByteArray& request : server.received())
            actions.append(fromStd(ParseJson(request)["ACTION"].get<std::string>()));
        QCOMPARE(actions, QStringList({"SET_NOTE", "GET_CURRENT_WEEK", "SET_NOTE", "SET_TEMPLATE",
                                       "SET_DAY", "SET_DAY", "SET_DAY", "SET_DAY"}));
        // Request 4 is the first SET_DAY; it carries the first day's converted text under its day
        // key.
        QCOMPARE(fromStd(ParseJson(server.received()[4])["01.03.2021"].get<std::string>()),
                 QStringLiteral("Встреча в 10:00\tкомната 5\nОтчёт — сдать"));
    }
};

QTEST_MAIN(TestStoreMigration)
#include "TestStoreMigration.moc"
