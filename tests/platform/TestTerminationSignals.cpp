/*
 * Checks that TerminationSignals turns SIGTERM, SIGHUP and SIGINT raised in this process into Qt
 * signals on the object's own thread. A hang-up goes to reloadRequested only when the object is
 * created with HangUp::Reloads, and otherwise to terminationRequested. The tests also check that
 * handlers set before install() come back when the object is destroyed, and that only one
 * installed object is allowed at a time. Each test raises a signal with std::raise and waits
 * through QSignalSpy, which runs the event loop until the Qt signal arrives.
 */
#include "platform/TerminationSignals.h"

#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <csignal>
#include <thread>

using dw::platform::CreateTerminationSignals;
using dw::platform::HangUp;
using dw::platform::TerminationSignals;

namespace {

// Written only from PreviousHandler; volatile std::sig_atomic_t is the type a signal handler may
// write.
volatile std::sig_atomic_t g_previousHandlerRan = 0;

void PreviousHandler(int)
{
    g_previousHandlerRan = 1;
}

} // namespace

class TestTerminationSignals : public QObject
{
    Q_OBJECT

private slots:
    void signalBecomesQtSignal_data();
    void signalBecomesQtSignal();
    void signalFromOtherThreadArrivesOnOwnThread();
    void previousHandlerComesBack();
    void onlyOneObjectAtATime();
};

void TestTerminationSignals::signalBecomesQtSignal_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<bool>("service"); // a hang-up reloads
    QTest::addColumn<bool>("reload");  // reloadRequested, not terminationRequested

    QTest::newRow("SIGTERM") << SIGTERM << false << false;
    QTest::newRow("SIGHUP") << SIGHUP << false << false;
    QTest::newRow("SIGINT") << SIGINT << false << false;
    // A service reloads on a hang-up and still ends on the others.
    QTest::newRow("SIGHUP of a service") << SIGHUP << true << true;
    QTest::newRow("SIGTERM of a service") << SIGTERM << true << false;
    QTest::newRow("SIGINT of a service") << SIGINT << true << false;
}

void TestTerminationSignals::signalBecomesQtSignal()
{
    QFETCH(int, signalNumber);
    QFETCH(bool, service);
    QFETCH(bool, reload);
    // Rows marked as a service use HangUp::Reloads, and the others use HangUp::Terminates.
    const std::unique_ptr<TerminationSignals> catcher =
        CreateTerminationSignals(service ? HangUp::Reloads : HangUp::Terminates);
    QString error;
    QVERIFY2(catcher->install(&error), qPrintable(error));
    QSignalSpy terminations(catcher.get(), &TerminationSignals::terminationRequested);
    QSignalSpy reloads(catcher.get(), &TerminationSignals::reloadRequested);
    QCOMPARE(std::raise(signalNumber), 0);
    // Waits on the spy expected to fire, and the counts then confirm the other signal stayed
    // silent.
    QVERIFY((reload ? reloads : terminations).wait());
    QCOMPARE(terminations.count(), reload ? 0 : 1);
    QCOMPARE(reloads.count(), reload ? 1 : 0);
}

void TestTerminationSignals::signalFromOtherThreadArrivesOnOwnThread()
{
    // Built with the default hang-up handling, which previousHandlerComesBack shows also reports
    // SIGHUP as a termination.
    const std::unique_ptr<TerminationSignals> catcher = CreateTerminationSignals();
    QString error;
    QVERIFY2(catcher->install(&error), qPrintable(error));
    QThread* deliveredOn = nullptr;
    // A direct connection runs the lambda on whichever thread emits, so deliveredOn records where
    // the emission happened.
    connect(
        catcher.get(), &TerminationSignals::terminationRequested, this,
        [&deliveredOn] { deliveredOn = QThread::currentThread(); }, Qt::DirectConnection);
    QSignalSpy spy(catcher.get(), &TerminationSignals::terminationRequested);

    // raise() in a thread runs the handler on that thread.
    std::thread([] { std::raise(SIGTERM); }).join();
    QVERIFY(spy.wait());
    // Equals the test's thread even though the raise happened on another thread.
    QCOMPARE(deliveredOn, QThread::currentThread());
}

void TestTerminationSignals::previousHandlerComesBack()
{
    // Installs PreviousHandler for SIGHUP and saves the handler found there so it can be restored
    // at the end.
    struct sigaction previous = {};
    previous.sa_handler = PreviousHandler;
    sigemptyset(&previous.sa_mask);
    struct sigaction original = {};
    QCOMPARE(::sigaction(SIGHUP, &previous, &original), 0);

    {
        const std::unique_ptr<TerminationSignals> catcher = CreateTerminationSignals();
        QString error;
        QVERIFY2(catcher->install(&error), qPrintable(error));
        QSignalSpy spy(catcher.get(), &TerminationSignals::terminationRequested);
        QCOMPARE(std::raise(SIGHUP), 0);
        QVERIFY(spy.wait());
        // While the catcher is installed, the earlier handler is not also called.
        QCOMPARE(g_previousHandlerRan, std::sig_atomic_t(0));
    }

    // The catcher was destroyed when the block ended, so raise now runs PreviousHandler before it
    // returns.
    QCOMPARE(std::raise(SIGHUP), 0);
    QCOMPARE(g_previousHandlerRan, std::sig_atomic_t(1));
    ::sigaction(SIGHUP, &original, nullptr);
}

void TestTerminationSignals::onlyOneObjectAtATime()
{
    QString error;
    auto first = CreateTerminationSignals();
    QVERIFY2(first->install(&error), qPrintable(error));
    const std::unique_ptr<TerminationSignals> second = CreateTerminationSignals();
    // While the first object is installed, a second install fails and fills in an error.
    QVERIFY(!second->install(&error));
    QVERIFY(!error.isEmpty());

    // The first still gets the signals, and once it is gone the second may take over.
    QSignalSpy firstSpy(first.get(), &TerminationSignals::terminationRequested);
    QCOMPARE(std::raise(SIGTERM), 0);
    QVERIFY(firstSpy.wait());
    // Destroying the first object frees the place for the second.
    first.reset();
    error.clear();
    QVERIFY2(second->install(&error), qPrintable(error));
    QSignalSpy secondSpy(second.get(), &TerminationSignals::terminationRequested);
    QCOMPARE(std::raise(SIGTERM), 0);
    QVERIFY(secondSpy.wait());
}

QTEST_GUILESS_MAIN(TestTerminationSignals)
#include "TestTerminationSignals.moc"
