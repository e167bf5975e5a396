// One editing surface bound to one stored text, over a planner's real files:
// what is stored and sent and when, what of the store the surface follows,
// and how a missing server is treated.
#include "DesktopTestSupport.h"
#include "SyncTestSupport.h"
#include "TempDataFolder.h"
#include "editors/EditingSurface.h"
#include "editors/OfflineNotice.h"
#include "editors/TextBinding.h"
#include "store/PlanStore.h"

#include <QApplication>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

using namespace dw;
using namespace dw::test;

namespace {

const QString kDay = QStringLiteral("17.12.2026");

QByteArray Plan()
{
    return PlanDocument({{kDay, QStringLiteral("<p>четверг</p>")}},
                        QStringLiteral("<p>заметка</p>"), QStringLiteral("<p>шаблон</p>"));
}

QString StoredInFile(Device& device, const QString& member)
{
    return PlanStore(device.file(QStringLiteral("Data.json"))).text(member);
}

void PlaceCaret(EditingSurface& surface, int position)
{
    QTextCursor caret(surface.document());
    caret.setPosition(position);
    surface.setTextCursor(caret);
}

// A window with one surface bound to `member`, and a line edit to take the
// caret away from it.
struct Bound
{
    Bound(Device& device, SyncPort& port, const QString& member, TextBinding::Rules rules = {},
          OfflineNotice* notice = nullptr)
    {
        auto* layout = new QVBoxLayout(&window);
        surface = new EditingSurface(SurfaceHost::BlockEditor, &window);
        elsewhere = new QLineEdit(&window);
        layout->addWidget(surface);
        layout->addWidget(elsewhere);
        binding = std::make_unique<TextBinding>(
            *surface, device.store(), [&port]() -> SyncPort& { return port; }, rules);
        binding->setOfflineNotice(notice);
        binding->load(member);
    }

    QWidget window;
    EditingSurface* surface = nullptr;
    QLineEdit* elsewhere = nullptr;
    std::unique_ptr<TextBinding> binding;
};

} // namespace

class TestTextBinding : public QObject
{
    Q_OBJECT

private slots:
    // Typing reaches Data.json and the server once, by the binding's own
    // timer; with nothing new, nothing more.
    void anEditIsStoredAndSentOnce_data()
    {
        QTest::addColumn<QString>("member");
        QTest::addColumn<QString>("request");
        QTest::newRow("day") << kDay << "SET_DAY 17.12.2026|<p>четвергX</p>";
        QTest::newRow("empty day") << "18.12.2026"
                                   << "SET_DAY 18.12.2026|<p>X</p>";
        QTest::newRow("note") << "note"
                              << "SET_NOTE|<p>заметкаX</p>";
        QTest::newRow("template") << "template"
                                  << "SET_TEMPLATE|<p>шаблонX</p>";
    }
    void anEditIsStoredAndSentOnce()
    {
        QFETCH(QString, member);
        QFETCH(QString, request);
        Device device({}, Plan());
        RecordingPort port;
        Bound bound(device, port, member);
        QVERIFY(!bound.binding->hasPendingEdit()); // loading is no edit
        TypeAtEnd(*bound.surface, QStringLiteral("X"));
        QVERIFY(bound.binding->hasPendingEdit());
        QVERIFY(port.requests.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(port.sets(), QStringList{request}, kWaitMs);
        QCOMPARE(StoredInFile(device, member), request.section('|', 1));
        QVERIFY(!bound.binding->hasPendingEdit());
        QVERIFY(bound.binding->storePending());
        QTest::qWait(TextBinding::kStoreDelayMs + 200);
        QCOMPARE(port.sets().size(), 1);
    }

    // A newer stored text shows at once in an idle surface, the caret where
    // it was; a text that only reads differently leaves the surface alone.
    // Following sends nothing back.
    void anIdleSurfaceFollowsTheStore_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("rewrites");
        QTest::newRow("newer text") << "<p>четверг и пятница</p>"
                                    << "<p>четверг и пятница</p>" << 1;
        QTest::newRow("same text, other markup") << "<P>четверг</P>"
                                                 << "<p>четверг</p>" << 0;
    }
    void anIdleSurfaceFollowsTheStore()
    {
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        QFETCH(int, rewrites);
        Device device({}, Plan());
        RecordingPort port;
        Bound bound(device, port, kDay);
        PlaceCaret(*bound.surface, 3);
        QSignalSpy written(bound.surface->document(), &QTextDocument::contentsChanged);
        device.store().setText(kDay, stored, ChangeOrigin::Server);
        QCOMPARE(bound.surface->bodyHtml(), shown);
        QCOMPARE(bound.surface->textCursor().position(), 3);
        QCOMPARE(written.count() > 0, rewrites > 0);
        QVERIFY(!bound.binding->hasPendingEdit());
        QVERIFY(bound.binding->storePending());
        QVERIFY(port.requests.isEmpty());
    }

