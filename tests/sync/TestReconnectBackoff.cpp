// The waits between connection attempts: their sequence, their random
// shortening and the reset.
#include "sync/ReconnectBackoff.h"

#include <QTest>

using namespace dw;

class TestReconnectBackoff : public QObject
{
    Q_OBJECT

private slots:
    void sequence_data()
    {
        QTest::addColumn<double>("random"); // what the random source returns
        QTest::addColumn<QList<int>>("delays");

        // Without shortening: 1 s doubling, held at 60 s.
        QTest::newRow("no shortening")
            << 0.0 << QList<int>{1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000};
        // The largest shortening is a quarter of each wait.
        QTest::newRow("largest shortening")
            << 0.9999999 << QList<int>{750, 1500, 3000, 6000, 12000, 24000, 45000, 45000};
        QTest::newRow("half of the largest")
            << 0.5 << QList<int>{875, 1750, 3500, 7000, 14000, 28000, 52500};
    }
    void sequence()
    {
        QFETCH(double, random);
        QFETCH(QList<int>, delays);
        ReconnectBackoff backoff({}, [random] { return random; });
        QList<int> got;
        for (qsizetype i = 0; i < delays.size(); ++i)
            got << backoff.nextDelayMs();
        QCOMPARE(got, delays);
        QCOMPARE(backoff.failures(), int(delays.size()));
    }

    void resetStartsAgainFromTheFirstWait()
    {
        ReconnectBackoff backoff({}, [] { return 0.0; });
        for (int i = 0; i < 5; ++i)
            backoff.nextDelayMs();
        backoff.reset();
        QCOMPARE(backoff.failures(), 0);
        QCOMPARE(backoff.nextDelayMs(), 1000);
        QCOMPARE(backoff.nextDelayMs(), 2000);
    }

    // Many failures in a row neither overflow nor pass the ceiling.
    void longOutageStaysAtTheCeiling()
    {
        ReconnectBackoff backoff({}, [] { return 0.0; });
        int last = 0;
        for (int i = 0; i < 5000; ++i)
            last = backoff.nextDelayMs();
        QCOMPARE(last, 60000);
    }

    // With the system's random source every wait lies in its band, and the
    // waits of one step are not all the same.
    void systemRandomStaysInItsBand()
    {
        QSet<int> firsts;
        for (int run = 0; run < 50; ++run) {
            ReconnectBackoff backoff({});
            int nominal = 1000;
            for (int i = 0; i < 8; ++i) {
                const int delay = backoff.nextDelayMs();
                QVERIFY2(delay >= nominal * 3 / 4 && delay <= nominal,
                         qPrintable(QStringLiteral("%1 for %2").arg(delay).arg(nominal)));
                if (i == 0)
                    firsts.insert(delay);
                nominal = std::min(nominal * 2, 60000);
            }
        }
        QVERIFY(firsts.size() > 1);
    }

    void settingsOutOfRangeAreHeldToSenseValues()
    {
        ReconnectBackoff backoff({0, -5, 7.0}, [] { return 0.0; });
        QCOMPARE(backoff.nextDelayMs(), 1); // never a wait of zero
        QCOMPARE(backoff.nextDelayMs(), 1); // the ceiling is at least the first wait
    }
};

QTEST_APPLESS_MAIN(TestReconnectBackoff)
#include "TestReconnectBackoff.moc"
