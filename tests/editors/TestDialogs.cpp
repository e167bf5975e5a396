// The planner's confirmation dialog and its first-run dialog, answered the way
// a user answers them.
#include "TempDataFolder.h"
#include "WidgetLookup.h"
#include "editors/Buttons.h"
#include "editors/ConfirmationDialog.h"
#include "editors/FirstStartDialog.h"
#include "settings/PlannerSettings.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>

using dw::ConfirmationDialog;
using dw::FirstStartDialog;
using dw::PlannerSettings;
using dw::test::Child;
using dw::test::TempDataFolder;

namespace {

// Runs `answer` on the modal dialog once its event loop runs.
void WhenShown(std::function<void(QWidget*)> answer)
{
    // A zero-delay timer fires only once control reaches an event loop, which here is the modal
    // loop started by Confirm or exec, so the dialog is already active when answer runs.
    QTimer::singleShot(0, qApp, [answer = std::move(answer)] {
        QWidget* dialog = QApplication::activeModalWidget();
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        answer(dialog);
    });
}

void Click(QWidget* widget)
{
    // Clicks near the top-left corner, inside even a small button.
    QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(5, 5));
}

} // namespace

class TestDialogs : public QObject
{
    Q_OBJECT

private slots:
    // Each row names one way to end the question; only the OK button yields true.
    void confirmAnswersYesOnlyForOK_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("expected");
        QTest::newRow("OK") << "OK" << true;
        QTest::newRow("Отмена") << "cancel" << false;
        QTest::newRow("Esc") << "esc" << false;
        QTest::newRow("Enter") << "enter" << false;
        QTest::newRow("window closed") << "close" << false;
        QTest::newRow("rejected") << "reject" << false;
    }
    void confirmAnswersYesOnlyForOK()
    {
        QFETCH(QString, how);
        QFETCH(bool, expected);
        ConfirmationDialog confirm;
        const auto* title = Child<QLabel>(confirm, "Title");
        const auto* message = Child<QPlainTextEdit>(confirm, "Msg");
        auto* ok = Child<dw::PanelButton>(confirm, "btOK");
        auto* cancel = Child<dw::PanelButton>(confirm, "btCancel");
        QString shownTitle;
        QString shownMessage;
        // Title and message are read while the dialog is on screen, which shows that Confirm set
        // them before its loop began.
        WhenShown([&](QWidget* dialog) {
            shownTitle = title->text();
            shownMessage = message->toPlainText();
            if (how == "OK")
                Click(ok);
            else if (how == "cancel")
                Click(cancel);
            else if (how == "esc")
                QTest::keyClick(dialog, Qt::Key_Escape);
            else if (how == "enter")
                QTest::keyClick(dialog, Qt::Key_Return);
            else if (how == "close")
                dialog->close();
            else
                confirm.reject();
            // Enter answers nothing: the question stays until it is answered.
            if (confirm.isVisible())
                confirm.reject();
        });
        // Confirm blocks in its modal loop until the scheduled answer closes it.
        QCOMPARE(
            confirm.Confirm("Удалить данные?", "Все заметки для выбранной даты будут уничтожены"),
            expected);
        QCOMPARE(shownTitle, QStringLiteral("Удалить данные?"));
        QCOMPARE(shownMessage, QStringLiteral("Все заметки для выбранной даты будут уничтожены"));
    }

    // The same dialog object is asked twice: first answered with cancel, then with OK.
    void confirmIsReusedAndItsMessageHasNoCaret()
    {
        ConfirmationDialog confirm;
        auto* ok = Child<dw::PanelButton>(confirm, "btOK");
        auto* cancel = Child<dw::PanelButton>(confirm, "btCancel");
        const auto* message = Child<QPlainTextEdit>(confirm, "Msg");
        WhenShown([&](QWidget*) { Click(cancel); });
        QVERIFY(!confirm.Confirm("A", "first"));
        WhenShown([&](QWidget*) { Click(ok); });
        QVERIFY(confirm.Confirm("B", "second"));
        // The title shows the second question, not the first.
        QCOMPARE(Child<QLabel>(confirm, "Title")->text(), QStringLiteral("B"));
        // With no text interaction and no focus, the message can neither be selected nor show a
        // caret.
        QCOMPARE(message->textInteractionFlags(), Qt::NoTextInteraction);
        QCOMPARE(message->focusPolicy(), Qt::NoFocus);
        // The dialog keeps this fixed size.
        QCOMPARE(confirm.size(), QSize(389, 170));
    }

    void buttonTextTurnsWhiteUnderThePointer()
    {
        ConfirmationDialog confirm;
        // Shown first so the button gets its hover events as it would on screen.
        confirm.show();
        auto* ok = Child<dw::PanelButton>(confirm, "btOK");
        QCOMPARE(ok->textColour(), QColor(Qt::black));
        // Enter and Leave are sent straight to the button, so the real pointer never moves.
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QApplication::sendEvent(ok, &enter);
        QCOMPARE(ok->textColour(), QColor(Qt::white));
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(ok, &leave);
        QCOMPARE(ok->textColour(), QColor(Qt::black));
    }

    // The rows give every box both a cleared and a ticked outcome.
    void firstRunStoresTheFourChoices_data()
    {
        QTest::addColumn<bool>("autorun");
        QTest::addColumn<bool>("blocks");
        QTest::addColumn<bool>("hide");
        QTest::addColumn<bool>("updates");
        QTest::newRow("all cleared") << false << false << false << false;
        QTest::newRow("as offered") << true << true << true << true;
        QTest::newRow("mixed") << true << false << false << true;
        QTest::newRow("mixed 2") << false << true << true << false;
    }
    void firstRunStoresTheFourChoices()
    {
        QFETCH(bool, autorun);
        QFETCH(bool, blocks);
        QFETCH(bool, hide);
        QFETCH(bool, updates);
        TempDataFolder data;
        // A fresh Config.ini written with a fixed date gives the dialog known starting values.
        PlannerSettings::WriteNewFile(data.file("Config.ini"), QDateTime({2026, 1, 5}, {8, 0}));
        PlannerSettings settings(data.file("Config.ini"));
        FirstStartDialog dialog(settings);
        // Pairs each box with the state this row wants.
        const std::pair<QCheckBox*, bool> wanted[] = {
            {Child<QCheckBox>(dialog, "cbAutorun"), autorun},
            {Child<QCheckBox>(dialog, "cbDrow"), blocks},
            {Child<QCheckBox>(dialog, "cbHide"), hide},
            {Child<QCheckBox>(dialog, "cbCheckUpdates"), updates}};
        for (const auto& choice : wanted)
            QVERIFY(choice.first->isChecked()); // all offered ticked
        // The choice names the system the planner runs on, not another one.
        QCOMPARE(wanted[0].first->text(), QStringLiteral("Автозапуск при входе в систему"));
        auto* ok = Child<QPushButton>(dialog, "Button1");
        WhenShown([&](QWidget*) {
            // A click toggles a box, so only boxes not yet in the wanted state are clicked. The
            // click lands at mid-height near the left edge, over the indicator.
            for (auto [box, on] : wanted)
                if (box->isChecked() != on)
                    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, box->height() / 2));
            QTest::mouseClick(ok, Qt::LeftButton);
        });
        QCOMPARE(dialog.exec(), int(QDialog::Accepted));
        // Reading the file again shows the choices were written to disk, not only held in the
        // settings object.
        const PlannerSettings reread(data.file("Config.ini"));
        QCOMPARE(reread.StartWithOS(), autorun);
        QCOMPARE(reread.ShowBloks(), blocks);
        QCOMPARE(reread.HideOnStart(), hide);
        QCOMPARE(reread.CheckUpdate(), updates);
    }

    // Autorun is toggled and then Cancel is pressed; the file must stay byte-for-byte as written.
    void firstRunCancelChangesNothing()
    {
        TempDataFolder data;
        PlannerSettings::WriteNewFile(data.file("Config.ini"), QDateTime({2026, 1, 5}, {8, 0}));
        const QByteArray before = data.read("Config.ini");
        PlannerSettings settings(data.file("Config.ini"));
        FirstStartDialog dialog(settings);
        auto* autorun = Child<QCheckBox>(dialog, "cbAutorun");
        auto* cancel = Child<QPushButton>(dialog, "Button2");
        WhenShown([&](QWidget*) {
            QTest::mouseClick(autorun, Qt::LeftButton, {}, QPoint(5, 10));
            QTest::mouseClick(cancel, Qt::LeftButton);
        });
        QCOMPARE(dialog.exec(), int(QDialog::Rejected));
        QCOMPARE(data.read("Config.ini"), before);
        // The OK button's caption and the window title are checked on the same dialog.
        QCOMPARE(Child<QPushButton>(dialog, "Button1")->text(), QStringLiteral("ОК"));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Настройка первого запуска"));
    }

    void picturesAreDrawnSharpAtTheScreensDensity()
    {
        // The pixmap is logical size times ratio in device pixels: {24, 25} at 2.0 gives 48×50,
        // and the ratio is stored on it.
        for (qreal ratio : {1.0, 2.0}) {
            const QPixmap close = dw::Picture("close", {24, 25}, ratio);
            QCOMPARE(close.size(), QSize(qRound(24 * ratio), qRound(25 * ratio)));
            QCOMPARE(close.devicePixelRatio(), ratio);
            // The cross meets in the middle; the corners stay transparent.
            const QImage image = close.toImage();
            // The logical centre (12, 12.5) maps to (24, 25) at ratio 2.0 and truncates to (12,
            // 12) at 1.0.
            QVERIFY(image.pixelColor(int(12 * ratio), int(12.5 * ratio)).alpha() > 200);
            QCOMPARE(image.pixelColor(0, 0).alpha(), 0);
        }
        // An unknown picture name gives a null pixmap rather than an empty image.
        QVERIFY(dw::Picture("no-such-picture", {10, 10}, 1.0).isNull());
    }
};

QTEST_MAIN(TestDialogs)
#include "TestDialogs.moc"
