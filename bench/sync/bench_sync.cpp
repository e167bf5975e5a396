// Bench of deskweek-sync: starts the real server on loopback, opens many
// connections (two per account by default, so every change has one push) and
// sends SET_DAY at a fixed rate spread over all connections, or as fast as
// the server answers (--rate 0: one request in flight per connection).
// Prints throughput and the latency from sending a SET_DAY to its
// acknowledgement and from sending it to the push at the account's other
// connection. With --tls the server speaks wss with a certificate the bench
// makes (openssl), so the same load shows what TLS costs. With --postgres the
// data lives in a private PostgreSQL cluster, and --instances 2 runs two
// server processes on it with each account's connections spread over them,
// so every push crosses from one instance to the other. Figures are reported
// by hand, never asserted.
#include "PostgresCluster.h"
#include "SyncProcess.h"
#include "common/DayKey.h"
#include "common/JsonText.h"
#include "server/AccountKeys.h"
#include "server/SyncDatabase.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebSocket>
#include <algorithm>
#include <cstdio>
#include <deque>
#include <memory>
#include <sys/resource.h>
#include <vector>

using namespace dw;

namespace {

// Drives real deskweek-sync server processes over WebSockets and measures the latency to
// acknowledgements and to pushes. main creates the accounts directly in the database and starts
// one or more SyncProcess servers. It opens the connections in groups of 100, then sends SET_DAY
// through sendOne. Sending is either paced by a 1 ms timer at the offered rate or, in closed loop,
// repeated on each acknowledgement. sentAt is matched in order against answers. sentNs is indexed
// by the number written into each text, so ReadPushedText lets a push received elsewhere find its
// send time. Figures records only after a 2 s warm-up.
struct Connection
{
    // Parented to app; aborted once the figures are printed.
    QWebSocket* socket = nullptr;
    // Plain account key, shared by each run of perAccount consecutive connections.
    QString key;
    int instance = 0;           // the server process it is connected to
    std::deque<qint64> sentAt;  // nanoseconds, oldest first; answers come in order
    std::vector<qint64> sentNs; // of every SET_DAY, by its number
    // Number given to the next SET_DAY; it equals the index that sentNs gives that send.
    qint64 sent = 0;
};

struct Figures
{
    // Counted only while measuring.
    qint64 acks = 0;
    qint64 pushes = 0;
    // Counts every STATUS answer, during warm-up too, since the counter is not guarded by
    // measuring.
    qint64 refusals = 0;
    // Text of the first STATUS, printed in the report.
    QString firstRefusal;
    std::vector<qint64> latencies; // nanoseconds
    // From the SET_DAY to its push, when the two connections share an
    // instance and when they do not.
    std::vector<qint64> pushesWithin;
    std::vector<qint64> pushesAcross;
};

// Raises the soft open-file limit to the hard limit, since every connection holds a descriptor; a
// failure of either call is ignored.
void RaiseDescriptorLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// Marks a bench text; each SET_DAY text starts with it, and ReadPushedText finds it in a push.
constexpr char kTextStart[] = "<p>bench text ";

// The sender's index and the SET_DAY's number in a pushed text; false when
// the text is not one of the bench's.
bool ReadPushedText(const QString& push, int* index, qint64* n)
{
    // The text reads "<p>bench text <index>/<n></p>", so "<p>bench text 12/345</p>" gives index 12
    // and n 345.
    const qsizetype start = push.indexOf(QLatin1String(kTextStart));
    const qsizetype slash = push.indexOf(QLatin1Char('/'), start);
    const qsizetype end = push.indexOf(QLatin1Char('<'), slash);
    // If any of the marker, slash or closing '<' is missing, the text is not a bench text.
    if (start < 0 || slash < 0 || end < 0)
        return false;
    // sizeof counts the terminating null, hence the -1, so first is the first digit after the
    // marker.
    const qsizetype first = start + qsizetype(sizeof kTextStart) - 1;
    bool indexOk = false;
    bool numberOk = false;
    *index = QStringView(push).mid(first, slash - first).toInt(&indexOk);
    *n = QStringView(push).mid(slash + 1, end - slash - 1).toLongLong(&numberOk);
    // Both parts must parse as numbers.
    return indexOk && numberOk;
}

// Builds connection c's SET_DAY number n, with index identifying the sender. n % 7 picks one of
// seven consecutive days, so a connection keeps rewriting the same week.
QByteArray SetDay(const Connection& c, int index, qint64 n)
{
    Json request = Json::object();
    request["ACTION"] = "SET_DAY";
    request["KEY"] = toStd(c.key);
    request[toStd(DateText(QDate(2021, 3, 8).addDays(n % 7)))] =
        kTextStart + std::to_string(index) + "/" + std::to_string(n) + "</p>";
    // The timestamp is the current time in seconds, sent as a string.
    request["timestamp"] = std::to_string(QDateTime::currentSecsSinceEpoch());
    return CompactAsciiJson(request);
}

// A self-signed certificate for localhost and its key, for the server; false
// when openssl fails.
bool MakeCertificate(const QString& cert, const QString& key)
{
    // Runs openssl req to write an EC P-256 self-signed certificate, valid for two days, for
    // localhost as both common name and subjectAltName. The key is written unencrypted (-nodes),
    // so the server can read it.
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                   QStringLiteral("ec_paramgen_curve:P-256"), QStringLiteral("-nodes"),
                   QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert,
                   QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                   QStringLiteral("/CN=localhost"), QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=DNS:localhost")});
    // Waits up to 60 s; success needs a normal exit with code 0.
    return openssl.waitForFinished(60000) && openssl.exitStatus() == QProcess::NormalExit &&
           openssl.exitCode() == 0;
}

// Expects values sorted ascending, with p a fraction. The index is p × size rounded down and
// capped at the last value. With 200 values, p 0.99 gives index 198 and p 1.0 gives 199, the
// maximum. Returns milliseconds, or 0 when empty.
double Percentile(std::vector<qint64>& sorted, double p)
{
    if (sorted.empty())
        return 0;
    const size_t index = std::min(sorted.size() - 1, size_t(p * double(sorted.size())));
    return double(sorted[index]) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_NO_GLIB", "1"); // as the server: GLib's loop is slow with many sockets
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption connectionsOption(QStringLiteral("connections"),
                                               QStringLiteral("Connections (default 1000)."),
                                               QStringLiteral("n"), QStringLiteral("1000"));
    const QCommandLineOption perAccountOption(
        QStringLiteral("per-account"), QStringLiteral("Connections per account (default 2)."),
        QStringLiteral("n"), QStringLiteral("2"));
    const QCommandLineOption rateOption(
        QStringLiteral("rate"),
        QStringLiteral("SET_DAY per second over all connections; 0: as fast as answered "
                       "(default 5000)."),
        QStringLiteral("n"), QStringLiteral("5000"));
    const QCommandLineOption secondsOption(QStringLiteral("seconds"),
                                           QStringLiteral("Measured seconds (default 10)."),
                                           QStringLiteral("n"), QStringLiteral("10"));
    const QCommandLineOption tlsOption(
        QStringLiteral("tls"), QStringLiteral("The server speaks TLS (wss) with a certificate of "
                                              "the bench's own."));
    const QCommandLineOption postgresOption(
        QStringLiteral("postgres"),
        QStringLiteral("Keep the data in a private PostgreSQL cluster instead of SQLite."));
    const QCommandLineOption instancesOption(
        QStringLiteral("instances"),
        QStringLiteral("Server processes on the one database (default 1; more need --postgres); "
                       "an account's connections go to them in turn."),
        QStringLiteral("n"), QStringLiteral("1"));
    parser.addOptions({connectionsOption, perAccountOption, rateOption, secondsOption, tlsOption,
                       postgresOption, instancesOption});
    parser.process(app);
    const int connectionCount = parser.value(connectionsOption).toInt();
    // At least 1, so the modulo operations below never divide by zero.
    const int perAccount = std::max(1, parser.value(perAccountOption).toInt());
    const double rate = parser.value(rateOption).toDouble();
    const int seconds = parser.value(secondsOption).toInt();
    const bool tls = parser.isSet(tlsOption);
    const bool postgres = parser.isSet(postgresOption);
    const int instances = std::max(1, parser.value(instancesOption).toInt());
    // Several instances need one shared database, so without --postgres the bench exits with code
    // 2.
    if (instances > 1 && !postgres) {
        std::fprintf(stderr, "several instances share a PostgreSQL database: add --postgres\n");
        return 2;
    }
    // Raised before any socket is opened.
    RaiseDescriptorLimit();

    // Accounts go straight into the database before the server starts.
    QTemporaryDir dir;
    // Started only with --postgres.
    test::PostgresCluster cluster;
    server::DatabaseSettings settings;
    // With SQLite, the bench writes the accounts into this file inside the folder that the server
    // gets as --data-dir.
    settings.sqliteFile = dir.filePath(QStringLiteral("deskweek-sync.sqlite"));
    QStringList arguments = {QStringLiteral("--data-dir"), dir.path()};
    if (postgres) {
        QString why;
        if (!cluster.start(&why)) {
            std::fprintf(stderr, "no PostgreSQL cluster: %s\n", qPrintable(why));
            return 1;
        }
        settings = cluster.settings();
        // The arguments are replaced, so --data-dir is dropped and the server gets the cluster's
        // settings instead.
        arguments = test::PostgresArguments(settings);
    }
    std::vector<Connection> connections(static_cast<size_t>(connectionCount));
    {
        server::SyncDatabase database(settings);
        QString key;
        for (int i = 0; i < connectionCount; ++i) {
            // Every perAccount consecutive connections share a new account: with 2, connections 0
            // and 1 share one, and 2 and 3 share the next.
            if (i % perAccount == 0) {
                key = server::NewAccountKey();
                database.createAccount(server::KeyHash(key));
            }
            connections[size_t(i)].key = key;
            // The position within the account picks the instance. With 2 per account and 2
            // instances, an account's first connection goes to instance 0 and its second to
            // instance 1, so each push crosses instances. With 1 instance, all go to 0.
            connections[size_t(i)].instance = (i % perAccount) % instances;
        }
    }

    arguments +=
        {// Every bench connection comes from 127.0.0.1.
         QStringLiteral("--max-connections"), QString::number(connectionCount + 10),
         QStringLiteral("--max-connections-per-address"), QString::number(connectionCount + 10)};
    // With TLS, setCaCertificates replaces the trusted list with the bench's own certificate, so
    // clients accept the self-signed server.
    QSslConfiguration clientTls = QSslConfiguration::defaultConfiguration();
    if (tls) {
        const QString cert = dir.filePath(QStringLiteral("cert.pem"));
        const QString key = dir.filePath(QStringLiteral("key.pem"));
        if (!MakeCertificate(cert, key)) {
            std::fprintf(stderr, "openssl cannot make a certificate\n");
            return 1;
        }
        arguments += {QStringLiteral("--tls-cert"), cert, QStringLiteral("--tls-key"), key};
        clientTls.setCaCertificates(QSslCertificate::fromPath(cert));
    }
    // Every instance gets the same arguments; with PostgreSQL they share the cluster.
    std::vector<std::unique_ptr<test::SyncProcess>> servers;
    for (int n = 0; n < instances; ++n) {
        servers.push_back(std::make_unique<test::SyncProcess>(arguments));
        // A server that does not come up ends the bench with its log and exit code 1.
        if (!servers.back()->waitListening()) {
            std::fprintf(stderr, "the server did not start:\n%s\n",
                         qPrintable(servers.back()->log()));
            return 1;
        }
    }

    // One time base for sends, answers and pushes.
    QElapsedTimer clock;
    clock.start();
    Figures figures;
    // Switched on by the warm-up timer and off by the end timer; latencies, acks and pushes are
    // recorded only while it is true.
    bool measuring = false;
    // A rate of 0 or less means each acknowledgement sends the next request on the same
    // connection.
    bool closedLoop = rate <= 0;
    qint64 totalSent = 0;
    // Records the send time in sentAt, for the answer, and in sentNs, for pushes. It then sends
    // number c.sent. The sender index is c's position, found by pointer difference, so c must be
    // an element of connections.
    const auto sendOne = [&](Connection& c) {
        c.sentAt.push_back(clock.nsecsElapsed());
        c.sentNs.push_back(c.sentAt.back());
        c.socket->sendTextMessage(
            QString::fromLatin1(SetDay(c, int(&c - connections.data()), c.sent++)));
        ++totalSent;
    };

    // Connect in batches so the listen queue never overflows.
    int open = 0;
    // With TLS the host is localhost to match the certificate's name; plain connections use
    // 127.0.0.1.
    const auto url = [&](const Connection& c) {
        const quint16 port = servers[size_t(c.instance)]->port();
        return QUrl(tls ? QStringLiteral("wss://localhost:%1/").arg(port)
                        : QStringLiteral("ws://127.0.0.1:%1/").arg(port));
    };
    for (int i = 0; i < connectionCount; ++i) {
        Connection& c = connections[size_t(i)];
        // app owns the socket.
        c.socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, &app);
        if (tls)
            c.socket->setSslConfiguration(clientTls);
        // open counts connected sockets and is awaited below.
        QObject::connect(c.socket, &QWebSocket::connected, &app, [&] { ++open; });
        QObject::connect(
            c.socket, &QWebSocket::textMessageReceived, &app, [&, i](const QString& text) {
                Connection& conn = connections[size_t(i)];
                // Messages are recognised by their exact leading text. Answers come in order, so
                // the front of sentAt is the send this answer belongs to.
                if (text.startsWith(QLatin1String("{\"ACTION\":\"RES_SET_DAY\""))) {
                    const qint64 latency = clock.nsecsElapsed() - conn.sentAt.front();
                    conn.sentAt.pop_front();
                    // Warm-up acks still pop sentAt but are not recorded.
                    if (measuring) {
                        ++figures.acks;
                        figures.latencies.push_back(latency);
                    }
                    // Closed loop keeps exactly one request in flight per connection.
                    if (closedLoop)
                        sendOne(conn);
                } else if (text.startsWith(QLatin1String("{\"ACTION\":\"UPDATE_DAY\""))) {
                    int sender = 0;
                    qint64 n = 0;
                    // Pushes are ignored outside measuring, when the text is not a bench text, or
                    // when the sender index is out of range.
                    if (!measuring || !ReadPushedText(text, &sender, &n) || sender < 0 ||
                        sender >= connectionCount)
                        return;
                    const Connection& from = connections[size_t(sender)];
                    // n must be a number that the sender has already used.
                    if (n < 0 || n >= qint64(from.sentNs.size()))
                        return;
                    // Measured from the sender's send time to now, filed by whether sender and
                    // receiver share an instance.
                    ++figures.pushes;
                    (from.instance == conn.instance ? figures.pushesWithin : figures.pushesAcross)
                        .push_back(clock.nsecsElapsed() - from.sentNs[size_t(n)]);
                } else if (text.startsWith(QLatin1String("{\"ACTION\":\"STATUS\""))) {
                    // Only the first STATUS text is kept.
                    if (figures.refusals++ == 0)
                        figures.firstRefusal = text;
                    // The STATUS stands in for the answer to the oldest send, so its time is
                    // dropped to keep later answers matched.
                    conn.sentAt.pop_front();
                }
            });
        c.socket->open(url(c));
        // After every 100 opens, and after the last one, waits up to 20 s for all sockets opened
        // so far.
        if (i % 100 == 99 || i == connectionCount - 1) {
            QElapsedTimer wait;
            wait.start();
            // Waits until open reaches i + 1 or the time runs out.
            while (open < i + 1 && wait.elapsed() < 20000)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
    }
    // Any connection still missing ends the bench with exit code 1.
    if (open < connectionCount) {
        std::fprintf(stderr, "only %d of %d connections opened\n", open, connectionCount);
        return 1;
    }
    // Every connection joins its account with one request, as the planner does.
    for (Connection& c : connections)
        sendOne(c);
    // Three seconds let the join answers and their pushes arrive before the load starts; measuring
    // is still false.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 3000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);

    // Warm-up of 2 s, then the measured seconds.
    const qint64 warmUpNs = 2'000'000'000;
    // startNs and sentBefore are the pacer's base, so join requests do not count as sent load.
    const qint64 startNs = clock.nsecsElapsed();
    const qint64 sentBefore = totalSent;
    size_t next = 0;
    QTimer pacer;
    pacer.setTimerType(Qt::PreciseTimer);
    pacer.setInterval(1);
    QObject::connect(&pacer, &QTimer::timeout, &app, [&] {
        const double elapsed = double(clock.nsecsElapsed() - startNs) / 1e9;
        // Sends owed so far: at rate 5000, 0.0105 s gives 52, and with 50 already sent, 2 go now.
        const qint64 due = qint64(elapsed * rate) - (totalSent - sentBefore);
        for (qint64 k = 0; k < due; ++k) {
            // Round robin, so each connection sends about rate / connections per second.
            sendOne(connections[next]);
            next = (next + 1) % connections.size();
        }
    });
    // Sends once on every connection that has nothing in flight; the others continue when their
    // pending answer arrives.
    if (closedLoop) {
        for (Connection& c : connections)
            if (c.sentAt.empty())
                sendOne(c);
    } else {
        // Open loop: the pacer fires every millisecond.
        pacer.start();
    }
    qint64 measureStart = 0;
    // At the end of warm-up, measuring starts and measureStart is taken.
    QTimer::singleShot(int(warmUpNs / 1'000'000), &app, [&] {
        measuring = true;
        measureStart = clock.nsecsElapsed();
    });
    // Stops the load: the pacer stops, clearing closedLoop stops resends on acks, and the event
    // loop quits.
    QTimer::singleShot(int(warmUpNs / 1'000'000) + seconds * 1000, &app, [&] {
        measuring = false;
        pacer.stop();
        closedLoop = false;
        app.quit();
    });
    app.exec();
    // Runs from measureStart to the return of exec.
    const double measured = double(clock.nsecsElapsed() - measureStart) / 1e9;

    // Percentile needs sorted lists.
    std::sort(figures.latencies.begin(), figures.latencies.end());
    std::sort(figures.pushesWithin.begin(), figures.pushesWithin.end());
    std::sort(figures.pushesAcross.begin(), figures.pushesAcross.end());
    const double acksPerSecond = double(figures.acks) / measured;
    const double pushesPerSecond = double(figures.pushes) / measured;
    // The end timer cleared closedLoop, so rate <= 0 decides the mode label.
    std::printf("connections %d (%s), %d per account, %d server instance%s on %s, %s\n",
                connectionCount, tls ? "wss, TLS" : "ws, plain", perAccount, instances,
                instances == 1 ? "" : "s", postgres ? "PostgreSQL" : "SQLite",
                closedLoop || rate <= 0
                    ? "closed loop (one request in flight per connection)"
                    : qPrintable(QStringLiteral("offered %1 SET_DAY/s").arg(rate)));
    // Each ack stands for a request and its answer, plus one message per push: 1000 acks/s and
    // 1000 pushes/s print 3000.
    std::printf("measured %.1f s: %.0f SET_DAY/s acknowledged, %.0f UPDATE_DAY/s pushed, "
                "%.0f messages/s through the server (requests + answers + pushes)\n",
                measured, acksPerSecond, pushesPerSecond, 2 * acksPerSecond + pushesPerSecond);
    std::printf("latency SET_DAY -> RES_SET_DAY: p50 %.2f ms, p90 %.2f ms, p99 %.2f ms, max "
                "%.2f ms; refusals %lld\n",
                Percentile(figures.latencies, 0.50), Percentile(figures.latencies, 0.90),
                Percentile(figures.latencies, 0.99), Percentile(figures.latencies, 1.0),
                static_cast<long long>(figures.refusals));
    if (figures.refusals > 0)
        std::printf("first refusal: %s\n", qPrintable(figures.firstRefusal));
    // A list with no pushes prints nothing, as pushesAcross does with one instance.
    const auto printPushes = [](const char* where, std::vector<qint64>& latencies) {
        if (latencies.empty())
            return;
        std::printf("latency SET_DAY -> UPDATE_DAY %s: p50 %.2f ms, p99 %.2f ms, max %.2f ms "
                    "(%zu pushes)\n",
                    where, Percentile(latencies, 0.50), Percentile(latencies, 0.99),
                    Percentile(latencies, 1.0), latencies.size());
    };
    printPushes("on the same instance", figures.pushesWithin);
    printPushes("from one instance to another", figures.pushesAcross);

    // The sockets are aborted before the servers are stopped.
    for (Connection& c : connections)
        c.socket->abort();
    std::fflush(stdout); // a server that does not stop must not hold the figures back
    for (const auto& server : servers) {
        // A server that fails to stop is reported, but the exit code stays 0.
        if (!server->stop())
            std::fprintf(stderr, "a server did not stop cleanly:\n%s\n", qPrintable(server->log()));
    }
    return 0;
}
