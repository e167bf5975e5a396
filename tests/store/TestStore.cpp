/*
 * Qt Test cases for how PlanStore loads, saves, escapes, recovers and guards its Data.json. Each
 * test makes its own TempDataFolder, seeds Data.json or its absence, then builds a default
 * PlanStore and checks what that store loads from the folder, the exact bytes a save leaves, file
 * modes, ErrLog.txt and signals. Two tests pin dw::Clock so the names of moved-aside files are
 * known, and cleanup resets it after every test. One test changes the process umask and sets it
 * back at its end.
 */
#include "TempDataFolder.h"
#include "common/Clock.h"
#include "common/DwError.h"
#include "store/PlanStore.h"

#include <QDir>
#include <QSignalSpy>
#include <QTest>
#include <sys/stat.h>

using dw::PlanStore;
using dw::test::TempDataFolder;

namespace {
// The permission bits of a path, as the file system holds them.
int ModeOf(const QString& path)
{
    // Returns -1 when stat fails, so a missing path never matches an expected mode; the 07777 mask
    // drops the file-type bits, e.g. a regular file's 0100600 becomes 0600.
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 07777);
}

// True when every byte is ASCII, and true for an empty array.
bool isSevenBit(const QByteArray& bytes)
{
    // The cast matters because char may be signed: a byte such as 0xD0 would then be negative and
    // never exceed 127.
    for (char c : bytes)
        if (static_cast<unsigned char>(c) > 127)
            return false;
    return true;
}
} // namespace

class TestStore : public QObject
{
    Q_OBJECT

private slots:
    // QTest runs this after every test function, so a Clock pinned by one test cannot stamp the
    // files of a later one.
    void cleanup() { dw::Clock::reset(); }

    void defaultDocumentBytes()
    {
        const QByteArray expected =
            "{\"ver\":\"HTML\", \"note\":\"\",\"template\":\""
            "\\u041d\\u0410 \\u0420\\u0410\\u0411\\u041e\\u0422\\u0415:\\r\\n-\\r\\n\\r\\n"
            "\\u0412 \\u0413\\u041e\\u0420\\u041e\\u0414\\u0415:\\r\\n- \\r\\n\\r\\n"
            "\\u0414\\u041e\\u041c\\u0410:\\r\\n- \\r\\n\\r\\n"
            "\\u0417\\u0410\\u041c\\u0415\\u0422\\u041a\\u0418:\\r\\n-\"}\r\n";
        QCOMPARE(PlanStore::DefaultDocumentBytes(), expected);

        TempDataFolder data;
        PlanStore::WriteDefaultDocument(data.file("Data.json"));
        QCOMPARE(data.read("Data.json"), expected);
        PlanStore store;
        QCOMPARE(store.text("ver"), QStringLiteral("HTML"));
        // Four sections joined by 3 + 3 + 3 + 1 = 10 CRLF separators give 11 pieces.
        QCOMPARE(store.text("template").split("\r\n").size(), 11);
        QVERIFY(store.text("template").startsWith(QStringLiteral("НА РАБОТЕ:\r\n-\r\n")));
        // The first save gives the compact form, members in their order.
        store.SaveJSON();
        QByteArray compact = expected;
        // The only difference from the default bytes is that space, so a save compacts the
        // separators but keeps member order and escaping.
        compact.replace("\"HTML\", \"note\"", "\"HTML\",\"note\"");
        QCOMPARE(data.read("Data.json"), compact);
    }

    void emptyFileGivesEmptyDocument()
    {
        TempDataFolder data;
        // An empty file loads as an empty document and, unlike the unreadable contents below, is
        // not moved aside; saving it writes "{}" and CRLF.
        data.write("Data.json", "");
        PlanStore store;
        QCOMPARE(store.text("01.01.2021"), QString());
        QVERIFY(!store.contains("01.01.2021")); // reading adds nothing
        store.SaveJSON();
        QCOMPARE(data.read("Data.json"), QByteArray("{}\r\n"));
    }

