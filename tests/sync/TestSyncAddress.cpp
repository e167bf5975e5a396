// The SyncServer setting read as the address the sync client connects to.
#include "sync/SyncAddress.h"

#include <QTest>

using dw::SyncAddress;

class TestSyncAddress : public QObject
{
    Q_OBJECT

private slots:
    void takenAddresses_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("buildHost");
        QTest::addColumn<QString>("url");

        QTest::newRow("empty: the build's loopback host, plain") << ""
                                                                 << "127.0.0.1"
                                                                 << "ws://127.0.0.1:3000/";
        QTest::newRow("spaces only: the build's address") << "  "
                                                          << "127.0.0.1"
                                                          << "ws://127.0.0.1:3000/";
        QTest::newRow("empty: the build's remote host over TLS") << ""
                                                                 << "sync.example.org"
                                                                 << "wss://sync.example.org:3000/";
        QTest::newRow("wss with port") << "wss://sync.example.org:4443"
                                       << "127.0.0.1"
                                       << "wss://sync.example.org:4443/";
        QTest::newRow("wss without port takes 3000") << "wss://sync.example.org"
                                                     << "127.0.0.1"
                                                     << "wss://sync.example.org:3000/";
        QTest::newRow("wss with a closing slash") << "wss://sync.example.org:4443/"
                                                  << "127.0.0.1"
                                                  << "wss://sync.example.org:4443/";
        QTest::newRow("scheme in capitals, spaces around") << "  WSS://Sync.Example.org:4443 "
                                                           << "127.0.0.1"
                                                           << "wss://sync.example.org:4443/";
        QTest::newRow("wss to an IPv6 address") << "wss://[2001:db8::1]:4443"
                                                << "127.0.0.1"
                                                << "wss://[2001:db8::1]:4443/";
        QTest::newRow("ws to 127.0.0.1") << "ws://127.0.0.1:3456"
                                         << "sync.example.org"
                                         << "ws://127.0.0.1:3456/";
        QTest::newRow("ws to elsewhere in 127/8") << "ws://127.10.0.3:3456"
                                                  << "127.0.0.1"
                                                  << "ws://127.10.0.3:3456/";
        QTest::newRow("ws to ::1") << "ws://[::1]:3456"
                                   << "127.0.0.1"
                                   << "ws://[::1]:3456/";
        QTest::newRow("ws to localhost") << "ws://localhost:3456"
                                         << "127.0.0.1"
                                         << "ws://localhost:3456/";
    }
    void takenAddresses()
    {
        QFETCH(QString, setting);
        QFETCH(QString, buildHost);
        QFETCH(QString, url);
        const SyncAddress address = SyncAddress::FromSetting(setting, buildHost, 3000);
        QVERIFY2(address.valid(), qPrintable(address.refusal()));
        QCOMPARE(address.url().toString(), url);
        QCOMPARE(address.secure(), url.startsWith("wss:"));
        QVERIFY(address.refusal().isEmpty());
    }

    void refusedAddresses_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("reason");

        QTest::newRow("plain ws to another computer") << "ws://sync.example.org:3000"
                                                      << "без шифрования";
        QTest::newRow("plain ws to a private address") << "ws://192.168.1.5:3000"
                                                       << "без шифрования";
        QTest::newRow("plain ws to a name that only starts like localhost")
            << "ws://localhost.example.org:3000"
            << "без шифрования";
        QTest::newRow("http") << "http://sync.example.org:3000"
                              << "ожидается wss://";
        QTest::newRow("https") << "https://sync.example.org"
                               << "ожидается wss://";
        QTest::newRow("no scheme") << "sync.example.org:3000"
                                   << "ожидается wss://";
        QTest::newRow("a bare host") << "sync.example.org"
                                     << "ожидается wss://";
        QTest::newRow("no host") << "wss://:3000"
                                 << "не указан узел";
        QTest::newRow("a path") << "wss://sync.example.org:3000/socket"
                                << "путь";
        QTest::newRow("a query") << "wss://sync.example.org:3000/?key=1"
                                 << "путь";
        QTest::newRow("a fragment") << "wss://sync.example.org:3000#x"
                                    << "путь";
        QTest::newRow("user info") << "wss://user:secret@sync.example.org:3000"
                                   << "имя пользователя";
        QTest::newRow("port 0") << "wss://sync.example.org:0"
                                << "неверный порт";
        QTest::newRow("port above 65535") << "wss://sync.example.org:70000"
                                          << "ожидается wss://";
        QTest::newRow("letters for a port") << "wss://sync.example.org:abc"
                                            << "ожидается wss://";
        QTest::newRow("a space inside") << "wss://sync example.org"
                                        << "ожидается wss://";
        QTest::newRow("too long") << "wss://" + QString(3000, 'a') + ".org"
                                  << "слишком длинный";
    }
    void refusedAddresses()
    {
        QFETCH(QString, setting);
        QFETCH(QString, reason);
        const SyncAddress address = SyncAddress::FromSetting(setting, "127.0.0.1", 3000);
        QVERIFY(!address.valid());
        QVERIFY(address.url().isEmpty());
        QVERIFY2(address.refusal().contains(reason), qPrintable(address.refusal()));
        QVERIFY2(address.refusal().startsWith("Адрес сервера синхронизации «"),
                 qPrintable(address.refusal()));
        // The message is bounded whatever the setting's length.
        QVERIFY(address.refusal().size() < 400);
    }

    void loopbackHosts_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("loopback");
        QTest::newRow("127.0.0.1") << "127.0.0.1" << true;
        QTest::newRow("127.255.255.254") << "127.255.255.254" << true;
        QTest::newRow("::1") << "::1" << true;
        QTest::newRow("LOCALHOST") << "LOCALHOST" << true;
        QTest::newRow("128.0.0.1") << "128.0.0.1" << false;
        QTest::newRow("0.0.0.0") << "0.0.0.0" << false;
        QTest::newRow("::") << "::" << false;
        QTest::newRow("localhost.") << "localhost." << false;
        QTest::newRow("a name") << "example.org" << false;
    }
    void loopbackHosts()
    {
        QFETCH(QString, host);
        QFETCH(bool, loopback);
        QCOMPARE(SyncAddress::IsLoopback(host), loopback);
    }

    void textIsWhatTheUserWrites()
    {
        QCOMPARE(SyncAddress::FromSetting("wss://sync.example.org", "127.0.0.1", 3000).text(),
                 QString("wss://sync.example.org:3000"));
        QCOMPARE(SyncAddress::FromSetting("", "127.0.0.1", 4567).text(),
                 QString("ws://127.0.0.1:4567"));
    }
};

QTEST_GUILESS_MAIN(TestSyncAddress)
#include "TestSyncAddress.moc"
