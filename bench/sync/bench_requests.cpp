// Bench of the server's request reader: the time to read (or refuse) one
// request of about 1 MiB in each shape a hostile client may send. Prints the
// fastest of a few runs per shape; figures are reported by hand, never
// asserted.
//
//   bench_requests [--size BYTES] [--runs N]
#include "server/Request.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <functional>

namespace {

using Shape = std::function<QByteArray(qsizetype size)>;

// Opens a request and fills it up to about `size` bytes with `piece`.
QByteArray Filled(const QByteArray& head, const QByteArray& piece, const QByteArray& separator,
                  const QByteArray& tail, qsizetype size)
{
    // Times dw::server::ReadRequest on four hand-built requests of about --size bytes: one deeply
    // nested array, an array of many empty objects, an object with many members, and one long
    // string. main builds each shape once through its Shape function. It then runs ReadRequest up
    // to --runs times, while less than two minutes have passed, and keeps the fastest run. It
    // prints the size, the fastest milliseconds, and whether the last run read the text or refused
    // it, with the refusal's reason. Filled serves the wide and many-member shapes by repeating a
    // piece until the size is reached.
    QByteArray text = head;
    // Reserves room for size plus one more piece and the tail.
    text.reserve(size + piece.size() + tail.size());
    // Stops as soon as the text reaches size, so the text ends at most one separator and one piece
    // past size, before the tail is added.
    for (qsizetype i = 0; text.size() < size; ++i) {
        if (i > 0)
            text += separator;
        // Replaces %N with the piece's index, so repeated members get distinct names m0, m1, m2
        // and so on.
        text += QByteArray(piece).replace("%N", QByteArray::number(i));
    }
    return text + tail;
}

QByteArray Deep(qsizetype size)
{
    // Half the size is '[' and half is ']', so the nesting depth is size/2: 1 MiB gives 524288
    // levels.
    const qsizetype depth = size / 2;
    return R"({"ACTION":"GET_NOTE","KEY":"k","x":)" + QByteArray(depth, '[') +
           QByteArray(depth, ']') + "}";
}

QByteArray Wide(qsizetype size)
{
    // Empty objects joined by commas, each taking three bytes with its comma, so about size/3
    // elements.
    return Filled(R"({"x":[)", "{}", ",", "]}", size);
}

QByteArray ManyMembers(qsizetype size)
{
    // One member "m<i>":0 per piece, each with its own name.
    return Filled("{", R"("m%N":0)", ",", "}", size);
}

QByteArray LongText(qsizetype size)
{
    // One string member of exactly size 'n' bytes after the opening fields, so the text is
    // slightly longer than size.
    return R"({"ACTION":"SET_NOTE","KEY":"k","note":")" + QByteArray(size, 'n') + "\"}";
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption sizeOption(QStringLiteral("size"),
                                        QStringLiteral("Bytes of each request (default 1 MiB)."),
                                        QStringLiteral("bytes"), QStringLiteral("1048576"));
    const QCommandLineOption runsOption(QStringLiteral("runs"),
                                        QStringLiteral("Runs of each shape (default 5); a shape "
                                                       "stops after 2 minutes of runs."),
                                        QStringLiteral("n"), QStringLiteral("5"));
    parser.addOptions({sizeOption, runsOption});
    parser.process(app);
    // The size is clamped between 16 bytes and 64 MiB, and runs between 1 and 1000.
    const qsizetype size = std::clamp<qsizetype>(parser.value(sizeOption).toLongLong(), 16,
                                                 qsizetype(64) * 1024 * 1024);
    const int runs = std::clamp(parser.value(runsOption).toInt(), 1, 1000);

    // Shapes run and print in this order, each under its name.
    const std::pair<const char*, Shape> shapes[] = {
        {"deep", Deep}, {"wide", Wide}, {"many-members", ManyMembers}, {"long-text", LongText}};
    std::printf("%-14s %10s %14s  %s\n", "shape", "bytes", "fastest ms", "result");
    for (const auto& [name, shape] : shapes) {
        const QByteArray text = shape(size);
        // Starts at the maximum, so the first run always replaces it.
        qint64 fastestNs = std::numeric_limits<qint64>::max();
        QString result;
        QElapsedTimer total;
        total.start();
        // The two-minute check comes before each run, so at least one run always happens and the
        // last run may end past two minutes.
        for (int run = 0; run < runs && total.elapsed() < 120000; ++run) {
            QElapsedTimer timer;
            timer.start();
            // A fresh refusal per run, so the printed reason comes from the latest run.
            dw::server::Refusal refusal;
            const bool read = dw::server::ReadRequest(text, &refusal).has_value();
            fastestNs = std::min(fastestNs, timer.nsecsElapsed());
            // Only the last run's outcome is kept for printing.
            result = read ? QStringLiteral("read") : QStringLiteral("refused: ") + refusal.reason;
        }
        std::printf("%-14s %10lld %14.3f  %s\n", name, qint64(text.size()), double(fastestNs) / 1e6,
                    qPrintable(result));
        // Flushes after each shape, so its line appears while slower shapes still run.
        std::fflush(stdout);
    }
    return 0;
}
