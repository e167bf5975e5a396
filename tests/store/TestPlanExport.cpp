// "Экспорт": the plan as one HTML page and as the JSON of Data.json, read
// back and compared with the store.
#include "TempDataFolder.h"
#include "common/DwError.h"
#include "store/PlanExport.h"
#include "store/PlanStore.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>

using dw::DwError;
using dw::PlanExport;
using dw::PlanStore;
using dw::test::TempDataFolder;

namespace {

const QDateTime kMadeAt(QDate(2026, 12, 16), QTime(14, 30));

// A PNG of one pixel, as an inline picture of a day.
const QString kPicture = QStringLiteral(
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGA"
    "hKmMIQAAAABJRU5ErkJggg==");

struct Member
{
    const char* name;
    QString text;
    const char* shown; // what a reader of the page sees of it
};

// Days out of date order, with Cyrillic, markup, a picture, an empty day, a
// plain text of several lines and a name that is not a date.
const QList<Member>& Members()
{
    static const QList<Member> members = {
        {"note", QStringLiteral("<p>Заметка: купить <b>хлеб</b></p>"), "Заметка: купить хлеб"},
        {"template", QStringLiteral("НА РАБОТЕ:\r\n-\r\nДОМА:"), "НА РАБОТЕ:"},
        {"05.03.2021", QStringLiteral("<p>Пятница &amp; <i>курсив</i> &lt;не тег&gt;</p>"),
         "Пятница & курсив <не тег>"},
        {"01.03.2021",
         QStringLiteral("<p>Понедельник <img src=\"%1\" width=\"1\" height=\"1\"> с картинкой</p>")
             .arg(kPicture),
         "с картинкой"},
        {"03.03.2021", QString(), ""},
        {"31.12.2020", QStringLiteral("строка один\r\nстрока два"), "строка два"},
        {"31.02.2021", QStringLiteral("<p>не дата</p>"), "не дата"},
        {"02.03.2021", QStringLiteral("<script>alert(1)</script><p>вторник</p>"), "вторник"},
    };
    return members;
}

// The headings and texts of the page in the order a reader meets them.
const QStringList kReadingOrder = {
    "Заметка",
    "Заметка: купить хлеб",
    "Шаблон",
    "НА РАБОТЕ:",
    "31.12.2020, четверг",
    "строка один",
    "строка два",
    "01.03.2021, понедельник",
    "с картинкой",
    "02.03.2021, вторник",
    "вторник",
    "03.03.2021, среда",
    "05.03.2021, пятница",
    "Пятница & курсив <не тег>",
    "31.02.2021",
    "не дата",
};

QByteArray Read(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void Fill(PlanStore& store)
{
    for (const Member& m : Members())
        store.setText(QLatin1String(m.name), m.text);
    store.SaveJSON();
}

// Every member of the exported JSON, read by the store's own reader, is the
// store's, and there are no others.
void CompareMembers(const QString& jsonFile, const PlanStore& store)
{
    const dw::Json exported = PlanStore::ReadDocument(jsonFile);
    QCOMPARE(exported.size(), store.document().size());
    store.forEachMember([&exported](const QString& member, const QString& text) {
        QVERIFY2(exported.contains(member.toStdString()), qPrintable(member));
        QCOMPARE(dw::JsonValueText(exported.at(member.toStdString())), text);
    });
}

// Checks that each of `parts` is found in `text` after the one before it.
void CheckOrder(const QString& text, const QStringList& parts)
{
    qsizetype at = 0;
    for (const QString& part : parts) {
        const qsizetype found = text.indexOf(part, at);
        QVERIFY2(found >= 0, qPrintable(QStringLiteral("\"%1\" not found in order").arg(part)));
        at = found + part.size();
    }
}

} // namespace

class TestPlanExport : public QObject
{
    Q_OBJECT

private slots:
    void pageAndJsonHoldTheWholePlan()
    {
        TempDataFolder data;
        PlanStore::WriteDefaultDocument(data.file("Data.json"));
        PlanStore store(data.file("Data.json"));
        Fill(store);
        QTemporaryDir out;
        const PlanExport::Files files =
            PlanExport::Write(store, out.filePath("план.html"), kMadeAt);
        QCOMPARE(files.html, out.filePath("план.html"));
        QCOMPARE(files.json, out.filePath("план.json"));

        // The JSON: every member back through the store's reader, and the
        // bytes of Data.json once folded.
        CompareMembers(files.json, store);
        store.FoldJournal();
        QCOMPARE(Read(files.json), Read(data.file("Data.json")));
        QCOMPARE(QFile::permissions(files.json) & 0x0077, QFileDevice::Permissions());

        // The page: UTF-8, no script may run and nothing is loaded from outside.
        const QByteArray page = Read(files.html);
        QVERIFY(page.startsWith("<!DOCTYPE html>\n"));
        QVERIFY(page.contains("<meta charset=\"utf-8\">"));
        QVERIFY(page.contains("<meta http-equiv=\"Content-Security-Policy\" content=\"default-src "
                              "'none'; img-src data:; style-src 'unsafe-inline'\">"));
        QVERIFY(page.contains(kPicture.toLatin1()));
        QVERIFY(page.contains(QStringLiteral("экспорт от 16.12.2026 14:30").toUtf8()));
        QCOMPARE(QFile::permissions(files.html) & 0x0077, QFileDevice::Permissions());
        // Each stored text is embedded as it is (the plain one shown by its lines).
        for (const Member& m : Members()) {
            if (!m.text.contains('\n'))
                QVERIFY2(page.contains(m.text.toUtf8()), m.name);
        }

        // As a reader sees it: the note, the template, then the days in date
        // order (an empty one with its heading), names that are not dates last.
        QTextDocument document;
        document.setHtml(QString::fromUtf8(page));
        CheckOrder(document.toPlainText(), kReadingOrder);
    }

