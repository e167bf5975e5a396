// The history command of the main window and its dialog, with a recording
// sync client: the versions this computer kept (offline too), the server's
// merged in when they arrive, and a restored version stored and sent.
#include "MainWindowFixture.h"
#include "editors/NotePage.h"
#include "shell/HistoryDialog.h"
#include "store/KeptVersions.h"
#include "store/PlanStore.h"
#include "text/SafeTextDocument.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>

using namespace dw;
using namespace dw::test;

namespace {

const QDate kToday(2021, 3, 10);
const QString kDay = QStringLiteral("10.03.2021");
// 10.03.2021 12:00 local time and one hour later.
const qint64 kNoon = QDateTime(kToday, {12, 0}).toSecsSinceEpoch();

HistoryDialog* OpenHistory(MainWindowFixture& f)
{
    f.main->ShowHistory();
    const auto dialogs = f.main->findChildren<HistoryDialog*>();
    return dialogs.isEmpty() ? nullptr : dialogs.constLast();
}

HistoryAnswer ServerAnswer(const QString& member)
{
    HistoryAnswer answer;
    answer.member = member;
    answer.entries = {
        {5, kNoon + 7200, 10, false, false, QStringLiteral("<p>server newest</p>")},
        {0, kNoon + 1800, 12, true, true, QStringLiteral("<p>kept here</p>")},
        {4, kNoon - 3600, 8, true, false, QStringLiteral("<p>server older</p>")},
    };
    return answer;
}

} // namespace

class TestHistoryDialog : public QObject
{
    Q_OBJECT

private slots:
    void commandOpensTheTextOfTheShownPage()
    {
        MainWindowFixture f(kToday);
        HistoryDialog* day = OpenHistory(f);
        QVERIFY(day);
        QCOMPARE(day->member(), kDay);
        QCOMPARE(f.sync->requests, QStringList{"GET_HISTORY " + kDay});
        QCOMPARE(day->status()->text(), QStringLiteral("Загрузка…"));
        day->close();

        f.main->ShowNote();
        HistoryDialog* note = OpenHistory(f);
        QVERIFY(note && note != day);
        QCOMPARE(note->member(), QStringLiteral("note"));
        QCOMPARE(note->windowTitle(), QStringLiteral("История: Заметка"));
    }

    // Offline the dialog lists what this computer kept and says why the
    // server's versions are missing.
    void keptVersionsShowOffline()
    {
        MainWindowFixture f(kToday);
        f.main->session().keptVersions().keep(kDay, QStringLiteral("<p>kept here</p>"),
                                              kNoon + 1800);
        f.sync->connected = false;
        HistoryDialog* dialog = OpenHistory(f);
        QVERIFY(dialog);
        QCOMPARE(dialog->list()->count(), 1);
        const QString row = dialog->list()->item(0)->text();
        QVERIFY2(row.startsWith(QStringLiteral("10.03.2021 ")), qPrintable(row));
        QVERIFY(row.contains(QStringLiteral("это устройство")));
        QVERIFY(row.contains(QStringLiteral("сохранено при конфликте")));
        QVERIFY(dialog->status()->text().contains(wire::NoConnectionText()));
        // The preview holds the chosen version in a document that loads nothing from outside.
        QVERIFY(qobject_cast<SafeTextDocument*>(dialog->preview()->document()));
        QCOMPARE(dialog->preview()->toPlainText(), QStringLiteral("kept here"));

        // A conflict while the dialog is open shows at once.
        f.main->session().keptVersions().keep(kDay, QStringLiteral("<p>newer</p>"), kNoon + 3600);
        QCOMPARE(dialog->list()->count(), 2);
        QCOMPARE(dialog->rows()[0].html, QStringLiteral("<p>newer</p>"));
    }