    // The user's typing wins over a newer stored text: it is neither
    // overwritten nor merged, and the store takes the typed text.
    void typingWinsOverANewerStoredText()
    {
        Device device({}, Plan());
        RecordingPort port;
        Bound bound(device, port, kDay);
        TypeAtEnd(*bound.surface, QStringLiteral("!"));
        device.store().setText(kDay, QStringLiteral("<p>с телефона</p>"), ChangeOrigin::Server);
        QCOMPARE(bound.surface->bodyHtml(), QStringLiteral("<p>четверг!</p>"));
        QVERIFY(bound.binding->storePending());
        QCOMPARE(bound.surface->bodyHtml(), QStringLiteral("<p>четверг!</p>"));
        QCOMPARE(StoredInFile(device, kDay), QStringLiteral("<p>четверг!</p>"));
        QCOMPARE(port.sets(), QStringList{"SET_DAY 17.12.2026|<p>четверг!</p>"});
    }

    // A newer stored text waits while the caret is in the surface (where the
    // user may be about to type) or the surface is hidden, and shows once
    // that ends, without a tick.
    void aNewerTextWaitsForTheCaretToLeaveOrTheSurfaceToShow_data()
    {
        QTest::addColumn<bool>("underCaret");
        QTest::newRow("caret in the surface") << true;
        QTest::newRow("surface hidden") << false;
    }
    void aNewerTextWaitsForTheCaretToLeaveOrTheSurfaceToShow()
    {
        QFETCH(bool, underCaret);
        Device device({}, Plan());
        RecordingPort port;
        Bound bound(device, port, kDay,
                    {TextBinding::Storing::WhileTyping, /*holdUnderCaret=*/underCaret,
                     /*holdWhileHidden=*/!underCaret});
        if (underCaret) {
            bound.window.show();
            QApplication::setActiveWindow(&bound.window);
            bound.surface->setFocus();
            QTRY_VERIFY(bound.surface->hasFocus());
        }
        device.store().setText(kDay, QStringLiteral("<p>с телефона</p>"), ChangeOrigin::Server);
        QCOMPARE(bound.surface->bodyHtml(), QStringLiteral("<p>четверг</p>"));
        QVERIFY(bound.binding->storePending()); // still waits: nothing to store
        QCOMPARE(bound.surface->bodyHtml(), QStringLiteral("<p>четверг</p>"));
        if (underCaret)
            bound.elsewhere->setFocus();
        else
            bound.window.show();
        QTRY_COMPARE(bound.surface->bodyHtml(), QStringLiteral("<p>с телефона</p>"));
        QVERIFY(!bound.binding->hasPendingEdit());
        QVERIFY(port.requests.isEmpty());
    }

    // The binding's own write is not news to it (the surface is not
    // rewritten under the caret), while another surface of the same text
    // follows it and sends nothing.
    void theOwnWriteIsNotEchoedAnotherSurfaceFollowsIt()
    {
        Device device({}, Plan());
        RecordingPort port;
        Bound typing(device, port, kDay);
        Bound other(device, port, kDay);
        TypeAtEnd(*typing.surface, QStringLiteral(" и ещё"));
        PlaceCaret(*typing.surface, 2);
        QSignalSpy written(typing.surface->document(), &QTextDocument::contentsChanged);
        QVERIFY(typing.binding->storePending());
        QCOMPARE(written.count(), 0);
        QCOMPARE(typing.surface->textCursor().position(), 2);
        QCOMPARE(other.surface->bodyHtml(), QStringLiteral("<p>четверг и ещё</p>"));
        QVERIFY(!other.binding->hasPendingEdit());
        QVERIFY(other.binding->storePending());
        QCOMPARE(port.sets(), QStringList{"SET_DAY 17.12.2026|<p>четверг и ещё</p>"});
    }

