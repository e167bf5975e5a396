// Bench of the server's batches on a database without sockets: SET_DAY
// requests in batches through SyncService::handleBatch, by one process or by
// two at once (two connections on two threads, as two instances of the
// server would), on the same accounts or on accounts of their own. Prints
// requests per second and the slowest batch. PostgreSQL runs as a private
// cluster in a temporary folder. Figures are reported by hand, never
// asserted.
//
//   bench_batches [--database sqlite|postgresql] [--accounts N] [--batch N]
//                 [--batches N] [--writers 1|2] [--shared]
#include "PostgresCluster.h"
#include "common/DayKey.h"
#include "server/AccountKeys.h"
#include "server/SyncDatabase.h"
#include "server/SyncService.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>

using namespace dw;
using namespace dw::server;

namespace {

// Measures SyncService::handleBatch throughput on a database reached without sockets. main parses
// and clamps the options, then uses either a SQLite file in a temporary folder or a private
// PostgreSQL cluster. It creates every account up front through one SyncDatabase, then starts one
// jthread per writer. Each thread runs Write with its own SyncDatabase and SyncService. main sums
// the Figures that each Write returns, keeps the largest slowest batch, and prints them with the
// wall time. With --shared the second writer reuses the first writer's key list. The exit code is
// 1 when any request failed.
struct Figures
{
    // Counts every outcome handleBatch returned, failed or not.
    qint64 requests = 0;
    // An outcome counts here when it is empty or carries failure text.
    qint64 failures = 0;
    // Longest single handleBatch call in nanoseconds; main takes the maximum over writers, never a
    // sum.
    qint64 slowestBatchNs = 0;
};

// One writer: its own connection, batches of SET_DAY spread over its keys.
Figures Write(const DatabaseSettings& settings, const QStringList& keys, int batchSize, int batches,
              int writer)
{
    // Each writer opens its own SyncDatabase, so two writers run on two connections as two server
    // instances would.
    SyncDatabase database(settings);
    // As a server does: with PostgreSQL every stored version sends a notice.
    database.setInstanceId(QStringLiteral("%1").arg(writer, 32, 10, QLatin1Char('0')));
    // The service works only on this writer's database and lives until Write returns.
    SyncService service(database);
    Figures figures;
    // Numbers every request of this writer across all batches; it chooses the key, the day, the
    // text and the timestamp.
    qint64 serial = 0;
    for (int b = 0; b < batches; ++b) {
        QList<QByteArray> batch;
        for (int i = 0; i < batchSize; ++i, ++serial) {
            // Keys are taken in turn: with 500 keys, serials 0 to 499 hit each key once and serial
            // 500 returns to the first key.
            const QString& key = keys[serial % keys.size()];
            // The day advances once per full pass over the keys and wraps after 28 days. For
            // example, serial 1000 with 500 keys is pass 2, which gives day offset 2. Pass 28
            // returns to offset 0, so later passes overwrite days stored earlier.
            const QDate day = QDate(2024, 1, 1).addDays(serial / keys.size() % 28);
            // Sets one day's text to "w<writer> <serial>" with timestamp 1000 + serial. Timestamps
            // therefore grow with each request of a writer. With --shared, both writers send the
            // same key, day and timestamp for the same serial, but with different text.
            batch.append(QStringLiteral(R"({"ACTION":"SET_DAY","KEY":"%1","%2":"w%3 %4",)"
                                        R"("timestamp":"%5"})")
                             .arg(key, DateText(day))
                             .arg(writer)
                             .arg(serial)
                             .arg(1000 + serial)
                             .toUtf8());
        }
        // Only handleBatch is timed; building the batch is left out.
        QElapsedTimer timer;
        timer.start();
        const auto outcomes = service.handleBatch(batch);
        // Keeps the longest batch seen by this writer.
        figures.slowestBatchNs = std::max(figures.slowestBatchNs, timer.nsecsElapsed());
        // Every returned outcome counts as one request.
        for (const auto& outcome : outcomes) {
            ++figures.requests;
            // An empty outcome counts as a failure, and so does one whose failure text is not
            // empty.
            if (!outcome || !outcome->failure.isEmpty())
                ++figures.failures;
        }
    }
    return figures;
}

} // namespace