    // The server's versions join the kept ones, newest first; a kept version
    // the server holds as well is listed once.
    void serverVersionsAreMergedIn()
    {
        MainWindowFixture f(kToday);
        f.main->session().keptVersions().keep(kDay, QStringLiteral("<p>kept here</p>"),
                                              kNoon + 1800);
        f.main->session().keptVersions().keep("note", QStringLiteral("<p>other text</p>"), kNoon);
        HistoryDialog* dialog = OpenHistory(f);
        QVERIFY(dialog);
        emit f.main->syncClient().historyArrived(ServerAnswer("note")); // not this dialog's
        QCOMPARE(dialog->list()->count(), 1);

        emit f.main->syncClient().historyArrived(ServerAnswer(kDay));
        QCOMPARE(dialog->list()->count(), 3);
        QStringList texts;
        for (const HistoryDialog::Row& row : dialog->rows())
            texts << row.html;
        QCOMPARE(texts,
                 QStringList({"<p>server newest</p>", "<p>kept here</p>", "<p>server older</p>"}));
        QVERIFY(dialog->list()->item(0)->text().contains(QStringLiteral("другое устройство")));
        QVERIFY(!dialog->list()->item(0)->text().contains(QStringLiteral("сохранено")));
        QVERIFY(dialog->list()->item(2)->text().contains(QStringLiteral("это устройство")));
        QVERIFY(dialog->status()->text().isEmpty());
    }

    void refusalKeepsTheLocalVersions()
    {
        MainWindowFixture f(kToday);
        f.main->session().keptVersions().keep(kDay, QStringLiteral("<p>kept</p>"), kNoon);
        HistoryDialog* dialog = OpenHistory(f);
        QVERIFY(dialog);
        emit f.main->syncClient().historyRefused(
            kDay, 4, QStringLiteral("Сервер синхронизации не хранит историю"));
        QVERIFY(dialog->status()->text().startsWith(
            QStringLiteral("Сервер синхронизации не хранит историю")));
        QCOMPARE(dialog->list()->count(), 1);
    }

    // The session hands the kept versions to the sync client it makes and
    // passes its word about a conflict on to the window.
    void sessionWiresTheKeptVersionsAndTheNotice()
    {
        MainWindowFixture f(kToday);
        QSignalSpy told(&f.main->session(), &PlannerSession::conflictKept);
        emit f.main->syncClient().conflictKept(kDay, QStringLiteral("word"));
        QCOMPARE(told.size(), 1);
        QCOMPARE(told[0][1].toString(), QStringLiteral("word"));
        QCOMPARE(f.sync->keptVersions, &f.main->session().keptVersions());
    }

    // A restored version is a new edit: stored and sent as typed text; offline
    // it is stored and the dialog says it was not sent.
    void restoreStoresAndSends_data()
    {
        QTest::addColumn<bool>("connected");
        QTest::newRow("connected") << true;
        QTest::newRow("offline") << false;
    }
    void restoreStoresAndSends()
    {
        QFETCH(bool, connected);
        MainWindowFixture f(kToday);
        f.main->store().storeText(kDay, QStringLiteral("<p>now</p>"));
        HistoryDialog* dialog = OpenHistory(f);
        QVERIFY(dialog);
        emit f.main->syncClient().historyArrived(ServerAnswer(kDay));
        f.sync->requests.clear();
        f.sync->connected = connected;
        dialog->list()->setCurrentRow(2);
        QVERIFY(dialog->restoreButton()->isEnabled());
        QTest::mouseClick(dialog->restoreButton(), Qt::LeftButton);

        QCOMPARE(f.main->store().text(kDay), QStringLiteral("<p>server older</p>"));
        PlanStore reread(f.data.file("Data.json"));
        QCOMPARE(reread.text(kDay), QStringLiteral("<p>server older</p>"));
        QCOMPARE(f.sync->requests,
                 connected ? QStringList{"SET_DAY 10.03.2021|<p>server older</p>"} : QStringList{});
        QCOMPARE(dialog->status()->text().contains(wire::NoConnectionText()), !connected);
    }
};

QTEST_MAIN(TestHistoryDialog)
#include "TestHistoryDialog.moc"
