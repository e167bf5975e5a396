// What the main window's header says about the sync connection.
#include "shell/SyncStatusLabel.h"

#include <QTest>

using dw::SyncState;
using dw::SyncStatusLabel;

Q_DECLARE_METATYPE(dw::SyncState)

class TestSyncStatusLabel : public QObject
{
    Q_OBJECT

private slots:
    void stateTexts_data()
    {
        QTest::addColumn<SyncState>("state");
        QTest::addColumn<QDateTime>("since");
        QTest::addColumn<QString>("text");
        // morning is on the same day as the fixed now in stateTexts (2 March 2026, 17:30), so that
        // row expects only 08:05; morning.addDays(-1) falls on 1 March, so that row expects the
        // date and the time.
        const QDateTime morning(QDate(2026, 3, 2), QTime(8, 5));
        QTest::newRow("connected")
            << SyncState::Connected << QDateTime() << "Синхронизация включена";
        QTest::newRow("offline since this morning")
            << SyncState::Offline << morning << "Нет связи с сервером с 08:05";
        QTest::newRow("offline since yesterday") << SyncState::Offline << morning.addDays(-1)
                                                 << "Нет связи с сервером с 01.03.2026 08:05";
        // A null since with Offline expects the text with no time part at all.
        QTest::newRow("never connected")
            << SyncState::Offline << QDateTime() << "Нет связи с сервером";
        QTest::newRow("key refused")
            << SyncState::KeyRefused << QDateTime() << "Сервер не принял ключ синхронизации";
        // A refusal is told as such, even while the planner is offline.
        QTest::newRow("address refused")
            << SyncState::AddressRefused << morning << "Адрес сервера синхронизации не принят";
        // These refusal rows pass morning as since, yet their expected texts carry no time: the
        // refusal wording takes the place of the offline one.
        QTest::newRow("authority file refused")
            << SyncState::AuthorityFileRefused << morning
            << "Файл сертификатов сервера синхронизации не прочитан";
        QTest::newRow("certificate refused") << SyncState::CertificateRefused << morning
                                             << "Сертификат сервера синхронизации не принят";
    }
    void stateTexts()
    {
        QFETCH(SyncState, state);
        QFETCH(QDateTime, since);
        QFETCH(QString, text);
        SyncStatusLabel label;
        // The third argument is the now that since is compared with; fixing it keeps the same-day
        // and previous-day rows from depending on the clock.
        label.showState(state, since, QDateTime(QDate(2026, 3, 2), QTime(17, 30)));
        QCOMPARE(label.text(), text);
    }

    // A refused edit is said once and stays in the tooltip after the state
    // line comes back.
    void refusedEditStaysInTheTooltip()
    {
        SyncStatusLabel label;
        label.showRefusedEdit(QStringLiteral("05.03.2026"));
        QCOMPARE(
            label.text(),
            QStringLiteral("День 05.03.2026 слишком велик для сервера и хранится только здесь"));
        const QDateTime now(QDate(2026, 3, 5), QTime(9, 0));
        // After the refusal message, a state update takes the text back, but the refused day must
        // still be in the tooltip.
        label.showState(SyncState::Connected, QDateTime(), now);
        QCOMPARE(label.text(), QStringLiteral("Синхронизация включена"));
        QVERIFY(label.toolTip().contains(QStringLiteral("05.03.2026")));
        // Passing "note" instead of a date expects a message that starts with Заметка rather than
        // the day form.
        label.showRefusedEdit(QStringLiteral("note"));
        QVERIFY(label.text().startsWith(QStringLiteral("Заметка")));
    }
};

// QTEST_MAIN builds the application object and runs each private slot, each _data slot first, in
// order.
QTEST_MAIN(TestSyncStatusLabel)
#include "TestSyncStatusLabel.moc"
