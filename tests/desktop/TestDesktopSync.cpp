// The editor window of one planner against the real deskweek-sync program,
// with a second planner on the same account as the other device.
#include "DesktopTestSupport.h"
#include "SyncServerProcess.h"
#include "SyncTestSupport.h"
#include "common/DayKey.h"
#include "common/DwError.h"
#include "desktop/DesktopBlockEditor.h"
#include "desktop/DesktopEditorWindow.h"
#include "editors/CommandGuard.h"
#include "editors/EditingSurface.h"
#include "sync/SyncPort.h"
#include "wallpaper/WeekHelpers.h"

#include <QTest>
#include <QTextCursor>

using namespace dw;
using namespace dw::test;

namespace {

// One planner device with its own sync client on the test server. Two Planners built with the same
// key act as two devices on one account.
struct Planner
{
    Planner(const QString& key, quint16 port) : device(key), client(device.client(port)) {}
    // Waits up to kWaitMs for the client to connect and for the device log to show text data from
    // the server. It returns false on timeout.
    bool synced()
    {
        return QTest::qWaitFor(
            [this] {
                return client->Connected() &&
                       device.logIndexOf(QStringLiteral("TDWSocket.FromServTextData | ")) >= 0;
            },
            kWaitMs);
    }
    // Requests that carried a text (SetDay, SetNote, SetTemplate), sent or kept.
    int updates() const
    {
        // Counts log lines rather than socket traffic, so requests kept while offline count the
        // same as those sent.
        return int(device.logged(QStringLiteral("SetDay ")).size() +
                   device.logged(QStringLiteral("SetNote ")).size() +
                   device.logged(QStringLiteral("SetTemplate ")).size());
    }

    Device device;
    std::unique_ptr<SyncSocket> client;
};

} // namespace

class TestDesktopSync : public QObject
{
    Q_OBJECT

private:
    // A fresh server and account for each test, made in init and dropped in cleanup.
    std::unique_ptr<SyncServerProcess> m_server;
    QString m_key;
    QStringList m_errors;
    const QDate m_today = QDate::currentDate();
    // These tests run on the real date at week offset 0, so today's block is found from the
    // weekday, not fixed.
    const int m_todayBlock = WeekDayOf(QDate::currentDate());

    // Built directly rather than through a bar. It refers to the planner's store, port and
    // settings, so the Planner must outlive it.
    std::unique_ptr<DesktopEditorWindow> openEditor(Planner& planner, SyncPort& port)
    {
        auto editor = std::make_unique<DesktopEditorWindow>(
            planner.device.store(), port, planner.device.settings(), ConfirmHook());
        return editor;
    }

private slots:
    void init()
    {
        SetWeekOffset(0);
        m_errors.clear();
        // Command errors are collected rather than shown, so a test can assert that no box would
        // have appeared.
        SetCommandErrorReporter([this](QWidget*, const QString& m) { m_errors << m; });
        m_server = std::make_unique<SyncServerProcess>();
        m_key = m_server->createAccount();
        // An empty key means account creation failed; the server's output explains why.
        QVERIFY2(!m_key.isEmpty(), qPrintable(m_server->output()));
        QVERIFY2(m_server->start(), qPrintable(m_server->output()));
    }
    void cleanup()
    {
        // The reporter is cleared before the server goes, so no later error reaches a finished
        // test's list.
        SetCommandErrorReporter({});
        m_server.reset();
    }