    // The store keeps the latest edits in its journal until it folds them:
    // the export has them all the same.
    void journalNotYetFoldedIsExported()
    {
        TempDataFolder data;
        PlanStore::WriteDefaultDocument(data.file("Data.json"));
        PlanStore store(data.file("Data.json"));
        store.setJournalFrom(0);
        store.setFoldDelay(3600 * 1000);
        store.storeText("07.03.2021", QStringLiteral("<p>из журнала</p>"));
        store.storeText("note", QStringLiteral("заметка из журнала"));
        QVERIFY(QFile::exists(data.file("Data.journal")));
        QVERIFY(!Read(data.file("Data.json")).contains("07.03.2021"));

        QTemporaryDir out;
        const PlanExport::Files files = PlanExport::Write(store, out.filePath("backup"), kMadeAt);
        CompareMembers(files.json, store);
        const dw::Json exported = PlanStore::ReadDocument(files.json);
        QCOMPARE(QString::fromStdString(exported.at("07.03.2021").get<std::string>()),
                 QStringLiteral("<p>из журнала</p>"));
        QVERIFY(Read(files.html).contains(QStringLiteral("заметка из журнала").toUtf8()));
        QVERIFY(Read(files.html).contains(QStringLiteral("<p>из журнала</p>").toUtf8()));
        // Nothing of the store was written or folded by the export.
        QVERIFY(QFile::exists(data.file("Data.journal")));
        QVERIFY(!Read(data.file("Data.json")).contains("07.03.2021"));
    }

    void filesForTheChosenName_data()
    {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("json");
        QTest::newRow("the offered name") << "/home/u/deskWeek-2026-12-16.html"
                                          << "/home/u/deskWeek-2026-12-16.html"
                                          << "/home/u/deskWeek-2026-12-16.json";
        QTest::newRow("the JSON's name") << "/t/a.json"
                                         << "/t/a.html"
                                         << "/t/a.json";
        QTest::newRow("an ending in capitals") << "/t/a.HTML"
                                               << "/t/a.html"
                                               << "/t/a.json";
        QTest::newRow("no ending") << "/t/backup"
                                   << "/t/backup.html"
                                   << "/t/backup.json";
        QTest::newRow("another ending is kept") << "/t/a.txt"
                                                << "/t/a.txt.html"
                                                << "/t/a.txt.json";
        QTest::newRow("a dot in the folder") << "/t/v1.2/plan"
                                             << "/t/v1.2/plan.html"
                                             << "/t/v1.2/plan.json";
    }
    void filesForTheChosenName()
    {
        QFETCH(QString, chosen);
        QFETCH(QString, html);
        QFETCH(QString, json);
        const PlanExport::Files files = PlanExport::FilesFor(chosen);
        QCOMPARE(files.html, html);
        QCOMPARE(files.json, json);
    }

    void defaultFileName()
    {
        QCOMPARE(PlanExport::DefaultFileName(QDate(2026, 1, 5)),
                 QStringLiteral("deskWeek-2026-01-05.html"));
    }

    void failedWriteNamesTheFile()
    {
        TempDataFolder data;
        PlanStore::WriteDefaultDocument(data.file("Data.json"));
        PlanStore store(data.file("Data.json"));
        QTemporaryDir out;
        const QString chosen = out.filePath("missing-folder/plan.html");
        try {
            PlanExport::Write(store, chosen, kMadeAt);
            QFAIL("no error for a folder that does not exist");
        } catch (const DwError& e) {
            QVERIFY2(e.message().contains(out.filePath("missing-folder")), qPrintable(e.message()));
        }
        QVERIFY(QDir(out.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    }
};

QTEST_MAIN(TestPlanExport)
#include "TestPlanExport.moc"