int main(int argc, char** argv)
{
    // QCoreApplication must exist before QCommandLineParser::process reads the arguments.
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption databaseOption(QStringLiteral("database"),
                                            QStringLiteral("sqlite (default) or postgresql."),
                                            QStringLiteral("kind"), QStringLiteral("sqlite"));
    const QCommandLineOption accountsOption(
        QStringLiteral("accounts"), QStringLiteral("Accounts of each writer (default 500)."),
        QStringLiteral("n"), QStringLiteral("500"));
    const QCommandLineOption batchOption(QStringLiteral("batch"),
                                         QStringLiteral("Requests per batch (default 1000)."),
                                         QStringLiteral("n"), QStringLiteral("1000"));
    const QCommandLineOption batchesOption(QStringLiteral("batches"),
                                           QStringLiteral("Batches per writer (default 20)."),
                                           QStringLiteral("n"), QStringLiteral("20"));
    const QCommandLineOption writersOption(QStringLiteral("writers"),
                                           QStringLiteral("Writers at once, 1 or 2 (default 1)."),
                                           QStringLiteral("n"), QStringLiteral("1"));
    const QCommandLineOption sharedOption(
        QStringLiteral("shared"),
        QStringLiteral("Two writers write the same accounts (default: their own)."));
    parser.addOptions(
        {databaseOption, accountsOption, batchOption, batchesOption, writersOption, sharedOption});
    parser.process(app);
    // Each number is clamped; a value that is not a number gives toInt 0 and so becomes 1. Writers
    // are limited to 1 or 2.
    const int accounts = std::clamp(parser.value(accountsOption).toInt(), 1, 100000);
    const int batchSize = std::clamp(parser.value(batchOption).toInt(), 1, 100000);
    const int batches = std::clamp(parser.value(batchesOption).toInt(), 1, 100000);
    const int writers = std::clamp(parser.value(writersOption).toInt(), 1, 2);
    // --shared matters only with two writers.
    const bool shared = parser.isSet(sharedOption);

    // The folder holds the SQLite file and is removed when main returns; it is made even when
    // PostgreSQL is used.
    QTemporaryDir dir;
    // The cluster object exists in both cases but is started only for postgresql.
    test::PostgresCluster postgres;
    DatabaseSettings settings;
    // Any value other than "postgresql" selects SQLite.
    if (parser.value(databaseOption) == QLatin1String("postgresql")) {
        QString why;
        // On failure, why holds the reason, which is printed before exit code 1.
        if (!postgres.start(&why)) {
            std::fprintf(stderr, "cannot start PostgreSQL: %s\n", qPrintable(why));
            return 1;
        }
        settings = postgres.settings();
    } else {
        settings.sqliteFile = dir.filePath(QStringLiteral("bench.sqlite"));
    }

    // keys[w] lists the account keys that writer w sends.
    std::vector<QStringList> keys(writers);
    {
        // This scoped database is destroyed before the writers start, so account creation is left
        // out of the timing.
        SyncDatabase database(settings);
        for (int w = 0; w < writers; ++w) {
            // Shared mode: writer 1 copies writer 0's list and creates no accounts.
            if (w > 0 && shared) {
                keys[w] = keys[0];
                continue;
            }
            for (int a = 0; a < accounts; ++a) {
                keys[w].append(NewAccountKey());
                // The database stores KeyHash of the key, while requests carry the plain key.
                database.createAccount(KeyHash(keys[w].last()));
            }
        }
    }

    // One slot per writer; each thread writes only its own slot, so the threads need no lock.
    std::vector<Figures> figures(writers);
    // The wall time spans from the start of the threads to their last join, so two writers are
    // measured running at once.
    QElapsedTimer wall;
    wall.start();
    {
        // jthreads join when this block ends, so the wall timer is read only after every writer
        // has finished.
        std::vector<std::jthread> threads;
        for (int w = 0; w < writers; ++w)
            threads.emplace_back(
                [&, w] { figures[w] = Write(settings, keys[w], batchSize, batches, w); });
    }
    const double seconds = double(wall.nsecsElapsed()) / 1e9;
    Figures total;
    for (const Figures& f : figures) {
        total.requests += f.requests;
        total.failures += f.failures;
        // The slowest batch is the maximum over the writers.
        total.slowestBatchNs = std::max(total.slowestBatchNs, f.slowestBatchNs);
    }
    // The rate is all writers' requests divided by wall seconds: 2 writers × 20 batches × 1000 =
    // 40000 requests in 8 s prints 5000/s.
    std::printf("%s, %d writer(s)%s, %d accounts each, batches of %d: %lld requests in %.2f s = "
                "%.0f/s, slowest batch %.1f ms, %lld failed\n",
                qPrintable(parser.value(databaseOption)), writers,
                writers > 1 ? (shared ? " on the same accounts" : " on accounts of their own") : "",
                accounts, batchSize, qint64(total.requests), seconds,
                double(total.requests) / seconds, double(total.slowestBatchNs) / 1e6,
                qint64(total.failures));
    // Exit code 1 when any request failed, so scripts can see it.
    return total.failures == 0 ? 0 : 1;
}