    void openingSendsNothingTypingSendsOneBlock()
    {
        Planner a(m_key, m_server->port());
        Planner b(m_key, m_server->port());
        QVERIFY(a.synced());
        QVERIFY(b.synced());
        auto editor = openEditor(a, *a.client);
        // Three ticks with nothing typed send no text request at all.
        for (int tick = 0; tick < 3; ++tick)
            QVERIFY(editor->StoreBlocks());
        QCOMPARE(a.updates(), 0);

        TypeAtEnd(SurfaceOf(editor->block(m_todayBlock)), QStringLiteral("с рабочего стола"));
        // Two ticks after one typing give one update: the second tick finds nothing new.
        QVERIFY(editor->StoreBlocks());
        QVERIFY(editor->StoreBlocks());
        QCOMPARE(a.updates(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(b.device.store().text(DateText(m_today)),
                                  QStringLiteral("<p>с рабочего стола</p>"), kWaitMs);
        // An empty pending list shows the server has taken the update.
        QTRY_VERIFY_WITH_TIMEOUT(a.client->pending().isEmpty(), kWaitMs);
    }

    void aServerUpdateShowsInAnIdleBlock()
    {
        Planner a(m_key, m_server->port());
        Planner b(m_key, m_server->port());
        QVERIFY(a.synced());
        QVERIFY(b.synced());
        auto editor = openEditor(a, *a.client);
        // b writes its own store and sends both texts, as its editor would. a's store then follows
        // through the server.
        b.device.store().setText(DateText(m_today), QStringLiteral("<p>с телефона</p>"));
        b.client->SetDay(m_today, QStringLiteral("<p>с телефона</p>"));
        b.client->SetNote(QStringLiteral("<p>заметка с телефона</p>"));
        QTRY_COMPARE_WITH_TIMEOUT(a.device.store().text(QStringLiteral("note")),
                                  QStringLiteral("<p>заметка с телефона</p>"), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(a.device.store().text(DateText(m_today)),
                                  QStringLiteral("<p>с телефона</p>"), kWaitMs);
        // The tick loads the store's new texts into blocks without the caret: today's block and
        // the note in block 0.
        QVERIFY(editor->StoreBlocks());
        QCOMPARE(SurfaceOf(editor->block(m_todayBlock)).bodyHtml(),
                 QStringLiteral("<p>с телефона</p>"));
        QCOMPARE(SurfaceOf(editor->block(0)).bodyHtml(),
                 QStringLiteral("<p>заметка с телефона</p>"));
        // Following the server sends nothing back to it.
        QCOMPARE(a.updates(), 0);
    }

    void offlineEditsAreKeptAndSentAfterReconnecting()
    {
        Planner a(m_key, m_server->port());
        Planner b(m_key, m_server->port());
        QVERIFY(a.synced());
        QVERIFY(b.synced());
        auto editor = openEditor(a, *a.client);
        // With the server stopped, both clients drop their connections and the edits below have
        // nowhere to go.
        QVERIFY(m_server->stop());
        QTRY_VERIFY_WITH_TIMEOUT(!a.client->Connected() && !b.client->Connected(), kWaitMs);

        TypeAtEnd(SurfaceOf(editor->block(0)), QStringLiteral("офлайн заметка"));
        TypeAtEnd(SurfaceOf(editor->block(m_todayBlock)), QStringLiteral("офлайн день"));
        for (int tick = 0; tick < 3; ++tick)
            QVERIFY(editor->StoreBlocks());
        // Both in Data.json and in the pending list; no box for the user.
        PlanStore file(a.device.file(QStringLiteral("Data.json")));
        QCOMPARE(file.text(QStringLiteral("note")), QStringLiteral("<p>офлайн заметка</p>"));
        QCOMPARE(file.text(DateText(m_today)), QStringLiteral("<p>офлайн день</p>"));
        // One pending entry for the note and one for today's day.
        QCOMPARE(a.client->pending().entries().size(), 2);
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join('\n')));
        QCOMPARE(a.updates(), 2); // once each, not once a tick

        QVERIFY2(m_server->start(), qPrintable(m_server->output()));
        for (Planner* p : {&a, &b}) {
            QVERIFY(QTest::qWaitFor(
                [p] {
                    // ReConnect is called only when the client is neither connected nor
                    // connecting, so an attempt already under way is not restarted.
                    if (!p->client->Connected() && !p->client->Connecting())
                        p->client->ReConnect();
                    return p->client->Connected();
                },
                kWaitMs));
        }
        QTRY_VERIFY_WITH_TIMEOUT(a.client->pending().isEmpty(), kWaitMs);
        // b asks for the week again so its store takes what a sent after the reconnect.
        b.client->GetCurrentWeek();
        QTRY_COMPARE_WITH_TIMEOUT(b.device.store().text(DateText(m_today)),
                                  QStringLiteral("<p>офлайн день</p>"), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(b.device.store().text(QStringLiteral("note")),
                                  QStringLiteral("<p>офлайн заметка</p>"), kWaitMs);
    }
};

QTEST_MAIN(TestDesktopSync)
#include "TestDesktopSync.moc"