    void textsSurviveSaveAndLoad_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QByteArray>("escaped");
        QTest::newRow("cyrillic") << QStringLiteral("<b>Привет</b>")
                                  << QByteArray(
                                         "<b>\\u041f\\u0440\\u0438\\u0432\\u0435\\u0442</b>");
        QTest::newRow("quotes and backslash")
            << QStringLiteral("a \"q\" \\ b") << QByteArray("a \\\"q\\\" \\\\ b");
        QTest::newRow("controls") << QStringLiteral("a\r\nb\tc\bd\fe\x01")
                                  << QByteArray("a\\r\\nb\\tc\\bd\\fe\\u0001");
        QTest::newRow("solidus stays") << QStringLiteral("</p>") << QByteArray("</p>");
        // U+1F600 lies beyond the BMP, so it is written as its surrogate pair d83d de00.
        QTest::newRow("beyond the BMP") << QStringLiteral("x😀") << QByteArray("x\\ud83d\\ude00");
        // DEL is ASCII yet is escaped too, so the written file holds no control byte.
        QTest::newRow("delete and nbsp")
            << QStringLiteral("\x7f\u00a0") << QByteArray("\\u007f\\u00a0");
    }
    void textsSurviveSaveAndLoad()
    {
        QFETCH(QString, html);
        QFETCH(QByteArray, escaped);
        TempDataFolder data;
        // Starting from one member makes the expected bytes exactly that member followed by the
        // new one.
        data.write("Data.json", "{\"ver\":\"HTML\"}\r\n");
        {
            PlanStore store;
            store.setText("07.03.2021", html);
            store.SaveJSON();
        }
        const QByteArray bytes = data.read("Data.json");
        QVERIFY(isSevenBit(bytes));
        QCOMPARE(bytes, "{\"ver\":\"HTML\",\"07.03.2021\":\"" + escaped + "\"}\r\n");
        // A fresh store must decode the escapes back to the very same QString.
        QCOMPARE(PlanStore().text("07.03.2021"), html);
    }

    void writeOperations()
    {
        TempDataFolder data;
        PlanStore::WriteDefaultDocument(data.file("Data.json"));
        PlanStore store;
        // storeText writes through at once: the reread store below sees every text without a
        // SaveJSON call.
        store.storeText("01.02.2021", QStringLiteral("<p>day</p>"));
        store.storeText("note", QStringLiteral("заметка"));
        store.storeText("template", QStringLiteral("t"));
        store.storeText("02.02.2021", QStringLiteral("bar"));
        store.storeText("01.02.2021", QStringLiteral("<p>changed</p>")); // replaces in place

        PlanStore reread;
        QStringList order;
        reread.forEachMember([&](const QString& k, const QString&) { order << k; });
        // New members go after the existing three in the order first stored; replacing a text
        // keeps the member where it was.
        QCOMPARE(order, QStringList({"ver", "note", "template", "01.02.2021", "02.02.2021"}));
        QCOMPARE(reread.text("01.02.2021"), QStringLiteral("<p>changed</p>"));
        QCOMPARE(reread.text("note"), QStringLiteral("заметка"));
        QCOMPARE(reread.text("template"), QStringLiteral("t"));
        QCOMPARE(reread.text("02.02.2021"), QStringLiteral("bar"));
        QVERIFY(reread.document() == store.document());

        // The same document saved twice writes the same bytes.
        const QByteArray first = data.read("Data.json");
        store.SaveJSON();
        QCOMPARE(data.read("Data.json"), first);
    }

    void aFailedSaveThrowsAndKeepsTheTextForTheNext()
    {
        TempDataFolder data;
        PlanStore::WriteDefaultDocument(data.file("Data.json"));
        PlanStore store;
        // A folder in the file's place makes the replacement fail, even for root.
        QVERIFY(QFile::remove(data.file("Data.json")));
        QVERIFY(QDir().mkdir(data.file("Data.json")));
        QVERIFY_THROWS_EXCEPTION(dw::DwError,
                                 store.storeText("note", QStringLiteral("kept in memory")));
        // Each failed write throws, yet the newest text stays in memory and the next save after
        // the folder is gone writes it.
        QVERIFY_THROWS_EXCEPTION(dw::DwError, store.storeText("note", QStringLiteral("x")));
        QVERIFY(QDir().rmdir(data.file("Data.json")));
        QCOMPARE(store.text("note"), QStringLiteral("x"));
        store.SaveJSON(); // the next successful save writes the new value
        QCOMPARE(PlanStore().text("note"), QStringLiteral("x"));
    }

    void byteOrderMarkIsKept()
    {
        TempDataFolder data;
        // A leading byte order mark survives loading and saving, while the spaces inside are
        // compacted away.
        data.write("Data.json", "\xEF\xBB\xBF{\"note\": \"n\" }\r\n");
        PlanStore store;
        QCOMPARE(store.text("note"), QStringLiteral("n"));
        store.SaveJSON();
        QCOMPARE(data.read("Data.json"), QByteArray("\xEF\xBB\xBF{\"note\":\"n\"}\r\n"));
    }

    void dayMembers()
    {
        QVERIFY(!PlanStore::IsDayMember("ver"));
        QVERIFY(!PlanStore::IsDayMember("note"));
        QVERIFY(!PlanStore::IsDayMember("template"));
        QVERIFY(PlanStore::IsDayMember("01.01.2021"));
        // Any name other than the three exact ones counts as a day member.
        QVERIFY(PlanStore::IsDayMember("Note")); // names are case-sensitive
    }

    void unreadableFileIsMovedAside_data()
    {
        QTest::addColumn<QByteArray>("content");
        // Rows cover broken syntax, top-level values that are not objects, and raw binary.
        QTest::newRow("broken JSON") << QByteArray("{\"note\": \"unterminated");
        QTest::newRow("array") << QByteArray("[1,2]\r\n");
        QTest::newRow("string") << QByteArray("\"text\"");
        QTest::newRow("binary") << QByteArray("\x00\xff\x10", 3);
    }
    void unreadableFileIsMovedAside()
    {
        QFETCH(QByteArray, content);
        // The pinned moment gives the aside name its stamp: 2026-12-15 09:30:00 becomes
        // -20261215-093000.
        dw::Clock::pin(QDateTime(QDate(2026, 12, 15), QTime(9, 30, 0)));
        TempDataFolder data;
        data.write("Data.json", content);
        PlanStore store;
        const QString aside = data.file("Data.json.unreadable-20261215-093000");
        QFile kept(aside);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), content); // the user's bytes are untouched
        // After moving the bad file aside, the store writes the default document in its place and
        // loads it.
        QCOMPARE(data.read("Data.json"), PlanStore::DefaultDocumentBytes());
        QCOMPARE(store.text("ver"), QStringLiteral("HTML"));
        QVERIFY(store.recoveryNotice().contains(aside));
        QVERIFY(data.read("ErrLog.txt").contains(QByteArray("moved to ").append(aside.toUtf8())));

        // A second bad file on the same second does not replace the first copy.
        data.write("Data.json", "not json");
        PlanStore second;
        QVERIFY(QFile::exists(aside + "-2"));
        QCOMPARE(kept.fileName(), aside);
    }

    // A broken escape costs one character, not the planner's whole data.
    void loneSurrogateCostsOneCharacter()
    {
        TempDataFolder data;
        // One member holds a high surrogate followed by 'b' with no low half; another holds a
        // valid pair.
        const QByteArray content = "{\"ver\":\"HTML\",\"note\":\"\\u0417\\u0430\",\"01.03.2021\":"
                                   "\"a\\ud83db\",\"02.03.2021\":\"\\ud83d\\ude00\"}\r\n";
        data.write("Data.json", content);
        PlanStore store;
        QVERIFY(store.recoveryNotice().isEmpty());
        QCOMPARE(store.text("01.03.2021"), QStringLiteral("a\uFFFDb"));
        QCOMPARE(store.text("02.03.2021"), QStringLiteral("😀"));
        QCOMPARE(store.text("note"), QStringLiteral("За"));
        QCOMPARE(data.read("Data.json"), content); // loading writes nothing
        const QByteArray log = data.read("ErrLog.txt");
        // The logged position is the byte offset of the backslash that opens the lone escape.
        const QByteArray where = "lone UTF-16 surrogate, the first at byte " +
                                 QByteArray::number(content.indexOf("\\ud83db"));
        QVERIFY2(log.contains(where), log.constData());
        // Unlike an unreadable file, nothing is moved aside.
        QCOMPARE(QDir(data.folder()).entryList({"Data.json.*"}, QDir::Files), QStringList());

        store.SaveJSON();
        QVERIFY(data.read("Data.json").contains("\"a\\ufffdb\""));
    }

    // Nesting is refused at 65 levels, before anything deep is built; the
    // file is kept aside like any other unreadable one.
    void deepFileIsRefused()
    {
        dw::Clock::pin(QDateTime(QDate(2026, 12, 15), QTime(9, 30, 0)));
        TempDataFolder data;
        // 100000 nested brackets; the store refuses them with a "deeper than 64" message and moves
        // the file aside under the pinned stamp.
        const QByteArray content = "{\"01.03.2021\":" + QByteArray("[").repeated(100000) +
                                   QByteArray("]").repeated(100000) + "}";
        data.write("Data.json", content);
        PlanStore store;
        QCOMPARE(store.text("ver"), QStringLiteral("HTML"));
        QVERIFY(store.recoveryNotice().contains(QStringLiteral("deeper than 64")));
        QCOMPARE(data.read("Data.json.unreadable-20261215-093000"), content);
        QVERIFY(data.read("ErrLog.txt").contains("deeper than 64"));
    }

    // Data.json and the folder hold the user's texts and the sync key: the
    // user's alone, whatever the umask, and also when an older release left
    // them open to others.
    void dataFolderAndFilesArePrivate()
    {
        // With umask 022, a file created without an explicit mode would be 0644, so a 0600 result
        // comes from the store itself.
        const mode_t umaskBefore = ::umask(022);
        TempDataFolder data;
        // The folder and each data file are opened up to others first, so the store has to tighten
        // what it finds.
        QVERIFY(::chmod(QFile::encodeName(data.folder()).constData(), 0755) == 0);
        const QStringList dataFiles{"Data.json", "Config.ini", "SyncPending.json", "ErrLog.txt",
                                    "Data.json.unreadable-20261215-093000"};
        for (const QString& name : dataFiles) {
            data.write(name, name == "Data.json" ? QByteArray("{}") : QByteArray("x"));
            QVERIFY(::chmod(QFile::encodeName(data.file(name)).constData(), 0644) == 0);
        }
        // Only the listed data files are narrowed: this one keeps 0644.
        data.write("WppOld.bmp", "picture"); // not a data file: left alone
        QVERIFY(::chmod(QFile::encodeName(data.file("WppOld.bmp")).constData(), 0644) == 0);

        PlanStore store;
        QCOMPARE(ModeOf(data.folder()), 0700);
        for (const QString& name : dataFiles)
            QVERIFY2(ModeOf(data.file(name)) == 0600, qPrintable(name));
        QCOMPARE(ModeOf(data.file("WppOld.bmp")), 0644);

        // Files written anew are private from the start.
        QVERIFY(QFile::remove(data.file("Data.json")));
        store.SaveJSON();
        QCOMPARE(ModeOf(data.file("Data.json")), 0600);
        PlanStore::WriteDefaultDocument(data.file("Other.json"));
        QCOMPARE(ModeOf(data.file("Other.json")), 0600);
        ::umask(umaskBefore);
    }

    void missingDataFolderIsCreatedPrivate()
    {
        TempDataFolder data(false);
        // The store creates the data folder with mode 0700 before it fails on the missing
        // Data.json.
        QVERIFY_THROWS_EXCEPTION(dw::DwError, PlanStore()); // there is no Data.json yet
        QCOMPARE(ModeOf(data.folder()), 0700);
    }

    void snapshotIsACopy()
    {
        TempDataFolder data;
        data.write("Data.json", "{\"note\":\"n\",\"01.01.2021\":\"d\"}");
        PlanStore store;
        // The snapshot copies the three members, including one that is absent, so later edits to
        // the store do not reach it.
        const dw::PlanSnapshot snap = store.Snapshot({"note", "01.01.2021", "02.01.2021"});
        store.setText("note", "changed");
        QCOMPARE(snap.text("note"), QStringLiteral("n"));
        QCOMPARE(snap.text("01.01.2021"), QStringLiteral("d"));
        QCOMPARE(snap.text("02.01.2021"), QString());
    }

    void nonStringMembersReadAsText()
    {
        TempDataFolder data;
        // Non-string members read as their JSON text: 12 becomes "12" and null becomes "null".
        data.write("Data.json", "{\"01.01.2021\":12,\"02.01.2021\":null}");
        PlanStore store;
        QCOMPARE(store.text("01.01.2021"), QStringLiteral("12"));
        QCOMPARE(store.text("02.01.2021"), QStringLiteral("null"));
    }

    // Every new text is announced with its member and origin, after the
    // document holds it; setting the text already held announces nothing.
    void changesAreAnnounced_data()
    {
        QTest::addColumn<QString>("member");
        QTest::addColumn<QString>("value");
        QTest::addColumn<dw::ChangeOrigin>("origin");
        QTest::addColumn<bool>("announced");
        QTest::newRow("day from a surface") << "01.01.2021"
                                            << "<p>new</p>" << dw::ChangeOrigin::Surface << true;
        QTest::newRow("note from the server") << "note"
                                              << "x" << dw::ChangeOrigin::Server << true;
        // Setting an empty text on an absent member is still announced, since absent and ""
        // differ.
        QTest::newRow("new day from the migration") << "05.05.2021"
                                                    << "" << dw::ChangeOrigin::Migration << true;
        QTest::newRow("same text") << "01.01.2021"
                                   << "d" << dw::ChangeOrigin::Surface << false;
        // The member holds the number 12, which text() reads as "12", yet storing the string "12"
        // changes the value and is announced; only the "same text" row, whose string equals what
        // is held, stays silent.
        QTest::newRow("number replaced by its text") << "02.01.2021"
                                                     << "12" << dw::ChangeOrigin::Server << true;
    }
    void changesAreAnnounced()
    {
        QFETCH(QString, member);
        QFETCH(QString, value);
        QFETCH(dw::ChangeOrigin, origin);
        QFETCH(bool, announced);
        TempDataFolder data;
        data.write("Data.json", "{\"note\":\"n\",\"01.01.2021\":\"d\",\"02.01.2021\":12}");
        PlanStore store;
        QString seen;
        // The handler reads the text while the signal is delivered, proving the document already
        // holds the new value when it is announced.
        QObject::connect(&store, &PlanStore::memberChanged, &store,
                         [&](const QString& changed) { seen = store.text(changed); });
        // The spy records both arguments of each emission, the member and the origin.
        QSignalSpy spy(&store, &PlanStore::memberChanged);
        store.setText(member, value, origin);
        QCOMPARE(spy.size(), announced ? 1 : 0);
        if (announced) {
            QCOMPARE(spy.at(0).at(0).toString(), member);
            QCOMPARE(spy.at(0).at(1).value<dw::ChangeOrigin>(), origin);
            QCOMPARE(seen, value);
        }
    }
};

// Runs the tests with a non-GUI application object.
QTEST_GUILESS_MAIN(TestStore)
#include "TestStore.moc"