    // Offline, every edit is stored, waits in the sync client's pending list
    // and is told once for all surfaces that share the notice.
    void offlineEditsWaitInTheClientAndAreToldOnce()
    {
        TempDataFolder data; // the error log's folder
        Device device({}, Plan());
        const auto client = device.client(UnusedPort());
        QVERIFY(!client->Connected());
        QStringList told;
        OfflineNotice notice([&told](const QString& message) { told << message; });
        Bound note(device, *client, QStringLiteral("note"), {}, &notice);
        Bound day(device, *client, kDay, {}, &notice);
        TypeAtEnd(*note.surface, QStringLiteral("1"));
        TypeAtEnd(*day.surface, QStringLiteral("2"));
        QVERIFY(note.binding->storePending());
        QVERIFY(day.binding->storePending());
        TypeAtEnd(*day.surface, QStringLiteral("3"));
        QVERIFY(day.binding->storePending());
        QCOMPARE(StoredInFile(device, QStringLiteral("note")), QStringLiteral("<p>заметка1</p>"));
        QCOMPARE(StoredInFile(device, kDay), QStringLiteral("<p>четверг23</p>"));
        QCOMPARE(client->pending().entries().size(), 2);
        QCOMPARE(told.size(), 1);
        QVERIFY2(told.first().contains(QStringLiteral("Нет соединения")), qPrintable(told.first()));
        QCOMPARE(data.read("ErrLog.txt").count("waits for the sync server"), 1);
    }

    // Once a send goes through, a later outage is told again.
    void aSendThatGoesThroughLetsTheNextOutageBeTold()
    {
        Device device({}, Plan());
        RecordingPort port;
        QStringList told;
        OfflineNotice notice([&told](const QString& message) { told << message; });
        Bound bound(device, port, kDay, {}, &notice);
        for (const bool connected : {false, false, true, false}) {
            port.connected = connected;
            TypeAtEnd(*bound.surface, QStringLiteral("x"));
            QVERIFY(bound.binding->storePending());
        }
        QCOMPARE(told.size(), 2);
        QCOMPARE(port.sets().size(), 1);
        QCOMPARE(StoredInFile(device, kDay), QStringLiteral("<p>четвергxxxx</p>"));
    }

    // The note and template pages: typing stores nothing and a newer stored
    // text does not replace it; commit stores, saves and sends, edited or
    // not; discard shows the stored text again. An unedited page follows.
    void commitModeStoresOnlyOnCommit()
    {
        Device device({}, Plan());
        RecordingPort port;
        Bound bound(device, port, QStringLiteral("note"), {TextBinding::Storing::OnCommit});
        const QByteArray before = device.read(QStringLiteral("Data.json"));
        TypeAtEnd(*bound.surface, QStringLiteral(" новая"));
        QVERIFY(bound.binding->hasPendingEdit());
        QVERIFY(bound.binding->storePending());
        QTest::qWait(TextBinding::kStoreDelayMs + 200);
        device.store().setText(QStringLiteral("note"), QStringLiteral("<p>с телефона</p>"),
                               ChangeOrigin::Server);
        QCOMPARE(bound.surface->bodyHtml(), QStringLiteral("<p>заметка новая</p>"));
        QCOMPARE(device.read(QStringLiteral("Data.json")), before);
        QVERIFY(port.requests.isEmpty());

        bound.binding->commit();
        QCOMPARE(StoredInFile(device, QStringLiteral("note")),
                 QStringLiteral("<p>заметка новая</p>"));
        QCOMPARE(port.sets(), QStringList{"SET_NOTE|<p>заметка новая</p>"});
        QVERIFY(!bound.binding->hasPendingEdit());
        bound.binding->commit();
        QCOMPARE(port.sets().size(), 2);

        device.store().setText(QStringLiteral("note"), QStringLiteral("<p>с телефона</p>"),
                               ChangeOrigin::Server);
        QCOMPARE(bound.surface->bodyHtml(), QStringLiteral("<p>с телефона</p>"));
        TypeAtEnd(*bound.surface, QStringLiteral(" отмена"));
        bound.binding->discard();
        QCOMPARE(bound.surface->bodyHtml(), QStringLiteral("<p>с телефона</p>"));
        QVERIFY(!bound.binding->hasPendingEdit());
        QCOMPARE(port.sets().size(), 2);
    }
};

QTEST_MAIN(TestTextBinding)
#include "TestTextBinding.moc"
