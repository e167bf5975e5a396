// The server's small parts: account keys and their hashes, the readable text
// of HTML for the search, and the command line.
#include "server/AccountKeys.h"
#include "server/HtmlText.h"
#include "server/ServerOptions.h"

#include <QRegularExpression>
#include <QSet>
#include <QTest>

using namespace dw::server;

class TestServerParts : public QObject
{
    Q_OBJECT

private slots:
    void keysAreRandom128BitHex();
    void keyHashIsSha256();
    void keyTagHidesTheKey();
    void plainText_data();
    void plainText();
    void options_data();
    void options();
};

void TestServerParts::keysAreRandom128BitHex()
{
    QSet<QString> keys;
    static const QRegularExpression form(QStringLiteral("^[0-9a-f]{32}$"));
    for (int i = 0; i < 100; ++i) {
        const QString key = NewAccountKey();
        QVERIFY2(form.match(key).hasMatch(), qPrintable(key));
        keys.insert(key);
    }
    QCOMPARE(keys.size(), 100);
}

void TestServerParts::keyHashIsSha256()
{
    QCOMPARE(KeyHash(QStringLiteral("abc")),
             QByteArray("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    QCOMPARE(KeyHash(QStringLiteral("ключ")), KeyHash(QString::fromUtf8("ключ")));
    QVERIFY(KeyHash(QStringLiteral("a")) != KeyHash(QStringLiteral("A")));
}

void TestServerParts::keyTagHidesTheKey()
{
    QCOMPARE(KeyTag(QStringLiteral("abc")), QStringLiteral("key#ba7816bf"));
    QCOMPARE(KeyTag(QString()), QStringLiteral("empty key"));
    const QString key = NewAccountKey();
    QVERIFY(!KeyTag(key).contains(key.left(8)));
}

void TestServerParts::plainText_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("text");

    QTest::newRow("plain") << QStringLiteral("Купить хлеб") << QStringLiteral("Купить хлеб");
    QTest::newRow("tags and attributes")
        << QStringLiteral("<b class=\"x\" title='hidden'>bold</b> <i>it</i>")
        << QStringLiteral("bold it");
    QTest::newRow("paragraphs and breaks") << QStringLiteral("<p>one</p><p>two<br>three</p>")
                                           << QStringLiteral("\none\n\ntwo\nthree\n");
    QTest::newRow("entities") << QStringLiteral("a&amp;b &lt;c&gt; &quot;d&quot; &#1046; &#x416;")
                              << QStringLiteral("a&b <c> \"d\" Ж Ж");
    QTest::newRow("non-breaking spaces")
        << QStringLiteral("a&nbsp;b\u00a0c") << QStringLiteral("a b c");
    QTest::newRow("unknown entity and bare ampersand")
        << QStringLiteral("&bogus; & x") << QStringLiteral("&bogus; & x");
    QTest::newRow("script and style give no text")
        << QStringLiteral("<style>p{}</style>a<script>var x = '<p>';</script>b")
        << QStringLiteral("ab");
    QTest::newRow("unfinished tag") << QStringLiteral("text <b") << QStringLiteral("text ");
}

void TestServerParts::plainText()
{
    QFETCH(QString, html);
    QFETCH(QString, text);
    QCOMPARE(HtmlPlainText(html), text);
}

void TestServerParts::options_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("expected"); // a summary of the options, or the error

    QTest::newRow("defaults") << QStringList{} << true
                              << QStringLiteral(
                                     "serve 127.0.0.1 3000 sqlite %1/deskweek-sync.sqlite 1048576")
                                     .arg(DefaultDataFolder());
    QTest::newRow("chosen port, address and folder")
        << QStringList{QStringLiteral("--port"),
                       QStringLiteral("4000"),
                       QStringLiteral("--listen"),
                       QStringLiteral("127.0.0.1"),
                       QStringLiteral("--data-dir"),
                       QStringLiteral("/srv/dw"),
                       QStringLiteral("--max-message-size"),
                       QStringLiteral("2048")}
        << true << QStringLiteral("serve 127.0.0.1 4000 sqlite /srv/dw/deskweek-sync.sqlite 2048");
    QTest::newRow("account command")
        << QStringList{QStringLiteral("--create-account")} << true
        << QStringLiteral("create 127.0.0.1 3000 sqlite %1/deskweek-sync.sqlite 1048576")
               .arg(DefaultDataFolder());
    QTest::newRow("postgresql")
        << QStringList{QStringLiteral("--database"),    QStringLiteral("postgresql"),
                       QStringLiteral("--pg-host"),     QStringLiteral("db.local"),
                       QStringLiteral("--pg-port"),     QStringLiteral("6543"),
                       QStringLiteral("--pg-database"), QStringLiteral("dw"),
                       QStringLiteral("--pg-user"),     QStringLiteral("sync")}
        << true << QStringLiteral("serve 127.0.0.1 3000 PostgreSQL sync@db.local:6543/dw 1048576");
    QTest::newRow("port not a number")
        << QStringList{QStringLiteral("--port"), QStringLiteral("http")} << false
        << QStringLiteral("--port needs a whole number from 0 to 65535, not \"http\"");
    QTest::newRow("message limit too small")
        << QStringList{QStringLiteral("--max-message-size"), QStringLiteral("10")} << false
        << QStringLiteral(
               "--max-message-size needs a whole number from 1024 to 1073741824, not \"10\"");
    QTest::newRow("pg port zero")
        << QStringList{QStringLiteral("--database"), QStringLiteral("postgres"),
                       QStringLiteral("--pg-port"), QStringLiteral("0")}
        << false << QStringLiteral("--pg-port needs a whole number from 1 to 65535, not \"0\"");
}

void TestServerParts::options()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, ok);
    QFETCH(QString, expected);

    ServerOptions options;
    QString error;
    QCOMPARE(ParseServerOptions(QStringList{QStringLiteral("deskweek-sync")} + arguments, &options,
                                &error),
             ok);
    if (!ok) {
        QCOMPARE(error, expected);
        return;
    }
    const QString database =
        options.database.backend == DatabaseSettings::Backend::Sqlite
            ? QStringLiteral("sqlite ") + options.database.sqliteFile
            : QStringLiteral("PostgreSQL %1@%2:%3/%4")
                  .arg(options.database.user, options.database.host,
                       QString::number(options.database.port), options.database.name);
    const QString summary =
        QStringLiteral("%1 %2 %3 %4 %5")
            .arg(options.mode == ServerOptions::Mode::CreateAccount ? QStringLiteral("create")
                                                                    : QStringLiteral("serve"),
                 options.listenAddress == QHostAddress(QHostAddress::Any)
                     ? QStringLiteral("any")
                     : options.listenAddress.toString(),
                 QString::number(options.port), database,
                 QString::number(options.limits.maxMessageBytes));
    QCOMPARE(summary, expected);
}

QTEST_GUILESS_MAIN(TestServerParts)
#include "TestServerParts.moc"
